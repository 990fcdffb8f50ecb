// Saving a whole volume (SaveTree of the root) against `cp -r` of the same
// files from a copy saved before, in the same iteration, so the ratio
// compares like with like: both read from the page cache and write to the
// same file system. Two volumes: many small files in sub-allocated pieces
// (4 KB blocks), and a few large files (64 KB blocks). The goal is a
// speed_ratio (cp's time / the save's time) of at least 0.5.
//
// Also 20 000 files of one name in a folder against 20 000 files of
// distinct names in another of the same volume: each equal name takes the
// next free number, so the name_ratio (equal's time / distinct's time)
// stays near 1; the goal is at most 2.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "disk/physdisk.h"
#include "imagebuilder/image_builder.h"
#include "netware/partition.h"
#include "netware/segment.h"
#include "netware/volume.h"
#include "platform/bios_disk.h"
#include "platform/keyboard.h"
#include "support/peak/child_peak.h"
#include "xms/xms.h"

namespace fs = std::filesystem;

namespace {

struct tagExtractVolume {
  fs::path Folder;
  std::string Image;  // the disk image's path
  uint64_t Bytes = 0;
  uint32_t Files = 0;
  std::vector<std::unique_ptr<PhysDisk>> Disks;
  std::vector<std::unique_ptr<CNetWarePartition>> Partitions;
  std::vector<CNetWareSegment*> Segments;
  CNetWareVolume Volume;
  std::string Error;

  ~tagExtractVolume() {
    Volume.CleanUp();
    for (CNetWareSegment* s : Segments) delete s;
    BiosDetachAll();
    std::error_code ignored;
    fs::remove_all(Folder, ignored);
  }

  // The folders EQUAL and DISTINCT of the names volume.
  uint32_t EqualId = 0;
  uint32_t DistinctId = 0;

  // small 1: 6000 files of 1 to 3900 bytes in 30 folders; 0: 6 files of
  // 24 MB; 2: the names volume, 20 000 files of 10 bytes in each of EQUAL
  // (all called SAME.TXT) and DISTINCT; 3: one file of 512 MB in 4 KB
  // blocks.
  uint8_t Build(uint8_t small) {
    std::string pattern = (fs::temp_directory_path() / "nwr-extract-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 0;
    Folder = pattern;
    std::mt19937 random(7);
    tagNwImageSpec spec;
    spec.Disks.resize(1);
    tagNwVolumeSpec v;
    v.Name = "SYS";
    v.BlockShift = small ? 3 : 7;  // the large file too: 4 KB blocks, the longest chain
    auto data = [&](size_t size) {
      std::vector<uint8_t> bytes(size);
      for (auto& b : bytes) b = static_cast<uint8_t>(random());
      Bytes += size;
      ++Files;
      return bytes;
    };
    if (small == 2) {
      for (const char* name : {"EQUAL", "DISTINCT"}) {
        tagNwEntrySpec dir;
        dir.Name = name;
        dir.Directory = 1;
        for (int f = 0; f < 20000; ++f) {
          tagNwEntrySpec file;
          file.Name = name[0] == 'E' ? std::string("SAME.TXT") : "F" + std::to_string(f) + ".TXT";
          file.Data = data(10);
          dir.Children.push_back(std::move(file));
        }
        v.Root.push_back(std::move(dir));
      }
    } else if (small == 3) {
      tagNwEntrySpec file;
      file.Name = "LARGE.DAT";
      file.Data = data(512u << 20);
      v.Root.push_back(std::move(file));
    } else if (small) {
      for (int d = 0; d < 30; ++d) {
        tagNwEntrySpec dir;
        dir.Name = "DIR" + std::to_string(d);
        dir.Directory = 1;
        for (int f = 0; f < 200; ++f) {
          tagNwEntrySpec file;
          file.Name = "F" + std::to_string(f) + ".DAT";
          file.Data = data(1 + random() % 3900);
          dir.Children.push_back(std::move(file));
        }
        v.Root.push_back(std::move(dir));
      }
    } else {
      for (int f = 0; f < 6; ++f) {
        tagNwEntrySpec file;
        file.Name = "BIG" + std::to_string(f) + ".DAT";
        file.Data = data(24u << 20);
        v.Root.push_back(std::move(file));
      }
    }
    const uint32_t blockBytes = 512u << v.BlockShift;
    // A segment holds at most 32 768 blocks: the volume takes as many as
    // it needs.
    uint64_t blocks = (small == 3 ? Bytes + Bytes / 8 : Bytes * 2) / blockBytes + 2000 +
                      (small == 2 ? 2 * 20000 / 8 + 2000 : 0);
    while (blocks > 0) {
      const uint32_t part = static_cast<uint32_t>(blocks < 30000 ? blocks : 30000);
      v.Segments.push_back({0, part});
      blocks -= part;
    }
    spec.Volumes.push_back(std::move(v));
    tagNwImages images;
    if (!BuildNwImages(spec, images, Error)) return 0;
    if (!WriteNwImages(images, Folder.string(), Error)) return 0;
    for (const tagNwManifestEntry& e : images.Volumes[0].Entries) {
      if (e.Path == "EQUAL") EqualId = e.EntryNo;
      if (e.Path == "DISTINCT") DistinctId = e.EntryNo;
    }
    BiosDetachAll();
    Image = images.DiskInfo[0].Path;
    if (!BiosAttachImage(Image, 0, Error)) return 0;
    images.Disks.clear();

    auto disk = std::make_unique<PhysDisk>();
    disk->SetDisk(0x80);
    auto partition = std::make_unique<CNetWarePartition>();
    partition->SetPhysicalDisk(disk.get());
    const uint8_t n =
        partition->Create(images.DiskInfo[0].PartitionStart, images.DiskInfo[0].PartitionSectors);
    Segments.assign(n, nullptr);
    if (n == 0 || !partition->FillSegmentsInfo(Segments.data())) return 0;
    Disks.push_back(std::move(disk));
    Partitions.push_back(std::move(partition));
    SortVolumes(Segments.data(), n);
    if (!Volume.Create(Segments[0]->VolumeInfo.NoOfSegments, 0, Segments.data(), n)) return 0;
    if (!Volume.LoadFat(1)) return 0;
    Volume.FillSubAllocationTable(0);
    return Volume.LoadDir(1, 0);
  }

  // Saves folder id (the root by default) into folder/NAME; the seconds it
  // took.
  double Save(const fs::path& folder, uint32_t id = 0, const char* name = "SYS") {
    fs::create_directories(folder);
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    Volume.GetSaveLog().Reset();
    auto t0 = std::chrono::steady_clock::now();
    (void)Volume.SaveTree(id, reinterpret_cast<const uint8_t*>(name));  // no key stops it
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    fs::current_path(previous);
    return seconds;
  }
};

double Copy(const fs::path& from, const fs::path& to) {
  const std::string command = "cp -r '" + from.string() + "' '" + to.string() + "'";
  auto t0 = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ExtractVersusCp(benchmark::State& state) {
  QueryXMSDriver();
  KeyboardUseBatch();
  tagExtractVolume v;
  if (!v.Build(static_cast<uint8_t>(state.range(0)))) {
    state.SkipWithError(("cannot build the volume: " + v.Error).c_str());
    return;
  }
  // The copy cp reads from, saved once (this also warms every cache).
  v.Save(v.Folder / "source");
  if (!v.Volume.GetSaveLog().Errors.empty() || v.Volume.GetSaveLog().Files != v.Files) {
    state.SkipWithError("the first save was not complete");
    return;
  }
  double saveSeconds = 0;
  double cpSeconds = 0;
  for (auto _ : state) {
    const double save = v.Save(v.Folder / "save");
    const double cp = Copy(v.Folder / "source" / "SYS", v.Folder / "cp");
    if (cp < 0) {
      state.SkipWithError("cp -r failed");
      return;
    }
    saveSeconds += save;
    cpSeconds += cp;
    state.SetIterationTime(save);
    fs::remove_all(v.Folder / "save");
    fs::remove_all(v.Folder / "cp");
  }
  const double mb =
      static_cast<double>(v.Bytes) / (1 << 20) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(v.Bytes) * state.iterations());
  state.counters["files"] = v.Files;
  state.counters["save_MBps"] = mb / saveSeconds;
  state.counters["cp_MBps"] = mb / cpSeconds;
  state.counters["speed_ratio"] = cpSeconds / saveSeconds;
}
BENCHMARK(BM_ExtractVersusCp)
    ->ArgName("small_files")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_EqualNamesVersusDistinct(benchmark::State& state) {
  QueryXMSDriver();
  KeyboardUseBatch();
  tagExtractVolume v;
  if (!v.Build(2) || v.EqualId == 0 || v.DistinctId == 0) {
    state.SkipWithError(("cannot build the volume: " + v.Error).c_str());
    return;
  }
  v.Save(v.Folder / "warm", v.DistinctId, "DISTINCT");
  fs::remove_all(v.Folder / "warm");
  double equalSeconds = 0;
  double distinctSeconds = 0;
  for (auto _ : state) {
    const double equal = v.Save(v.Folder / "equal", v.EqualId, "EQUAL");
    if (v.Volume.GetSaveLog().Files != 20000 || !v.Volume.GetSaveLog().Errors.empty()) {
      state.SkipWithError("the equal names were not all saved");
      return;
    }
    const double distinct = v.Save(v.Folder / "distinct", v.DistinctId, "DISTINCT");
    equalSeconds += equal;
    distinctSeconds += distinct;
    state.SetIterationTime(equal);
    fs::remove_all(v.Folder / "equal");
    fs::remove_all(v.Folder / "distinct");
  }
  state.counters["files"] = 20000;
  state.counters["name_ratio"] = equalSeconds / distinctSeconds;
}
BENCHMARK(BM_EqualNamesVersusDistinct)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// `nwrecover extract` of one file of 512 MB in 4 KB blocks against `cat
// FILE > COPY` of the same bytes saved before, on the same file system,
// both run as programs from a small helper, interleaved (the order turned
// each round), the file system synced between runs so that no run pays
// for the writeback of the one before. The goal is a time_ratio (of the
// medians, extract / cat) of at most 1.1. (Before the save read its runs
// in one read each into a page-aligned buffer: 1.36.)
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void SyncFolder(const fs::path& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)syncfs(fd);
  close(fd);
}

void BM_LargeFileVersusCat(benchmark::State& state) {
  QueryXMSDriver();
  KeyboardUseBatch();
  tagExtractVolume v;
  if (!v.Build(3)) {
    state.SkipWithError(("cannot build the volume: " + v.Error).c_str());
    return;
  }
  v.Save(v.Folder / "source");
  if (!v.Volume.GetSaveLog().Errors.empty() || v.Volume.GetSaveLog().Files != 1) {
    state.SkipWithError("the first save was not complete");
    return;
  }
  const fs::path source = v.Folder / "source" / "SYS" / "LARGE.DAT";
  const fs::path save = v.Folder / "save";
  const fs::path copy = v.Folder / "copy";
  const std::string extract = std::string("'") + NWR_BINARY + "' extract -p SYS:LARGE.DAT -o '" +
                              save.string() + "' '" + v.Image + "' >/dev/null";
  const std::string cat = "cat '" + source.string() + "' > '" + copy.string() + "'";
  std::vector<double> extractSeconds, catSeconds, extractCpu, catCpu;
  // A first run of each reads the image and the source into the cache.
  const int rounds = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int r = -1; r < rounds; ++r) {
      double seconds[2] = {}, cpu[2] = {};
      for (int k = 0; k < 2; ++k) {
        const int which = (r & 1) ? 1 - k : k;  // 0 extract, 1 cat
        std::error_code ignored;
        fs::remove_all(which == 0 ? save : copy, ignored);
        SyncFolder(v.Folder);
        const tagMeasuredRun run = RunMeasured(which == 0 ? extract : cat);
        if (run.Status != 0) {
          state.SkipWithError(which == 0 ? "extract failed" : "cat failed");
          return;
        }
        seconds[which] = run.Seconds;
        cpu[which] = run.CpuSeconds;
      }
      if (r < 0) continue;
      extractSeconds.push_back(seconds[0]);
      catSeconds.push_back(seconds[1]);
      extractCpu.push_back(cpu[0]);
      catCpu.push_back(cpu[1]);
    }
    uint64_t saved = 0;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(save))
      if (e.is_regular_file()) saved += e.file_size();
    if (saved != fs::file_size(source)) {
      state.SkipWithError("the extracted file is not whole");
      return;
    }
    state.SetIterationTime(Median(extractSeconds));
  }
  state.SetBytesProcessed(static_cast<int64_t>(v.Bytes) * state.iterations());
  state.counters["extract_s"] = Median(extractSeconds);
  state.counters["cat_s"] = Median(catSeconds);
  state.counters["time_ratio"] = Median(extractSeconds) / Median(catSeconds);
  // Processor time (user and system), steadier on a loaded machine.
  state.counters["cpu_ratio"] = Median(extractCpu) / Median(catCpu);
}
BENCHMARK(BM_LargeFileVersusCat)
    ->Arg(15)
    ->ArgName("rounds")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
