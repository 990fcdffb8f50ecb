// The hot-fix area at the start of a NetWare partition (type 0x65): its
// header and the redirection table of bad 4 KB units. Sector numbers are
// counted from the partition's first sector.
//
// A partition without a hot-fix header (its volume table lies directly at
// sector 32, 64, 96 or 128) has its data area at its first sector and no
// redirection table.
#pragma once

#include <cstdint>
#include <cstring>

#include "netware/ondisk.h"

// Hot-fix header (one sector, at one of kStructureProbeSectors).
inline constexpr char kHotFixSignature[] = "HOTFIX";
inline constexpr uint32_t kHotFixSignatureLength = 6;
// Sectors from the partition's first sector to its data area. Where 4 KB
// units are formed it is divided by 8 and a remainder is dropped.
inline constexpr uint32_t kHotFixDataAreaOffset = 0x18;
// Sector of the redirection table.
inline constexpr uint32_t kHotFixRedirectionTable = 0x1C;

// Redirection table: 8 sectors of 1024 slots of 32 bits. Slot i stands for
// the partition's i-th 4 KB unit (sectors 8 i .. 8 i + 7), a replacement
// unit. Read as signed: 0 ends the table (this and later slots are not
// read); a positive value is the partition sector of the first sector of a
// bad unit whose contents live in unit i; a negative value is an unused
// slot, skipped.
inline constexpr uint32_t kRedirectionTableSectors = 8;
inline constexpr uint32_t kRedirectionSlots = 1024;
inline constexpr uint32_t kRedirectionTableSize = kRedirectionTableSectors * kSectorSize;

inline uint8_t IsHotFixHeader(const uint8_t* sector) {
  return std::memcmp(sector, kHotFixSignature, kHotFixSignatureLength) == 0;
}

inline uint32_t HotFixDataAreaOffset(const uint8_t* header) {
  return ReadLE32(header + kHotFixDataAreaOffset);
}

inline uint32_t HotFixRedirectionTableSector(const uint8_t* header) {
  return ReadLE32(header + kHotFixRedirectionTable);
}

// Slot i of a 4096-byte redirection table (i below kRedirectionSlots).
inline int32_t RedirectionSlot(const uint8_t* table, uint32_t i) {
  return static_cast<int32_t>(ReadLE32(table + 4 * i));
}
