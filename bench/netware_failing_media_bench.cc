// A whole extract (the volume opened: both copies compared and loaded;
// then everything saved), and a whole scan, on a disk with 32 bad sectors,
// from a source that takes 10 ms for every failed read, as a drive that
// retries does. The reads the disk receives and the wall time are given as
// ratios to the same run on the good disk, with the per-drive bad-sector
// memory (the program as it is) and without it (every read reaches the
// disk, as before the memory): reads_ratio, time_ratio; the failed reads per
// bad sector; and the most reads any bad sector was in.
//
// With the tests' FUSE failing device built (and root, ddrescue, losetup):
// the real program's scan and extract on a loop device over it against
// ddrescue -d of the same device plus the same command on the copy.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
#include "search/search_disk.h"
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
  state.counters["failed_reads_per_bad_sector"] =
      static_cast<double>(failing.FailedReads) / static_cast<double>(bad.size());
  state.counters["reads_ratio"] = static_cast<double>(failing.Reads) / good.Reads;
  state.counters["time_ratio"] = failing.Seconds / good.Seconds;
  state.counters["most_reads_of_a_bad_sector"] = failing.MostReads;
}
// A whole scan for partitions (every sector of the disk read) on the same
// disks.
tagRunResult Scan(const std::set<uint64_t>& bad) {
  const tagNwImages& images = Images();
  tagRunResult result;
  XMSDriverReset();
  KeyboardUseBatch();
  BiosDetachAll();
  BiosUseBadSectorMemory(1);
  auto owned =
      std::make_unique<FailingDiskSource>(images.Disks[0], bad, std::chrono::milliseconds(10));
  FailingDiskSource* source = owned.get();
  std::string why;
  BiosAttachSource(std::move(owned), why);
  const auto start = std::chrono::steady_clock::now();
  {
    PhysDisk disk;
    disk.SetDisk(kFirstHardDisk);
    CSearchDisk search;
    if (search.Create(&disk, 0, 20, 8)) search.Search();
  }
  result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.Reads = source->Reads;
  result.FailedReads = source->FailedReads;
  result.MostReads = source->MostReadsOfABadSector();
  BiosDetachAll();
  return result;
}

void BM_ScanOnFailingDisk(benchmark::State& state) {
  const std::set<uint64_t> bad = BadSectors(Images());
  tagRunResult good, failing;
  for (auto _ : state) {
    good = Scan({});
    failing = Scan(bad);
    state.SetIterationTime(failing.Seconds);
  }
  state.counters["bad_sectors"] = static_cast<double>(bad.size());
  state.counters["reads_good"] = static_cast<double>(good.Reads);
  state.counters["reads_failing"] = static_cast<double>(failing.Reads);
  state.counters["failed_reads"] = static_cast<double>(failing.FailedReads);
  state.counters["failed_reads_per_bad_sector"] =
      static_cast<double>(failing.FailedReads) / static_cast<double>(bad.size());
  state.counters["time_ratio"] = failing.Seconds / good.Seconds;
  state.counters["most_reads_of_a_bad_sector"] = failing.MostReads;
}
BENCHMARK(BM_ScanOnFailingDisk)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Arg 1: the program as it is; arg 0: without the bad-sector memory.
BENCHMARK(BM_ExtractOnFailingDisk)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

#ifdef NWR_FAILING_FS
// The program against `ddrescue -d` on a failing block device: a loop
// device (direct I/O) over the test suite's FUSE file whose chosen sectors
// fail, 10 ms a failed read. The program's scan and extract read the device
// straight; the baseline copies it with ddrescue -d and runs the same
// command on the copy and its mapfile. failed_ratio (failed device reads)
// should stay at most 1.2, time_ratio at most 1.5, and no bad sector be in
// more than 3 device reads (most_reads_of_a_bad_sector).
struct tagDeviceCounts {
  double Seconds = -1;
  uint64_t Reads = 0;
  uint64_t Failed = 0;
  uint64_t MostReadsOfABadSector = 0;
};

std::string Quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// failing_fs and a loop device over its file, for one run.
class CFailingDevice {
 public:
  CFailingDevice(const fs::path& folder, const std::string& image, const std::set<uint64_t>& bad)
      : Mount(folder / "mnt"), Counts(folder / "counts") {
    fs::create_directories(Mount);
    fs::remove(Counts);
    std::string command = "FAILING_FS_DELAY_MS=10 FAILING_FS_COUNTS=" + Quoted(Counts.string()) +
                          " " + Quoted(NWR_FAILING_FS) + " " + Quoted(Mount.string()) + " " +
                          Quoted(image);
    for (uint64_t sector : bad) command += " " + std::to_string(sector);
    if (std::system((command + " >/dev/null 2>&1 &").c_str()) != 0) return;
    std::error_code ignored;
    for (int i = 0; i < 100 && !fs::exists(Mount / "disk", ignored); ++i) usleep(50000);
    const fs::path loopFile = folder / "loop";
    if (std::system(("losetup --direct-io=on -f --show " + Quoted((Mount / "disk").string()) +
                     " >" + Quoted(loopFile.string()))
                        .c_str()) != 0)
      return;
    std::ifstream in(loopFile);
    std::getline(in, Loop);
  }
  // Lets the device go and reads what failing_fs counted.
  tagDeviceCounts Stop() {
    tagDeviceCounts counts;
    if (!Loop.empty()) std::system(("losetup -d " + Loop).c_str());
    for (int i = 0; i < 50; ++i) {
      if (std::system(("fusermount3 -u " + Quoted(Mount.string()) + " 2>/dev/null").c_str()) == 0)
        break;
      usleep(100000);
    }
    std::error_code ignored;
    for (int i = 0; i < 100 && !fs::exists(Counts, ignored); ++i) usleep(50000);
    std::ifstream in(Counts);
    std::string word;
    uint64_t a = 0, b = 0;
    while (in >> word) {
      if (word == "reads") in >> counts.Reads;
      if (word == "failed") in >> counts.Failed;
      if (word == "sector" && in >> a >> b && b > counts.MostReadsOfABadSector)
        counts.MostReadsOfABadSector = b;
    }
    return counts;
  }

  std::string Loop;

 private:
  fs::path Mount;
  fs::path Counts;
};

// Runs the program's command (@OUT@ in it stands for an output folder) once
// straight on the failing device, and once as ddrescue -d of the device
// followed by the command on the copy with its mapfile.
void CompareWithDdrescue(benchmark::State& state, const std::string& command) {
  if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0 ||
      std::system("command -v ddrescue >/dev/null && command -v losetup >/dev/null") != 0) {
    state.SkipWithError("needs root, /dev/fuse, losetup and ddrescue");
    return;
  }
  const tagNwImages& images = Images();
  std::set<uint64_t> bad;
  for (uint64_t sector : BadSectors(images))
    if (bad.size() < 31) bad.insert(sector);
  std::string pattern = (fs::temp_directory_path() / "nwr-device-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return;
  const fs::path folder = pattern;
  const std::string image = (folder / "disk.img").string();
  {
    std::ofstream out(image, std::ios::binary);
    out.write(reinterpret_cast<const char*>(images.Disks[0].data()),
              static_cast<std::streamsize>(images.Disks[0].size()));
  }
  auto with = [&](std::string text, const std::string& device, const std::string& copy,
                  const std::string& map) {
    for (auto [name, value] : {std::pair<std::string, std::string>{"@DEVICE@", device},
                               {"@COPY@", copy},
                               {"@MAP@", map},
                               {"@OUT@", (folder / "out").string()}}) {
      const std::string quoted = Quoted(value);
      for (size_t at = text.find(name); at != std::string::npos;
           at = text.find(name, at + quoted.size()))
        text.replace(at, name.size(), quoted);
    }
    return text;
  };
  auto run = [](const std::string& text) {
    const int status = std::system((text + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1;
  };
  tagDeviceCounts program, baseline;
  for (auto _ : state) {
    std::error_code ignored;
    fs::remove_all(folder / "out", ignored);
    {
      CFailingDevice device(folder, image, bad);
      if (device.Loop.empty()) {
        state.SkipWithError("no loop device over the FUSE file");
        break;
      }
      const auto t0 = std::chrono::steady_clock::now();
      const uint8_t ok = run(
          with(std::string("'") + NWR_BINARY + "' " + command + " @DEVICE@", device.Loop, "", ""));
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      program = device.Stop();
      program.Seconds = ok ? seconds : -1;
    }
    fs::remove_all(folder / "out", ignored);
    {
      CFailingDevice device(folder, image, bad);
      if (device.Loop.empty()) {
        state.SkipWithError("no loop device over the FUSE file");
        break;
      }
      const std::string copy = (folder / "copy.img").string(), map = (folder / "copy.map").string();
      fs::remove(copy, ignored);
      fs::remove(map, ignored);
      const auto t0 = std::chrono::steady_clock::now();
      uint8_t ok =
          run("ddrescue -d -q " + Quoted(device.Loop) + " " + Quoted(copy) + " " + Quoted(map));
      baseline = device.Stop();
      ok = ok && run(with(std::string("'") + NWR_BINARY + "' " + command +
                              " --mapfile @COPY@=@MAP@ @DEVICE@",
                          copy, copy, map));
      if (!ok) {
        state.SkipWithError("the baseline failed");
        break;
      }
      baseline.Seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.SetIterationTime(program.Seconds > 0 ? program.Seconds : 1);
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  if (program.Seconds < 0) {
    state.SkipWithError("the program's run failed");
    return;
  }
  state.counters["bad_sectors"] = static_cast<double>(bad.size());
  state.counters["reads"] = static_cast<double>(program.Reads);
  state.counters["failed_reads"] = static_cast<double>(program.Failed);
  state.counters["ddrescue_reads"] = static_cast<double>(baseline.Reads);
  state.counters["ddrescue_failed_reads"] = static_cast<double>(baseline.Failed);
  state.counters["failed_ratio"] =
      static_cast<double>(program.Failed) / static_cast<double>(baseline.Failed);
  state.counters["seconds"] = program.Seconds;
  state.counters["ddrescue_and_copy_seconds"] = baseline.Seconds;
  state.counters["time_ratio"] = program.Seconds / baseline.Seconds;
  state.counters["most_reads_of_a_bad_sector"] = static_cast<double>(program.MostReadsOfABadSector);
}

void BM_FailingDeviceScanAgainstDdrescue(benchmark::State& state) {
  CompareWithDdrescue(state, "scan --kind partition");
}
void BM_FailingDeviceExtractAgainstDdrescue(benchmark::State& state) {
  CompareWithDdrescue(state, "extract -p SYS: -o @OUT@");
}
BENCHMARK(BM_FailingDeviceScanAgainstDdrescue)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FailingDeviceExtractAgainstDdrescue)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace
