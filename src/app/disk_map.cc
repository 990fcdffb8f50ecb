#include "app/disk_map.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "app/main_screen.h"
#include "disk/partition_table.h"
#include "disk/physdisk.h"
#include "netware/fat.h"
#include "netware/hotfix.h"
#include "netware/partition.h"
#include "netware/segment.h"
#include "netware/volume.h"
#include "platform/bios_disk.h"
#include "platform/codepage.h"
#include "search/search_disk.h"
#include "search/segment_rebuild.h"
#include "xms/xms.h"

namespace {

constexpr int kTableEntries = 0x1BE;
constexpr int kTableEntrySize = 16;
constexpr int kTypeByte = 4;
// More segments than a volume table can list: a bound on a hit's list.
constexpr uint32_t kMaxSegInfoNodes = 1024;

int DiskIndexOf(const PhysDisk* disk) {
  return disk ? disk->GetDiskNo() - kFirstHardDisk : -1;
}

// The volume's name as stored (up to 15 bytes, ended by a zero), in UTF-8.
std::string NameOf(const tagNWVOLUME& info) {
  std::string name(info.VolumeName, strnlen(info.VolumeName, sizeof info.VolumeName - 1));
  return CodePageToUtf8(name);
}

// Where a segment's blocks lie: block FirstBlock + r at sector Start + r x
// SectorsPerBlock of Disk, and at the same place of the data area of the
// partition's other half when it is mirrored.
struct tagSegmentPlace {
  uint32_t FirstBlock = 0;
  uint32_t Blocks = 0;
  uint64_t SectorsPerBlock = 0;
  int Disk = -1;
  uint64_t Start = 0;
  int MirrorDisk = -1;
  uint64_t MirrorStart = 0;
  std::string Volume;

  // Marks blocks [r, r + n) of the segment.
  void Mark(std::vector<tagMapRun>& marks, uint64_t r, uint64_t n, MapKind what) const {
    if (n == 0 || SectorsPerBlock == 0) return;
    if (Disk >= 0)
      marks.push_back({static_cast<uint32_t>(Disk), Start + r * SectorsPerBlock,
                       n * SectorsPerBlock, what, Volume});
    if (MirrorDisk >= 0)
      marks.push_back({static_cast<uint32_t>(MirrorDisk), MirrorStart + r * SectorsPerBlock,
                       n * SectorsPerBlock, what, Volume});
  }
};

// The place of a segment as its transfers find it: the data area and the
// segment start in whole 4 KB units. 0 when it has no partition or no
// blocks.
uint8_t PlaceOf(const CNetWareSegment* s, tagSegmentPlace& place) {
  const CNetWarePartition* p = s ? s->GetPartition() : nullptr;
  if (!p || s->SizeInBlocks == 0 || s->UnitsPerBlock == 0) return 0;
  const tagNWVOLUME& info = s->VolumeInfo;
  place.FirstBlock = info.FirstVolumeBlock;
  place.Blocks = s->SizeInBlocks;
  place.SectorsPerBlock = uint64_t{s->UnitsPerBlock} * kSectorsPerUnit;
  place.Volume = NameOf(info);
  // Partition-relative, as the transfers count.
  uint64_t e = 0;
  if (!s->PartitionSector(info.FirstVolumeBlock, 0, e)) return 0;
  place.Disk = DiskIndexOf(p->GetPhysicalDisk());
  place.Start = p->GetStartSector() + e;
  const CNetWarePartition* m = p->GetMirror();
  if (m && m->GetPhysicalDisk() && e >= p->GetDataAreaOffset()) {
    place.MirrorDisk = DiskIndexOf(m->GetPhysicalDisk());
    place.MirrorStart = m->GetStartSector() + (e - p->GetDataAreaOffset()) + m->GetDataAreaOffset();
  }
  return 1;
}

// Marks the blocks a block list names (size bytes), neighbouring blocks of
// one segment as one mark; a piece address (a chain's last record) and a
// block outside the segments are passed over.
void MarkList(const std::vector<tagSegmentPlace>& places, uint16_t list, uint32_t size,
              MapKind what, std::vector<tagMapRun>& marks) {
  const tagSegmentPlace* at = nullptr;  // the run being gathered
  uint64_t runFirst = 0, runCount = 0;
  auto flush = [&]() {
    if (at && runCount) at->Mark(marks, runFirst, runCount, what);
    at = nullptr;
    runCount = 0;
  };
  uint8_t chunk[4096];
  const uint32_t records = size / kBlockListRecordSize;
  for (uint32_t i = 0; i < records;) {
    const uint32_t n = std::min<uint32_t>(records - i, sizeof chunk / kBlockListRecordSize);
    if (!RestoreFromXMS(list, chunk, i * kBlockListRecordSize, n * kBlockListRecordSize)) break;
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t block = ReadLE32(chunk + j * kBlockListRecordSize + kFatLink);
      if (block & kPieceFlag) continue;
      if (at && block - at->FirstBlock == runFirst + runCount && runFirst + runCount < at->Blocks) {
        ++runCount;
        continue;
      }
      flush();
      for (const tagSegmentPlace& place : places) {
        if (block - place.FirstBlock < place.Blocks) {
          at = &place;
          runFirst = block - place.FirstBlock;
          runCount = 1;
          break;
        }
      }
    }
    i += n;
  }
  flush();
}

// The blocks of a volume's FAT copies (each walked through its own chain,
// as the loader walks them) and directory copies (through the FAT on the
// disk), each walk bounded; where a walk cannot be made, the first block.
void MarkVolumeChains(const CNetWareVolume& volume, std::vector<tagMapRun>& marks) {
  std::vector<tagSegmentPlace> places;
  CNetWareSegment** segments = volume.GetSegments();
  for (uint8_t i = 0; segments && i < volume.GetNoOfSegments(); ++i) {
    tagSegmentPlace place;
    if (PlaceOf(segments[volume.GetFirstSegment() + i], place)) places.push_back(place);
  }
  if (places.empty()) return;
  // A volume of its own, so that the walks leave the listed one as it is.
  CNetWareVolume walker;
  if (!walker.Create(volume.GetNoOfSegments(), volume.GetFirstSegment(), segments)) return;
  const tagNWVOLUME info = *walker.GetVolumeInfoPtr();
  const struct {
    uint32_t First;
    MapKind What;
  } chains[] = {{info.FirstFatBlock1, MapKind::Fat1},
                {info.FirstFatBlock2, MapKind::Fat2},
                {info.FirstDirBlock1, MapKind::Dir1},
                {info.FirstDirBlock2, MapKind::Dir2}};
  CXMSBlock lists[4];
  uint32_t sizes[4] = {};
  if (walker.BuildFatLists(lists[0], sizes[0], lists[1], sizes[1])) {
    for (int c = 2; c < 4; ++c)
      lists[c] = walker.ReturnXMSBlocksThroughFats(chains[c].First, sizes[c], lists[0], sizes[0],
                                                   lists[1], sizes[1]);
  }
  for (int c = 0; c < 4; ++c) {
    if (lists[c] != 0) {
      MarkList(places, lists[c], sizes[c], chains[c].What, marks);
      continue;
    }
    for (const tagSegmentPlace& place : places) {
      const uint32_t r = chains[c].First - place.FirstBlock;
      if (r < place.Blocks) place.Mark(marks, r, 1, chains[c].What);
    }
  }
}

}  // namespace

const char* MapKindWord(MapKind kind) {
  static const char* const kWords[] = {"unused",    "partition_table",
                                       "partition", "netware_partition",
                                       "hotfix",    "redirection",
                                       "segment",   "fat1",
                                       "fat2",      "dir1",
                                       "dir2",      "hit",
                                       "unreadable"};
  const size_t k = static_cast<size_t>(kind);
  return k < std::size(kWords) ? kWords[k] : "unused";
}

std::vector<tagMapRun> ResolveMapRuns(uint32_t disk, uint64_t size,
                                      const std::vector<tagMapRun>& marks) {
  // A sweep over the marks' ends: at each point the mark of the greatest
  // (kind, position in marks) among those that cover it wins.
  struct Edge {
    uint64_t At;
    uint8_t Start;
    size_t Mark;
  };
  std::vector<Edge> edges;
  for (size_t i = 0; i < marks.size(); ++i) {
    const tagMapRun& m = marks[i];
    if (m.Disk != disk || m.Count == 0 || m.First >= size) continue;
    const uint64_t end = m.Count > size - m.First ? size : m.First + m.Count;
    edges.push_back({m.First, 1, i});
    edges.push_back({end, 0, i});
  }
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.At < b.At; });
  std::set<std::pair<uint8_t, size_t>> active;
  std::vector<tagMapRun> runs;
  auto add = [&](uint64_t first, uint64_t end) {
    if (end <= first) return;
    tagMapRun run;
    run.Disk = disk;
    run.First = first;
    run.Count = end - first;
    if (!active.empty()) {
      const tagMapRun& m = marks[active.rbegin()->second];
      run.What = m.What;
      run.Volume = m.Volume;
    }
    if (!runs.empty() && runs.back().What == run.What && runs.back().Volume == run.Volume &&
        runs.back().First + runs.back().Count == first) {
      runs.back().Count += run.Count;
      return;
    }
    runs.push_back(run);
  };
  uint64_t at = 0;
  for (size_t e = 0; e < edges.size();) {
    const uint64_t point = edges[e].At;
    add(at, point);
    at = point;
    for (; e < edges.size() && edges[e].At == point; ++e) {
      const auto key =
          std::make_pair(static_cast<uint8_t>(marks[edges[e].Mark].What), edges[e].Mark);
      if (edges[e].Start)
        active.insert(key);
      else
        active.erase(key);
    }
  }
  add(at, size);
  return runs;
}

std::vector<tagMapRun> DiscoveryMarks(const CMainScreen& screen) {
  std::vector<tagMapRun> marks;
  auto mark = [&](int disk, uint64_t first, uint64_t count, MapKind what,
                  const std::string& volume = "") {
    if (disk < 0 || count == 0) return;
    marks.push_back({static_cast<uint32_t>(disk), first, count, what, volume});
  };
  // The partition tables, read again from sector 0.
  uint8_t sector[kSectorBytes];
  for (uint8_t i = 0; i < screen.GetNoOfHardDisks(); ++i) {
    PhysDisk* disk = screen.GetPhysicalDisk(i);
    if (!disk || !disk->DiskIO(0, 1, sector, 0)) continue;
    if (sector[510] != 0x55 || sector[511] != 0xAA) continue;
    const int index = DiskIndexOf(disk);
    mark(index, 0, 1, MapKind::PartitionTable);
    for (int e = 0; e < 4; ++e) {
      const uint8_t* entry = sector + kTableEntries + e * kTableEntrySize;
      uint32_t start = 0, size = 0;
      ReturnPartitionInformation(entry, start, size);
      if (entry[kTypeByte] == 0 || size == 0) continue;
      mark(index, start, size,
           entry[kTypeByte] == kNetWarePartitionType ? MapKind::NetWarePartition
                                                     : MapKind::Partition);
    }
  }
  // Each NetWare partition's hot-fix area: what lies before its data area
  // (the hot-fix headers, the redirection table, the replacement units and
  // the volume tables); inside it the redirection table and the units that
  // hold the data of redirected ones.
  for (uint8_t i = 0; i < screen.GetNoOfHardDisks(); ++i) {
    const CNetWarePartition* p = screen.GetPartition(i);
    if (!p) continue;
    const int disk = DiskIndexOf(p->GetPhysicalDisk());
    const uint64_t start = p->GetStartSector();
    mark(disk, start, p->GetDataAreaOffset(), MapKind::HotFix);
    if (p->GetRedirectionTableSector() != 0)
      mark(disk, start + p->GetRedirectionTableSector(), kRedirectionTableSectors,
           MapKind::Redirection);
    const tagRedirection* table = p->GetRedirectionTable();
    for (uint32_t k = 0; table && k < p->GetNoOfRedirectedBlocks(); ++k)
      mark(disk, start + table[k].Replacement, kSectorsPerUnit, MapKind::Redirection);
  }
  // The segments.
  for (uint8_t k = 0; k < screen.GetNoOfSegments(); ++k) {
    const CNetWareSegment* s = screen.GetSegment(k);
    tagSegmentPlace place;
    if (!PlaceOf(s, place)) continue;
    place.Mark(marks, 0, s->SizeInBlocks, MapKind::Segment);
  }
  // The blocks of each volume's FAT and directory copies.
  for (uint8_t v = 0; v < screen.GetNoOfVolumes(); ++v) {
    if (const CNetWareVolume* volume = screen.GetVolume(v)) MarkVolumeChains(*volume, marks);
  }
  return marks;
}

std::vector<tagMapRun> SearchHitMarks(const CMainScreen& screen) {
  std::vector<tagMapRun> marks;
  auto mark = [&](const PhysDisk* disk, uint64_t first) {
    const int index = DiskIndexOf(disk);
    if (index >= 0) marks.push_back({static_cast<uint32_t>(index), first, 1, MapKind::Hit, ""});
  };
  const CSearchDisk* const searches[] = {screen.GetPartitionSearch(), screen.GetVolumeTableSearch(),
                                         screen.GetVolumeStartSearch()};
  for (const CSearchDisk* search : searches) {
    if (!search) continue;
    // The list is bounded by its count; the walk by it too.
    int32_t left = search->GetNoOfSearches();
    for (const tagSearchInfo* hit = search->GetSearchHeader(); hit && left > 0;
         hit = SearchNext(hit), --left) {
      mark(hit->Disk, hit->StartSector);
      // A volume start's further segments, as the reconstruction found them.
      uint32_t nodes = 0;
      for (const tagSegInfo* node = hit->SegInfo; node && nodes < kMaxSegInfoNodes;
           node = SegNext(node), ++nodes) {
        if (node->StartSector != hit->StartSector) mark(hit->Disk, node->StartSector);
      }
    }
  }
  return marks;
}

std::vector<tagMapRun> UnreadableMarks(const CMainScreen& screen) {
  std::vector<tagMapRun> marks;
  for (uint8_t i = 0; i < screen.GetNoOfHardDisks(); ++i) {
    const PhysDisk* disk = screen.GetPhysicalDisk(i);
    const int index = DiskIndexOf(disk);
    if (index < 0) continue;
    const uint8_t drive = disk->GetDiskNo();
    for (const auto& [first, count] : BiosDriveUnreadable(drive))
      marks.push_back({static_cast<uint32_t>(index), first, count, MapKind::Unreadable, ""});
    for (const auto& [first, count] : BiosDriveNotRescued(drive))
      marks.push_back({static_cast<uint32_t>(index), first, count, MapKind::Unreadable, ""});
  }
  return marks;
}

std::vector<tagMapRun> DiskMapRuns(const CMainScreen& screen) {
  // Discovery first: what its walks fail to read is then unreadable too.
  std::vector<tagMapRun> marks = DiscoveryMarks(screen);
  const std::vector<tagMapRun> hits = SearchHitMarks(screen);
  marks.insert(marks.end(), hits.begin(), hits.end());
  const std::vector<tagMapRun> unreadable = UnreadableMarks(screen);
  marks.insert(marks.end(), unreadable.begin(), unreadable.end());
  return ResolveDiskMap(screen, marks);
}

std::vector<tagMapRun> ResolveDiskMap(const CMainScreen& screen,
                                      const std::vector<tagMapRun>& marks) {
  std::vector<tagMapRun> map;
  for (uint8_t i = 0; i < screen.GetNoOfHardDisks(); ++i) {
    const PhysDisk* disk = screen.GetPhysicalDisk(i);
    if (!disk) continue;
    const int index = DiskIndexOf(disk);
    if (index < 0) continue;
    std::vector<tagMapRun> runs =
        ResolveMapRuns(static_cast<uint32_t>(index), disk->GetTotalSectors(), marks);
    map.insert(map.end(), runs.begin(), runs.end());
  }
  return map;
}
