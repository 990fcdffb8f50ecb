// The disk map: what lies where on each disk, as runs of sectors, drawn
// from what discovery already knows (the partition tables, the NetWare
// partitions, their segments and the first blocks of each volume's FAT and
// directory copies) and from the sectors that could not be read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CMainScreen;

// What a sector holds; where several apply, the later in this list wins.
enum class MapKind : uint8_t {
  Unused,
  PartitionTable,
  Partition,
  NetWarePartition,
  HotFix,
  Redirection,
  Segment,
  Fat1,
  Fat2,
  Dir1,
  Dir2,
  Hit,
  Unreadable,
};

// The word of a kind in map --json: unused, partition_table, ...
const char* MapKindWord(MapKind kind);

struct tagMapRun {
  uint32_t Disk = 0;  // the disk's position from 0
  uint64_t First = 0;
  uint64_t Count = 0;
  MapKind What = MapKind::Unused;
  std::string Volume;  // for segments, FAT and directory runs; else empty
};

// The runs of one disk of size sectors from marks (of any disk; the others
// are left out): every sector once, in order, each run the kind that wins
// there (of two marks of one kind, the later), neighbours of one kind and
// volume joined. A mark beyond the disk is cut at its end.
std::vector<tagMapRun> ResolveMapRuns(uint32_t disk, uint64_t size,
                                      const std::vector<tagMapRun>& marks);

// The marks of what the screen's discovery found on its disks (sector 0 of
// each is read again for its partition table).
std::vector<tagMapRun> DiscoveryMarks(const CMainScreen& screen);

// The whole map of the screen's disks: DiscoveryMarks and extra (the
// unreadable sectors, search hits) resolved disk by disk.
std::vector<tagMapRun> BuildDiskMap(const CMainScreen& screen, const std::vector<tagMapRun>& extra);

// The map on the screen (the Tools pad's "Disk Map"): up to five disks,
// each a title row and kDiskMapRows rows of kDiskMapCols cells; cell k of
// C covers sectors [k x S / C, (k + 1) x S / C) and shows the kind that
// wins within it. Arrows move the cursor over the cells, the status line
// says their sectors and what is there; Esc leaves. It reads nothing: the
// unreadable sectors are those the reads so far met.
inline constexpr int kDiskMapCols = 78;
inline constexpr int kDiskMapRows = 2;
inline int DiskMapCellRow(int disk, int cell) {
  return 3 + disk * (kDiskMapRows + 1) + cell / kDiskMapCols;
}
inline int DiskMapCellCol(int cell) {
  return 2 + cell % kDiskMapCols;
}
// The kind that wins within [first, end) of a disk (its volume into
// volume when given), as a MapKind number; the colour a kind is drawn in.
uint8_t DiskMapCellKind(const std::vector<tagMapRun>& runs, uint32_t disk, uint64_t first,
                        uint64_t end, std::string* volume);
uint8_t DiskMapCellAttr(uint8_t kind);
void ShowDiskMap(const CMainScreen& screen);
