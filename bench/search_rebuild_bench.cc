// The segment scan over a 2 GB image that holds one volume start near its
// beginning, whose FAT predicts a second segment that is not on the disk, so
// the scan runs to the end. Measured in the same run against a plain
// sequential read of the image (as `cat IMAGE > /dev/null` does it) and
// against the partition scan of the same image; the segment scan should take
// no longer than the partition scan.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "disk/physdisk.h"
#include "imagebuilder/image_builder.h"
#include "platform/bios_disk.h"
#include "platform/keyboard.h"
#include "search/search_disk.h"
#include "search/segment_rebuild.h"
#include "util/list.h"

namespace {

constexpr uint64_t kImageBytes = 2ull * 1024 * 1024 * 1024 - 512;  // 2 GB less a sector

// A volume of two segments whose first segment's FAT links into the second;
// the second is wiped, and the image is a sparse file of 2 GB.
struct RebuildImage {
  std::string Path;
  uint32_t VolumeStart = 0;
  uint8_t SectorsPerBlock = 8;

  RebuildImage() {
    tagNwImageSpec spec;
    spec.Disks.resize(1);
    tagNwVolumeSpec volume;
    volume.Name = "VOL";
    volume.Segments = {{0, 700}, {0, 900}};
    tagNwEntrySpec big;
    big.Name = "BIG.DAT";
    big.Data.assign(1100 * 4096, 0x6B);
    volume.Root.push_back(big);
    spec.Volumes.push_back(volume);
    tagNwImages images;
    std::string error;
    if (!BuildNwImages(spec, images, error)) {
      std::fprintf(stderr, "cannot build the volume: %s\n", error.c_str());
      std::exit(1);
    }
    std::vector<uint8_t>& disk = images.Disks[0];
    const tagNwManifestSegment& second = images.Segments[images.Volumes[0].Segments[1]];
    std::fill(disk.begin() + second.AbsoluteStart * 512, disk.end(), 0);
    VolumeStart =
        static_cast<uint32_t>(images.Segments[images.Volumes[0].Segments[0]].AbsoluteStart);

    std::string pattern = (std::filesystem::temp_directory_path() / "nwr-rebuild-XXXXXX").string();
    int fd = mkstemp(pattern.data());
    if (fd < 0 || write(fd, disk.data(), disk.size()) != static_cast<ssize_t>(disk.size()) ||
        ftruncate(fd, static_cast<off_t>(kImageBytes)) != 0) {
      std::perror("image");
      std::exit(1);
    }
    close(fd);
    Path = pattern;
  }
  ~RebuildImage() { std::filesystem::remove(Path); }
};

RebuildImage& Image() {
  static RebuildImage image;
  return image;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double SequentialRead(const std::string& path) {
  auto t0 = std::chrono::steady_clock::now();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buffer(128 * 1024);  // what cat reads at a time
  uint64_t total = 0;
  for (ssize_t got; (got = read(fd, buffer.data(), buffer.size())) > 0;) total += got;
  close(fd);
  benchmark::DoNotOptimize(total);
  return Seconds(t0);
}

double SegmentScan(PhysDisk& disk, const RebuildImage& image, uint32_t& segments) {
  auto t0 = std::chrono::steady_clock::now();
  auto* first = static_cast<tagSegInfo*>(AddToList(nullptr, sizeof(tagSegInfo)));
  first->StartSector = image.VolumeStart;
  first->SectorsPerBlock = image.SectorsPerBlock;
  SearchSegment(&disk, first);
  double seconds = Seconds(t0);
  segments = 0;
  for (tagSegInfo* node = first; node; node = SegNext(node)) ++segments;
  DeleteList(first, nullptr);
  return seconds;
}

double PartitionScan(PhysDisk& disk) {
  CSearchDisk search;
  search.Create(&disk, kPartitionSearch, 20, 8);
  auto t0 = std::chrono::steady_clock::now();
  search.Search();
  return Seconds(t0);
}

void BM_SegmentScanVersusPartitionScan(benchmark::State& state) {
  RebuildImage& image = Image();
  KeyboardUseBatch();
  BiosDetachAll();
  std::string error;
  uint8_t drive = BiosAttachImage(image.Path, 0, error);
  PhysDisk disk;
  if (!drive || !disk.SetDisk(drive)) {
    state.SkipWithError(("cannot attach the image: " + error).c_str());
    return;
  }
  SequentialRead(image.Path);  // warm the page cache
  double catSeconds = 0, segmentSeconds = 0, partitionSeconds = 0;
  uint32_t segments = 0;
  for (auto _ : state) {
    catSeconds += SequentialRead(image.Path);
    segmentSeconds += SegmentScan(disk, image, segments);
    partitionSeconds += PartitionScan(disk);
  }
  BiosDetachAll();
  if (segments != 1) state.SkipWithError("the missing segment was found");
  const double mb = kImageBytes / 1048576.0 * state.iterations();
  state.counters["cat_MBps"] = mb / catSeconds;
  state.counters["segment_MBps"] = mb / segmentSeconds;
  state.counters["partition_MBps"] = mb / partitionSeconds;
  state.counters["segment_s"] = segmentSeconds / state.iterations();
  state.counters["partition_s"] = partitionSeconds / state.iterations();
  // Below 1: the segment scan is the faster of the two.
  state.counters["segment_per_partition"] = segmentSeconds / partitionSeconds;
}
BENCHMARK(BM_SegmentScanVersusPartitionScan)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace
