// A full partition scan of a 2 GB disk without NetWare structures against
// cat of the same image file to /dev/null, both in the same run with the
// page cache warm, and against a plain pread of it in 1 MB pieces. The scan reads and examines
// every sector and keeps its status line and bar current; it should run at 0.9 of cat's speed at
// least (speed_vs_cat >= 0.9). On a machine shared with other work the ratio is taken from the
// best pass of each, which the others disturbed least.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "disk/physdisk.h"
#include "platform/bios_disk.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "search/search_disk.h"

namespace {

constexpr uint64_t kImageBytes = 2ull << 30;

// A dense image of filler bytes (0xF6, as a fresh format leaves): every
// sector is data, so the scan cannot skip it as a hole, and nothing is a hit,
// so the scan does its per-sector work only.
struct DenseImage {
  std::string Path;
  DenseImage() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nwr-search-XXXXXX").string();
    int fd = mkstemp(pattern.data());
    if (fd < 0) {
      std::perror("image");
      std::exit(1);
    }
    std::vector<uint8_t> piece(1 << 20, 0xF6);
    for (uint64_t offset = 0; offset < kImageBytes; offset += piece.size())
      if (pwrite(fd, piece.data(), piece.size(), static_cast<off_t>(offset)) !=
          static_cast<ssize_t>(piece.size())) {
        std::perror("image");
        std::exit(1);
      }
    close(fd);
    Path = pattern;
  }
  ~DenseImage() { std::filesystem::remove(Path); }
};

DenseImage& Image() {
  static DenseImage image;
  return image;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Cat(const std::string& path) {
  std::string command = "cat '" + path + "' > /dev/null";
  auto t0 = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return Seconds(t0);
}

// The same file read in 1 MB pieces into one buffer, as the image source
// fills its read-ahead window.
double Pread(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  // Page-aligned, as cat's buffer is: the kernel's copy into a buffer off
  // a 32-byte boundary is several times slower.
  constexpr size_t kPiece = 1 << 20;
  auto* buffer = static_cast<uint8_t*>(::operator new[](kPiece, std::align_val_t{4096}));
  auto t0 = std::chrono::steady_clock::now();
  for (uint64_t offset = 0; offset < kImageBytes; offset += kPiece)
    if (pread(fd, buffer, kPiece, static_cast<off_t>(offset)) <= 0) break;
  double seconds = Seconds(t0);
  ::operator delete[](buffer, std::align_val_t{4096});
  close(fd);
  return seconds;
}

double Scan(PhysDisk& disk, int16_t& hits, uint32_t& examined) {
  CSearchDisk search;
  search.Create(&disk, kPartitionSearch, 20, 8);
  auto t0 = std::chrono::steady_clock::now();
  search.Search();
  double seconds = Seconds(t0);
  hits = search.GetNoOfSearches();
  examined = search.CurrentSearchSector();
  return seconds;
}

void BM_PartitionScanVersusCat(benchmark::State& state) {
  DenseImage& image = Image();
  BiosDetachAll();
  std::string error;
  uint8_t drive = BiosAttachImage(image.Path, 0, error);
  if (!drive) {
    state.SkipWithError(("cannot attach the image: " + error).c_str());
    return;
  }
  KeyboardUseBatch();  // no key is ever waiting
  ScreenFill(' ', 0x07);
  PhysDisk disk;
  disk.SetDisk(drive);
  // A first pass of each brings the image into the page cache.
  if (Cat(image.Path) < 0 || Pread(image.Path) < 0) {
    state.SkipWithError("cannot read the image");
    return;
  }
  double catSeconds = 0, preadSeconds = 0, scanSeconds = 0;
  double bestCat = 1e9, bestScan = 1e9;
  int16_t hits = 0;
  uint32_t examined = 0;
  for (auto _ : state) {
    double cat = Cat(image.Path);
    preadSeconds += Pread(image.Path);
    double scan = Scan(disk, hits, examined);
    catSeconds += cat;
    scanSeconds += scan;
    if (cat < bestCat) bestCat = cat;
    if (scan < bestScan) bestScan = scan;
  }
  BiosDetachAll();
  if (hits != 0 || examined != disk.GetTotalSectors())
    state.SkipWithError("the scan did not cover the disk without hits");
  double mb = static_cast<double>(kImageBytes) / (1 << 20) * state.iterations();
  state.counters["cat_MBps"] = mb / catSeconds;
  state.counters["pread_MBps"] = mb / preadSeconds;
  state.counters["scan_MBps"] = mb / scanSeconds;
  state.counters["ns_per_sector"] = scanSeconds * 1e9 / (kImageBytes / 512 * state.iterations());
  state.counters["speed_vs_cat"] = bestCat / bestScan;
  state.counters["mean_speed_vs_cat"] = catSeconds / scanSeconds;
}
BENCHMARK(BM_PartitionScanVersusCat)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
