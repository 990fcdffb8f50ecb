#include "netware/volume.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "netware/entry_fields.h"
#include "netware/fat.h"
#include "netware/key_poll.h"
#include "netware/segment.h"
#include "ui/msgbox.h"
#include "ui/progress.h"
#include "util/heap.h"
#include "xms/xms.h"

namespace {

uint32_t KB(uint64_t bytes) {
  const uint64_t kb = bytes / 1024 + 1;
  return kb > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(kb);
}

// The block number of record i of a block list.
uint8_t ListBlock(uint16_t list, uint32_t i, uint32_t& block) {
  uint8_t record[kBlockListRecordSize];
  if (!RestoreFromXMS(list, record, i * kBlockListRecordSize, kBlockListRecordSize)) return 0;
  block = ReadLE32(record + kFatLink);
  return 1;
}

void ReportLostSectors(uint32_t lost, const char* what) {
  if (lost == 0) return;
  char text[80];
  std::snprintf(text, sizeof text, "%lu Sectors Of The %s Could Not Be Read",
                static_cast<unsigned long>(lost), what);
  ErrorBox(text);
}

// A FAT chain walk that stopped before the chain's end for want of a
// readable or known entry (a cycle or an end link is the chain's own end).
uint8_t FatChainCut(uint8_t status) {
  return status == kChainReadFailed || status == kChainUnresolved || status == kChainNoMemory;
}

}  // namespace

uint8_t CNetWareVolume::Create(uint8_t noOfSegments, uint8_t firstSegment,
                               CNetWareSegment** segments, uint8_t totalSegments) {
  Segments = segments;
  FirstSegment = firstSegment;
  NoOfSegments = noOfSegments;
  NoOfSegmentsExpected = noOfSegments;
  if (totalSegments == 0) return segments != nullptr && noOfSegments != 0;
  NoOfSegments = 0;
  if (segments == nullptr || firstSegment >= totalSegments || segments[firstSegment] == nullptr) {
    return 0;
  }
  // The segments of one volume stand together after sorting and share its
  // name and size; a count that runs past them is cut there.
  const tagNWVOLUME& first = segments[firstSegment]->VolumeInfo;
  uint8_t n = 1;
  while (n < noOfSegments && firstSegment + n < totalSegments) {
    const CNetWareSegment* s = segments[firstSegment + n];
    if (s == nullptr || std::memcmp(s->VolumeInfo.VolumeName, first.VolumeName, 16) != 0 ||
        s->VolumeInfo.VolumeSizeInBlocks != first.VolumeSizeInBlocks) {
      break;
    }
    ++n;
  }
  if (n < noOfSegments) {
    char text[96];
    std::snprintf(text, sizeof text, "Volume %.15s: %u Of Its %u Segments Found", first.VolumeName,
                  n, noOfSegments);
    ErrorBox(text);
  }
  NoOfSegments = n;
  return 1;
}

tagNWVOLUME* CNetWareVolume::GetVolumeInfoPtr() {
  if (Segments == nullptr || NoOfSegments == 0 || Segments[FirstSegment] == nullptr) {
    return &EmptyInfo;
  }
  return &Segments[FirstSegment]->VolumeInfo;
}

uint32_t CNetWareVolume::BlockBytes() {
  const uint32_t spb = GetVolumeInfoPtr()->SectorsPerBlock;
  return ValidSectorsPerBlock(spb) ? spb * kSectorSize : 0;
}

uint8_t CNetWareVolume::BlockIO(uint32_t block, uint16_t sector, void* buffer, uint16_t count,
                                int8_t write) {
  if (block > GetVolumeInfoPtr()->VolumeSizeInBlocks) return 0;
  for (uint8_t i = 0; i < NoOfSegments; ++i) {
    CNetWareSegment* segment = Segments[FirstSegment + i];
    if (segment == nullptr) continue;
    const uint32_t r = block - segment->VolumeInfo.FirstVolumeBlock;
    if (r < segment->GetSegmentSizeInBlocks()) {
      return segment->BlockIO(block, sector, buffer, count, write);
    }
  }
  return 0;
}

uint32_t CNetWareVolume::MaxChainBlocks(int8_t fromDisk) {
  // Every block of a chain but its last has its entry in the FAT (a block
  // of a segment, when read from the disk), and none comes twice.
  if (!fromDisk) return FatSize / kFatEntrySize + 1;
  uint64_t blocks = 1;
  for (uint8_t i = 0; Segments != nullptr && i < NoOfSegments; ++i) {
    if (Segments[FirstSegment + i] != nullptr) {
      blocks += Segments[FirstSegment + i]->GetSegmentSizeInBlocks();
    }
  }
  return blocks > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(blocks);
}

uint32_t CNetWareVolume::FatChainBlocks() {
  const uint32_t bb = BlockBytes();
  if (bb == 0) return 0;
  // One entry per volume block; a small volume's FAT is still laid out
  // with two blocks. A damaged chain never costs more than this.
  uint64_t need =
      (static_cast<uint64_t>(GetVolumeInfoPtr()->VolumeSizeInBlocks) * kFatEntrySize + bb - 1) / bb;
  if (need < 2) need = 2;
  const uint32_t segments = MaxChainBlocks(1);
  return need < segments ? static_cast<uint32_t>(need) : segments;
}

uint8_t CNetWareVolume::ReadDiskFatEntry(uint32_t block, uint32_t known, uint8_t* entry) {
  const uint32_t bb = BlockBytes();
  const uint64_t p = static_cast<uint64_t>(block) * kFatEntrySize;
  const uint64_t index = p / bb;
  const uint32_t sector = static_cast<uint32_t>(p % bb / kSectorSize);
  // The FAT block that holds the entry must be known: in the FAT's own
  // chain a later block's entry can lie in a FAT block not yet listed.
  // The other copy's list, where there is one, holds the same entries.
  uint8_t status = kChainUnresolved;
  const struct {
    uint16_t List;
    uint32_t Bytes;
  } lists[2] = {{FatListHandle, known}, {FallbackListHandle, FallbackListSize}};
  for (const auto& l : lists) {
    if (l.List == 0 || (index + 1) * kBlockListRecordSize > l.Bytes) continue;
    uint32_t fatBlock = 0;
    if (!ListBlock(l.List, static_cast<uint32_t>(index), fatBlock)) {
      status = kChainReadFailed;
      continue;
    }
    if (fatBlock != CachedFatBlock || sector != CachedFatSector) {
      CachedFatBlock = 0xFFFFFFFF;
      if (!BlockIO(fatBlock, static_cast<uint16_t>(sector), CachedFatData, 1, 0)) {
        status = kChainReadFailed;
        continue;
      }
      CachedFatBlock = fatBlock;
      CachedFatSector = sector;
    }
    std::memcpy(entry, CachedFatData + p % kSectorSize, kFatEntrySize);
    return 1;
  }
  LastChainStatus = status;
  return 0;
}

CXMSBlock CNetWareVolume::BuildBlockList(uint32_t first, uint32_t& size, int8_t fromDisk) {
  size = 0;
  LastChainStatus = kChainComplete;
  CXMSBlock list;
  if (BlockBytes() == 0) return list;
  uint32_t capacity = ChainListCapacity;
  if (!list.Allocate(static_cast<uint32_t>(
          (capacity * static_cast<uint64_t>(kBlockListRecordSize) + 1023) / 1024))) {
    LastChainStatus = kChainNoMemory;
    return list;
  }
  // Walking the FAT's own chain from the disk with no list at hand: the
  // chain is followed through the list being built.
  const uint8_t selfList = fromDisk && FatListHandle == 0;
  if (selfList) {
    FatListHandle = list;
    FatListSize = 0;
  }
  const uint32_t known = FatListSize;
  CachedFatBlock = 0xFFFFFFFF;
  const uint32_t limit = selfList ? FatChainBlocks() : MaxChainBlocks(fromDisk);
  CIdMap visited;  // the blocks passed
  uint8_t isNew = 0;
  uint8_t record[kBlockListRecordSize] = {};
  WriteLE32(record + kFatLink, first);
  uint32_t records = 0;
  for (;;) {
    const uint32_t link = ReadLE32(record + kFatLink);
    if (link == kChainEnd || (link == 0 && records != 0)) break;
    const uint8_t piece = (link & kPieceFlag) != 0;
    if (!piece) {
      if (!visited.Insert(link, 0, isNew)) {
        LastChainStatus = kChainNoMemory;
        break;
      }
      if (!isNew) {
        LastChainStatus = kChainCycle;
        break;
      }
    }
    if (records >= limit) {
      LastChainStatus = kChainTooLong;
      break;
    }
    if (records == capacity) {
      const uint64_t grown = static_cast<uint64_t>(capacity) * 2;
      if (grown * kBlockListRecordSize > 0xFFFFFFFFu ||
          !list.Resize(static_cast<uint32_t>(grown * kBlockListRecordSize / 1024 + 1))) {
        LastChainStatus = kChainNoMemory;
        break;
      }
      capacity = static_cast<uint32_t>(grown);
    }
    if (!SaveToXMS(list, record, size, kBlockListRecordSize)) {
      LastChainStatus = kChainNoMemory;
      break;
    }
    size += kBlockListRecordSize;
    ++records;
    if (selfList) FatListSize = size;
    if (piece) break;
    if (fromDisk) {
      if (!ReadDiskFatEntry(link, selfList ? size : known, record)) break;
    } else {
      const uint64_t p = static_cast<uint64_t>(link) * kFatEntrySize;
      if (p + kFatEntrySize > FatSize) break;
      if (!RestoreFromXMS(FatHandle, record, static_cast<uint32_t>(p), kFatEntrySize)) {
        LastChainStatus = kChainReadFailed;
        break;
      }
    }
  }
  // Cut to what the chain holds; a block left longer holds it as well.
  if (fromDisk) (void)list.Resize(KB(size));
  return list;
}

CXMSBlock CNetWareVolume::ReturnXMSBlocksHandle(uint32_t first, uint32_t& size) {
  // The list goes to the caller: a walk through its own list leaves no
  // reference to it behind.
  const uint16_t keep = FatListHandle;
  const uint32_t keepSize = FatListSize;
  CXMSBlock list = BuildBlockList(first, size, 1);
  FatListHandle = keep;
  FatListSize = keepSize;
  return list;
}

CXMSBlock CNetWareVolume::ReturnXMSBlocksList(uint32_t first, uint32_t& size) {
  return BuildBlockList(first, size, 0);
}

CXMSBlock CNetWareVolume::WalkFatCopy(uint32_t first, uint16_t fallback, uint32_t fallbackSize,
                                      uint32_t& size, uint8_t& status) {
  const uint16_t keep = FatListHandle;
  FatListHandle = 0;
  FatListSize = 0;
  FallbackListHandle = fallback;
  FallbackListSize = fallbackSize;
  CXMSBlock list = BuildBlockList(first, size, 1);
  status = LastChainStatus;
  FallbackListHandle = 0;
  FallbackListSize = 0;
  FatListHandle = keep;
  FatListSize = 0;
  return list;
}

CXMSBlock CNetWareVolume::ReturnXMSBlocksThroughFats(uint32_t first, uint32_t& size, uint16_t list1,
                                                     uint32_t size1, uint16_t list2,
                                                     uint32_t size2) {
  const uint16_t keep = FatListHandle;
  const uint32_t keepSize = FatListSize;
  FatListHandle = list1;
  FatListSize = size1;
  FallbackListHandle = list2;
  FallbackListSize = size2;
  size = 0;
  CXMSBlock list;
  // Without a first list the walk would take the list it builds for the
  // FAT's own.
  if (list1 != 0) list = BuildBlockList(first, size, 1);
  FallbackListHandle = 0;
  FallbackListSize = 0;
  FatListHandle = keep;
  FatListSize = keepSize;
  return list;
}

uint8_t CNetWareVolume::BuildFatLists(CXMSBlock& list1, uint32_t& size1, CXMSBlock& list2,
                                      uint32_t& size2) {
  const tagNWVOLUME* info = GetVolumeInfoPtr();
  const uint32_t first[2] = {info->FirstFatBlock1, info->FirstFatBlock2};
  CXMSBlock list[2];
  uint32_t size[2] = {0, 0};
  list[0] = WalkFatCopy(first[0], 0, 0, size[0], FatChainStatus[0]);
  if (list[0] != 0) list[1] = WalkFatCopy(first[1], list[0], size[0], size[1], FatChainStatus[1]);
  // A copy that stopped for want of an entry is walked again through the
  // other's list, until neither grows (a few rounds at most on any
  // real disk; bounded for a damaged one).
  for (int round = 0; list[0] != 0 && list[1] != 0 && round < 8; ++round) {
    uint8_t grown = 0;
    for (int c = 0; c < 2; ++c) {
      const int o = 1 - c;
      // The other list may give the sector this copy could not read even
      // where it is no longer.
      if (!FatChainCut(FatChainStatus[c]) || size[o] == 0) continue;
      uint32_t again = 0;
      uint8_t status = kChainComplete;
      CXMSBlock walked = WalkFatCopy(first[c], list[o], size[o], again, status);
      if (walked == 0) continue;
      if (again > size[c]) {
        ReleaseList(list[c]);
        list[c] = std::move(walked);
        size[c] = again;
        FatChainStatus[c] = status;
        grown = 1;
      } else {
        ReleaseList(walked);
      }
    }
    if (!grown) break;
  }
  if (list[0] == 0 || list[1] == 0) {
    ReleaseList(list[0]);
    ReleaseList(list[1]);
    ReleaseList(list1);
    ReleaseList(list2);
    size1 = size2 = 0;
    return 0;
  }
  list1 = std::move(list[0]);
  size1 = size[0];
  list2 = std::move(list[1]);
  size2 = size[1];
  return 1;
}

void CNetWareVolume::ReleaseList(CXMSBlock& list) {
  if (list == 0) return;
  if (list == FatListHandle) {
    FatListHandle = 0;
    FatListSize = 0;
  }
  list.Release();
}

uint8_t CNetWareVolume::CompareBlockLists(uint32_t first1, uint32_t first2, int8_t dirs) {
  uint32_t size1 = 0, size2 = 0;
  CXMSBlock list1, list2;
  if (dirs) {
    list1 = ReturnXMSBlocksList(first1, size1);
    list2 = ReturnXMSBlocksList(first2, size2);
  } else {
    BuildFatLists(list1, size1, list2, size2);
  }
  uint8_t result = list1 != 0 && list2 != 0 && size1 == size2;
  CompareReason.clear();
  auto why = [this](const std::string& text) { CompareReason = text; };
  if (list1 == 0 || list2 == 0)
    why("The Blocks Of Copy " + std::string(list1 == 0 ? "1" : "2") + " Cannot Be Listed");
  else if (size1 != size2)
    why("Copy 1 Has " + std::to_string(size1 / kBlockListRecordSize) + " Blocks, Copy 2 " +
        std::to_string(size2 / kBlockListRecordSize));
  const uint32_t spb = GetVolumeInfoPtr()->SectorsPerBlock;
  if (result && size1 != 0) {
    const uint32_t blocks = size1 / kBlockListRecordSize;
    CProgressEx progress;
    progress.Init(blocks, kLoadBarAttribute, kLoadBarRow, kLoadBarCol, kLoadBarWidth);
    // Compared a 4 KB unit at a time; a unit that either copy cannot
    // read counts as a difference.
    uint8_t a[kUnitSize], b[kUnitSize];
    for (uint32_t i = 0; result && i < blocks; ++i) {
      uint32_t b1 = 0, b2 = 0;
      if (!ListBlock(list1, i, b1) || !ListBlock(list2, i, b2)) {
        why("The Block Lists Cannot Be Read");
        result = 0;
        break;
      }
      for (uint32_t s = 0; s < spb; s += kSectorsPerUnit) {
        const std::string block = " Block " + std::to_string(i);
        if (!BlockIO(b1, static_cast<uint16_t>(s), a, kSectorsPerUnit, 0)) {
          why("Copy 1:" + block + " Unreadable");
        } else if (!BlockIO(b2, static_cast<uint16_t>(s), b, kSectorsPerUnit, 0)) {
          why("Copy 2:" + block + " Unreadable");
        } else if (std::memcmp(a, b, kUnitSize) != 0) {
          why("The Copies First Differ In" + block);
        } else if (EscPressed()) {
          why("The Comparison Was Stopped");
        } else {
          continue;
        }
        result = 0;
        break;
      }
      progress.Update();
    }
    progress.DestroyObject();
  }
  ReleaseList(list2);
  ReleaseList(list1);
  return result;
}

uint8_t CNetWareVolume::CompareFats() {
  const tagNWVOLUME* info = GetVolumeInfoPtr();
  const uint8_t result = CompareBlockLists(info->FirstFatBlock1, info->FirstFatBlock2, 0);
  FatListHandle = 0;  // its lists are gone
  FatListSize = 0;
  return result;
}

uint8_t CNetWareVolume::CompareDirs() {
  const tagNWVOLUME* info = GetVolumeInfoPtr();
  return CompareBlockLists(info->FirstDirBlock1, info->FirstDirBlock2, 1);
}

uint8_t CNetWareVolume::LoadFat(int8_t copy) {
  FatHandle.Release();
  FatSize = 0;
  FatListHandle = 0;
  FatListSize = 0;
  if (BlockBytes() == 0) return 0;
  uint32_t size[2] = {0, 0};
  CXMSBlock list[2];
  if (!BuildFatLists(list[0], size[0], list[1], size[1])) {
    ErrorBox("Out Of Memory");
    return 0;
  }
  const int c = copy ? 1 : 0;
  const int longer = size[1 - c] > size[c] ? 1 - c : c;
  const uint32_t lostBefore = NoOfLostSectors;
  if (FatChainCut(FatChainStatus[c])) {
    char text[96];
    std::snprintf(text, sizeof text, "FAT Copy %d Could Not Be Followed Past Its Block %lu", c + 1,
                  static_cast<unsigned long>(size[c] / kBlockListRecordSize));
    ErrorBox(text);
  }
  // Past the end of a chosen chain that was cut, the other copy's blocks
  // give the rest; the blocks the FAT needs that neither chain reached are
  // lost.
  const uint8_t result =
      SaveBlockListToXMS(list[c], size[c], FatHandle, FatSize, list[1 - c], size[1 - c], 1);
  const uint32_t blocks = size[longer] / kBlockListRecordSize;
  const uint32_t need = FatChainBlocks();
  if (result && FatChainCut(FatChainStatus[longer]) && blocks < need) {
    NoOfLostSectors += (need - blocks) * (BlockBytes() / kSectorSize);
  }
  ReleaseList(list[1]);
  ReleaseList(list[0]);
  ReportLostSectors(NoOfLostSectors - lostBefore, "FAT");
  return result;
}

uint8_t CNetWareVolume::ReadListSector(uint16_t list, uint32_t listSize, uint32_t i,
                                       uint32_t sector, uint8_t* buffer) {
  uint32_t block = 0;
  return list != 0 && (static_cast<uint64_t>(i) + 1) * kBlockListRecordSize <= listSize &&
         ListBlock(list, i, block) && BlockIO(block, static_cast<uint16_t>(sector), buffer, 1, 0);
}

uint8_t CNetWareVolume::ReadUnit(uint16_t list, uint32_t listSize, uint16_t otherList,
                                 uint32_t otherListSize, uint32_t i, uint32_t sector,
                                 uint8_t* buffer) {
  uint32_t block = 0;
  if ((static_cast<uint64_t>(i) + 1) * kBlockListRecordSize <= listSize &&
      ListBlock(list, i, block) &&
      BlockIO(block, static_cast<uint16_t>(sector), buffer, kSectorsPerUnit, 0)) {
    return 0xFF;
  }
  // Sector by sector: one bad sector costs only itself, and each one is
  // taken from the other copy on its own.
  uint8_t mask = 0;
  for (uint32_t j = 0; j < kSectorsPerUnit; ++j) {
    uint8_t* at = buffer + j * kSectorSize;
    if (ReadListSector(list, listSize, i, sector + j, at)) {
      mask = static_cast<uint8_t>(mask | 1u << j);
    } else if (ReadListSector(otherList, otherListSize, i, sector + j, at)) {
      mask = static_cast<uint8_t>(mask | 1u << j);
      ++NoOfRecoveredSectors;
    } else {
      std::memset(at, 0, kSectorSize);
      ++NoOfLostSectors;
    }
  }
  return mask;
}

uint8_t CNetWareVolume::SaveBlockListToXMS(uint16_t list, uint32_t listSize, CXMSBlock& handle,
                                           uint32_t& size, uint16_t otherList,
                                           uint32_t otherListSize, int8_t keepPlace) {
  size = 0;
  handle.Release();
  const uint32_t bb = BlockBytes();
  if (bb == 0) return 0;
  const uint32_t longer = otherListSize > listSize ? otherListSize : listSize;
  const uint32_t blocks = (otherList != 0 ? longer : listSize) / kBlockListRecordSize;
  const uint64_t bytes = static_cast<uint64_t>(blocks) * bb;
  if (bytes > 0xFFFFFFFFu - bb || !handle.Allocate(KB(bytes))) {
    ErrorBox("Out Of Memory");
    return 0;
  }
  const uint32_t spb = bb / kSectorSize;
  CProgressEx progress;
  progress.Init(blocks, kLoadBarAttribute, kLoadBarRow, kLoadBarCol, kLoadBarWidth);
  std::vector<uint8_t> buffer(bb);
  for (uint32_t i = 0; i < blocks; ++i) {
    uint32_t block = 0;
    uint32_t got = 0;
    // The whole block in one transfer; unit by unit only when that fails.
    if ((static_cast<uint64_t>(i) + 1) * kBlockListRecordSize <= listSize &&
        ListBlock(list, i, block) &&
        BlockIO(block, 0, buffer.data(), static_cast<uint16_t>(spb), 0)) {
      got = bb;
    } else {
      uint8_t unit[kUnitSize];
      for (uint32_t s = 0; s < spb; s += kSectorsPerUnit) {
        const uint8_t mask = ReadUnit(list, listSize, otherList, otherListSize, i, s, unit);
        for (uint32_t j = 0; j < kSectorsPerUnit; ++j) {
          if (!keepPlace && !(mask & 1u << j)) continue;
          std::memcpy(buffer.data() + got, unit + j * kSectorSize, kSectorSize);
          got += kSectorSize;
        }
      }
    }
    if (got != 0 && !SaveToXMS(handle, buffer.data(), size, got)) {
      progress.DestroyObject();
      handle.Release();
      size = 0;
      ErrorBox("Out Of Memory");
      return 0;
    }
    size += got;
    progress.Update();
  }
  progress.DestroyObject();
  // Cut to what was read; a block left longer holds it as well.
  (void)handle.Resize(KB(size));
  return 1;
}

uint8_t CNetWareVolume::FillSubAllocationTable(int8_t copy) {
  const tagNWVOLUME* info = GetVolumeInfoPtr();
  const uint32_t bb = BlockBytes();
  if (bb == 0) return 0;
  const uint8_t spb = static_cast<uint8_t>(bb / kSectorSize);
  const uint32_t nodeSize = SubAllocNodeSize(spb);
  std::vector<uint8_t> node(nodeSize + 2 * kSectorSize);
  // A table of an earlier fill never stands for this one.
  SubAllocHandle.Release();
  // The chosen copy first, then the other.
  const uint32_t first[2] = {copy ? info->FirstDirBlock2 : info->FirstDirBlock1,
                             copy ? info->FirstDirBlock1 : info->FirstDirBlock2};
  // The node's entry number as the chosen copy's first sector names it (the
  // other's where that cannot be read); a copy that names no node has no
  // sub-allocation. Both copies hold the node at the same place.
  uint32_t n = 0;
  uint8_t named = 0;
  for (uint32_t dir : first) {
    uint8_t sector[kSectorSize];
    if (!BlockIO(dir, 0, sector, 1, 0)) continue;
    n = ReadLE32(sector + kSubAllocNodeEntry);
    named = 1;
    break;
  }
  if (named && n == 0) return 0;
  uint32_t lost = 0;
  uint32_t offset = 0;
  if (!named) {
    lost = 1;
  } else {
    // The node may run over a sector and a block boundary: it is read
    // sector by sector along the directory's chain, each sector from the
    // other copy where the chosen one fails. A sector neither gives reads
    // as 0xFF bytes: the sizes whose values it held have no chain.
    const uint64_t q = static_cast<uint64_t>(n) * kDirEntrySize;
    offset = static_cast<uint32_t>(q % kSectorSize);
    const uint32_t sectors = (offset + nodeSize + kSectorSize - 1) / kSectorSize;
    CXMSBlock list[2];
    uint32_t listSize[2] = {0, 0};
    uint8_t built[2] = {0, 0};
    for (uint32_t j = 0; j < sectors; ++j) {
      const uint64_t chainSector = q / kSectorSize + j;
      const uint64_t record = chainSector / spb;
      uint8_t* at = node.data() + j * kSectorSize;
      uint8_t got = 0;
      for (int c = 0; c < 2 && !got && record <= 0xFFFFFFFFu; ++c) {
        if (!built[c]) {
          list[c] = ReturnXMSBlocksList(first[c], listSize[c]);
          built[c] = 1;
        }
        got = ReadListSector(list[c], listSize[c], static_cast<uint32_t>(record),
                             static_cast<uint32_t>(chainSector % spb), at);
        if (got && c == 1) ++NoOfRecoveredSectors;
      }
      if (!got) {
        std::memset(at, 0xFF, kSectorSize);
        ++lost;
      }
    }
    ReleaseList(list[1]);
    ReleaseList(list[0]);
  }
  if (lost) {
    NoOfLostSectors += lost;
    ReportLostSectors(lost, "Sub-Allocation Table");
    if (!named) return 0;
  }
  const CHeapPtr<uint32_t> values(SubAllocatedBlocks(node.data() + offset, spb));
  if (!values) {
    ErrorBox("Out Of Memory");
    return 0;
  }
  SubAllocHandle.Release();
  const uint8_t result =
      SubAllocHandle.Allocate(1) && SaveToXMS(SubAllocHandle, values.get(), 0, (spb - 1u) * 4u);
  if (!result) {
    SubAllocHandle.Release();
    ErrorBox("Out Of Memory");
  }
  return result;
}

uint8_t CNetWareVolume::LoadDir(int8_t copy, int8_t dirsOnly) {
  const tagNWVOLUME* info = GetVolumeInfoPtr();
  const uint32_t first = copy ? info->FirstDirBlock2 : info->FirstDirBlock1;
  const uint32_t other = copy ? info->FirstDirBlock1 : info->FirstDirBlock2;
  // Each load starts the lost-entry search afresh, and the lookups of the
  // records loaded before are dropped (the new block may reuse the handle
  // and the size).
  InvalidateLookups();
  HangingScanPos = 0;
  NoOfHangingEntries = 0;
  NoOfDeleted = 0;
  NoOfCompressed = 0;
  NoOfEmptySlots = 0;
  DirHandle.Release();
  DirSize = 0;
  ReleaseEntryFields();
  const uint32_t bb = BlockBytes();
  if (bb == 0) return 0;
  uint32_t listSize = 0, otherSize = 0;
  CXMSBlock list = ReturnXMSBlocksList(first, listSize);
  DirChainStatus = GetLastChainStatus();
  DirChainCovered = 0;
  CXMSBlock otherList;
  uint8_t otherStatus = kChainEmpty;
  if (list != 0) {
    otherList = ReturnXMSBlocksList(other, otherSize);
    otherStatus = GetLastChainStatus();
  }
  // A link out of the volume cuts a chain (the FAT holds no entry there):
  // the block it names is no block of the directory, and the fault is
  // named whichever copy is read.
  for (uint8_t c = 0; c < 2; ++c) {
    const uint16_t l = c ? static_cast<uint16_t>(otherList) : static_cast<uint16_t>(list);
    uint32_t& size = c ? otherSize : listSize;
    uint32_t last = 0;
    if (l == 0 || size == 0 || !ListBlock(l, size / kBlockListRecordSize - 1, last) ||
        (last & kPieceFlag) || last < info->VolumeSizeInBlocks)
      continue;
    size -= kBlockListRecordSize;
    (c ? otherStatus : DirChainStatus) = kChainLeaves;
    char text[80];
    std::snprintf(text, sizeof text, "The Block Chain Of Directory Copy %d Leaves The Volume",
                  (c == 0) == (copy == 0) ? 1 : 2);
    ErrorBox(text);
  }
  if (list != 0 && listSize == 0) {
    // The chosen copy names no block: the other copy's chain is walked
    // (its blocks still fall back on none), else there is nothing to load.
    DirChainStatus = kChainEmpty;
    if (otherList != 0 && otherSize != 0) {
      ErrorBox("The Directory Copy Chosen Has No Blocks: The Other Copy Is Used");
      std::swap(list, otherList);
      std::swap(listSize, otherSize);
      DirChainStatus = otherStatus;
      otherStatus = kChainEmpty;
    } else {
      ReleaseList(otherList);
      ReleaseList(list);
      ErrorBox("The Directory Has No Blocks");
      return 0;
    }
  }
  if (DirChainStatus == kChainCycle) {
    ErrorBox("The Directory's Block Chain Loops: The Blocks Before The Loop Are Read");
  } else if (DirChainStatus == kChainReadFailed) {
    ErrorBox("The Directory's Block Chain Could Not Be Read To Its End");
  } else if (DirChainStatus == kChainTooLong) {
    ErrorBox("The Directory's Block Chain Is Longer Than The Volume");
  }
  // The records block grows with what is read, so a long chain of
  // unreadable blocks costs no memory.
  uint32_t capacity = 64 * 1024;
  uint32_t fieldsCapacity = capacity / kDirRecordSize * kFieldsRecordBytes;
  if (list == 0 || !DirHandle.Allocate(capacity / 1024) ||
      !FieldsHandle.Allocate(KB(fieldsCapacity))) {
    DirHandle.Release();
    ReleaseList(otherList);
    ReleaseList(list);
    ErrorBox("Out Of Memory");
    return 0;
  }
  uint32_t blocks = listSize / kBlockListRecordSize;
  // A chain cut short where the other copy's goes on to its end: the
  // blocks past the cut are read from the other copy.
  if (DirChainStatus != kChainComplete && otherStatus == kChainComplete && otherSize > listSize) {
    blocks = otherSize / kBlockListRecordSize;
    DirChainCovered = 1;
    ErrorBox("The Directory Blocks Past The Fault Are Read From The Other Copy");
  }
  const uint32_t spb = bb / kSectorSize;
  CProgressEx progress;
  progress.Init(blocks, kLoadBarAttribute, kLoadBarRow, kLoadBarCol, kLoadBarWidth);
  const uint32_t lostBefore = NoOfLostSectors;
  uint8_t result = 1;
  uint8_t unit[kUnitSize];
  uint8_t records[kDirEntriesPerUnit * sizeof(tagNWDIRENTRY)];
  tagNWENTRYFIELDS fields[kDirEntriesPerUnit];
  tagNWDIRENTRY record;
  for (uint32_t i = 0; result && i < blocks; ++i) {
    for (uint32_t s = 0; s < spb; s += kSectorsPerUnit) {
      const uint8_t mask = ReadUnit(list, listSize, otherList, otherSize, i, s, unit);
      if (mask == 0) continue;
      uint32_t taken = 0;
      for (uint32_t e = 0; e < kDirEntriesPerUnit; ++e) {
        // The entries of a sector that neither copy gave are left out.
        if (!(mask & 1u << (e * kDirEntrySize / kSectorSize))) continue;
        // An entry of nothing but zeros (a zeroed block) is an empty slot,
        // not a nameless file in the root.
        const uint8_t* at = unit + e * kDirEntrySize;
        if (at[0] == 0 && std::memcmp(at, at + 1, kDirEntrySize - 1) == 0) {
          ++NoOfEmptySlots;
          continue;
        }
        if (!FillDirEntry(&record, at, dirsOnly)) continue;
        std::memcpy(records + taken * sizeof record, &record, sizeof record);
        FillEntryFields(&fields[taken], unit + e * kDirEntrySize);
        ++taken;
        if (record.Deleted) ++NoOfDeleted;
        if (record.Compressed) ++NoOfCompressed;
      }
      const uint32_t bytes = taken * static_cast<uint32_t>(sizeof record);
      if (bytes == 0) continue;
      if (static_cast<uint64_t>(DirSize) + bytes > capacity) {
        const uint64_t grown = static_cast<uint64_t>(capacity) * 2;
        if (grown > 0xFFFFFFFFu || !DirHandle.Resize(static_cast<uint32_t>(grown / 1024))) {
          result = 0;
          break;
        }
        capacity = static_cast<uint32_t>(grown);
      }
      const uint32_t fieldBytes = taken * kFieldsRecordBytes;
      if (static_cast<uint64_t>(FieldsSize) + fieldBytes > fieldsCapacity) {
        const uint64_t grown = static_cast<uint64_t>(fieldsCapacity) * 2;
        if (grown > 0xFFFFFFFFu || !FieldsHandle.Resize(KB(grown))) {
          result = 0;
          break;
        }
        fieldsCapacity = static_cast<uint32_t>(grown);
      }
      if (!SaveToXMS(DirHandle, records, DirSize, bytes) ||
          !SaveToXMS(FieldsHandle, fields, FieldsSize, fieldBytes)) {
        result = 0;
        break;
      }
      DirSize += bytes;
      FieldsSize += fieldBytes;
    }
    progress.Update();
  }
  // Cut to the records kept; a block left longer holds them as well.
  (void)DirHandle.Resize(KB(DirSize));
  (void)FieldsHandle.Resize(KB(FieldsSize));
  ReleaseList(otherList);
  ReleaseList(list);
  progress.DestroyObject();
  if (!result) ErrorBox("Out Of Memory");
  ReportLostSectors(NoOfLostSectors - lostBefore, "Directory");
  if (NoOfEmptySlots != 0) {
    char text[80];
    std::snprintf(text, sizeof text, "%lu Empty Directory Entries Skipped",
                  static_cast<unsigned long>(NoOfEmptySlots));
    ErrorBox(text);
  }
  return result;
}

void CNetWareVolume::CleanUp() {
  FatHandle.Release();
  DirHandle.Release();
  SubAllocHandle.Release();
  FatListHandle = 0;
  InvalidateLookups();
  ReleaseSubAllocChains();
  ReleaseEntryFields();
  FatListSize = 0;
  FatSize = 0;
  DirSize = 0;
  NoOfLostSectors = 0;
  NoOfRecoveredSectors = 0;
  FatChainStatus[0] = FatChainStatus[1] = kChainComplete;
  FallbackListHandle = 0;
  FallbackListSize = 0;
  CachedFatBlock = 0xFFFFFFFF;
}

void CNetWareVolume::ReleaseEntryFields() {
  FieldsHandle.Release();
  FieldsSize = 0;
}

uint8_t CNetWareVolume::ReadEntryFields(uint32_t record, tagNWENTRYFIELDS& out) {
  out = tagNWENTRYFIELDS{};
  if (FieldsHandle == 0 || record >= FieldsSize / kFieldsRecordBytes) return 0;
  if (!RestoreFromXMS(FieldsHandle, &out, record * kFieldsRecordBytes, kFieldsRecordBytes)) {
    out = tagNWENTRYFIELDS{};
    return 0;
  }
  return 1;
}

void CNetWareVolume::SetEntryFields(CXMSBlock&& fields, uint32_t size) {
  FieldsHandle = std::move(fields);
  FieldsSize = size;
}

void CNetWareVolume::SetDirRecords(CXMSBlock&& records, uint32_t size, uint32_t searched) {
  InvalidateLookups();
  ReleaseEntryFields();
  DirHandle = std::move(records);
  DirSize = size;
  HangingScanPos = searched < size ? searched : size;
  NoOfHangingEntries = 0;
}
