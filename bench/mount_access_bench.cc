// The mount against the batch commands on the same volumes, five rounds
// interleaved, ratios of the medians, each mount made fresh (its own page
// cache empty) and made before the clock starts unless said otherwise:
// - copy_ratio: bytes per second of `cp -r MOUNT/SYS OUT` over those of
//   `extract -p SYS: -o OUT`, on 200 files of 512 KB (goal: at least 0.7);
// - find_ratio: the time of `find MOUNT | wc -l` over that of
//   `ls -R -p SYS:`, on 1 000 folders of 1 000 files (goal: at most 2);
// - first_ls_ratio: the time from starting `mount` to the end of a first
//   `ls MOUNT/SYS` over that of `volumes` and `ls -p SYS:` of the root, on
//   the same volume (goal: at most 1.5).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "imagebuilder/image_builder.h"
#include "support/peak/child_peak.h"

namespace fs = std::filesystem;

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A volume written once to a folder of its own, with a mount point beside it.
struct tagBenchVolume {
  fs::path Folder;
  std::string Images;  // quoted, each after a space
  std::string Point;
  std::string Error;

  explicit tagBenchVolume(const tagNwVolumeSpec& volume) {
    std::string pattern = (fs::temp_directory_path() / "nwr-mountbench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      Error = "mkdtemp failed";
      return;
    }
    Folder = pattern;
    Point = (Folder / "mnt").string();
    fs::create_directory(Point);
    tagNwImageSpec spec;
    spec.Disks.resize(1);
    spec.Volumes.push_back(volume);
    tagNwImages images;
    if (!BuildNwImages(spec, images, Error) || !WriteNwImages(images, Folder.string(), Error))
      return;
    for (const tagNwManifestDisk& d : images.DiskInfo) Images += " " + Quote(d.Path);
  }
  ~tagBenchVolume() {
    Unmount();
    std::error_code ignored;
    fs::remove_all(Folder, ignored);
  }
  std::string Program(const std::string& args) const {
    return Quote(NWR_BINARY) + " " + args + Images;
  }
  // The mount, detached: the command returns once it is ready.
  std::string MountCommand() const { return Program("mount") + " " + Quote(Point); }
  int Mount() const { return std::system(MountCommand().c_str()); }
  void Unmount() const {
    if (Point.empty()) return;
    const std::string cmd = "fusermount3 -u " + Quote(Point) + " 2>/dev/null";
    (void)std::system(cmd.c_str());
    // The detached process ends once the kernel has let go of it.
    for (int i = 0; i < 200 && !fs::is_empty(Point); ++i) usleep(10000);
  }
  void Clean(const std::string& name) const {
    std::error_code ignored;
    fs::remove_all(Folder / name, ignored);
  }
};

tagNwVolumeSpec DataVolume() {
  tagNwVolumeSpec v;
  v.Name = "SYS";
  constexpr uint32_t kFiles = 200, kBytes = 512 * 1024;
  std::vector<uint8_t> data(kBytes);
  for (uint32_t i = 0; i < kFiles; ++i) {
    uint32_t seed = i * 2654435761u + 1;
    for (uint8_t& b : data) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    char name[16];
    std::snprintf(name, sizeof name, "D%04u.BIN", i);
    v.Root.push_back(NwFile(name, data));
  }
  v.Segments = {{0, kFiles * (kBytes / 4096) + 2048}};
  return v;
}

tagNwVolumeSpec TreeVolume() {
  tagNwVolumeSpec v;
  v.Name = "SYS";
  v.BlockShift = 7;  // 64 KB blocks: 512 records each
  constexpr uint32_t kFolders = 1000, kFiles = 1000;
  char name[16];
  for (uint32_t f = 0; f < kFolders; ++f) {
    std::vector<tagNwEntrySpec> files;
    files.reserve(kFiles);
    for (uint32_t i = 0; i < kFiles; ++i) {
      std::snprintf(name, sizeof name, "F%07u", i);
      files.push_back(NwFile(name, {}));
    }
    std::snprintf(name, sizeof name, "D%05u", f);
    v.Root.push_back(NwDir(name, std::move(files)));
  }
  v.Segments = {{0, kFolders * kFiles / 256 + 256}};
  return v;
}

void BM_CopyFromTheMountAgainstExtract(benchmark::State& state) {
  static const tagBenchVolume volume(DataVolume());
  if (!volume.Error.empty()) {
    state.SkipWithError(("cannot build the volume: " + volume.Error).c_str());
    return;
  }
  const std::string out = Quote((volume.Folder / "out").string());
  const std::string extract = volume.Program("extract -p SYS: -o " + out) + " 2>/dev/null";
  const std::string copy = "cp -r " + Quote(volume.Point + "/SYS") + " " + out;
  std::vector<double> extractSeconds, copySeconds;
  RunMeasured(extract);  // fills the page cache with the image
  volume.Clean("out");
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      const tagMeasuredRun e = RunMeasured(extract);
      volume.Clean("out");
      if (volume.Mount() != 0) {
        state.SkipWithError("the mount failed");
        return;
      }
      const tagMeasuredRun c = RunMeasured(copy);
      volume.Unmount();
      volume.Clean("out");
      if (e.Status != 0 || c.Status != 0) {
        state.SkipWithError("a copy failed");
        return;
      }
      extractSeconds.push_back(e.Seconds);
      copySeconds.push_back(c.Seconds);
    }
  }
  state.counters["extract_s"] = Median(extractSeconds);
  state.counters["cp_s"] = Median(copySeconds);
  state.counters["copy_ratio"] = Median(extractSeconds) / Median(copySeconds);
}
BENCHMARK(BM_CopyFromTheMountAgainstExtract)->Iterations(1)->Unit(benchmark::kSecond);

void BM_AMillionEntriesThroughTheMount(benchmark::State& state) {
  static const tagBenchVolume volume(TreeVolume());
  if (!volume.Error.empty()) {
    state.SkipWithError(("cannot build the volume: " + volume.Error).c_str());
    return;
  }
  const std::string ls = volume.Program("ls -R -p SYS:") + " >/dev/null";
  const std::string find = "find " + Quote(volume.Point) + " | wc -l >/dev/null";
  const std::string rootLs =
      volume.Program("volumes") + " >/dev/null && " + volume.Program("ls -p SYS:") + " >/dev/null";
  const std::string firstLs =
      volume.MountCommand() + " && ls " + Quote(volume.Point + "/SYS") + " >/dev/null";
  std::vector<double> lsSeconds, findSeconds, rootSeconds, firstSeconds;
  RunMeasured(ls);  // fills the page cache with the image
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      const tagMeasuredRun l = RunMeasured(ls);
      if (volume.Mount() != 0) {
        state.SkipWithError("the mount failed");
        return;
      }
      const tagMeasuredRun f = RunMeasured(find);
      volume.Unmount();
      const tagMeasuredRun r = RunMeasured(rootLs);
      const tagMeasuredRun m = RunMeasured(firstLs);
      volume.Unmount();
      if (l.Status != 0 || f.Status != 0 || r.Status != 0 || m.Status != 0) {
        state.SkipWithError("a listing failed");
        return;
      }
      lsSeconds.push_back(l.Seconds);
      findSeconds.push_back(f.Seconds);
      rootSeconds.push_back(r.Seconds);
      firstSeconds.push_back(m.Seconds);
    }
  }
  state.counters["ls_R_s"] = Median(lsSeconds);
  state.counters["find_s"] = Median(findSeconds);
  state.counters["find_ratio"] = Median(findSeconds) / Median(lsSeconds);
  state.counters["volumes_ls_s"] = Median(rootSeconds);
  state.counters["mount_ls_s"] = Median(firstSeconds);
  state.counters["first_ls_ratio"] = Median(firstSeconds) / Median(rootSeconds);
}
BENCHMARK(BM_AMillionEntriesThroughTheMount)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
