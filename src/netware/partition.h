// One NetWare partition on one disk: its hot-fix header and redirection
// table, its volume table (one segment per entry), and sector transfers
// inside the partition that send the sectors of bad 4 KB units to their
// replacements.
#pragma once

#include <cstdint>

#include "util/heap.h"

class PhysDisk;
class CNetWareSegment;

// One redirected unit: the partition sector of the bad unit's first sector
// and that of its replacement.
struct tagRedirection {
  uint32_t BadSector = 0;
  uint32_t Replacement = 0;
};

class CNetWarePartition {
 public:
  CNetWarePartition() = default;
  ~CNetWarePartition() { CleanUp(); }
  CNetWarePartition(const CNetWarePartition&) = delete;
  CNetWarePartition& operator=(const CNetWarePartition&) = delete;

  void SetPhysicalDisk(PhysDisk* disk) { PhysicalDisk = disk; }
  // Reads the hot-fix area and the volume table of the partition at start
  // (absolute sector) with size sectors; the number of segments it holds,
  // 0 when it is not a valid NetWare partition.
  uint8_t Create(uint32_t start, uint32_t size);
  // A partition whose segments are made by hand; nothing is read.
  void CreateManually(uint32_t start, uint32_t size, uint8_t noOfSegments);
  uint8_t SetRedirectionTableEtc();
  // Loads the redirection table from the hot-fix header found by
  // SetRedirectionTableEtc, sector by sector up to its end mark, a sector
  // that cannot be read from another copy of the header's table; 0 when
  // the header cannot be read or the table not stored. Sectors no copy
  // gives are reported and counted in GetNoOfLostSectors.
  uint8_t FillRedirectedBlocksTable();
  // Stores exactly GetNoOfSegments() new segments at dest[0 ..]; 1, or 0
  // when memory ran out (the slots not filled are null).
  uint8_t FillSegmentsInfo(CNetWareSegment** dest);
  // count sectors from sector (0..7) of 4 KB unit unit; absolute 0 counts
  // the unit from the data area. Non-zero on success.
  [[nodiscard]] uint8_t BlockIO(uint32_t unit, uint16_t sector, void* buffer, uint16_t count,
                                int8_t write, int8_t absolute);
  // Where partition sector e of this half lies once its unit is
  // redirected: the sector on the disk, counted from the disk's start. 0
  // when it lies outside the partition or past the sectors that can be
  // reached.
  uint8_t Locate(uint64_t e, uint64_t& diskSector) const;
  uint8_t GetNoOfSegments() const { return NoOfSegments; }
  void CleanUp();

  // Read-only views for the volume list and the tests.
  uint32_t GetStartSector() const { return StartSector; }
  uint32_t GetTotalSectors() const { return TotalSectors; }
  uint32_t GetDataAreaOffset() const { return DataAreaOffset; }
  uint32_t GetNoOfRedirectedBlocks() const { return NoOfRedirectedBlocks; }
  // Sectors of the redirection table that no copy gave (their slots are
  // taken as unused).
  uint32_t GetNoOfLostSectors() const { return NoOfLostSectors; }
  // Sectors where the last Create looked for the hot-fix header or the
  // volume table and could not read.
  uint32_t GetProbesUnread() const { return ProbesUnread; }
  const tagRedirection* GetRedirectionTable() const { return RedirectionTable.get(); }
  // The partition sector of the redirection table the hot-fix header
  // names (its 8 sectors lie inside the partition); 0 when there is none.
  uint32_t GetRedirectionTableSector() const { return RedirectionTableSector; }
  PhysDisk* GetPhysicalDisk() const { return PhysicalDisk; }

  // Mirroring: the same partition on another disk, with a data area of the
  // same size and the same volume table (names, segment numbers, starts
  // and sizes).
  uint8_t IsMirrorOf(const CNetWarePartition& other) const;
  // The other half of this partition's pair (null when none): a data-area
  // sector that cannot be read here is read there, through that half's own
  // redirection, and writes go to both. With preferMirror the other half
  // is read first. Set on the half whose segments are listed; the other
  // half is marked as such and lists none.
  void SetMirror(CNetWarePartition* mirror, uint8_t preferMirror);
  CNetWarePartition* GetMirror() const { return Mirror; }
  void SetPreferMirror(uint8_t prefer) { PreferMirror = prefer; }
  uint8_t GetPreferMirror() const { return PreferMirror; }
  uint8_t IsListedHalf() const { return ListedHalf; }
  void SetListedHalf(uint8_t listed) { ListedHalf = listed; }

 private:
  uint8_t NoOfSegments = 0;
  uint32_t StartSector = 0;
  uint32_t TotalSectors = 0;
  uint32_t DataAreaOffset = 0;
  uint32_t NoOfRedirectedBlocks = 0;
  uint32_t NoOfLostSectors = 0;
  uint32_t ProbesUnread = 0;
  CHeapPtr<tagRedirection> RedirectionTable;
  PhysDisk* PhysicalDisk = nullptr;
  CNetWarePartition* Mirror = nullptr;
  uint8_t PreferMirror = 0;
  uint8_t ListedHalf = 1;

  // One sector at a partition sector inside the partition; 0 (and zeros)
  // when it cannot be read.
  uint8_t ReadSector(uint32_t sector, uint8_t* buffer);
  // The first probe place from base that holds the volume table (read into
  // VolumeTable), as a partition sector; 0 when none does.
  uint32_t ProbeVolumeTable(uint32_t base);
  uint32_t Redirect(uint32_t sector) const;
  // count sectors from partition sector e through this half's redirection
  // only; non-zero on success.
  uint8_t Transfer(uint64_t e, uint8_t* bytes, uint16_t count, int8_t write);
  // The same sectors of the data area on the other half.
  uint8_t MirrorTransfer(uint64_t e, uint8_t* bytes, uint16_t count, int8_t write);
  // 1 when a redirection table at partition sector r lies inside the
  // partition.
  uint8_t ValidRedirectionTable(uint32_t r) const;

  // Partition sectors at which the hot-fix header and the volume table
  // were found (0: not found); the later reads use the same places.
  uint32_t HotFixSector = 0;
  uint32_t VolumeTableSector = 0;
  uint32_t RedirectionTableSector = 0;
  // The volume table as read when the partition was created; the segments
  // are made from these bytes.
  uint8_t VolumeTable[512] = {};
};
