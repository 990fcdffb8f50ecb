// A full sequential read of a 1 GB disk through PhysDisk::DiskIO, from a raw
// image and from the same disk as Expert Witness images (uncompressed and
// deflated chunks). The disk is a mix that compresses as real disks do:
// in every 64 KB, 16 KB of random bytes, 16 KB of repeating text and 32 KB
// of zeros. Runs are one sector at a time, as a scan reads, or 127 sectors.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "disk/physdisk.h"
#include "imagebuilder/ewf_writer.h"
#include "platform/bios_disk.h"
#include "platform/disk_sources.h"

namespace {

constexpr uint64_t kImageBytes = 1ull << 30;
constexpr uint32_t kImageSectors = kImageBytes / kSectorBytes;

struct SourceImages {
  std::string Folder;
  std::string Paths[3];  // raw, E01 without compression, E01 deflated
  std::string Error;

  SourceImages() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nwr-sources-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    Folder = pattern;
    std::vector<uint8_t> bytes(kImageBytes);
    std::mt19937 random(42);
    static const char kText[] = "SYS:SYSTEM/AUTOEXEC.NCF load nwrecover volume mount ";
    for (uint64_t at = 0; at < kImageBytes; at += 65536) {
      for (uint64_t i = 0; i < 16384; i += 4) {
        uint32_t r = static_cast<uint32_t>(random());
        std::memcpy(&bytes[at + i], &r, 4);
      }
      for (uint64_t i = 0; i < 16384; ++i)
        bytes[at + 16384 + i] = static_cast<uint8_t>(kText[(at / 512 + i) % (sizeof kText - 1)]);
    }
    Paths[0] = Folder + "/disk.img";
    std::ofstream out(Paths[0], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(kImageBytes));
    out.close();
    if (!out.good()) Error = "cannot write " + Paths[0];
    const char* names[] = {"plain", "deflated"};
    for (int k = 0; k < 2 && Error.empty(); ++k) {
      std::string base = Folder + "/" + names[k];
      if (!WriteEwfImage(base, bytes.data(), kImageBytes, 0, static_cast<uint8_t>(k), Error)) break;
      Paths[1 + k] = base + ".E01";
    }
  }
  ~SourceImages() {
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
  }
};

SourceImages& Images() {
  static SourceImages images;
  return images;
}

// range(0): 0 raw, 1 E01, 2 deflated E01; range(1): sectors per DiskIO call.
void BM_SequentialReadThroughDiskIO(benchmark::State& state) {
  SourceImages& images = Images();
  if (!images.Error.empty()) {
    state.SkipWithError(images.Error.c_str());
    return;
  }
  const std::string& path = images.Paths[state.range(0)];
  const uint16_t run = static_cast<uint16_t>(state.range(1));
  BiosDetachAll();
  std::string error;
  uint8_t drive = BiosAttachDisk(path, "", 0, error);
  if (!drive) {
    state.SkipWithError(error.c_str());
    return;
  }
  PhysDisk disk;
  disk.SetDisk(drive);
  std::vector<uint8_t> buffer(kMaxTransfer * kSectorBytes);
  uint32_t failures = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (uint32_t s = 0; s < kImageSectors; s += run) {
      uint32_t n = kImageSectors - s < run ? kImageSectors - s : run;
      if (!disk.DiskIO(s, static_cast<int16_t>(n), buffer.data(), 0)) ++failures;
    }
    benchmark::ClobberMemory();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  BiosDetachAll();
  if (failures) state.SkipWithError("a DiskIO transfer failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes));
  state.counters["MBps"] = state.iterations() * 1024.0 / seconds;
  std::error_code ignored;
  uint64_t stored = 0;
  for (const auto& entry : std::filesystem::directory_iterator(images.Folder, ignored)) {
    const std::string name = entry.path().filename().string();
    const std::string stem = std::filesystem::path(path).stem().string();
    if (name.rfind(stem + ".", 0) == 0) stored += entry.file_size(ignored);
  }
  state.counters["stored_MB"] = stored / 1048576.0;
}
BENCHMARK(BM_SequentialReadThroughDiskIO)
    ->ArgNames({"source", "run"})
    ->ArgsProduct({{0, 1, 2}, {1, 127}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
