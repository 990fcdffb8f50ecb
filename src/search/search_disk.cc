#include "search/search_disk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "disk/physdisk.h"
#include "netware/fat.h"
#include "netware/hotfix.h"
#include "netware/key_poll.h"
#include "netware/ondisk.h"
#include "netware/volume_table.h"
#include "platform/bios_disk.h"
#include "platform/screen.h"
#include "search/segment_rebuild.h"
#include "ui/msgbox.h"
#include "ui/paint.h"
#include "util/heap.h"

namespace {

constexpr uint8_t kAttrStatus = 0x9F;    // white on light blue: the status area
constexpr uint8_t kAttrBar = 0x0F;       // the scan's progress bar
constexpr uint8_t kAttrHitList = 0x1F;   // the hits dialog's lines
constexpr uint8_t kAttrHitFocus = 0x0F;  // and its selected line
constexpr int kStatusWidth = 50;
constexpr int kStatusRows = 4;

constexpr uint8_t kHitsRow = 6;
constexpr uint8_t kHitsCol = 14;
constexpr uint8_t kHitsWidth = 36;
constexpr uint8_t kHitsHeight = 10;

// Where the volume table and the volume's first segment lie in a data area.
constexpr uint32_t kFirstSegmentSector = 160;
// A hot-fix header names its data area; the volume table is sought this far
// on both sides of it, as the header hit may be any of its four copies.
constexpr uint32_t kHotFixProbes[4] = {0, 32, 64, 96};
// The scan reads this many sectors a call (32 KB: one call covers a run
// that stays in the first-level cache while it is examined).
constexpr uint32_t kScanAheadSectors = 64;
// Each megabyte of the disk is first read in one read past the BIOS calls,
// straight into the scan's buffer (no copy out of the disk's read-ahead
// window: a scan of a cached image then takes about what cat takes, where
// runs of kScanAheadSectors through the window took 1.2 x as long); where
// that fails, in runs of kScanAheadSectors as before.
constexpr uint32_t kScanLongSectors = 2048;
constexpr std::align_val_t kScanAheadAlignment{4096};

const char* const kSearchNames[3] = {"Netware Partition", "Volume Table", "Volume Start"};

uint32_t Sequence(const uint8_t* data, uint32_t entry) {
  return ReadLE32(data + entry * kFatEntrySize + kFatSequence);
}
uint32_t Link(const uint8_t* data, uint32_t entry) {
  return ReadLE32(data + entry * kFatEntrySize + kFatLink);
}

// The search whose status line the screen's show hook keeps current.
CSearchDisk* StatusOwner = nullptr;

}  // namespace

// ------------------------------------------------------------ FAT checks

uint8_t AreHashesPositive(const uint8_t* data, uint32_t length) {
  for (uint32_t e = 0; e < length / kFatEntrySize; ++e)
    if (static_cast<int32_t>(Sequence(data, e)) < 0) return 0;
  return 1;
}

uint8_t FatConfirmed(const uint8_t* data, uint32_t length) {
  uint32_t n = length / kFatEntrySize;
  for (uint32_t e = 0; e < n; ++e) {
    uint32_t link = Link(data, e);
    if (link == 0 || link >= n) continue;
    if (Sequence(data, link) != Sequence(data, e) + 1) return 0;
  }
  return 1;
}

uint8_t GetBlockSize(const uint8_t* data, uint8_t& sectorsPerBlock) {
  uint32_t first = Link(data, 0);
  for (uint32_t k = 4; k <= 64; k *= 2) {
    if (Sequence(data, k) == 0 && Link(data, k) == first + k) {
      sectorsPerBlock = static_cast<uint8_t>(kFatCopyDistance / k);
      return 1;
    }
  }
  return 0;
}

void DeleteExtraInfo(void* hit) {
  if (!hit) return;
  auto* info = static_cast<tagSearchInfo*>(hit);
  DeleteList(info->SegInfo, nullptr);
  info->SegInfo = nullptr;
}

// ------------------------------------------------------------ life cycle

uint8_t CSearchDisk::Create(PhysDisk* disk, uint8_t kind, uint8_t row, uint8_t column) {
  CleanUp();
  uint8_t ok = 1;
  ProgressRow = row;
  ProgressCol = column;
  Progress.reset(HeapNew<CProgressEx>());
  if (Progress && Progress->Init(0, kAttrBar, static_cast<uint8_t>(row + 2), column, kStatusWidth))
    Progress->Hide();
  else
    ok = 0;
  SearchType = kind;
  SetDisk(disk);
  DialogButtons[0] = "  Ok  ";
  DialogButtons[1] = "Cancel";
  SearchesDialog.reset(HeapNew<CDialog>());
  if (!SearchesDialog ||
      !SearchesDialog->Create(SearchStrings, DialogButtons, NoOfSearches, 2, "Current Searches",
                              kHitsRow, kHitsCol, kAttrHitList, kAttrHitFocus, kHitsWidth,
                              kHitsHeight, 0))
    ok = 0;
  SearchName = kind < 3 ? kSearchNames[kind] : "Unknown";
  return ok;
}

void CSearchDisk::SetDisk(PhysDisk* disk) {
  Disk = disk;
  if (Progress) Progress->SetTotalCount(TotalSectors());
}

void CSearchDisk::ClearSearches() {
  CurrentSector = 0;
  DeleteList(SearchHeader, SearchType == kVolumeStartSearch ? DeleteExtraInfo : nullptr);
  SearchStrings.Reset();
  SearchHeader = LastSearch = SelectedSearch = nullptr;
  NoOfSearches = 0;
  // The dialog must not keep pointing at the freed lines.
  if (SearchesDialog)
    SearchesDialog->SetListStrings(nullptr, 0, SearchesDialog->SaveBuffer != nullptr);
}

void CSearchDisk::CleanUp() {
  ClearSearches();
  if (StatusOwner == this) {
    ScreenSetShowHook(nullptr, nullptr);
    StatusOwner = nullptr;
  }
  Progress.reset();
  SearchesDialog.reset();
}

// ------------------------------------------------------------ disk access

uint32_t CSearchDisk::TotalSectors() const {
  return Disk ? Disk->GetTotalSectors() : 0;
}

void CSearchDisk::Advance(uint32_t count) {
  uint64_t next = uint64_t{CurrentSector} + count;
  uint32_t total = TotalSectors();
  CurrentSector = next > total ? total : static_cast<uint32_t>(next);
}

uint8_t CSearchDisk::ReadSectors(uint64_t sector, int16_t count, uint8_t* buffer) {
  if (!Disk || count <= 0 || sector + static_cast<uint64_t>(count) > TotalSectors()) return 0;
  return Disk->DiskIO(static_cast<uint32_t>(sector), count, buffer, 0);
}

uint8_t CSearchDisk::IsVolumeTableAt(uint64_t sector, uint8_t* buffer) {
  return ReadSectors(sector, 1, buffer) && IsVolumeTable(buffer);
}

// ------------------------------------------------------------ verification

uint8_t CSearchDisk::MayBeHit(const uint8_t* sector) const {
  if (SearchType == kVolumeStartSearch) return Sequence(sector, 0) == 0 && Link(sector, 0) != 0;
  // The first byte alone turns nearly every sector down, without a call.
  if (!Signature) return 0;
  if (SignatureLength > 0 && sector[0] != static_cast<uint8_t>(Signature[0])) return 0;
  return std::memcmp(sector, Signature, SignatureLength) == 0;
}

uint8_t CSearchDisk::VerifyBuff() {
  if (!MayBeHit(SectorBuffer)) return 0;
  if (SearchType == kVolumeStartSearch) return VerifyVolumeStart(SectorBuffer);
  if (SearchType == kPartitionSearch) return VerifyHotFix();
  if (SectorBuffer[kVolumeTableCount] == 0) return 0;
  return VerifyVolTable(CurrentSector);
}

uint8_t CSearchDisk::VerifyHotFix() {
  HotFixDataOffset = HotFixDataAreaOffset(SectorBuffer);
  uint64_t base = uint64_t{CurrentSector} + HotFixDataOffset;
  uint8_t table[kSectorSize];
  uint8_t hit = 0;
  for (uint32_t off : kHotFixProbes) {
    uint8_t found = IsVolumeTableAt(base + off, table);
    if (!found && off != 0 && base >= off) found = IsVolumeTableAt(base - off, table);
    if (!found) continue;
    if (table[kVolumeTableCount] == 0) break;
    // The volume start is sought behind base + off also when the table was
    // found before base.
    if (base + off <= UINT32_MAX && VerifyVolTable(static_cast<uint32_t>(base + off))) {
      hit = 1;
      break;
    }
  }
  HotFixDataOffset = 0;
  return hit;
}

uint8_t CSearchDisk::VerifyVolTable(uint32_t sector) {
  FoundPartitionStart = 0;
  uint32_t saved = CurrentSector;
  uint8_t start[kSectorSize];
  uint8_t result = 0;
  for (uint32_t off : kStructureProbeSectors) {
    uint64_t candidate = uint64_t{sector} + off;
    if (!ReadSectors(candidate, 1, start)) continue;
    CurrentSector = static_cast<uint32_t>(candidate);
    if (VerifyVolumeStart(start)) {
      // A volume start closer to sector 0 than a data area's first segment
      // cannot have a partition in front of it.
      if (candidate >= uint64_t{HotFixDataOffset} + kFirstSegmentSector) {
        FoundPartitionStart =
            static_cast<uint32_t>(candidate - kFirstSegmentSector - HotFixDataOffset);
        result = 1;
      }
      break;
    }
  }
  CurrentSector = saved;
  if (result) Advance(kSkipAfterTableHit);
  return result;
}

uint8_t CSearchDisk::VerifyVolumeStart(const uint8_t* sector) {
  if (Sequence(sector, 0) != 0 || Link(sector, 0) == 0) return 0;
  if (!AreHashesPositive(sector, kSectorSize)) return 0;
  if (!FatConfirmed(sector, kSectorSize)) return 0;
  // FAT copy 2 must repeat the sector 512 sectors on. A candidate too close
  // to the end of the disk to have a copy 2 is no volume start.
  uint8_t copy[2 * kSectorSize];
  if (!ReadSectors(uint64_t{CurrentSector} + kFatCopyDistance, 2, copy)) return 0;
  if (std::memcmp(copy, sector, kSectorSize) != 0) return 0;
  uint8_t sectorsPerBlock = 0;
  GetBlockSize(copy, sectorsPerBlock);
  VerifiedSectorsPerBlock = sectorsPerBlock;
  return sectorsPerBlock;
}

// ------------------------------------------------------------ hits

uint8_t CSearchDisk::AddSearch() {
  // The line count is 16-bit; a disk that yields more hits than it can
  // count keeps the hits it has.
  if (NoOfSearches == INT16_MAX) {
    ErrorBox("Too Many Hits");
    return 0;
  }
  auto* hit = static_cast<tagSearchInfo*>(AddToList(LastSearch, sizeof(tagSearchInfo)));
  if (!hit) {
    ErrorBox("Out of Memory");
    return 0;
  }
  hit->SegInfo = nullptr;
  uint8_t ok = 1;
  if (SearchType != kVolumeStartSearch) {
    hit->StartSector = FoundPartitionStart;
  } else {
    hit->StartSector = CurrentSector;
    auto* seg = static_cast<tagSegInfo*>(AddToList(nullptr, sizeof(tagSegInfo)));
    if (!seg) {
      ErrorBox("Out of Memory");
      ok = 0;
    } else {
      hit->SegInfo = seg;
      seg->StartSector = CurrentSector;
      uint8_t first[2 * kSectorSize];
      uint8_t sectorsPerBlock = 0;
      if (!ReadSectors(CurrentSector, 2, first) || !GetBlockSize(first, sectorsPerBlock) ||
          sectorsPerBlock == 0)
        sectorsPerBlock = VerifiedSectorsPerBlock;  // from the same chain in FAT copy 2
      seg->SectorsPerBlock = sectorsPerBlock;
      Advance(kSkipAfterVolumeStart);
      if (!SearchSegment(Disk, seg)) ok = 0;  // no directory: dropped without a word
    }
  }
  hit->Disk = Disk;
  // Held here until the list of lines takes them.
  CHeapArray<char*> strings;
  CHeapArray<char> line;
  if (ok) {
    strings.reset(HeapNewArray<char*>(static_cast<size_t>(NoOfSearches) + 1));
    line.reset(HeapNewArray<char>(kSearchStringSize));
    if (!strings || !line) {
      ErrorBox("Out of Memory");
      ok = 0;
    }
  }
  if (!ok) {
    DeleteExtraInfo(hit);
    RemoveFromList(hit);  // LastSearch's next link is null again
    return 0;
  }
  std::snprintf(line.get(), kSearchStringSize, "%s at %lu", SearchName,
                static_cast<unsigned long>(hit->StartSector));
  SearchStrings.Append(std::move(strings), std::move(line));
  if (SearchesDialog) {
    SearchesDialog->SetListStrings(SearchStrings, static_cast<int16_t>(NoOfSearches + 1));
    SearchesDialog->MoveDown();
  }
  ++NoOfSearches;
  LastSearch = hit;
  if (!SearchHeader) SearchHeader = hit;
  return 1;
}

uint8_t CSearchDisk::SelectSearch() {
  if (!SearchHeader || !SearchesDialog) return 0;
  int16_t r = SearchesDialog->Run();
  if (r < 0) return 0;
  if (SearchesDialog->GetCurrentView() != 0 && SearchesDialog->GetCurrentButton() == 1) return 0;
  tagSearchInfo* hit = SearchHeader;
  for (int16_t i = 0; i < r && hit; ++i) hit = SearchNext(hit);
  if (!hit) return 0;
  SelectedSearch = hit;
  return 1;
}

// ------------------------------------------------------------ the scan

void CSearchDisk::ShowStatusLine() {
  if (StatusValid && StatusShown == StatusSector) return;
  char text[kStatusWidth + 1];
  int length = std::snprintf(text, sizeof text, "Sector No %lu of %lu",
                             static_cast<unsigned long>(StatusSector),
                             static_cast<unsigned long>(TotalSectors()));
  writestrng(static_cast<int8_t>(ProgressRow + 1), static_cast<int8_t>(ProgressCol), kAttrStatus,
             text, static_cast<int16_t>(length));
  StatusShown = StatusSector;
  StatusValid = 1;
}

void CSearchDisk::ShowStatusHook(void* self) {
  static_cast<CSearchDisk*>(self)->ShowStatusLine();
}

uint8_t CSearchDisk::Search() {
  if (!Progress || !SearchesDialog) return 1;
  if (SearchType == kPartitionSearch) {
    Signature = kHotFixSignature;
    SignatureLength = kHotFixSignatureLength;
  } else if (SearchType == kVolumeTableSearch) {
    Signature = kVolumeTableSignature;
    SignatureLength = kVolumeTableSignatureLength;
  }
  int16_t left = ProgressCol, top = ProgressRow;
  int16_t right = static_cast<int16_t>(left + kStatusWidth);
  int16_t bottom = static_cast<int16_t>(top + kStatusRows - 1);
  const CHeapPtr<uint8_t> saved =
      HeapAllocOwned<uint8_t>(size_t{kStatusWidth + 1} * kStatusRows * 2);
  if (saved) gettext(left, top, right, bottom, saved.get());

  char text[kStatusWidth + 1];
  int length = std::snprintf(text, sizeof text, "Searching %s...", SearchName);
  writestrng(static_cast<int8_t>(top), static_cast<int8_t>(left), kAttrStatus, text,
             static_cast<int16_t>(length));
  Progress->SetCurrentCount(CurrentSector);
  Progress->Show();
  if (NoOfSearches != 0) SearchesDialog->Show();
  length =
      std::snprintf(text, sizeof text, "Searching in Disk %d", Disk ? Disk->GetDiskNo() - 0x7F : 0);
  writestrng(static_cast<int8_t>(top + 3), static_cast<int8_t>(left + (kStatusWidth - length) / 2),
             kAttrStatus, text, static_cast<int16_t>(length));

  // The status line changes with every sector, far faster than anyone can
  // read it: the sector is noted here and the line is written when the
  // screen is about to be shown, before a hit is added (which may show a
  // box), and when the scan ends.
  StatusValid = 0;
  StatusOwner = this;
  ScreenSetShowHook(ShowStatusHook, this);
  uint32_t total = TotalSectors();
  // The sectors are read from the disk in runs of kScanAheadSectors (one
  // call for the whole run instead of one a sector) and examined one by one
  // from there. A run that cannot be read whole is read sector by sector,
  // so a bad sector leaves its neighbours readable; without the memory for
  // a run every sector is read on its own.
  // Page-aligned: a copy into a buffer off a 32-byte boundary runs several
  // times slower.
  auto* ahead = AllocationAllowed()
                    ? static_cast<uint8_t*>(::operator new[](size_t{kScanLongSectors} * kSectorSize,
                                                             kScanAheadAlignment, std::nothrow))
                    : nullptr;
  uint32_t aheadFirst = 0, aheadCount = 0;
  uint32_t singlyUntil = 0;  // the run that failed, read a sector at a time
  uint32_t shortUntil = 0;   // the stretch that did not read in one, read in runs
  while (CurrentSector < total) {
    const uint8_t inRun = CurrentSector >= aheadFirst && CurrentSector - aheadFirst < aheadCount;
    if (!inRun) {
      // A hole of a sparse image holds zeros, which match no signature.
      const uint64_t data = Disk ? BiosDriveNextData(Disk->GetDiskNo(), CurrentSector) : 0;
      if (data > CurrentSector) {
        CurrentSector = data < total ? static_cast<uint32_t>(data) : total;
        Progress->SetCurrentCount(CurrentSector);
        if (EscPressed()) break;
        continue;
      }
    }
    StatusSector = CurrentSector;
    if (!inRun && ahead && CurrentSector >= shortUntil && Disk) {
      uint32_t n = kScanLongSectors - CurrentSector % kScanLongSectors;
      if (n > total - CurrentSector) n = total - CurrentSector;
      aheadFirst = CurrentSector;
      aheadCount = n > 1 && Disk->ReadRun(CurrentSector, n, ahead) ? n : 0;
      if (!aheadCount) shortUntil = CurrentSector + n;
    }
    const uint8_t inLong = CurrentSector >= aheadFirst && CurrentSector - aheadFirst < aheadCount;
    if (!inRun && !inLong && ahead && CurrentSector >= singlyUntil) {
      uint32_t n = kScanAheadSectors - CurrentSector % kScanAheadSectors;
      if (n > total - CurrentSector) n = total - CurrentSector;
      aheadFirst = CurrentSector;
      aheadCount = ReadSectors(CurrentSector, static_cast<int16_t>(n), ahead) ? n : 0;
      if (!aheadCount) singlyUntil = CurrentSector + n;
    }
    // A sector of the run is looked at where it lies, and copied into
    // SectorBuffer only when it may be a hit.
    const uint8_t* examined = SectorBuffer;
    if (CurrentSector >= aheadFirst && CurrentSector - aheadFirst < aheadCount)
      examined = ahead + size_t{CurrentSector - aheadFirst} * kSectorSize;
    else
      ReadSectors(CurrentSector, 1, SectorBuffer);
    if (MayBeHit(examined)) {
      if (examined != SectorBuffer) std::memcpy(SectorBuffer, examined, kSectorSize);
      if (VerifyBuff()) {
        ShowStatusLine();
        // A full list ends the scan rather than asking about every later hit.
        if (!AddSearch() && NoOfSearches == INT16_MAX) break;
      }
    }
    Progress->Update();
    Advance(1);
    if (EscPressed()) break;
  }
  if (ahead) ::operator delete[](ahead, kScanAheadAlignment);
  ShowStatusLine();
  ScreenSetShowHook(nullptr, nullptr);
  StatusOwner = nullptr;

  Progress->Hide();
  if (saved) puttext(left, top, right, bottom, saved.get());
  SearchesDialog->Hide();
  return 1;
}
