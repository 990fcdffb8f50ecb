// libFuzzer target: the three scans over the disks of the input
// (fuzz_input.h, each at most kScanSectors long, so a whole scan stays
// fast; bits 1-2 of the first byte choose the scan, 3 all three), the segment
// rebuild behind the volume start scan, and the volumes built from the
// first hits of each kind, opened, walked and saved as in fuzz_volume.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/main_screen.h"
#include "fuzz_input.h"
#include "fuzz_volume_walk.h"
#include "netware/volume.h"
#include "platform/bios_disk.h"
#include "search/search_disk.h"

namespace {

constexpr uint32_t kScanSectors = 2048;
constexpr uint32_t kHitsTried = 3;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return FuzzVolumeInitialize();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<tagFuzzDisk> disks = FuzzDisks(data, size);
  if (disks.empty()) return 0;
  const uint8_t chosen = (data[0] >> 1) & 3;
  for (tagFuzzDisk& disk : disks) disk.Sectors = std::min<uint64_t>(disk.Sectors, kScanSectors);
  if (FuzzAttach(std::move(disks))) {
    CMainScreen screen;
    if (screen.Create()) {
      CSearchDisk* searches[3] = {screen.GetPartitionSearch(), screen.GetVolumeTableSearch(),
                                  screen.GetVolumeStartSearch()};
      for (uint8_t kind = 0; kind < 3; ++kind) {
        CSearchDisk* search = searches[kind];
        if (chosen != 3 && chosen != kind) continue;
        if (!search) continue;
        for (uint8_t d = 0; d < screen.GetNoOfHardDisks(); ++d) {
          if (!screen.GetPhysicalDisk(d)) continue;
          search->ClearSearches();
          search->SetDisk(screen.GetPhysicalDisk(d));
          search->Search();
          tagSearchInfo* hit = search->GetSearchHeader();
          for (uint32_t h = 0; h < kHitsTried && hit; ++h, hit = SearchNext(hit)) {
            if (kind == kVolumeStartSearch)
              screen.CreateVolumeFromSegInfo(hit);
            else
              screen.CreateVolumeFromHotfixOrVolTable(hit);
            for (uint8_t k = 0; k < screen.GetNoOfVolumes() && k < 2; ++k)
              FuzzOpenAndSave(*screen.GetVolume(k));
          }
        }
        search->ClearSearches();
      }
    }
  }
  BiosDetachAll();
  return 0;
}
