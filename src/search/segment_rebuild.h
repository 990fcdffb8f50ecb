// Rebuilding a volume's segments from its FAT alone, for a volume start
// found by the disk scan with no volume table to say where the rest of the
// volume lies.
//
// The chain of FAT copy 1 begins at block 0 of the volume. Walking it, a far
// jump (backwards, or forwards by more than 512 sectors) marks the end of
// the segment the FAT has been running in; the block it jumps to is the
// first block of the next segment. The FAT entries already readable predict
// what the first sector of that next segment holds (patterns), and the disk
// is scanned in steps of 8 sectors for the place where every pattern holds
// and FAT copy 2 repeats the sector 512 sectors later. The walk is repeated
// with each segment found, until the FAT no longer leaves the last one.
//
// The result is a list of tagSegInfo nodes in volume order, the first made
// by the scanner for the hit, the others appended here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/list.h"

class PhysDisk;

// One segment: a node of the doubly linked lists, its payload behind the
// links.
struct tagSegInfo {
  tagListLink Links;
  uint8_t SegmentIndex = 0;     // 0 for the segment of the hit, then in the order found
  uint8_t SectorsPerBlock = 0;  // the same in every node
  uint32_t StartSector = 0;     // absolute sector of the segment's first block
  uint32_t FirstVolumeBlock = 0;
  uint32_t DirBlock = 0;  // first block of the directory, the same in every node
  uint32_t SizeInBlocks = 0;
};
static_assert(offsetof(tagSegInfo, SegmentIndex) == kListLinkSize);

inline tagSegInfo* SegNext(const tagSegInfo* node) {
  return node ? static_cast<tagSegInfo*>(node->Links.Next) : nullptr;
}

// The size of a segment that runs to the end of the disk.
inline uint32_t SegmentToDiskEnd(uint8_t sectorsPerBlock) {
  return sectorsPerBlock ? 0x7FFFFFFFu / sectorsPerBlock : 0;
}

// One prediction about the next segment's first block: the 32-bit value at
// ByteOffset of sector SectorOffset (below the sectors per block).
struct tagSegPattern {
  uint32_t SectorOffset = 0;
  uint32_t Value = 0;
  uint16_t ByteOffset = 0;
};

inline constexpr uint32_t kMaxSegPatterns = 20;

// Limits of the working tables in extended memory.
inline constexpr uint32_t kSegStartsKB = 1;
inline constexpr uint32_t kMaxSegStarts = kSegStartsKB * 1024 / 4;  // 256
inline constexpr uint32_t kChainTableKB = 1000;
inline constexpr uint32_t kMaxChainRecords = kChainTableKB * 1024 / 8;  // 128 000
inline constexpr uint32_t kBoundariesKB = 1;
inline constexpr uint32_t kMaxBoundaries = kBoundariesKB * 1024 / 8;  // 128
// A volume has at most 255 segments (its segment count is 8-bit), so the
// rebuilt list stops there.
inline constexpr uint32_t kMaxRebuiltSegments = 255;

// Records of the chain and boundaries tables.
#pragma pack(push, 1)
struct tagChainRecord {
  uint32_t Sequence = 0;
  uint32_t Link = 0;  // the block that holds the next FAT block
};
struct tagSegBoundary {
  uint32_t Block = 0;  // first block of the next segment
  uint32_t Count = 0;  // chain records since the previous boundary: FAT blocks in the segment
};
#pragma pack(pop)
static_assert(sizeof(tagChainRecord) == 8);
static_assert(sizeof(tagSegBoundary) == 8);

// Completes the list that begins with first (StartSector and SectorsPerBlock
// set): sizes the segments, appends those found and sets DirBlock in every
// node. Shows a boxed progress display while it scans; Esc ends the scan
// and the last segment found then runs to the end of the disk. Returns the
// directory's first block, or 0 when no directory was found.
uint32_t SearchSegment(PhysDisk* disk, tagSegInfo* first);

// Walks the FAT of the segments known so far, sizes the last node, writes up
// to kMaxSegPatterns patterns for the next segment (sorted by sector) and
// sets fatBlocks to the number of chain records. Returns the number of
// patterns: 0 when no next segment can be predicted or a table could not be
// allocated (the last node then runs to the end of the disk).
uint32_t FillPatterns(PhysDisk* disk, tagSegInfo* first, tagSegPattern* patterns,
                      uint32_t& fatBlocks);

// The FAT walk over the segments whose first sectors the starts table holds
// (startsBytes / 4 of them). Returns the handle of the chain table, or 0
// when a table could not be allocated; the caller releases both tables.
uint16_t LoadFat(uint16_t startsHandle, uint32_t startsBytes, PhysDisk* disk,
                 uint8_t sectorsPerBlock, uint16_t& boundariesHandle, uint32_t& boundariesBytes,
                 uint32_t& chainBytes);

// The directory's first block among the first count blocks of the first
// segment: the block whose first sector begins with the parent 0xFFFFFFFD of
// the volume's own entry. Sets and returns first's DirBlock, or returns 0.
uint32_t FindDirBlock(tagSegInfo* first, PhysDisk* disk, uint32_t count);

// qsort order of patterns: by SectorOffset.
int fcmp(const void* a, const void* b);
