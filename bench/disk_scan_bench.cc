// A scan reads a whole disk in short runs through PhysDisk::DiskIO. This
// compares that with plain pread of the same runs of the same image file:
// the read-ahead of the image source should keep the ratio near 1.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "disk/physdisk.h"
#include "platform/bios_disk.h"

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

}  // namespace
