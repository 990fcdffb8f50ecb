// libFuzzer target: arbitrary bytes as one or two disks (fuzz_input.h).
// Runs what a user does with them: discovery from the partition tables,
// then for every volume the opening (FAT and directory comparisons and
// loads, the sub-allocation table, the lost-entry search), the directory
// tree expanded to any depth the disk reaches, and the saving of the whole
// volume, through the saver's own file calls into a folder tree in memory.
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_volume_walk.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return FuzzVolumeInitialize();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<tagFuzzDisk> disks = FuzzDisks(data, size);
  if (disks.empty()) return 0;
  FuzzOpenAndSaveAll(std::move(disks));
  return 0;
}
