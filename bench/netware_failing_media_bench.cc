// A whole extract (the volume opened: both copies compared and loaded;
// then everything saved) on a disk with 32 bad sectors, from a source that
// takes 10 ms for every failed read, as a drive that retries does. The
// reads the disk receives and the wall time are given as ratios to the
// same run on the good disk, with the per-drive bad-sector memory (the
// program as it is) and without it (every read reaches the disk, as
// before the memory): reads_ratio, time_ratio; and the most reads any bad
// sector was in.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../tests/support/failing_source.h"
#include "disk/physdisk.h"
#include "imagebuilder/image_builder.h"
#include "netware/partition.h"
#include "netware/segment.h"
#include "netware/volume.h"
#include "platform/bios_disk.h"
#include "platform/keyboard.h"
#include "xms/xms.h"

namespace fs = std::filesystem;

namespace {

struct tagRunResult {
  double Seconds = 0;
  uint64_t Reads = 0;
  uint64_t FailedReads = 0;
  uint32_t MostReads = 0;
};

const tagNwImages& Images() {
  static tagNwImages images;
  if (images.Disks.empty()) {
    tagNwImageSpec spec;
    spec.Disks.resize(1);
    tagNwVolumeSpec v;
    v.Name = "SYS";
    v.Segments = {{0, 4000}};
    for (int i = 0; i < 200; ++i)
      v.Root.push_back(
          NwFile("F" + std::to_string(i) + ".DAT",
                 std::vector<uint8_t>(700 + 4096u * (i % 7), static_cast<uint8_t>(i))));
    spec.Volumes = {v};
    std::string error;
    BuildNwImages(spec, images, error);
  }
  return images;
}

// 32 bad sectors: in file data spread over the volume, and a few in one
// copy of the FAT and of the directory.
std::set<uint64_t> BadSectors(const tagNwImages& images) {
  std::set<uint64_t> bad;
  const tagNwManifestVolume& m = images.Volumes[0];
  auto at = [&](uint32_t block, uint32_t sector) {
    uint8_t disk = 0;
    uint64_t absolute = 0;
    LocateNwSector(images, 0, block, sector, disk, absolute);
    return absolute;
  };
  bad.insert(at(m.Fat1[0], 0));
  bad.insert(at(m.Fat1[1], 3));
  bad.insert(at(m.Dir1[0], 5));
  bad.insert(at(m.Dir2[1], 2));
  for (const tagNwManifestEntry& e : m.Entries) {
    if (bad.size() >= 32) break;
    if (e.Directory || e.Blocks.size() < 2 || e.EntryNo % 3) continue;
    bad.insert(at(e.Blocks[1], e.EntryNo % 8));
  }
  return bad;
}

tagRunResult Extract(const std::set<uint64_t>& bad, uint8_t memory) {
  const tagNwImages& images = Images();
  tagRunResult result;
  XMSDriverReset();
  KeyboardUseBatch();
  BiosDetachAll();
  BiosUseBadSectorMemory(memory);
  auto owned =
      std::make_unique<FailingDiskSource>(images.Disks[0], bad, std::chrono::milliseconds(10));
  FailingDiskSource* source = owned.get();
  std::string why;
  BiosAttachSource(std::move(owned), why);
  BiosUseBadSectorMemory(1);
  std::string pattern = (fs::temp_directory_path() / "nwr-failing-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return result;
  const fs::path previous = fs::current_path();
  fs::current_path(pattern);
  const auto start = std::chrono::steady_clock::now();
  {
    PhysDisk disk;
    disk.SetDisk(kFirstHardDisk);
    CNetWarePartition partition;
    partition.SetPhysicalDisk(&disk);
    const tagNwManifestDisk& d = images.DiskInfo[0];
    const uint8_t n = partition.Create(d.PartitionStart, d.PartitionSectors);
    std::vector<CNetWareSegment*> segments(n, nullptr);
    partition.FillSegmentsInfo(segments.data());
    {
      CNetWareVolume volume;
      volume.Create(n, 0, segments.data(), n);
      const uint8_t fats = volume.CompareFats();
      volume.LoadFat(fats ? 1 : 0);
      const uint8_t dirs = volume.CompareDirs();
      volume.FillSubAllocationTable(dirs ? 1 : 0);
      volume.LoadDir(dirs ? 1 : 0, 0);
      volume.FindHangingDirEntries(1);
      (void)volume.SaveTree(0, reinterpret_cast<const uint8_t*>("SYS"));  // no key stops it
    }
    for (CNetWareSegment* s : segments) delete s;
  }
  result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.Reads = source->Reads;
  result.FailedReads = source->FailedReads;
  result.MostReads = source->MostReadsOfABadSector();
  fs::current_path(previous);
  std::error_code ignored;
  fs::remove_all(pattern, ignored);
  BiosDetachAll();
  return result;
}

void BM_ExtractOnFailingDisk(benchmark::State& state) {
  const uint8_t memory = static_cast<uint8_t>(state.range(0));
  const std::set<uint64_t> bad = BadSectors(Images());
  tagRunResult good, failing;
  for (auto _ : state) {
    good = Extract({}, memory);
    failing = Extract(bad, memory);
    state.SetIterationTime(failing.Seconds);
  }
  state.counters["bad_sectors"] = static_cast<double>(bad.size());
  state.counters["reads_good"] = static_cast<double>(good.Reads);
  state.counters["reads_failing"] = static_cast<double>(failing.Reads);
  state.counters["failed_reads"] = static_cast<double>(failing.FailedReads);
  state.counters["reads_ratio"] = static_cast<double>(failing.Reads) / good.Reads;
  state.counters["time_ratio"] = failing.Seconds / good.Seconds;
  state.counters["most_reads_of_a_bad_sector"] = failing.MostReads;
}
// Arg 1: the program as it is; arg 0: without the bad-sector memory.
BENCHMARK(BM_ExtractOnFailingDisk)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
