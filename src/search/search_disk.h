// The disk scanner: a sector-by-sector search of a whole disk for the
// structures that only a NetWare partition holds, for when the partition
// table, the hot-fix area or the volume tables are gone. Three kinds:
//
//   0 "Netware Partition"  a hot-fix header whose data area holds a volume
//                          table followed by a volume start
//   1 "Volume Table"       a volume table followed by a volume start
//   2 "Volume Start"       the first sector of a volume's FAT (copy 1 of a
//                          volume's first segment)
//
// A hit of kind 0 or 1 gives the first sector of a lost partition (for kind
// 1, of its data area); a hit of kind 2 gives the sector where a volume
// starts and carries the list of segments rebuilt from its FAT.
//
// A scan runs from CurrentSector to the end of the disk or until Esc; the
// next Search continues where the last one stopped, with the hits kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ui/dialog.h"
#include "ui/progress.h"
#include "util/heap.h"
#include "util/list.h"

class PhysDisk;
struct tagSegInfo;

inline constexpr uint8_t kPartitionSearch = 0;
inline constexpr uint8_t kVolumeTableSearch = 1;
inline constexpr uint8_t kVolumeStartSearch = 2;

// Bytes of one line of the hits dialog, its zero included.
inline constexpr uint32_t kSearchStringSize = 40;

// Sectors from a hit to the next sector examined, less the step of one.
inline constexpr uint32_t kSkipAfterTableHit = 128;
inline constexpr uint32_t kSkipAfterVolumeStart = 1024;

// One hit: a node of the doubly linked lists, its payload behind the links.
struct tagSearchInfo {
  tagListLink Links;
  // Kinds 0 and 1: the lost partition's first sector. Kind 2: the sector
  // where the volume starts.
  uint32_t StartSector = 0;
  PhysDisk* Disk = nullptr;
  // Kind 2: the segments found for the volume, first node first; owned by
  // the hit. Null for kinds 0 and 1.
  tagSegInfo* SegInfo = nullptr;
};
static_assert(offsetof(tagSearchInfo, StartSector) == kListLinkSize);

inline tagSearchInfo* SearchNext(const tagSearchInfo* hit) {
  return hit ? static_cast<tagSearchInfo*>(hit->Links.Next) : nullptr;
}

class CSearchDisk {
 public:
  CSearchDisk() = default;
  ~CSearchDisk() { CleanUp(); }
  CSearchDisk(const CSearchDisk&) = delete;
  CSearchDisk& operator=(const CSearchDisk&) = delete;

  // The progress bar (row + 2, column, 50 wide, hidden), the disk and the
  // hidden "Current Searches" dialog. 1, or 0 when memory ran out (what was
  // made is kept for CleanUp; Search and SelectSearch then do nothing).
  uint8_t Create(PhysDisk* disk, uint8_t kind, uint8_t row, uint8_t column);
  // The disk to scan; the bar's total becomes its sector count.
  void SetDisk(PhysDisk* disk);
  // Scans from CurrentSector to the end of the disk or until Esc (or until
  // the list holds INT16_MAX hits, which "Too Many Hits" reports); 1.
  uint8_t Search();
  // Lets the user pick a hit in the dialog: 1 and SelectedSearch set, or 0
  // (no hits, Esc, Cancel).
  uint8_t SelectSearch();
  // Forgets every hit; the next scan starts at sector 0.
  void ClearSearches();
  void CleanUp();

  tagSearchInfo* GetSearchHeader() const { return SearchHeader; }
  uint8_t GetSearchType() const { return SearchType; }
  tagSearchInfo* GetSelectedSearch() const { return SelectedSearch; }
  uint32_t CurrentSearchSector() const { return CurrentSector; }
  void SetStartSector(uint32_t sector) { CurrentSector = sector; }
  int16_t GetNoOfSearches() const { return NoOfSearches; }
  const char* GetSearchName() const { return SearchName; }
  PhysDisk* GetDisk() const { return Disk; }

  // The steps of a scan, on SectorBuffer (which holds sector CurrentSector).
  // VerifyBuff: non-zero for a hit (for kind 2, the sectors per block).
  uint8_t VerifyBuff();
  uint8_t VerifyHotFix();
  // sector holds a volume table: 1 when a volume start lies 32, 64, 96 or
  // 128 sectors behind it; FoundPartitionStart is then set and CurrentSector
  // has made the skip after a hit.
  uint8_t VerifyVolTable(uint32_t sector);
  // The sectors per block (8 to 128) when sector, the 512 bytes of sector
  // CurrentSector, is the first sector of a volume's FAT; else 0.
  uint8_t VerifyVolumeStart(const uint8_t* sector);
  // Appends the hit just verified; 1, or 0 when it was dropped.
  uint8_t AddSearch();

  uint8_t ProgressRow = 0;
  uint8_t ProgressCol = 0;
  uint32_t FoundPartitionStart = 0;
  uint32_t HotFixDataOffset = 0;
  int16_t NoOfSearches = 0;
  PhysDisk* Disk = nullptr;
  std::unique_ptr<CProgressEx> Progress;
  uint8_t SearchType = 0;
  tagSearchInfo* SearchHeader = nullptr;
  tagSearchInfo* SelectedSearch = nullptr;
  tagSearchInfo* LastSearch = nullptr;
  const char* Signature = nullptr;
  uint8_t SignatureLength = 0;
  uint32_t CurrentSector = 0;
  COwnedStrings SearchStrings;
  std::unique_ptr<CDialog> SearchesDialog;
  const char* SearchName = nullptr;
  const char* DialogButtons[2] = {nullptr, nullptr};
  uint8_t SectorBuffer[512] = {};

 private:
  // The sectors per block of the last volume start verified, for a hit
  // whose own first sectors do not tell it.
  uint8_t VerifiedSectorsPerBlock = 0;
  // The status line "Sector No ..." shows StatusSector; it is written when
  // the screen is about to be shown (and before anything modal), not for
  // every sector.
  uint32_t StatusSector = 0;
  uint32_t StatusShown = 0;
  uint8_t StatusValid = 0;
  void ShowStatusLine();
  static void ShowStatusHook(void* self);
  // CurrentSector += count, held at the disk's sector count.
  void Advance(uint32_t count);
  uint32_t TotalSectors() const;
  // count sectors from sector into buffer; 0 when they do not all lie on
  // the disk or the read failed.
  uint8_t ReadSectors(uint64_t sector, int16_t count, uint8_t* buffer);
  // 0 when VerifyBuff would turn the sector down at its first look (no
  // signature; no first FAT entry), which needs no read.
  uint8_t MayBeHit(const uint8_t* sector) const;
  uint8_t IsVolumeTableAt(uint64_t sector, uint8_t* buffer);
};

// Frees the segment list of a kind-2 hit; the callback for DeleteList.
void DeleteExtraInfo(void* hit);

// Checks on a FAT sector (length 512, entries of 8 bytes: a 32-bit sequence
// number and a 32-bit link).
// 1 when no entry has a negative sequence number.
uint8_t AreHashesPositive(const uint8_t* data, uint32_t length);
// 1 when every link to an entry inside the data names an entry whose
// sequence number is one more.
uint8_t FatConfirmed(const uint8_t* data, uint32_t length);
// data: the first 1024 bytes of a FAT (128 entries). 1 and sectorsPerBlock
// set when entry k (k = 4, 8, 16, 32, 64, the blocks in 512 sectors) starts
// the parallel chain of FAT copy 2: sequence 0 and entry 0's link + k.
uint8_t GetBlockSize(const uint8_t* data, uint8_t& sectorsPerBlock);
