/*
 * Turns volume block numbers into partition sectors for one segment, and orders segments so that
 * those of one volume stand together. Create must run once VolumeInfo is filled, because it sets
 * the block count that transfers and lookups test against. Transfers go from BlockIO through RunIO
 * to the partition, while LocateSector goes through PartitionSector to find the place on the disk.
 */
#include "netware/segment.h"

#include <cstdio>
#include <cstring>

#include "disk/physdisk.h"
#include "netware/ondisk.h"
#include "netware/partition.h"
#include "platform/bios_disk.h"
#include "ui/msgbox.h"

namespace {

void SegmentMessage(const tagNWVOLUME& info, const char* what) {
  char text[96];
  // The precision stops at 15 characters, so a 16-byte name with no zero at its end is not
  // overrun.
  std::snprintf(text, sizeof text, "Volume %.15s Segment %u: %s", info.VolumeName, info.SegmentNo,
                what);
  ErrorBox(text);
}

}  // namespace

uint8_t CNetWareSegment::Create(CNetWarePartition* partition) {
  Partition = partition;
  // Cleared before the checks, so a refused block size leaves no blocks and transfers fail.
  UnitsPerBlock = 0;
  SizeInBlocks = 0;
  const uint32_t spb = VolumeInfo.SectorsPerBlock;
  if (!ValidSectorsPerBlock(spb)) {
    SegmentMessage(VolumeInfo, "Invalid Block Size");
    return 0;
  }
  UnitsPerBlock = spb / kSectorsPerUnit;
  SizeInBlocks = VolumeInfo.SegmentSizeInSectors / spb;
  if (partition == nullptr) return 0;
  // The blocks must lie inside the partition's data area: cut the segment
  // to the whole blocks that do.
  const uint32_t total = partition->GetTotalSectors();
  const uint32_t offset = partition->GetDataAreaOffset();
  // Rounded down to a whole unit, as RunIO and PartitionSector do; the limits below must count
  // from the same place.
  const uint64_t start = VolumeInfo.SegmentStartSector / kSectorsPerUnit * kSectorsPerUnit;
  const uint64_t area = total > offset ? total - offset : 0;
  // Whole blocks only: area 1000, start 200 and 64 sectors per block give 800 / 64 = 12.
  const uint64_t room = area > start ? (area - start) / spb : 0;
  if (SizeInBlocks > room) {
    SizeInBlocks = static_cast<uint32_t>(room);
    SegmentMessage(VolumeInfo, "Runs Past Its Partition, Cut");
  }
  // Sector numbers are 32 bits: the blocks from sector 2^32 on (2 TiB)
  // cannot be reached, and are cut with a word rather than failing later.
  const uint64_t first = uint64_t{partition->GetStartSector()} + offset + start;
  const uint64_t reach = first < 0xFFFFFFFFu ? (0xFFFFFFFFu - first) / spb : 0;
  if (SizeInBlocks > reach) {
    SizeInBlocks = static_cast<uint32_t>(reach);
    SegmentMessage(VolumeInfo, "Lies Past 2 TiB, Cut");
  }
  // A segment that was cut still succeeds as long as one block is left.
  return SizeInBlocks != 0;
}

uint8_t CNetWareSegment::BlockIO(uint32_t block, uint16_t sector, void* buffer, uint16_t count,
                                 int8_t write) {
  // A transfer stays inside its block.
  if (sector >= VolumeInfo.SectorsPerBlock || count > VolumeInfo.SectorsPerBlock - sector) {
    return 0;
  }
  return RunIO(block, sector, buffer, count, write);
}

uint8_t CNetWareSegment::RunIO(uint32_t block, uint32_t sector, void* buffer, uint16_t count,
                               int8_t write) {
  // A block before the segment wraps to a huge number (5 - 10 gives 4294967291), so the one test
  // against SizeInBlocks covers both ends.
  const uint32_t r = block - VolumeInfo.FirstVolumeBlock;
  const uint64_t spb = VolumeInfo.SectorsPerBlock;
  if (r >= SizeInBlocks || Partition == nullptr || spb == 0) return 0;
  // The run stays inside the segment.
  const uint64_t first = uint64_t{r} * spb + sector;
  if (first + count > uint64_t{SizeInBlocks} * spb) return 0;
  // With 8 sectors to a unit and 64 to a block, r 2 and sector 5 give first 133: unit 16,
  // remainder 5. A segment start of 160 adds 20 units, making 36.
  const uint64_t unit = first / kSectorsPerUnit + VolumeInfo.SegmentStartSector / kSectorsPerUnit;
  if (unit > 0xFFFFFFFFu) return 0;
  return Partition->BlockIO(static_cast<uint32_t>(unit),
                            static_cast<uint16_t>(first % kSectorsPerUnit), buffer, count, write,
                            0);
}

uint8_t CNetWareSegment::PartitionSector(uint32_t block, uint32_t sector, uint64_t& e) const {
  const uint32_t r = block - VolumeInfo.FirstVolumeBlock;
  if (r >= SizeInBlocks || Partition == nullptr) return 0;
  // Each offset is cut to whole units before the sum; adding the sectors first could carry into
  // one unit more.
  e = (uint64_t{Partition->GetDataAreaOffset()} / kSectorsPerUnit +
       VolumeInfo.SegmentStartSector / kSectorsPerUnit) *
          kSectorsPerUnit +
      uint64_t{r} * VolumeInfo.SectorsPerBlock + sector;
  return 1;
}

uint8_t CNetWareSegment::LocateSector(uint32_t block, uint32_t sector, uint32_t& disk,
                                      uint64_t& offset) const {
  uint64_t e = 0, at = 0;
  // PartitionSector goes first because its success proves that Partition is not null.
  if (!PartitionSector(block, sector, e) || !Partition->GetPhysicalDisk() ||
      !Partition->Locate(e, at))
    return 0;
  disk = static_cast<uint32_t>(Partition->GetPhysicalDisk()->GetDiskNo() - kFirstHardDisk);
  offset = at * kSectorSize;
  return 1;
}

namespace {

// -1, 0 or 1 as a sorts before, with or after b; absent segments go last.
int CompareSegments(const CNetWareSegment* a, const CNetWareSegment* b) {
  if (a == nullptr || b == nullptr) return (a == nullptr) - (b == nullptr);
  const int name = std::memcmp(a->VolumeInfo.VolumeName, b->VolumeInfo.VolumeName,
                               sizeof a->VolumeInfo.VolumeName);
  if (name != 0) return name < 0 ? -1 : 1;
  const uint32_t sa = a->VolumeInfo.VolumeSizeInBlocks, sb = b->VolumeInfo.VolumeSizeInBlocks;
  if (sa != sb) return sa < sb ? -1 : 1;
  const uint8_t na = a->VolumeInfo.SegmentNo, nb = b->VolumeInfo.SegmentNo;
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

}  // namespace

// Reorders the caller's array in place. CNetWareVolume keeps an index into such an array, so sort
// before creating volumes from it.
void SortVolumes(CNetWareSegment** segments, uint8_t count) {
  if (segments == nullptr || count < 2) return;
  for (int i = 0; i + 1 < count; ++i) {
    for (int j = i + 1; j < count; ++j) {
      if (CompareSegments(segments[i], segments[j]) > 0) {
        CNetWareSegment* t = segments[i];
        segments[i] = segments[j];
        segments[j] = t;
      }
    }
  }
}

uint8_t GetNoOfMainVols(CNetWareSegment** segments, uint8_t count) {
  uint8_t volumes = 0;
  for (int i = 0; segments != nullptr && i < count; ++i) {
    // A volume whose segment 0 is absent is not counted.
    if (segments[i] != nullptr && segments[i]->VolumeInfo.SegmentNo == 0) ++volumes;
  }
  return volumes;
}
