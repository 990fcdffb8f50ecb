// Opening a volume: compare and load the FAT, compare the directories, the
// sub-allocation table, load the directory records, search for lost
// entries and build the root's tree rows, as the program does it, on a
// built image of N directory records attached as an emulated drive.
//
// The volume holds N / 100 directories in the root with 99 empty files
// each; one file in a thousand has lost its parent. The time of each size
// against the one ten times smaller should stay near 10 (linear): at most
// 15.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disk/physdisk.h"
#include "imagebuilder/image_builder.h"
#include "netware/partition.h"
#include "netware/segment.h"
#include "netware/volume.h"
#include "netware/volume_tree.h"
#include "platform/bios_disk.h"
#include "platform/keyboard.h"
#include "platform/xms_driver.h"
#include "xms/xms.h"

namespace {

tagNwImages& Images(uint32_t records) {
  static std::map<uint32_t, std::unique_ptr<tagNwImages>> built;
  auto& images = built[records];
  if (images) return *images;
  tagNwVolumeSpec volume;
  volume.Name = "SYS";
  volume.BlockShift = 7;
  volume.SubAllocation = 0;
  const uint32_t dirs = records / 100;
  uint32_t n = 0;
  for (uint32_t d = 0; d < dirs; ++d) {
    tagNwEntrySpec dir;
    char name[16];
    std::snprintf(name, sizeof name, "D%u", d);
    dir.Name = name;
    dir.Directory = 1;
    for (uint32_t f = 0; f < 99; ++f) {
      tagNwEntrySpec file;
      char file_name[16];
      std::snprintf(file_name, sizeof file_name, "F%u.DAT", f);
      file.Name = file_name;
      file.LostParent = ++n % 1000 == 0;
      dir.Children.push_back(std::move(file));
    }
    volume.Root.push_back(std::move(dir));
  }
  // Room for both directory copies (128-byte entries; lost files take an
  // unused entry more) and both FATs, in 64 KB blocks.
  const uint64_t dirBlocks = (uint64_t{records} * 2 * 128) / 65536 + 4;
  volume.Segments = {{0, static_cast<uint32_t>(dirBlocks * 2 + 64)}};
  tagNwImageSpec spec;
  spec.Disks.resize(1);
  spec.Volumes = {volume};
  images = std::make_unique<tagNwImages>();
  std::string error;
  if (!BuildNwImages(spec, *images, error)) {
    std::fprintf(stderr, "image: %s\n", error.c_str());
    std::exit(1);
  }
  return *images;
}

// The disk attached, its partition, segments and the volume.
struct OpenedDisk {
  PhysDisk Disk;
  CNetWarePartition Partition;
  std::vector<CNetWareSegment*> Segments;
  CNetWareVolume Volume;

  explicit OpenedDisk(const tagNwImages& images) {
    XMSDriverReset();
    BiosDetachAll();
    if (!AttachNwImages(images, 0)) std::exit(1);
    Disk.SetDisk(kFirstHardDisk);
    Partition.SetPhysicalDisk(&Disk);
    Partition.Create(images.DiskInfo[0].PartitionStart, images.DiskInfo[0].PartitionSectors);
    Segments.resize(Partition.GetNoOfSegments());
    if (Segments.empty() || !Partition.FillSegmentsInfo(Segments.data())) std::exit(1);
    const uint8_t count = static_cast<uint8_t>(Segments.size());
    SortVolumes(Segments.data(), count);
    Volume.Create(Segments[0]->VolumeInfo.NoOfSegments, 0, Segments.data(), count);
  }
  ~OpenedDisk() {
    Volume.CleanUp();
    for (CNetWareSegment* s : Segments) delete s;
    BiosDetachAll();
  }
};

void BM_OpenVolume(benchmark::State& state) {
  // Every opening frees and allocates its blocks again. Blocks of a large
  // volume would otherwise be fresh mappings each time (page faults and
  // clearing on every touch) while a small volume's reuse the heap: keep
  // all sizes on the heap so each is measured warm alike.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, -1);
  KeyboardUseBatch();
  const uint32_t records = static_cast<uint32_t>(state.range(0));
  OpenedDisk disk(Images(records));
  CNetWareVolume& v = disk.Volume;
  uint32_t rows = 0;
  double load = 0, index = 0, lost = 0, build = 0;
  auto now = [] { return std::chrono::steady_clock::now(); };
  auto ms = [](auto from, auto to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
  };
  for (auto _ : state) {
    const auto start = now();
    v.CleanUp();
    const uint8_t fats = v.CompareFats();
    v.LoadFat(fats ? 1 : 0);
    const uint8_t dirs = v.CompareDirs();
    v.FillSubAllocationTable(0);
    v.LoadDir(dirs ? 1 : 0, 0);
    const auto loaded = now();
    v.FindParent(0);  // builds the lookups
    const auto indexed = now();
    v.FindHangingDirEntries(1);
    const auto searched = now();

    tagTree root;
    root.TreeLines[0] = kTreeLastBranch;
    root.LastChild = 1;
    root.Expanded = 1;
    v.FindChild(0, root.NoOfSubDirs, root.NoOfFiles, root.NoOfDeleted, root.NoOfCompressed);
    CXMSBlock tree;
    if (!tree.Allocate(v.GetDirSize() / kDirRecordSize * kTreeRowSize / 1024 + 1) ||
        !SaveToXMS(tree, &root, 0, kTreeRowSize)) {
      std::fprintf(stderr, "netware_open_bench: the tree's block failed\n");
      std::abort();
    }
    uint32_t treeSize = kTreeRowSize;
    v.FillTreeForParentID(&root, tree, kTreeRowSize, treeSize, 1);
    tree.Release();
    rows = treeSize / kTreeRowSize;
    load += ms(start, loaded);
    index += ms(loaded, indexed);
    lost += ms(indexed, searched);
    build += ms(searched, now());
  }
  // Milliseconds of each step, per opening.
  const double n = static_cast<double>(state.iterations());
  state.counters["load_ms"] = load / n;
  state.counters["index_ms"] = index / n;
  state.counters["lost_ms"] = lost / n;
  state.counters["tree_ms"] = build / n;
  state.counters["records"] = static_cast<double>(v.GetDirSize() / kDirRecordSize);
  state.counters["lost"] = static_cast<double>(v.GetNoOfHangingEntries());
  state.counters["rows"] = rows;
}

// Enough openings of each size to even out the small ones.
BENCHMARK(BM_OpenVolume)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_OpenVolume)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_OpenVolume)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
