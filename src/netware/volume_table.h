// The volume table (one sector at sector 32, 64, 96 or 128 of a partition's
// data area): one 60-byte entry per segment that the partition holds, and
// tagNWVOLUME, the copy of one entry that each segment keeps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netware/ondisk.h"

inline constexpr char kVolumeTableSignature[] = "NetWare Volumes";
inline constexpr uint32_t kVolumeTableSignatureLength = 15;
inline constexpr uint32_t kVolumeTableCount = 0x10;  // 8-bit number of entries
inline constexpr uint32_t kVolumeTableEntries = 0x20;
inline constexpr uint32_t kVolumeEntrySize = 60;
// Entries that fit in the sector: 0x20 + 8 x 60 = 512.
inline constexpr uint32_t kMaxVolumeEntries =
    (kSectorSize - kVolumeTableEntries) / kVolumeEntrySize;

// Volume table entry. Bytes 0x11-0x13, 0x17 and 0x38-0x3B are not read. The
// FAT and directory first blocks and the volume size are volume-wide and
// are taken from the entry of the volume's first segment.
inline constexpr uint32_t kVolNameLength = 0x00;  // not used: the name ends at a zero
inline constexpr uint32_t kVolName = 0x01;
inline constexpr uint32_t kVolNameSize = 15;
inline constexpr uint32_t kVolBlockShift = 0x14;  // SectorsPerBlock = 1 << shift
inline constexpr uint32_t kVolNoOfSegments = 0x15;
inline constexpr uint32_t kVolSegmentNo = 0x16;           // 0 for the first
inline constexpr uint32_t kVolSegmentStartSector = 0x18;  // from the data area
inline constexpr uint32_t kVolSegmentSizeInSectors = 0x1C;
inline constexpr uint32_t kVolVolumeSizeInBlocks = 0x20;
inline constexpr uint32_t kVolFirstVolumeBlock = 0x24;
inline constexpr uint32_t kVolFirstFatBlock1 = 0x28;
inline constexpr uint32_t kVolFirstFatBlock2 = 0x2C;
inline constexpr uint32_t kVolFirstDirBlock1 = 0x30;
inline constexpr uint32_t kVolFirstDirBlock2 = 0x34;

#pragma pack(push, 1)
struct tagNWVOLUME {
  char VolumeName[16]{};  // 15 characters and a zero
  uint8_t SectorsPerBlock{};
  uint8_t NoOfSegments{};
  uint8_t SegmentNo{};
  uint32_t SegmentStartSector{};
  uint32_t SegmentSizeInSectors{};
  uint32_t VolumeSizeInBlocks{};
  uint32_t FirstVolumeBlock{};
  uint32_t FirstFatBlock1{};
  uint32_t FirstFatBlock2{};
  uint32_t FirstDirBlock1{};
  uint32_t FirstDirBlock2{};
};
#pragma pack(pop)
static_assert(sizeof(tagNWVOLUME) == 51);
static_assert(offsetof(tagNWVOLUME, SegmentStartSector) == 19);

// 1 when the sector starts with the volume table signature.
uint8_t IsVolumeTable(const uint8_t* sector);
// The number of entries (byte 0x10), at most the kMaxVolumeEntries that fit
// in the sector: a damaged count never sends a reader past the sector.
uint8_t NoOfVolumeTableEntries(const uint8_t* sector);
// Entry k (below NoOfVolumeTableEntries) of the table.
inline const uint8_t* VolumeTableEntry(const uint8_t* sector, uint8_t k) {
  return sector + kVolumeTableEntries + kVolumeEntrySize * k;
}

// Copies a 60-byte volume table entry into the record: the 15 name bytes as
// stored (ended by a zero at the 16th byte), SectorsPerBlock = 1 << block
// shift, the segment count and number, then the eight 32-bit values. No
// check is made, but a shift of 8 or more (which does not fit 8 bits) gives
// SectorsPerBlock 0 rather than an undefined shift; callers refuse a record
// whose SectorsPerBlock fails ValidSectorsPerBlock.
void FillVolumeEntry(tagNWVOLUME* volume, const uint8_t* entry);
