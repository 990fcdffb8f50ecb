#include "app/disk_map.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "app/main_screen.h"
#include "disk/partition_table.h"
#include "disk/physdisk.h"
#include "netware/partition.h"
#include "netware/segment.h"
#include "platform/bios_disk.h"
#include "platform/codepage.h"

namespace {

constexpr int kTableEntries = 0x1BE;
constexpr int kTableEntrySize = 16;
constexpr int kTypeByte = 4;

int DiskIndexOf(const PhysDisk* disk) {
  return disk ? disk->GetDiskNo() - kFirstHardDisk : -1;
}

// The volume's name as stored (up to 15 bytes, ended by a zero), in UTF-8.
std::string NameOf(const tagNWVOLUME& info) {
  std::string name(info.VolumeName, strnlen(info.VolumeName, sizeof info.VolumeName - 1));
  return CodePageToUtf8(name);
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
  // (the hot-fix headers, the redirection table and the volume tables).
  for (uint8_t i = 0; i < screen.GetNoOfHardDisks(); ++i) {
    const CNetWarePartition* p = screen.GetPartition(i);
    if (!p) continue;
    mark(DiskIndexOf(p->GetPhysicalDisk()), p->GetStartSector(), p->GetDataAreaOffset(),
         MapKind::HotFix);
  }
  // The segments, and the first block of each FAT and directory copy in
  // the segment that holds it.
  for (uint8_t k = 0; k < screen.GetNoOfSegments(); ++k) {
    const CNetWareSegment* s = screen.GetSegment(k);
    const CNetWarePartition* p = s ? s->GetPartition() : nullptr;
    if (!p) continue;
    const tagNWVOLUME& info = s->VolumeInfo;
    const int disk = DiskIndexOf(p->GetPhysicalDisk());
    const std::string name = NameOf(info);
    const uint64_t start = uint64_t{p->GetStartSector()} + p->GetDataAreaOffset() +
                           info.SegmentStartSector / kSectorsPerUnit * kSectorsPerUnit;
    const uint64_t sectorsPerBlock = uint64_t{s->UnitsPerBlock} * kSectorsPerUnit;
    mark(disk, start, s->SizeInBlocks * sectorsPerBlock, MapKind::Segment, name);
    const struct {
      uint32_t Block;
      MapKind What;
    } firsts[] = {{info.FirstFatBlock1, MapKind::Fat1},
                  {info.FirstFatBlock2, MapKind::Fat2},
                  {info.FirstDirBlock1, MapKind::Dir1},
                  {info.FirstDirBlock2, MapKind::Dir2}};
    for (const auto& f : firsts) {
      const uint32_t r = f.Block - info.FirstVolumeBlock;
      if (f.Block < info.FirstVolumeBlock || r >= s->SizeInBlocks) continue;
      mark(disk, start + r * sectorsPerBlock, sectorsPerBlock, f.What, name);
    }
  }
  return marks;
}

std::vector<tagMapRun> BuildDiskMap(const CMainScreen& screen,
                                    const std::vector<tagMapRun>& extra) {
  std::vector<tagMapRun> marks = DiscoveryMarks(screen);
  marks.insert(marks.end(), extra.begin(), extra.end());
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
