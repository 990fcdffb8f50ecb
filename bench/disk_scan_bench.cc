// A scan reads a whole disk in short runs through PhysDisk::DiskIO. This
// compares that with plain pread of the same runs of the same image file:
// the read-ahead of the image source should keep the ratio near 1.
//
// Also `nwrecover scan` of a 2 GiB raw image against `cat IMAGE >/dev/null`
// with the image's pages in the page cache as a fresh write leaves them
// (written again before each run, as after ddrescue or qemu-img convert)
// and as reading fills it (dropped with POSIX_FADV_DONTNEED, then read
// once), and with the pages dropped (read from the disk), interleaved,
// eleven rounds: time_ratio (scan / cat, of the medians) should be at most
// 1.1 in each.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "disk/physdisk.h"
#include "platform/bios_disk.h"
#include "support/peak/child_peak.h"

namespace {

constexpr uint32_t kImageSectors = 64u * 1024 * 1024 / kSectorBytes;

// The image and the runs a scan makes over it: random lengths of 1 to 127
// sectors (mode 0), one sector at a time (mode 1), or one sector at a time
// with a look-ahead of two sectors 512 further every 64 sectors, as the
// check of a candidate volume start does (mode 2).
struct ScanImage {
  std::string Path;
  std::vector<std::pair<uint32_t, uint16_t>> Runs[3];

  ScanImage() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nwr-scan-XXXXXX").string();
    int fd = mkstemp(pattern.data());
    if (fd < 0) {
      std::perror("mkstemp");
      std::exit(1);
    }
    Path = pattern;
    std::mt19937 random(42);
    std::vector<uint8_t> chunk(1 << 20);
    for (uint32_t done = 0; done < kImageSectors * kSectorBytes; done += chunk.size()) {
      for (auto& b : chunk) b = static_cast<uint8_t>(random());
      if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
        std::perror("write");
        std::exit(1);
      }
    }
    close(fd);
    for (uint32_t s = 0; s < kImageSectors;) {
      uint32_t n = 1 + random() % kMaxTransfer;
      if (n > kImageSectors - s) n = kImageSectors - s;
      Runs[0].emplace_back(s, static_cast<uint16_t>(n));
      s += n;
    }
    for (uint32_t s = 0; s < kImageSectors; ++s) {
      Runs[1].emplace_back(s, 1);
      Runs[2].emplace_back(s, 1);
      if (s % 64 == 63 && s + 514 <= kImageSectors) Runs[2].emplace_back(s + 512, 2);
    }
  }
  ~ScanImage() { std::filesystem::remove(Path); }
};

ScanImage& Image() {
  static ScanImage image;
  return image;
}

double PassWithPread(int fd, const std::vector<std::pair<uint32_t, uint16_t>>& runs,
                     uint8_t* buffer) {
  auto t0 = std::chrono::steady_clock::now();
  for (auto [sector, count] : runs) {
    ssize_t got = pread(fd, buffer, count * size_t{kSectorBytes}, off_t{sector} * kSectorBytes);
    benchmark::DoNotOptimize(got);
  }
  benchmark::ClobberMemory();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double PassWithDiskIO(PhysDisk& disk, const std::vector<std::pair<uint32_t, uint16_t>>& runs,
                      uint8_t* buffer, uint32_t& failures) {
  auto t0 = std::chrono::steady_clock::now();
  for (auto [sector, count] : runs)
    if (!disk.DiskIO(sector, static_cast<int16_t>(count), buffer, 0)) ++failures;
  benchmark::ClobberMemory();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Both passes in every iteration, so the ratio compares like with like.
void BM_ScanThroughDiskIOVersusPread(benchmark::State& state) {
  ScanImage& image = Image();
  const auto& runs = image.Runs[state.range(0)];
  BiosDetachAll();
  std::string error;
  uint8_t drive = BiosAttachImage(image.Path, 0, error);
  int fd = open(image.Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (!drive || fd < 0) {
    state.SkipWithError(("cannot open the image: " + error).c_str());
    return;
  }
  PhysDisk disk;
  disk.SetDisk(drive);
  std::vector<uint8_t> buffer(kMaxTransfer * kSectorBytes);
  double preadSeconds = 0, diskSeconds = 0;
  uint32_t failures = 0;
  PassWithPread(fd, runs, buffer.data());  // warm the page cache
  for (auto _ : state) {
    preadSeconds += PassWithPread(fd, runs, buffer.data());
    diskSeconds += PassWithDiskIO(disk, runs, buffer.data(), failures);
  }
  close(fd);
  BiosDetachAll();
  if (failures) state.SkipWithError("a DiskIO transfer failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kImageSectors * kSectorBytes);
  state.counters["calls"] = static_cast<double>(runs.size());
  state.counters["pread_MBps"] = state.iterations() * 64.0 / preadSeconds;
  state.counters["diskio_MBps"] = state.iterations() * 64.0 / diskSeconds;
  state.counters["ratio"] = diskSeconds / preadSeconds;
}
BENCHMARK(BM_ScanThroughDiskIOVersusPread)
    ->ArgName("mode")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond);

// A 2 GiB image of random bytes, written again on demand from 64 MiB of
// them.
struct CacheStateImage {
  static constexpr uint64_t kBytes = 2ull << 30;
  std::string Path;
  std::vector<uint8_t> Block = std::vector<uint8_t>(64u << 20);

  CacheStateImage() {
    std::mt19937_64 random(7);
    for (size_t i = 0; i + 8 <= Block.size(); i += 8) {
      const uint64_t v = random();
      std::memcpy(Block.data() + i, &v, 8);
    }
    Path = (std::filesystem::temp_directory_path() / "nwr-scan-cache.raw").string();
  }
  ~CacheStateImage() { std::filesystem::remove(Path); }

  // The image written anew, its pages those of the write: in writes of
  // 64 KiB, as ddrescue writes (the cache then holds it in small pieces,
  // where writes of megabytes leave larger ones).
  uint8_t Write() const {
    const int fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    constexpr size_t kPiece = 64u << 10;
    uint8_t ok = 1;
    for (uint64_t done = 0; ok && done < kBytes; done += kPiece)
      ok = write(fd, Block.data() + done % Block.size(), kPiece) == static_cast<ssize_t>(kPiece);
    ok = ok && fdatasync(fd) == 0;
    close(fd);
    return ok;
  }
  // The image's pages dropped from the cache.
  uint8_t Drop() const {
    const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    uint8_t ok = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    close(fd);
    return ok;
  }
  // The image's pages dropped and read back by reading.
  uint8_t FillByReading() const {
    return Drop() && RunMeasured("cat '" + Path + "' >/dev/null").Status == 0;
  }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// cache 0: just written; 1: filled by reading; 2: dropped (read from the
// disk).
void BM_ScanAgainstCat(benchmark::State& state) {
  static const CacheStateImage image;
  const uint8_t written = state.range(0) == 0, dropped = state.range(0) == 2;
  const std::string cat = "cat '" + image.Path + "' >/dev/null";
  // NWR_BENCH_PROGRAM: another build to measure (one from before a change).
  const char* other = getenv("NWR_BENCH_PROGRAM");
  const std::string scan = std::string("'") + (other ? other : NWR_BINARY) +
                           "' scan --kind partition '" + image.Path + "' >/dev/null";
  std::vector<double> catSeconds, scanSeconds, catCpu, scanCpu;
  if (!image.Write() || (state.range(0) == 1 && !image.FillByReading())) {
    state.SkipWithError("cannot write the image");
    return;
  }
  for (auto _ : state) {
    for (int round = 0; round < 11; ++round) {
      for (int which = 0; which < 2; ++which) {
        // Cat first in even rounds, the scan first in odd ones.
        const uint8_t isScan = (which + round) % 2;
        if ((written && !image.Write()) || (dropped && !image.Drop())) {
          state.SkipWithError("cannot write or drop the image");
          return;
        }
        const tagMeasuredRun run = RunMeasured(isScan ? scan : cat);
        if (run.Status != 0) {
          state.SkipWithError("a run failed");
          return;
        }
        (isScan ? scanSeconds : catSeconds).push_back(run.Seconds);
        (isScan ? scanCpu : catCpu).push_back(run.CpuSeconds);
      }
    }
  }
  state.counters["cat_s"] = Median(catSeconds);
  state.counters["scan_s"] = Median(scanSeconds);
  state.counters["time_ratio"] = Median(scanSeconds) / Median(catSeconds);
  // Processor time, which a busy host disturbs less.
  state.counters["cpu_ratio"] = Median(scanCpu) / Median(catCpu);
}
BENCHMARK(BM_ScanAgainstCat)
    ->ArgName("cache")
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
