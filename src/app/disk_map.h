// The disk map: what lies where on each disk, as runs of sectors, drawn
// from what discovery knows (the partition tables, the NetWare partitions,
// their hot-fix areas and redirection tables, the segments and the blocks
// of each volume's FAT and directory copies), from what the searches
// found, and from the sectors that could not be read. The runs are held in
// standard containers, which throw std::bad_alloc when memory runs out; the
// full-screen start and the map command catch it.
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

// The marks of what the screen's discovery found on its disks: the
// partition tables (sector 0 of each is read again), the partitions, their
// hot-fix areas with the redirection table and the units that hold
// redirected data, the segments, and every block of each volume's FAT and
// directory copies (the chains walked from the disk, bounded as the
// loader bounds them; where a walk cannot be made, the first block).
std::vector<tagMapRun> DiscoveryMarks(const CMainScreen& screen);
// The places the screen's searches found in this session: each hit's
// sector (the partition or volume start it names) and, for a volume start,
// the first sector of each further segment found.
std::vector<tagMapRun> SearchHitMarks(const CMainScreen& screen);
// The sectors of each disk that reads so far failed and those its mapfile
// does not mark as rescued.
std::vector<tagMapRun> UnreadableMarks(const CMainScreen& screen);
// The marks resolved disk by disk, for each disk of the screen.
std::vector<tagMapRun> ResolveDiskMap(const CMainScreen& screen,
                                      const std::vector<tagMapRun>& marks);
// The map the screen and `map` show: discovery, the hits and then the
// unreadable sectors (those the walks just failed included).
std::vector<tagMapRun> DiskMapRuns(const CMainScreen& screen);

// The map on the screen (the Tools pad's "Disk Map"): up to five disks,
// each a title row and kDiskMapRows rows of kDiskMapCols cells; cell k of
// C covers sectors [k x S / C, (k + 1) x S / C) and shows the kind that
// wins within it. Arrows move the cursor over the cells, the status line
// says their sectors and what is there; Esc leaves. It shows DiskMapRuns.
inline constexpr int kDiskMapCols = 78;
inline constexpr int kDiskMapRows = 2;
inline constexpr int kDiskMapCells = kDiskMapCols * kDiskMapRows;
inline int DiskMapCellRow(int disk, int cell) {
  return 3 + disk * (kDiskMapRows + 1) + cell / kDiskMapCols;
}
inline int DiskMapCellCol(int cell) {
  return 2 + cell % kDiskMapCols;
}
// The colour a kind (a MapKind number) is drawn in, and the character of
// its cells: a block where the terminal shows the 16 colours, else the
// kind's letter (the legend says which), since fewer colours cannot tell
// the kinds apart.
uint8_t DiskMapCellAttr(uint8_t kind);
uint8_t DiskMapCellChar(uint8_t kind);
// What each cell of a disk of size sectors holds, in one pass over runs
// (in sector order, as DiskMapRuns gives them): every kind in it, in the
// order of its sectors, and the one the cell shows, the most specific
// (DiskMapCellRank; of two runs of that kind, the later) with its volume.
struct tagDiskMapCellKind {
  uint8_t Kind = 0;
  std::string Volume;
};
struct tagDiskMapCell {
  uint8_t Kind = 0;
  std::string Volume;
  std::vector<tagDiskMapCellKind> Kinds;
};
// How specific a kind is, the higher the more: the order of MapKind, but
// a partition table (one sector) stands above the areas around it, below
// a search hit and an unreadable sector.
int DiskMapCellRank(uint8_t kind);
std::vector<tagDiskMapCell> DiskMapCells(const std::vector<tagMapRun>& runs, uint32_t disk,
                                         uint64_t size);
void ShowDiskMap(const CMainScreen& screen);
