// The BIOS data area at segment 0040h, as far as the program reads it.
#pragma once

#include <cstdint>

inline constexpr uint16_t kBdaEquipment = 0x10;   // word: equipment list
inline constexpr uint16_t kBdaColumns = 0x4A;     // word: text columns
inline constexpr uint16_t kBdaHardDisks = 0x75;   // byte: number of hard disks
inline constexpr uint16_t kBdaRowsMinus1 = 0x84;  // byte: text rows - 1

// Byte and word at 0040:offset. Offsets the program does not read give 0.
uint8_t BiosDataByte(uint16_t offset);
uint16_t BiosDataWord(uint16_t offset);
