/*
 * Opens one NetWare partition and moves sectors in and out of it. Create probes fixed sectors for
 * a hot-fix header or volume table, loads the list of replaced units and keeps the raw volume
 * table, from which FillSegmentsInfo builds the segments. BlockIO then turns a unit number into a
 * partition sector, and Transfer passes it through Redirect on the way to the disk. With a mirror
 * set, the other half serves the same data-area sectors through its own table. The disk must be
 * set before Create, and SetMirror must come after, since opening runs CleanUp, which drops the
 * mirror.
 */
#include "netware/partition.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "disk/physdisk.h"
#include "netware/hotfix.h"
#include "netware/segment.h"
#include "netware/volume_table.h"
#include "ui/msgbox.h"
#include "util/heap.h"

uint8_t CNetWarePartition::Create(uint32_t start, uint32_t size) {
  StartSector = start;
  TotalSectors = size;
  return SetRedirectionTableEtc();
}

void CNetWarePartition::CreateManually(uint32_t start, uint32_t size, uint8_t noOfSegments) {
  CleanUp();
  StartSector = start;
  TotalSectors = size;
  DataAreaOffset = 0;
  NoOfSegments = noOfSegments;
}

// Goes to the disk without Redirect, because the header and the table have to be found before any
// redirection is known. The sum test refuses a sector that would wrap past 32 bits and land near
// the disk's start.
uint8_t CNetWarePartition::ReadSector(uint32_t sector, uint8_t* buffer) {
  if (PhysicalDisk == nullptr || sector >= TotalSectors || StartSector + sector < StartSector) {
    std::memset(buffer, 0, kSectorSize);
    return 0;
  }
  return PhysicalDisk->DiskIO(StartSector + sector, 1, buffer, 0);
}

// Probes are read straight into VolumeTable, so on success the member already holds the right
// bytes; on 0 it may hold an unrelated sector and must not be used.
uint32_t CNetWarePartition::ProbeVolumeTable(uint32_t base) {
  for (uint32_t probe : kStructureProbeSectors) {
    if (base + probe < base) break;
    if (!ReadSector(base + probe, VolumeTable)) {
      ++ProbesUnread;
      continue;
    }
    if (IsVolumeTable(VolumeTable)) return base + probe;
  }
  return 0;
}

uint8_t CNetWarePartition::SetRedirectionTableEtc() {
  CleanUp();
  NoOfSegments = 0;
  DataAreaOffset = 0;
  HotFixSector = 0;
  VolumeTableSector = 0;
  ProbesUnread = 0;
  uint8_t sector[kSectorSize];
  // The first match wins, and the break leaves its bytes in the local buffer, from which the data
  // area offset is taken below.
  for (uint32_t probe : kStructureProbeSectors) {
    if (!ReadSector(probe, sector)) {
      ++ProbesUnread;
      continue;
    }
    if (IsHotFixHeader(sector)) {
      HotFixSector = probe;
      break;
    }
    if (IsVolumeTable(sector)) {
      VolumeTableSector = probe;
      std::memcpy(VolumeTable, sector, kSectorSize);
      break;
    }
  }
  if (HotFixSector != 0) {
    const uint32_t offset = HotFixDataAreaOffset(sector);
    // A data area outside the partition leaves nothing to read.
    if (offset < TotalSectors) {
      DataAreaOffset = offset;
      // A table that cannot be loaded does not stop the opening: the list stays empty and sectors
      // are used where they lie.
      FillRedirectedBlocksTable();
      VolumeTableSector = ProbeVolumeTable(DataAreaOffset);
    }
  }
  if (VolumeTableSector == 0) {
    CleanUp();
    DataAreaOffset = 0;
    ErrorBox("Invalid Netware Partition");
    return 0;
  }
  NoOfSegments = NoOfVolumeTableEntries(VolumeTable);
  if (VolumeTable[kVolumeTableCount] > NoOfSegments) {
    char text[80];
    std::snprintf(text, sizeof text, "Volume Table Lists %u Segments, Only %u Fit",
                  VolumeTable[kVolumeTableCount], NoOfSegments);
    ErrorBox(text);
  }
  return NoOfSegments;
}

// Subtracting keeps the range test from overflowing: with 1000 sectors, r 992 leaves exactly 8 and
// passes, 993 leaves 7 and fails.
uint8_t CNetWarePartition::ValidRedirectionTable(uint32_t r) const {
  return r < TotalSectors && TotalSectors - r >= kRedirectionTableSectors &&
         StartSector + r + kRedirectionTableSectors >= StartSector;
}

uint8_t CNetWarePartition::FillRedirectedBlocksTable() {
  RedirectionTable.reset();
  NoOfRedirectedBlocks = 0;
  NoOfLostSectors = 0;
  RedirectionTableSector = 0;
  uint8_t header[kSectorSize];
  if (HotFixSector == 0 || !ReadSector(HotFixSector, header) || !IsHotFixHeader(header)) return 0;
  // The table the header names, and where a sector of it cannot be read,
  // the tables that the other copies of the header name.
  uint32_t tables[1 + sizeof kStructureProbeSectors / sizeof kStructureProbeSectors[0]] = {};
  uint32_t noOfTables = 0;
  const uint32_t r = HotFixRedirectionTableSector(header);
  if (!ValidRedirectionTable(r)) return 0;
  RedirectionTableSector = r;
  tables[noOfTables++] = r;
  uint8_t othersRead = 0;
  // Sector by sector up to the sector that holds the end mark: one that
  // cannot be read costs its own slots only (read as unused), and the
  // sectors behind the end are never needed.
  uint8_t table[kRedirectionTableSize] = {};
  for (uint32_t s = 0; s < kRedirectionTableSectors; ++s) {
    uint8_t* at = table + s * kSectorSize;
    uint8_t got = 0;
    // Tries the known tables in order. When all fail, the other header copies are searched, once
    // per call, and any new table joins the list and is tried by this same loop. At most three are
    // added, as HotFixSector is skipped.
    for (uint32_t k = 0; !got; ++k) {
      if (k == noOfTables && !othersRead) {
        othersRead = 1;
        for (uint32_t probe : kStructureProbeSectors) {
          uint8_t copy[kSectorSize];
          if (probe == HotFixSector || !ReadSector(probe, copy) || !IsHotFixHeader(copy)) continue;
          const uint32_t t = HotFixRedirectionTableSector(copy);
          uint8_t known = !ValidRedirectionTable(t);
          for (uint32_t j = 0; j < noOfTables; ++j) known |= tables[j] == t;
          if (!known) tables[noOfTables++] = t;
        }
      }
      if (k == noOfTables) break;
      got = ReadSector(tables[k] + s, at);
    }
    if (!got) {
      // All ones reads as -1, an unused slot. Zeros would be taken for the end mark and drop the
      // redirections in the sectors behind.
      std::memset(at, 0xFF, kSectorSize);
      ++NoOfLostSectors;
      continue;
    }
    uint8_t ends = 0;
    for (uint32_t i = 0; i < kSectorSize / 4 && !ends; ++i) ends = ReadLE32(at + 4 * i) == 0;
    if (ends) break;
  }
  if (NoOfLostSectors != 0) {
    char text[80];
    std::snprintf(text, sizeof text, "%lu Sectors Of The Redirection Table Could Not Be Read",
                  static_cast<unsigned long>(NoOfLostSectors));
    ErrorBox(text);
  }
  uint32_t count = 0;
  for (uint32_t i = 0; i < kRedirectionSlots; ++i) {
    const int32_t slot = RedirectionSlot(table, i);
    if (slot == 0) break;
    if (slot > 0) ++count;
  }
  if (count == 0) return 1;
  RedirectionTable = HeapAllocOwned<tagRedirection>(count);
  if (!RedirectionTable) {
    ErrorBox("Out Of Memory");
    return 0;
  }
  for (uint32_t i = 0; i < kRedirectionSlots && NoOfRedirectedBlocks < count; ++i) {
    const int32_t slot = RedirectionSlot(table, i);
    if (slot == 0) break;
    if (slot < 0) continue;
    RedirectionTable.get()[NoOfRedirectedBlocks].BadSector = static_cast<uint32_t>(slot);
    // Slot 3 holding 800 means that sectors 800 to 807 live at 24 to 31.
    RedirectionTable.get()[NoOfRedirectedBlocks].Replacement = kSectorsPerUnit * i;
    ++NoOfRedirectedBlocks;
  }
  return 1;
}

// dest needs room for NoOfSegments pointers. After a failure the segments already made stay in it
// for the caller.
uint8_t CNetWarePartition::FillSegmentsInfo(CNetWareSegment** dest) {
  // The entries come from the very sector that the count was taken from,
  // so exactly NoOfSegments slots are filled.
  for (uint8_t k = 0; k < NoOfSegments; ++k) dest[k] = nullptr;
  for (uint8_t k = 0; k < NoOfSegments; ++k) {
    CNetWareSegment* segment = HeapNew<CNetWareSegment>();
    if (segment == nullptr) {
      ErrorBox("Out Of Memory");
      return 0;
    }
    dest[k] = segment;
    FillVolumeEntry(&segment->VolumeInfo, VolumeTableEntry(VolumeTable, k));
    segment->Create(this);
  }
  return 1;
}

// One pass in table order: with 800 replaced by 24, sector 803 becomes 27, and a later entry for
// 24 would move it again. Earlier entries are not revisited, so entries that point at each other
// cannot loop.
uint32_t CNetWarePartition::Redirect(uint32_t e) const {
  for (uint32_t i = 0; i < NoOfRedirectedBlocks; ++i) {
    const tagRedirection& r = RedirectionTable.get()[i];
    if (e >= r.BadSector && e - r.BadSector < kSectorsPerUnit)
      e = r.Replacement + (e - r.BadSector);
  }
  return e;
}

uint8_t CNetWarePartition::BlockIO(uint32_t unit, uint16_t sector, void* buffer, uint16_t count,
                                   int8_t write, int8_t absolute) {
  if (PhysicalDisk == nullptr || count == 0) return 0;
  // Worked in 64 bits so that a large unit cannot wrap. With the data area at 1000, unit 2 and
  // sector 3 give (2 + 125) * 8 + 3 = 1019.
  uint64_t e = static_cast<uint64_t>(unit) + (absolute ? 0 : DataAreaOffset / kSectorsPerUnit);
  e = e * kSectorsPerUnit + sector;
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  // Absolute units count from the partition's start and may lie in the hot-fix area, which each
  // half has for itself, so they bypass the mirror.
  if (!Mirror || absolute) return Transfer(e, bytes, count, write);
  if (write) {
    // Both halves stay the same; the result is this half's.
    const uint8_t ok = Transfer(e, bytes, count, write);
    MirrorTransfer(e, bytes, count, write);
    return ok;
  }
  // The loop below runs only after this attempt fails. It goes on past a sector that neither half
  // gives, so the rest of the buffer is still filled although the result is 0.
  const uint8_t first =
      PreferMirror ? MirrorTransfer(e, bytes, count, 0) : Transfer(e, bytes, count, 0);
  if (first) return 1;
  // Sector by sector: each from the half read first, else from the other.
  uint8_t ok = 1;
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t* at = bytes + static_cast<uint32_t>(i) * kSectorSize;
    const uint8_t got = PreferMirror
                            ? (MirrorTransfer(e + i, at, 1, 0) || Transfer(e + i, at, 1, 0))
                            : (Transfer(e + i, at, 1, 0) || MirrorTransfer(e + i, at, 1, 0));
    if (!got) ok = 0;
  }
  return ok;
}

uint8_t CNetWarePartition::Locate(uint64_t e, uint64_t& diskSector) const {
  if (e > 0xFFFFFFFFu) return 0;
  const uint32_t target = Redirect(static_cast<uint32_t>(e));
  if (target >= TotalSectors) return 0;
  diskSector = uint64_t{StartSector} + target;
  return 1;
}

// The data areas may start at different offsets, so the sector is rebased: 1019 with offsets 1000
// here and 2000 there becomes 2019. Calling Transfer, not BlockIO, keeps the other half from using
// a mirror of its own.
uint8_t CNetWarePartition::MirrorTransfer(uint64_t e, uint8_t* bytes, uint16_t count,
                                          int8_t write) {
  if (!Mirror || !Mirror->PhysicalDisk || e < DataAreaOffset) return 0;
  return Mirror->Transfer(e - DataAreaOffset + Mirror->DataAreaOffset, bytes, count, write);
}

uint8_t CNetWarePartition::Transfer(uint64_t e, uint8_t* bytes, uint16_t count, int8_t write) {
  // Each 4 KB unit is redirected on its own, so a transfer that spans a
  // replaced unit reads the replacement for that part only.
  while (count > 0) {
    if (e > 0xFFFFFFFFu) return 0;
    // From 1019 with 10 sectors the first piece is 8 - 3 = 5, up to the unit's end, and the other
    // 5 start at 1024. With nothing redirected the whole count goes at once.
    uint16_t piece = static_cast<uint16_t>(kSectorsPerUnit - e % kSectorsPerUnit);
    if (NoOfRedirectedBlocks == 0 || piece > count) piece = count;
    const uint32_t target = Redirect(static_cast<uint32_t>(e));
    if (target >= TotalSectors || TotalSectors - target < piece ||
        StartSector + target + piece < StartSector) {
      return 0;
    }
    if (!PhysicalDisk->DiskIO(StartSector + target, static_cast<int16_t>(piece), bytes, write)) {
      return 0;
    }
    bytes += static_cast<uint32_t>(piece) * kSectorSize;
    e += piece;
    count = static_cast<uint16_t>(count - piece);
  }
  return 1;
}

// Total sizes may differ as long as the data areas match, as 10000 - 1000 and 11000 - 2000 do. The
// tests ahead of the subtraction keep it from going below zero.
uint8_t CNetWarePartition::IsMirrorOf(const CNetWarePartition& other) const {
  if (&other == this || NoOfSegments == 0 || other.NoOfSegments != NoOfSegments ||
      PhysicalDisk == other.PhysicalDisk || TotalSectors < DataAreaOffset ||
      other.TotalSectors < other.DataAreaOffset ||
      TotalSectors - DataAreaOffset != other.TotalSectors - other.DataAreaOffset)
    return 0;
  for (uint8_t k = 0; k < NoOfSegments; ++k) {
    tagNWVOLUME a, b;
    FillVolumeEntry(&a, VolumeTableEntry(VolumeTable, k));
    FillVolumeEntry(&b, VolumeTableEntry(other.VolumeTable, k));
    if (std::memcmp(a.VolumeName, b.VolumeName, sizeof a.VolumeName) != 0 ||
        a.SegmentNo != b.SegmentNo || a.SegmentStartSector != b.SegmentStartSector ||
        a.SegmentSizeInSectors != b.SegmentSizeInSectors)
      return 0;
  }
  return 1;
}

void CNetWarePartition::SetMirror(CNetWarePartition* mirror, uint8_t preferMirror) {
  Mirror = mirror;
  PreferMirror = mirror ? preferMirror : 0;
}

// StartSector, TotalSectors and the disk survive, which Create relies on, as it sets the sectors
// first. The mirror is only forgotten, not freed.
void CNetWarePartition::CleanUp() {
  RedirectionTable.reset();
  NoOfRedirectedBlocks = 0;
  NoOfLostSectors = 0;
  RedirectionTableSector = 0;
  Mirror = nullptr;
  PreferMirror = 0;
  ListedHalf = 1;
}
