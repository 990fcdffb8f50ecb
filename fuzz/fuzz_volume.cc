// libFuzzer target: arbitrary bytes as one or two disks (fuzz_input.h).
// Runs what a user does with them: discovery from the partition tables,
// then for every volume the opening (FAT and directory comparisons and
// loads, the sub-allocation table, the lost-entry search), the directory
// tree expanded to any depth the disk reaches, and the saving of the whole
// volume, through the saver's own file calls into a folder tree in memory.
#include <cstdint>
#include <vector>

#include "app/main_screen.h"
#include "fuzz_input.h"
#include "fuzz_volume_walk.h"
#include "netware/volume.h"
#include "platform/bios_disk.h"
#include "platform/keyboard.h"
#include "platform/save_files.h"
#include "xms/xms.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KeyboardUseBatch();
  if (!QueryXMSDriver()) return 1;
  SaveFilesUseMemory(kFuzzMaxSaved, kFuzzMaxSavedBytes);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<tagFuzzDisk> disks = FuzzDisks(data, size);
  if (disks.empty()) return 0;
  if (FuzzAttach(std::move(disks))) {
    CMainScreen screen;
    if (screen.Create()) {
      screen.CreateVolumesFromPartitions();
      for (uint8_t k = 0; k < screen.GetNoOfVolumes() && k < 4; ++k)
        FuzzOpenAndSave(*screen.GetVolume(k));
    }
  }
  BiosDetachAll();
  return 0;
}
