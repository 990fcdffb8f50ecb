// One segment of a volume: a run of volume blocks that lies in one
// partition, described by a copy of its volume table entry; and the sort
// that brings the segments of one volume together.
#pragma once

#include <cstdint>

#include "netware/volume_table.h"

class CNetWarePartition;

class CNetWareSegment {
 public:
  CNetWareSegment() = default;
  CNetWareSegment(const CNetWareSegment&) = delete;
  CNetWareSegment& operator=(const CNetWareSegment&) = delete;

  // Takes the block size and segment size from VolumeInfo, which must be
  // filled first. A block size that does not occur, or a segment that runs
  // past its partition, leaves the segment with no blocks (0 returned).
  uint8_t Create(CNetWarePartition* partition);
  // count sectors from sector of volume block block; 0 when the block is
  // not in this segment or the transfer fails.
  [[nodiscard]] uint8_t BlockIO(uint32_t block, uint16_t sector, void* buffer, uint16_t count,
                                int8_t write);
  // count sectors from sector of volume block block on through the
  // following blocks of this segment; 0 when they are not all in it or the
  // transfer fails.
  [[nodiscard]] uint8_t RunIO(uint32_t block, uint32_t sector, void* buffer, uint16_t count,
                              int8_t write);
  // 1 when volume block block is one of this segment's.
  uint8_t Holds(uint32_t block) const { return block - VolumeInfo.FirstVolumeBlock < SizeInBlocks; }
  // The partition sector (before any redirection) of sector of volume
  // block block, as the transfers count it; 0 when the block is not here.
  uint8_t PartitionSector(uint32_t block, uint32_t sector, uint64_t& e) const;
  // Where sector of volume block block lies: the disk (its place among the
  // attached disks, from 0) and the byte offset on it, a redirected unit
  // at the place it was moved to. 0 when the block is not here or the
  // place cannot be reached.
  uint8_t LocateSector(uint32_t block, uint32_t sector, uint32_t& disk, uint64_t& offset) const;
  uint32_t GetSegmentSizeInBlocks() const { return SizeInBlocks; }
  CNetWarePartition* GetPartition() const { return Partition; }

  uint32_t UnitsPerBlock = 0;
  uint32_t SizeInBlocks = 0;
  CNetWarePartition* Partition = nullptr;
  tagNWVOLUME VolumeInfo;
};

// Sorts by volume name (16 raw bytes), volume size, segment number.
void SortVolumes(CNetWareSegment** segments, uint8_t count);
// Segments numbered 0: the number of volumes.
uint8_t GetNoOfMainVols(CNetWareSegment** segments, uint8_t count);
