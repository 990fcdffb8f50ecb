// The primary partition table in sector 0 of a disk: four 16-byte entries
// from byte 0x1BE. Only the type, first sector and size are read.
#pragma once

#include <cstdint>

inline constexpr int16_t kNetWarePartitionType = 0x65;

// Byte offset in the 512-byte sector of the first entry, in table order,
// whose type byte equals type (0x1BE, 0x1CE, 0x1DE or 0x1EE), else 0.
int16_t PartOffset(const unsigned char* sector, int16_t type);
// First sector (entry byte 0x08) and number of sectors (entry byte 0x0C).
void ReturnPartitionInformation(const unsigned char* entry, uint32_t& start, uint32_t& size);
