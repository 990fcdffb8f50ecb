#include "search/segment_rebuild.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disk/physdisk.h"
#include "netware/dir_entry.h"
#include "netware/fat.h"
#include "netware/key_poll.h"
#include "netware/ondisk.h"
#include "netware/volume_index.h"
#include "ui/attributes.h"
#include "ui/msgbox.h"
#include "ui/progress.h"
#include "xms/xms.h"

namespace {

constexpr uint32_t kScanStep = 8;
constexpr uint32_t kFatPieceSectors = 8;

constexpr uint8_t kBoxRow = 10;
constexpr uint8_t kBoxCol = 5;
constexpr uint8_t kBoxAttribute = kAttrWhiteOnBlue;
constexpr char kSearchingText[] = "Searching Segments...";
constexpr uint8_t kSearchingLength = sizeof kSearchingText - 1;  // 21
constexpr uint32_t kFirstShownSector = 160;

// One sector at an absolute sector number; 0 (the buffer zeroed) when the
// sector does not lie on the disk or cannot be read.
uint8_t ReadDiskSector(PhysDisk* disk, uint64_t sector, uint8_t* buffer) {
  if (sector >= disk->GetTotalSectors()) {
    std::memset(buffer, 0, kSectorSize);
    return 0;
  }
  return disk->DiskIO(static_cast<uint32_t>(sector), 1, buffer, 0);
}

// Where a volume block lies, from the segment starts and the boundaries the
// walk has recorded so far. Boundary i closes segment i; a block at or past
// the last recorded boundary lies in the segment that follows it, when that
// segment is known, so a chain can run on into the third segment and later
// ones. 1 and the absolute sector of the block's first sector, or 0.
uint8_t LocateBlock(uint32_t block, uint8_t spb, const uint32_t* starts, uint32_t noOfStarts,
                    const tagSegBoundary* bounds, uint32_t noOfBounds, uint64_t& sector) {
  uint32_t segment = 0;
  uint32_t offset = block;
  if (noOfBounds) {
    uint32_t limit = noOfBounds < noOfStarts ? noOfBounds : noOfStarts;
    uint32_t i = 0;
    while (i < limit && block >= bounds[i].Block) ++i;
    if (i == limit && limit == noOfStarts) return 0;  // in a segment not found yet
    uint32_t from = i ? bounds[i - 1].Block : 0;
    if (block < from) return 0;
    segment = i;
    offset = block - from;
  }
  if (segment >= noOfStarts) return 0;
  sector = starts[segment] + static_cast<uint64_t>(offset) * spb;
  return 1;
}

uint32_t CountNodes(tagSegInfo* first, tagSegInfo*& last) {
  uint32_t count = 0;
  last = nullptr;
  for (tagSegInfo* node = first; node && count < kMaxSegStarts; node = SegNext(node)) {
    last = node;
    ++count;
  }
  return count;
}

// The last node begins where the one before it ends and runs to the end of
// the disk: what is left when the FAT cannot be followed.
void ExtendLastToDiskEnd(tagSegInfo* first, tagSegInfo* last) {
  uint32_t prevEnd = 0;
  for (tagSegInfo* node = first; node && node != last; node = SegNext(node))
    prevEnd = node->FirstVolumeBlock + node->SizeInBlocks;
  last->FirstVolumeBlock = prevEnd;
  last->SizeInBlocks = SegmentToDiskEnd(last->SectorsPerBlock);
}

// The patterns that the entries of one FAT block yield for the next
// segment, whose first block holds the FAT entries from block firstEntry on.
// Returns 0 once the table of patterns is full.
uint8_t CollectPatterns(PhysDisk* disk, uint64_t blockSector, uint8_t spb, uint32_t firstEntry,
                        tagSegPattern* patterns, uint32_t& count) {
  uint8_t piece[kFatPieceSectors * kSectorSize];
  for (uint32_t s = 0; s < spb; s += kFatPieceSectors) {
    uint64_t at = blockSector + s;
    if (at + kFatPieceSectors > disk->GetTotalSectors()) return 1;
    if (!disk->DiskIO(static_cast<uint32_t>(at), kFatPieceSectors, piece, 0)) continue;
    for (uint32_t e = 0; e < sizeof piece; e += kFatEntrySize) {
      uint32_t sequence = ReadLE32(piece + e + kFatSequence);
      uint32_t link = ReadLE32(piece + e + kFatLink);
      // Links with the top bit set are chain ends or pieces, and a negative
      // sequence number is no valid entry to predict from.
      if (static_cast<int32_t>(link) < static_cast<int32_t>(firstEntry)) continue;
      if (static_cast<int32_t>(sequence) < 0) continue;
      uint64_t d = static_cast<uint64_t>(link - firstEntry) * kFatEntrySize;
      uint64_t sector = d / kSectorSize;
      if (sector >= spb) continue;
      tagSegPattern& p = patterns[count++];
      p.SectorOffset = static_cast<uint32_t>(sector);
      p.Value = sequence + 1;
      p.ByteOffset = static_cast<uint16_t>(d % kSectorSize);
      if (count == kMaxSegPatterns) return 0;
    }
  }
  return 1;
}

// The patterns hold at candidate p: sector holds sector p + the first
// pattern's SectorOffset. Then FAT copy 2 must repeat sector p 512 sectors
// further on.
uint8_t MatchesAt(PhysDisk* disk, uint64_t p, const tagSegPattern* patterns, uint32_t count,
                  uint8_t* sector) {
  uint32_t inBuffer = patterns[0].SectorOffset;
  for (uint32_t i = 0; i < count; ++i) {
    const tagSegPattern& pattern = patterns[i];
    if (pattern.SectorOffset != inBuffer) {
      if (!ReadDiskSector(disk, p + pattern.SectorOffset, sector)) return 0;
      inBuffer = pattern.SectorOffset;
    }
    if (ReadLE32(sector + pattern.ByteOffset) != pattern.Value) return 0;
  }
  uint8_t copy1[kSectorSize];
  uint8_t copy2[kSectorSize];
  if (!ReadDiskSector(disk, p, copy1) || !ReadDiskSector(disk, p + kFatCopyDistance, copy2))
    return 0;
  return std::memcmp(copy1, copy2, kSectorSize) == 0;
}

}  // namespace

int fcmp(const void* a, const void* b) {
  const auto* x = static_cast<const tagSegPattern*>(a);
  const auto* y = static_cast<const tagSegPattern*>(b);
  return static_cast<int>(static_cast<uint16_t>(x->SectorOffset)) -
         static_cast<int>(static_cast<uint16_t>(y->SectorOffset));
}

uint16_t LoadFat(uint16_t startsHandle, uint32_t startsBytes, PhysDisk* disk,
                 uint8_t sectorsPerBlock, uint16_t& boundariesHandle, uint32_t& boundariesBytes,
                 uint32_t& chainBytes) {
  boundariesHandle = 0;
  boundariesBytes = 0;
  chainBytes = 0;
  const uint8_t spb = sectorsPerBlock;
  uint32_t noOfStarts = startsBytes / 4;
  if (noOfStarts > kMaxSegStarts) noOfStarts = kMaxSegStarts;
  if (!disk || !ValidSectorsPerBlock(spb) || noOfStarts == 0) return 0;
  uint32_t starts[kMaxSegStarts];
  if (!RestoreFromXMS(startsHandle, starts, 0, noOfStarts * 4)) return 0;

  // Both tables are handed to the caller at the end of the walk.
  CXMSBlock chain;
  CXMSBlock bounds;
  // The blocks whose FAT entries the walk has read, so that a chain which
  // comes back to one of them stops there; room for every record at once,
  // so the walk never needs more memory.
  CIdMap visited;
  uint8_t inserted = 0;
  if (!chain.Allocate(kChainTableKB) || !bounds.Allocate(kBoundariesKB) ||
      !visited.Reserve(kMaxChainRecords)) {
    return 0;
  }

  const uint64_t blockBytes = static_cast<uint64_t>(spb) * kSectorSize;
  const uint64_t total = disk->GetTotalSectors();
  tagSegBoundary boundary[kMaxBoundaries];
  uint32_t noOfBounds = 0;
  uint32_t records = 0;
  uint32_t count = 0;
  uint8_t sector[kSectorSize];
  uint64_t sectorInBuffer = UINT64_MAX;
  tagChainRecord current;  // the pseudo entry: FAT block 0 lies in block 0
  for (uint8_t firstPass = 1;; firstPass = 0) {
    if (!firstPass && IsChainEnd(current.Link)) break;
    if (records == kMaxChainRecords) break;
    if (!SaveToXMS(chain, &current, records * sizeof current, sizeof current)) break;
    ++records;
    ++count;

    // The entry of block n lies in FAT block k, at byte rem of it.
    const uint32_t n = current.Link;
    visited.Insert(n, 0, inserted);
    const uint64_t byte = static_cast<uint64_t>(n) * kFatEntrySize;
    const uint64_t k = byte / blockBytes;
    const uint32_t rem = static_cast<uint32_t>(byte % blockBytes);
    if (k >= records) break;  // that FAT block has not been located yet
    tagChainRecord holder;
    if (!RestoreFromXMS(chain, &holder, static_cast<uint32_t>(k) * sizeof holder, sizeof holder))
      break;
    uint64_t at = 0;
    if (!LocateBlock(holder.Link, spb, starts, noOfStarts, boundary, noOfBounds, at)) break;
    at += rem / kSectorSize;
    if (at >= total) break;
    if (at != sectorInBuffer) {
      if (!ReadDiskSector(disk, at, sector)) break;
      sectorInBuffer = at;
    }
    current.Sequence = ReadLE32(sector + rem % kSectorSize + kFatSequence);
    current.Link = ReadLE32(sector + rem % kSectorSize + kFatLink);
    if (IsChainEnd(current.Link) || visited.Find(current.Link) != kNoRecord) break;

    // A jump backwards, or forwards over more than 512 sectors, leaves the
    // segment: the block jumped to is the first of the next one.
    const uint32_t skipped = current.Link - n - 1;
    if (static_cast<uint64_t>(skipped) * spb > kFatCopyDistance) {
      if (noOfBounds == kMaxBoundaries) break;
      tagSegBoundary& b = boundary[noOfBounds];
      b.Block = current.Link;
      b.Count = count;
      if (!SaveToXMS(bounds, &b, noOfBounds * sizeof b, sizeof b)) break;
      ++noOfBounds;
      count = 0;
    }
  }
  boundariesBytes = noOfBounds * sizeof(tagSegBoundary);
  chainBytes = records * sizeof(tagChainRecord);
  boundariesHandle = bounds.Detach();
  return chain.Detach();
}

uint32_t FillPatterns(PhysDisk* disk, tagSegInfo* first, tagSegPattern* patterns,
                      uint32_t& fatBlocks) {
  fatBlocks = 0;
  if (!disk || !first || !patterns) return 0;
  const uint8_t spb = first->SectorsPerBlock;
  tagSegInfo* last = nullptr;
  const uint32_t noOfNodes = CountNodes(first, last);
  if (!ValidSectorsPerBlock(spb)) {
    last->SizeInBlocks = 0;
    return 0;
  }

  uint32_t starts[kMaxSegStarts];
  uint32_t i = 0;
  for (tagSegInfo* node = first; node && i < noOfNodes; node = SegNext(node))
    starts[i++] = node->StartSector;
  CXMSBlock startsBlock;
  uint16_t boundsHandle = 0;
  uint16_t chainHandle = 0;
  uint32_t boundsBytes = 0;
  uint32_t chainBytes = 0;
  if (startsBlock.Allocate(kSegStartsKB)) {
    if (SaveToXMS(startsBlock, starts, 0, noOfNodes * 4))
      chainHandle =
          LoadFat(startsBlock, noOfNodes * 4, disk, spb, boundsHandle, boundsBytes, chainBytes);
    startsBlock.Release();
  }
  // The walk's chain and boundary tables are held here from now on.
  CXMSBlock chain, boundsBlock;
  chain.Adopt(chainHandle, kChainTableKB);
  boundsBlock.Adopt(boundsHandle, kBoundariesKB);
  if (!chain) {
    ErrorBox("Insufficient Memory");
    ExtendLastToDiskEnd(first, last);
    return 0;
  }
  fatBlocks = chainBytes / static_cast<uint32_t>(sizeof(tagChainRecord));

  tagSegBoundary bounds[kMaxBoundaries];
  uint32_t noOfBounds = boundsBytes / static_cast<uint32_t>(sizeof(tagSegBoundary));
  if (noOfBounds && !RestoreFromXMS(boundsBlock, bounds, 0, boundsBytes)) noOfBounds = 0;
  boundsBlock.Release();

  // Size the last node from its boundary; the nodes before it keep the
  // sizes they were given when they were last.
  uint64_t accum = 0;
  uint32_t prevEnd = 0;
  uint8_t predictable = 0;
  uint32_t j = 0;
  for (tagSegInfo* node = first; node && j < noOfNodes; node = SegNext(node), ++j) {
    if (j < noOfBounds) accum += bounds[j].Count;
    if (node != last) {
      prevEnd = node->FirstVolumeBlock + node->SizeInBlocks;
      continue;
    }
    node->FirstVolumeBlock = prevEnd;
    // A boundary at or below the segment's first block names no place the
    // segment can end: the FAT is damaged there and is not followed.
    predictable = j < noOfBounds && bounds[j].Block > prevEnd;
    node->SizeInBlocks = predictable ? bounds[j].Block - prevEnd : SegmentToDiskEnd(spb);
  }

  uint32_t count = 0;
  // The next segment's first block holds the FAT entries from block E on.
  const uint64_t firstEntry = accum * spb * kSectorSize / kFatEntrySize;
  if (predictable && firstEntry < 0x80000000u) {
    // Every FAT block located in a known segment, in chain order.
    for (uint32_t r = 0; r < fatBlocks; ++r) {
      tagChainRecord record;
      if (!RestoreFromXMS(chain, &record, r * sizeof record, sizeof record)) break;
      tagSegInfo* holder = nullptr;
      j = 0;
      for (tagSegInfo* node = first; node && j < noOfNodes; node = SegNext(node), ++j)
        if (record.Link >= node->FirstVolumeBlock &&
            record.Link - node->FirstVolumeBlock < node->SizeInBlocks)
          holder = node;
      if (!holder) break;
      uint64_t sector =
          holder->StartSector + static_cast<uint64_t>(record.Link - holder->FirstVolumeBlock) * spb;
      if (!CollectPatterns(disk, sector, spb, static_cast<uint32_t>(firstEntry), patterns, count))
        break;
    }
    std::qsort(patterns, count, sizeof *patterns, fcmp);
  }
  // With nothing to look for, no scan can find the next segment. Cut off at
  // its boundary, the last node would leave every block past the jump
  // unreadable; running on to the end of the disk, those blocks are still
  // read from where they lie when the segments follow one another.
  if (count == 0) last->SizeInBlocks = SegmentToDiskEnd(spb);
  chain.Release();
  return count;
}

uint32_t FindDirBlock(tagSegInfo* first, PhysDisk* disk, uint32_t count) {
  if (!first || !disk || !ValidSectorsPerBlock(first->SectorsPerBlock)) return 0;
  uint32_t limit = count;
  if (first->SizeInBlocks && first->SizeInBlocks < limit) limit = first->SizeInBlocks;
  const uint64_t total = disk->GetTotalSectors();
  uint8_t sector[kSectorSize];
  for (uint32_t i = 0; i < limit; ++i) {
    uint64_t at = first->StartSector + static_cast<uint64_t>(i) * first->SectorsPerBlock;
    if (at >= total) break;
    if (!ReadDiskSector(disk, at, sector)) continue;
    if (ReadLE32(sector + kDirParent) == kVolumeEntryParent) {
      first->DirBlock = i;
      return i;
    }
  }
  return 0;
}

uint32_t SearchSegment(PhysDisk* disk, tagSegInfo* first) {
  if (!disk || !first || !ValidSectorsPerBlock(first->SectorsPerBlock)) return 0;
  const uint32_t total = disk->GetTotalSectors();
  if (first->StartSector >= total) return 0;
  const uint8_t spb = first->SectorsPerBlock;

  tagSegPattern patterns[kMaxSegPatterns];
  uint32_t fatBlocks = 0;
  uint32_t n = FillPatterns(disk, first, patterns, fatBlocks);
  uint64_t described = static_cast<uint64_t>(fatBlocks) * spb * kSectorSize / kFatEntrySize;
  // Clamped, so the cast loses nothing.
  uint32_t dir =
      FindDirBlock(first, disk, static_cast<uint32_t>(std::min<uint64_t>(described, UINT32_MAX)));

  const uint32_t a = first->StartSector % kScanStep;
  char title[64];
  std::snprintf(title, sizeof title, "%s%-9lu of %lu", kSearchingText,
                static_cast<unsigned long>(kFirstShownSector), static_cast<unsigned long>(total));
  const char* messages[1] = {title};
  CBoxedProgress progress;
  progress.SetMessages(messages, 1);
  progress.Init((total - a) / kScanStep, kBoxAttribute, kBoxRow, kBoxCol);

  tagSegInfo* last = first;
  uint32_t noOfNodes = 1;
  uint8_t sector[kSectorSize];
  for (uint64_t p = a; n && dir && p < total;) {
    uint8_t read = ReadDiskSector(disk, p + patterns[0].SectorOffset, sector);
    char shown[16];
    std::snprintf(shown, sizeof shown, "%9lu", static_cast<unsigned long>(p));
    progress.ShowMessage(shown, kSearchingLength);
    progress.Update();
    if (EscPressed()) {
      last->SizeInBlocks = SegmentToDiskEnd(spb);
      break;
    }
    if (read && MatchesAt(disk, p, patterns, n, sector)) {
      if (noOfNodes == kMaxRebuiltSegments) break;
      auto* node = static_cast<tagSegInfo*>(AddToList(last, sizeof(tagSegInfo)));
      if (!node) {
        ErrorBox("Insufficient Memory");
        break;
      }
      node->StartSector = static_cast<uint32_t>(p);
      node->SectorsPerBlock = spb;
      node->SegmentIndex = static_cast<uint8_t>(last->SegmentIndex + 1);
      node->DirBlock = dir;
      last = node;
      ++noOfNodes;
      n = FillPatterns(disk, first, patterns, fatBlocks);
      if (!n) {
        last->SizeInBlocks = SegmentToDiskEnd(spb);
        break;
      }
    }
    // Over the segment just found (or the first one, when the scan reaches
    // it), on to the sector right behind its end, where the next segment
    // may begin.
    uint64_t jump = 0;
    if (last->StartSector == p) jump = static_cast<uint64_t>(last->SizeInBlocks) * spb;
    p += jump ? jump : kScanStep;
  }
  progress.Hide();
  return dir;
}
