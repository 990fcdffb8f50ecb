// Volumes made from the hits of a disk search: the partition a hit names,
// and for a volume found by its FAT alone, the partition and segments made
// by hand from the segments the FAT led to.
#include <cstring>
#include <new>

#include "app/main_screen.h"
#include "disk/physdisk.h"
#include "netware/fat.h"
#include "netware/ondisk.h"
#include "netware/partition.h"
#include "netware/segment.h"
#include "platform/bios_disk.h"
#include "search/search_disk.h"
#include "search/segment_rebuild.h"
#include "ui/msgbox.h"
#include "util/heap.h"

namespace {

// The first segment of a data area begins behind the four volume table
// copies.
constexpr uint32_t kFirstSegmentSector = 160;
constexpr char kRebuiltVolumeName[] = "User";

}  // namespace

CSearchDisk* CMainScreen::GetNextSearchType(const CSearchDisk* search) const {
  if (search == nullptr) return nullptr;
  if (search == PartitionSearch.get()) return VolumeTableSearch.get();
  if (search == VolumeTableSearch.get()) return VolumeStartSearch.get();
  return nullptr;
}

uint8_t CMainScreen::CreatePartition(const tagSearchInfo* hit) {
  CleanUp();
  if (hit == nullptr || hit->Disk == nullptr || Partitions == nullptr) return 0xFF;
  const uint8_t i = static_cast<uint8_t>(hit->Disk->GetDiskNo() - kFirstHardDisk);
  if (i >= NoOfHardDisks || PhysicalDisks == nullptr || PhysicalDisks[i] == nullptr) return 0xFF;
  CNetWarePartition* partition = HeapNew<CNetWarePartition>();
  if (partition == nullptr) {
    ErrorBox("Out Of Memory");
    return 0xFF;
  }
  partition->SetPhysicalDisk(PhysicalDisks[i]);
  Partitions[i] = partition;
  return i;
}

uint8_t CMainScreen::CreateVolumeFromHotfixOrVolTable(const tagSearchInfo* hit) {
  const uint8_t i = CreatePartition(hit);
  if (i == 0xFF) return 0;
  const uint32_t total = PhysicalDisks[i]->GetTotalSectors();
  // A hit always lies on its disk; one that does not leaves nothing to read.
  if (hit->StartSector >= total) {
    CleanUp();
    return 0;
  }
  NoOfSegments = Partitions[i]->Create(hit->StartSector, total - hit->StartSector);
  return FillSegments();
}

uint8_t CMainScreen::CreateVolumeFromSegInfo(const tagSearchInfo* hit) {
  const uint8_t i = CreatePartition(hit);
  if (i == 0xFF) return 0;
  // The list holds at most the 255 segments a volume can count; a longer
  // one is cut there.
  uint8_t count = 0;
  uint32_t m = 0;
  for (const tagSegInfo* node = hit->SegInfo; node && count < kMaxRebuiltSegments;
       node = SegNext(node)) {
    if (count == 0 || node->StartSector < m) m = node->StartSector;
    ++count;
  }
  if (count == 0) return 0;
  const uint32_t total = PhysicalDisks[i]->GetTotalSectors();
  if (m >= total) {
    CleanUp();
    return 0;
  }
  // The partition is placed so that the first segment begins at data area
  // sector 160, right behind the volume tables. A volume that starts within
  // the first 160 sectors has no room for them: its partition begins at the
  // sector that keeps the segments on 4 KB units.
  const uint32_t start = m >= kFirstSegmentSector ? m - kFirstSegmentSector : m % kSectorsPerUnit;
  const uint32_t size = total - start;
  CNetWarePartition* partition = Partitions[i];
  partition->CreateManually(start, size, count);

  if (!Segments.Allocate(count)) {
    ErrorBox("Out Of Memory");
    CleanUp();
    return 0;
  }
  NoOfSegments = count;
  uint8_t k = 0;
  for (const tagSegInfo* node = hit->SegInfo; node && k < count; node = SegNext(node), ++k) {
    CNetWareSegment* segment = HeapNew<CNetWareSegment>();
    if (segment == nullptr) {
      ErrorBox("Out Of Memory");
      break;
    }
    Segments[k] = segment;
    tagNWVOLUME& info = segment->VolumeInfo;
    std::memcpy(info.VolumeName, kRebuiltVolumeName, sizeof kRebuiltVolumeName);
    const uint8_t spb = node->SectorsPerBlock;
    info.SectorsPerBlock = spb;
    info.NoOfSegments = count;
    info.SegmentNo = k;
    info.SegmentStartSector = node->StartSector - start;
    // The last segment is sized to run to the end of the disk, and a damaged
    // chain may size any of them beyond it: each ends at the disk's end at
    // the latest, and the product is taken in 64 bits so it cannot wrap.
    const uint64_t room = size > info.SegmentStartSector ? size - info.SegmentStartSector : 0;
    uint64_t sectors = uint64_t{node->SizeInBlocks} * spb;
    if (sectors > room) sectors = spb ? room / spb * spb : 0;
    info.SegmentSizeInSectors = static_cast<uint32_t>(sectors);
    info.VolumeSizeInBlocks = kUnknownVolumeSize;
    info.FirstVolumeBlock = node->FirstVolumeBlock;
    info.FirstFatBlock1 = 0;
    info.FirstFatBlock2 = spb ? kFatCopyDistance / spb : 0;
    info.FirstDirBlock1 = node->DirBlock;
    info.FirstDirBlock2 = node->DirBlock;
    segment->Create(partition);
  }
  // Slots left empty by a failed allocation are closed up, as FillSegments
  // does.
  NoOfSegments = static_cast<uint8_t>(Segments.Compact(NoOfSegments));
  return CreateVolumes();
}
