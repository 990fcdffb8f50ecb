// A full partition scan of the same 256 MB disk as a raw image and as every
// other kind of disk (converted by qemu-img, cut by split), in the same
// run. The disk compresses as real disks do: in every 64 KB, 16 KB of
// random bytes, 16 KB of repeating text, 32 KB of zeros. Each figure is
// taken from the best pass of each; goal_met is 1 when the kind meets its
// goal:
// - speed_vs_raw, the raw scan's time over the kind's: at least 0.3 for the
//   uncompressed kinds;
// - speed_vs_convert, the time of `qemu-img convert -O raw` of the same
//   file to a tmpfs over the scan's: at least 0.8 for the compressed kinds
//   (qcow2 -c, streamOptimized VMDK);
// - a qcow2 disk of 100 GiB holding 1 GiB of data (four copies of the disk,
//   spread over it): time_vs_raw, its scan's time over that of a raw image
//   of the same 1 GiB, at most 3.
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
#include "platform/bios_disk.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "search/search_disk.h"

namespace {

constexpr uint64_t kImageBytes = 256ull << 20;

struct tagKind {
  const char* Name;
  const char* Make;  // in the folder that holds d.img
  const char* Open;
  const char* Format;  // qemu's name, for the compressed kinds: "" for the others
};

const tagKind kKinds[] = {
    {"raw", "true", "d.img", ""},
    {"split", "split -b 64M -d -a 3 --numeric-suffixes=1 d.img d.img.", "d.img.001", ""},
    {"vmdk", "qemu-img convert -f raw -O vmdk d.img k.vmdk", "k.vmdk", ""},
    {"vmdk_flat", "qemu-img convert -f raw -O vmdk -o subformat=monolithicFlat d.img f.vmdk",
     "f.vmdk", ""},
    {"vmdk_stream", "qemu-img convert -f raw -O vmdk -o subformat=streamOptimized d.img s.vmdk",
     "s.vmdk", "vmdk"},
    {"vhd_fixed", "qemu-img convert -f raw -O vpc -o subformat=fixed,force_size=on d.img x.vhd",
     "x.vhd", ""},
    {"vhd", "qemu-img convert -f raw -O vpc -o subformat=dynamic,force_size=on d.img k.vhd",
     "k.vhd", ""},
    {"vhdx", "qemu-img convert -f raw -O vhdx d.img k.vhdx", "k.vhdx", ""},
    {"qcow2", "qemu-img convert -f raw -O qcow2 d.img k.qcow2", "k.qcow2", ""},
    {"qcow2_compressed", "qemu-img convert -f raw -O qcow2 -c d.img c.qcow2", "c.qcow2", "qcow2"},
    {"vdi", "qemu-img convert -f raw -O vdi d.img k.vdi", "k.vdi", ""},
};

// The sparse disk: four copies of d.img in a 100 GiB qcow2, and the same
// 1 GiB as a raw image.
const char kSparseMake[] =
    "qemu-img create -f qcow2 sparse.qcow2 100G && "
    "qemu-io -f qcow2 -c 'write -s d.img 0 256M' -c 'write -s d.img 30G 256M' "
    "-c 'write -s d.img 60G 256M' -c 'write -s d.img 99G 256M' sparse.qcow2 && "
    "cat d.img d.img d.img d.img > g.img";

struct KindImages {
  std::string Folder;
  std::string Error;
  KindImages() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nwr-kinds-XXXXXX").string();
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
    std::ofstream out(Folder + "/d.img", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(kImageBytes));
    out.close();
    if (!out.good()) Error = "cannot write the image";
    for (const tagKind& k : kKinds) {
      std::string command = "cd '" + Folder + "' && " + k.Make + " >/dev/null 2>&1";
      if (Error.empty() && std::system(command.c_str()) != 0)
        Error = std::string("cannot make the ") + k.Name + " image (qemu-img installed?)";
    }
    std::string command = "cd '" + Folder + "' && (" + kSparseMake + ") >/dev/null 2>&1";
    if (Error.empty() && std::system(command.c_str()) != 0)
      Error = "cannot make the sparse qcow2 image";
  }
  ~KindImages() {
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
  }
};

KindImages& Images() {
  static KindImages images;
  return images;
}

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Scan(uint8_t drive) {
  PhysDisk disk;
  disk.SetDisk(drive);
  CSearchDisk search;
  search.Create(&disk, kPartitionSearch, 20, 8);
  auto t0 = std::chrono::steady_clock::now();
  search.Search();
  return Seconds(t0);
}

// The time of qemu-img converting a kind's file to a raw file on a tmpfs,
// or a negative time when it failed.
double ConvertTime(const std::string& folder, const tagKind& kind) {
  const std::string target = "/dev/shm/nwr-kinds-bench-" + std::to_string(getpid()) + ".img";
  const std::string command = "qemu-img convert -f " + std::string(kind.Format) + " -O raw '" +
                              folder + "/" + kind.Open + "' '" + target + "'";
  auto t0 = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double seconds = Seconds(t0);
  std::remove(target.c_str());
  return status == 0 ? seconds : -1;
}

// range(0): the kind; the raw image is scanned in every iteration too.
void BM_ScanSpeedAgainstRaw(benchmark::State& state) {
  KindImages& images = Images();
  if (!images.Error.empty()) {
    state.SkipWithError(images.Error.c_str());
    return;
  }
  const tagKind& kind = kKinds[state.range(0)];
  state.SetLabel(kind.Name);
  BiosDetachAll();
  std::string error;
  uint8_t raw = BiosAttachImage(images.Folder + "/d.img", 0, error);
  uint8_t other = raw ? BiosAttachImage(images.Folder + "/" + kind.Open, 0, error) : 0;
  if (!raw || !other) {
    state.SkipWithError(("cannot attach: " + error).c_str());
    return;
  }
  KeyboardUseBatch();
  ScreenFill(' ', 0x07);
  double bestRaw = 1e9, bestKind = 1e9, bestConvert = 1e9;
  Scan(raw);  // warm the page cache
  Scan(other);
  for (auto _ : state) {
    double r = Scan(raw), k = Scan(other);
    if (r < bestRaw) bestRaw = r;
    if (k < bestKind) bestKind = k;
    if (*kind.Format) {
      const double c = ConvertTime(images.Folder, kind);
      if (c < 0) {
        state.SkipWithError("qemu-img convert failed");
        break;
      }
      if (c < bestConvert) bestConvert = c;
    }
  }
  BiosDetachAll();
  state.counters["raw_MBps"] = kImageBytes / 1048576.0 / bestRaw;
  state.counters["kind_MBps"] = kImageBytes / 1048576.0 / bestKind;
  state.counters["speed_vs_raw"] = bestRaw / bestKind;
  if (*kind.Format) {
    state.counters["speed_vs_convert"] = bestConvert / bestKind;
    state.counters["goal_met"] = bestConvert / bestKind >= 0.8;
  } else {
    state.counters["goal_met"] = bestRaw / bestKind >= 0.3;
  }
}
BENCHMARK(BM_ScanSpeedAgainstRaw)
    ->ArgName("kind")
    ->DenseRange(0, sizeof kKinds / sizeof kKinds[0] - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The 100 GiB qcow2 disk of 1 GiB of data against the raw image of the
// same 1 GiB: the scan skips what qemu says holds no data.
void BM_SparseQcow2AgainstItsData(benchmark::State& state) {
  KindImages& images = Images();
  if (!images.Error.empty()) {
    state.SkipWithError(images.Error.c_str());
    return;
  }
  BiosDetachAll();
  std::string error;
  uint8_t raw = BiosAttachImage(images.Folder + "/g.img", 0, error);
  uint8_t sparse = raw ? BiosAttachImage(images.Folder + "/sparse.qcow2", 0, error) : 0;
  if (!raw || !sparse) {
    state.SkipWithError(("cannot attach: " + error).c_str());
    return;
  }
  KeyboardUseBatch();
  ScreenFill(' ', 0x07);
  double bestRaw = 1e9, bestSparse = 1e9;
  Scan(raw);
  for (auto _ : state) {
    double r = Scan(raw), k = Scan(sparse);
    if (r < bestRaw) bestRaw = r;
    if (k < bestSparse) bestSparse = k;
  }
  BiosDetachAll();
  state.counters["raw_1GiB_s"] = bestRaw;
  state.counters["sparse_100GiB_s"] = bestSparse;
  state.counters["time_vs_raw"] = bestSparse / bestRaw;
  state.counters["goal_met"] = bestSparse / bestRaw < 3;
}
BENCHMARK(BM_SparseQcow2AgainstItsData)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
