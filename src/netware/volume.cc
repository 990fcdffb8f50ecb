#include "netware/volume.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "netware/entry_fields.h"
#include "netware/fat.h"
#include "netware/key_poll.h"
#include "netware/segment.h"
#include "ui/msgbox.h"
#include "ui/progress.h"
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

void ReportLostUnits(uint32_t lost, const char* what) {
  if (lost == 0) return;
  char text[80];
  std::snprintf(text, sizeof text, "%lu Units Of The %s Could Not Be Read",
                static_cast<unsigned long>(lost), what);
  ErrorBox(text);
}

}  // namespace

uint8_t CNetWareVolume::Create(uint8_t noOfSegments, uint8_t firstSegment,
                               CNetWareSegment** segments, uint8_t totalSegments) {
  Segments = segments;
  FirstSegment = firstSegment;
  NoOfSegments = noOfSegments;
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

uint8_t CNetWareVolume::ReadDiskFatEntry(uint32_t block, uint32_t known, uint8_t* entry) {
  const uint32_t bb = BlockBytes();
  const uint64_t p = static_cast<uint64_t>(block) * kFatEntrySize;
  const uint64_t index = p / bb;
  // The FAT block that holds the entry must already be known: in the FAT's
  // own chain a later block's entry can lie in a FAT block not yet listed.
  if ((index + 1) * kBlockListRecordSize > known) {
    LastChainStatus = kChainUnresolved;
    return 0;
  }
  uint32_t fatBlock = 0;
  if (!ListBlock(FatListHandle, static_cast<uint32_t>(index), fatBlock)) {
    LastChainStatus = kChainReadFailed;
    return 0;
  }
  const uint32_t sector = static_cast<uint32_t>(p % bb / kSectorSize);
  if (fatBlock != CachedFatBlock || sector != CachedFatSector) {
    CachedFatBlock = 0xFFFFFFFF;
    if (!BlockIO(fatBlock, static_cast<uint16_t>(sector), CachedFatData, 1, 0)) {
      LastChainStatus = kChainReadFailed;
      return 0;
    }
    CachedFatBlock = fatBlock;
    CachedFatSector = sector;
  }
  std::memcpy(entry, CachedFatData + p % kSectorSize, kFatEntrySize);
  return 1;
}

uint16_t CNetWareVolume::BuildBlockList(uint32_t first, uint32_t& size, int8_t fromDisk) {
  size = 0;
  LastChainStatus = kChainComplete;
  if (BlockBytes() == 0) return 0;
  uint32_t capacity = ChainListCapacity;
  uint16_t list = 0;
  if (!AllocateMemory(static_cast<uint32_t>(
                          (capacity * static_cast<uint64_t>(kBlockListRecordSize) + 1023) / 1024),
                      list) ||
      list == 0) {
    LastChainStatus = kChainNoMemory;
    return 0;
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
  const uint32_t limit = MaxChainBlocks(fromDisk);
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
          !ReAllocateMemory(list, static_cast<uint32_t>(grown * kBlockListRecordSize / 1024 + 1))) {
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
  if (fromDisk) ReAllocateMemory(list, KB(size));
  return list;
}

uint16_t CNetWareVolume::ReturnXMSBlocksHandle(uint32_t first, uint32_t& size) {
  return BuildBlockList(first, size, 1);
}

uint16_t CNetWareVolume::ReturnXMSBlocksList(uint32_t first, uint32_t& size) {
  return BuildBlockList(first, size, 0);
}

void CNetWareVolume::ReleaseList(uint16_t& list) {
  if (list == 0) return;
  if (list == FatListHandle) {
    FatListHandle = 0;
    FatListSize = 0;
  }
  ReleaseMemory(list);
  list = 0;
}

uint8_t CNetWareVolume::CompareBlockLists(uint32_t first1, uint32_t first2, int8_t dirs) {
  uint32_t size1 = 0, size2 = 0;
  uint16_t list1 = dirs ? ReturnXMSBlocksList(first1, size1) : ReturnXMSBlocksHandle(first1, size1);
  uint16_t list2 = dirs ? ReturnXMSBlocksList(first2, size2) : ReturnXMSBlocksHandle(first2, size2);
  uint8_t result = list1 != 0 && list2 != 0 && size1 == size2;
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
        result = 0;
        break;
      }
      for (uint32_t s = 0; s < spb; s += kSectorsPerUnit) {
        if (!BlockIO(b1, static_cast<uint16_t>(s), a, kSectorsPerUnit, 0) ||
            !BlockIO(b2, static_cast<uint16_t>(s), b, kSectorsPerUnit, 0) ||
            std::memcmp(a, b, kUnitSize) != 0 || EscPressed()) {
          result = 0;
          break;
        }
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
  ReleaseList(FatListHandle);
  return result;
}

uint8_t CNetWareVolume::CompareDirs() {
  const tagNWVOLUME* info = GetVolumeInfoPtr();
  return CompareBlockLists(info->FirstDirBlock1, info->FirstDirBlock2, 1);
}

uint8_t CNetWareVolume::LoadFat(int8_t copy) {
  const tagNWVOLUME* info = GetVolumeInfoPtr();
  const uint32_t first = copy ? info->FirstFatBlock2 : info->FirstFatBlock1;
  const uint32_t other = copy ? info->FirstFatBlock1 : info->FirstFatBlock2;
  if (FatHandle != 0) ReleaseMemory(FatHandle);
  FatHandle = 0;
  FatSize = 0;
  ReleaseList(FatListHandle);
  if (BlockBytes() == 0) return 0;
  // The chosen copy is followed through itself, the other copy (where a
  // unit of the chosen one cannot be read) through the chosen one.
  uint32_t listSize = 0, otherSize = 0;
  uint16_t list = ReturnXMSBlocksHandle(first, listSize);
  uint16_t otherList = list != 0 ? ReturnXMSBlocksHandle(other, otherSize) : 0;
  const uint32_t lostBefore = NoOfLostUnits;
  if (list == 0) {
    ErrorBox("Out Of Memory");
    return 0;
  }
  const uint8_t result =
      SaveBlockListToXMS(list, listSize, FatHandle, FatSize, otherList, otherSize, 1);
  ReleaseList(otherList);
  ReleaseList(list);
  ReportLostUnits(NoOfLostUnits - lostBefore, "FAT");
  return result;
}

uint8_t CNetWareVolume::ReadUnit(uint16_t list, uint32_t listSize, uint16_t otherList,
                                 uint32_t otherListSize, uint32_t i, uint32_t sector,
                                 uint8_t* buffer) {
  uint32_t block = 0;
  if (i * kBlockListRecordSize < listSize && ListBlock(list, i, block) &&
      BlockIO(block, static_cast<uint16_t>(sector), buffer, kSectorsPerUnit, 0)) {
    return 1;
  }
  if (otherList != 0 && (static_cast<uint64_t>(i) + 1) * kBlockListRecordSize <= otherListSize &&
      ListBlock(otherList, i, block) &&
      BlockIO(block, static_cast<uint16_t>(sector), buffer, kSectorsPerUnit, 0)) {
    ++NoOfRecoveredUnits;
    return 1;
  }
  ++NoOfLostUnits;
  return 0;
}

uint8_t CNetWareVolume::SaveBlockListToXMS(uint16_t list, uint32_t listSize, uint16_t& handle,
                                           uint32_t& size, uint16_t otherList,
                                           uint32_t otherListSize, int8_t keepPlace) {
  size = 0;
  handle = 0;
  const uint32_t bb = BlockBytes();
  if (bb == 0) return 0;
  const uint32_t blocks = listSize / kBlockListRecordSize;
  const uint64_t bytes = static_cast<uint64_t>(blocks) * bb;
  if (bytes > 0xFFFFFFFFu - bb || !AllocateMemory(KB(bytes), handle) || handle == 0) {
    handle = 0;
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
    if (ListBlock(list, i, block) &&
        BlockIO(block, 0, buffer.data(), static_cast<uint16_t>(spb), 0)) {
      got = bb;
    } else {
      for (uint32_t s = 0; s < spb; s += kSectorsPerUnit) {
        uint8_t* unit = buffer.data() + got;
        if (ReadUnit(list, listSize, otherList, otherListSize, i, s, unit)) {
          got += kUnitSize;
        } else if (keepPlace) {
          std::memset(unit, 0, kUnitSize);
          got += kUnitSize;
        }
      }
    }
    if (got != 0 && !SaveToXMS(handle, buffer.data(), size, got)) break;
    size += got;
    progress.Update();
  }
  progress.DestroyObject();
  ReAllocateMemory(handle, KB(size));
  return 1;
}

uint8_t CNetWareVolume::ReadSubAllocNode(uint32_t firstDirBlock, uint32_t n, uint8_t* node,
                                         uint32_t nodeSize) {
  const uint32_t spb = BlockBytes() / kSectorSize;
  uint32_t listSize = 0;
  uint16_t list = ReturnXMSBlocksList(firstDirBlock, listSize);
  if (list == 0) return 0;
  // The node may run over a sector and a block boundary: it is read sector
  // by sector along the directory's chain.
  const uint64_t q = static_cast<uint64_t>(n) * kDirEntrySize;
  const uint32_t offset = static_cast<uint32_t>(q % kSectorSize);
  const uint32_t sectors = (offset + nodeSize + kSectorSize - 1) / kSectorSize;
  uint8_t ok = 1;
  for (uint32_t j = 0; ok && j < sectors; ++j) {
    const uint64_t chainSector = q / kSectorSize + j;
    const uint64_t record = chainSector / spb;
    uint32_t block = 0;
    ok = (record + 1) * kBlockListRecordSize <= listSize &&
         ListBlock(list, static_cast<uint32_t>(record), block) &&
         BlockIO(block, static_cast<uint16_t>(chainSector % spb), node + j * kSectorSize, 1, 0);
  }
  ReleaseList(list);
  return ok;
}

uint8_t CNetWareVolume::FillSubAllocationTable(int8_t copy) {
  const tagNWVOLUME* info = GetVolumeInfoPtr();
  const uint32_t bb = BlockBytes();
  if (bb == 0) return 0;
  const uint8_t spb = static_cast<uint8_t>(bb / kSectorSize);
  const uint32_t nodeSize = SubAllocNodeSize(spb);
  std::vector<uint8_t> node(nodeSize + 2 * kSectorSize);
  // The node of the chosen copy, or of the other where that cannot be read.
  const uint32_t first = copy ? info->FirstDirBlock2 : info->FirstDirBlock1;
  const uint32_t other = copy ? info->FirstDirBlock1 : info->FirstDirBlock2;
  uint32_t offset = 0;
  uint8_t found = 0;
  for (uint32_t dir : {first, other}) {
    uint8_t sector[kSectorSize];
    if (!BlockIO(dir, 0, sector, 1, 0)) continue;
    const uint32_t n = ReadLE32(sector + kSubAllocNodeEntry);
    // A copy that names no node has no sub-allocation.
    if (n == 0) return 0;
    if (ReadSubAllocNode(dir, n, node.data(), nodeSize)) {
      offset = static_cast<uint32_t>(static_cast<uint64_t>(n) * kDirEntrySize % kSectorSize);
      found = 1;
      break;
    }
  }
  if (!found) return 0;
  uint32_t* values = SubAllocatedBlocks(node.data() + offset, spb);
  if (values == nullptr) {
    ErrorBox("Out Of Memory");
    return 0;
  }
  if (SubAllocHandle != 0) ReleaseMemory(SubAllocHandle);
  SubAllocHandle = 0;
  uint8_t result = AllocateMemory(1, SubAllocHandle) && SubAllocHandle != 0 &&
                   SaveToXMS(SubAllocHandle, values, 0, (spb - 1u) * 4u);
  std::free(values);
  if (!result) {
    if (SubAllocHandle != 0) ReleaseMemory(SubAllocHandle);
    SubAllocHandle = 0;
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
  if (DirHandle != 0) ReleaseMemory(DirHandle);
  DirHandle = 0;
  DirSize = 0;
  ReleaseEntryFields();
  const uint32_t bb = BlockBytes();
  if (bb == 0) return 0;
  uint32_t listSize = 0, otherSize = 0;
  uint16_t list = ReturnXMSBlocksList(first, listSize);
  uint16_t otherList = list != 0 ? ReturnXMSBlocksList(other, otherSize) : 0;
  // The records block grows with what is read, so a long chain of
  // unreadable blocks costs no memory.
  uint32_t capacity = 64 * 1024;
  uint32_t fieldsCapacity = capacity / kDirRecordSize * kFieldsRecordBytes;
  if (list == 0 || !AllocateMemory(capacity / 1024, DirHandle) || DirHandle == 0 ||
      !AllocateMemory(KB(fieldsCapacity), FieldsHandle) || FieldsHandle == 0) {
    if (DirHandle != 0) ReleaseMemory(DirHandle);
    DirHandle = 0;
    FieldsHandle = 0;
    ReleaseList(otherList);
    ReleaseList(list);
    ErrorBox("Out Of Memory");
    return 0;
  }
  const uint32_t blocks = listSize / kBlockListRecordSize;
  const uint32_t spb = bb / kSectorSize;
  CProgressEx progress;
  progress.Init(blocks, kLoadBarAttribute, kLoadBarRow, kLoadBarCol, kLoadBarWidth);
  const uint32_t lostBefore = NoOfLostUnits;
  uint8_t result = 1;
  uint8_t unit[kUnitSize];
  uint8_t records[kDirEntriesPerUnit * sizeof(tagNWDIRENTRY)];
  tagNWENTRYFIELDS fields[kDirEntriesPerUnit];
  tagNWDIRENTRY record;
  for (uint32_t i = 0; result && i < blocks; ++i) {
    for (uint32_t s = 0; s < spb; s += kSectorsPerUnit) {
      if (!ReadUnit(list, listSize, otherList, otherSize, i, s, unit)) continue;
      uint32_t taken = 0;
      for (uint32_t e = 0; e < kDirEntriesPerUnit; ++e) {
        if (!FillDirEntry(&record, unit + e * kDirEntrySize, dirsOnly)) continue;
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
        if (grown > 0xFFFFFFFFu ||
            !ReAllocateMemory(DirHandle, static_cast<uint32_t>(grown / 1024))) {
          result = 0;
          break;
        }
        capacity = static_cast<uint32_t>(grown);
      }
      const uint32_t fieldBytes = taken * kFieldsRecordBytes;
      if (static_cast<uint64_t>(FieldsSize) + fieldBytes > fieldsCapacity) {
        const uint64_t grown = static_cast<uint64_t>(fieldsCapacity) * 2;
        if (grown > 0xFFFFFFFFu || !ReAllocateMemory(FieldsHandle, KB(grown))) {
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
  ReAllocateMemory(DirHandle, KB(DirSize));
  ReAllocateMemory(FieldsHandle, KB(FieldsSize));
  ReleaseList(otherList);
  ReleaseList(list);
  progress.DestroyObject();
  if (!result) ErrorBox("Out Of Memory");
  ReportLostUnits(NoOfLostUnits - lostBefore, "Directory");
  return result;
}

void CNetWareVolume::CleanUp() {
  uint16_t* handles[] = {&FatListHandle, &FatHandle, &DirHandle, &SubAllocHandle};
  for (uint16_t* handle : handles) {
    if (*handle != 0) {
      ReleaseMemory(*handle);
      *handle = 0;
    }
  }
  InvalidateLookups();
  ReleaseSubAllocChains();
  ReleaseEntryFields();
  FatListSize = 0;
  FatSize = 0;
  DirSize = 0;
  NoOfLostUnits = 0;
  NoOfRecoveredUnits = 0;
  CachedFatBlock = 0xFFFFFFFF;
}

void CNetWareVolume::ReleaseEntryFields() {
  if (FieldsHandle != 0) ReleaseMemory(FieldsHandle);
  FieldsHandle = 0;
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
