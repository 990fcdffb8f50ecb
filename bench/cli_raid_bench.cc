// RAID sets read by the real program, against reading their members with
// cat in the same run (the page cache warm for both):
//   - throughput of `scan` over a RAID 5 set of four members against `cat`
//     of all the members (ratio_scan_vs_cat; goal >= 0.8);
//   - the same scan with a member missing, every sector of it read from
//     parity, against the scan with all members (ratio_missing_vs_all; goal
//     >= 0.6);
//   - `raid-scan` of four 2 GiB members (sparse files holding a NetWare
//     disk at their start) against `cat` of one member (ratio_raid_scan_vs_cat;
//     goal <= 0.1): it reads what its scores need, not the disks. cat of
//     holes is the quickest 2 GiB pass there is, so the goal is the harder.
// The members of the scan are written whole (no holes), so cat reads their
// bytes. Each command runs 5 times and its quickest run counts: on a loaded
// machine the slow runs measure the load.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "imagebuilder/image_builder.h"
#include "imagebuilder/raid_writer.h"

namespace {

namespace fs = std::filesystem;

struct tagMembers {
  std::string Folder;
  std::vector<std::string> Paths;
  std::string Error;
};

// A fresh folder, removed with what it holds when the program ends.
std::string NewFolder() {
  static std::vector<std::string> folders;
  std::string pattern = (fs::temp_directory_path() / "nwr-raid-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return std::string();
  if (folders.empty())
    std::atexit([] {
      std::error_code ec;
      for (const std::string& f : folders) fs::remove_all(f, ec);
    });
  folders.push_back(pattern);
  return pattern;
}

uint8_t WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, uint64_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  uint8_t ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  if (ok && size > bytes.size()) ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
  return static_cast<uint8_t>(close(fd) == 0 && ok);
}

// Four members of a RAID 5 set (left-symmetric, 64 KiB chunks) cut from a
// disk of random bytes: 64 MiB each.
const tagMembers& ScanMembers() {
  static const tagMembers members = [] {
    tagMembers m;
    m.Folder = NewFolder();
    std::vector<uint8_t> disk(192u << 20);
    std::mt19937 random(3);
    for (size_t i = 0; i < disk.size(); i += 4) {
      const uint32_t v = random();
      std::memcpy(disk.data() + i, &v, 4);
    }
    std::vector<std::vector<uint8_t>> images;
    if (!SplitNwRaidMembers(disk, {5, kNwRaidLeftSymmetric, 65536, 4, 0}, images, m.Error))
      return m;
    for (size_t i = 0; i < images.size(); ++i) {
      m.Paths.push_back(m.Folder + "/m" + std::to_string(i) + ".img");
      if (!WriteFile(m.Paths.back(), images[i], 0)) m.Error = "cannot write " + m.Paths.back();
    }
    return m;
  }();
  return members;
}

// Four members of a NetWare disk (left-symmetric, 64 KiB chunks), each a
// sparse file of 2 GiB.
const tagMembers& LargeMembers() {
  static const tagMembers members = [] {
    tagMembers m;
    m.Folder = NewFolder();
    tagNwImageSpec spec;
    spec.Disks = {{}};
    tagNwVolumeSpec sys;
    sys.Name = "SYS";
    sys.Segments = {{0, 2000}};
    for (int i = 0; i < 40; ++i)
      sys.Root.push_back(NwFile("F" + std::to_string(i), std::vector<uint8_t>(20000 + 900 * i, 7)));
    spec.Volumes = {sys};
    tagNwImages disk;
    if (!BuildNwImages(spec, disk, m.Error)) return m;
    std::vector<std::vector<uint8_t>> images;
    if (!SplitNwRaidMembers(disk.Disks[0], {5, kNwRaidLeftSymmetric, 65536, 4, 0}, images, m.Error))
      return m;
    for (size_t i = 0; i < images.size(); ++i) {
      m.Paths.push_back(m.Folder + "/big" + std::to_string(i) + ".img");
      if (!WriteFile(m.Paths.back(), images[i], 2ull << 30))
        m.Error = "cannot write " + m.Paths.back();
    }
    return m;
  }();
  return members;
}

constexpr int kRuns = 5;

// Seconds that the shell command takes; negative when it fails.
double Time(const std::string& command) {
  auto t0 = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return status == 0 ? seconds : -1;
}

std::string Quoted(const std::string& path) {
  return "'" + path + "'";
}

void BM_Raid5ScanAgainstCat(benchmark::State& state) {
  const tagMembers& m = ScanMembers();
  if (!m.Error.empty()) {
    state.SkipWithError(m.Error.c_str());
    return;
  }
  std::string all, missing;
  for (size_t i = 0; i < m.Paths.size(); ++i) {
    all += " " + Quoted(m.Paths[i]);
    missing += i == 1 ? std::string(" missing") : " " + Quoted(m.Paths[i]);
  }
  const std::string scan = Quoted(NWR_BINARY) + " scan --kind partition --raid level=5,chunk=64K";
  const std::string cat = "cat" + all + " >/dev/null";
  Time(cat);  // the page cache
  double catSeconds = 1e9, scanSeconds = 1e9, missingSeconds = 1e9;
  for (auto _ : state) {
    const double c = Time(cat);
    const double s = Time(scan + all + " >/dev/null 2>&1 || test $? = 1");
    const double w = Time(scan + missing + " >/dev/null 2>&1 || test $? = 1");
    if (c < 0 || s < 0 || w < 0) {
      state.SkipWithError("a command failed");
      return;
    }
    catSeconds = std::min(catSeconds, c);
    scanSeconds = std::min(scanSeconds, s);
    missingSeconds = std::min(missingSeconds, w);
  }
  state.counters["ratio_scan_vs_cat"] = catSeconds / scanSeconds;
  state.counters["ratio_missing_vs_all"] = scanSeconds / missingSeconds;
  state.counters["scan_MBps"] = 192.0 / scanSeconds;
}
BENCHMARK(BM_Raid5ScanAgainstCat)->Iterations(kRuns)->Unit(benchmark::kMillisecond);

void BM_RaidScanAgainstCatOfOneMember(benchmark::State& state) {
  const tagMembers& m = LargeMembers();
  if (!m.Error.empty()) {
    state.SkipWithError(m.Error.c_str());
    return;
  }
  std::string images;
  // A shuffled order: raid-scan finds it.
  for (size_t i : {2, 0, 3, 1}) images += " " + Quoted(m.Paths[i]);
  const std::string cat = "cat " + Quoted(m.Paths[0]) + " >/dev/null";
  Time(cat);
  double catSeconds = 1e9, scanSeconds = 1e9;
  for (auto _ : state) {
    const double c = Time(cat);
    const double s = Time(Quoted(NWR_BINARY) + " raid-scan" + images + " >/dev/null");
    if (c < 0 || s < 0) {
      state.SkipWithError("a command failed");
      return;
    }
    catSeconds = std::min(catSeconds, c);
    scanSeconds = std::min(scanSeconds, s);
  }
  state.counters["ratio_raid_scan_vs_cat"] = scanSeconds / catSeconds;
}
BENCHMARK(BM_RaidScanAgainstCatOfOneMember)->Iterations(kRuns)->Unit(benchmark::kMillisecond);

}  // namespace
