// libFuzzer target: arbitrary bytes as one or two disks. Runs what a user
// does with them: discovery from the partition tables, then for every
// volume the opening (FAT and directory comparisons and loads, the
// sub-allocation table, the lost-entry search), the directory tree two
// levels deep, and the saving of the whole volume into a temporary folder.
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/main_screen.h"
#include "fuzz_input.h"
#include "netware/volume.h"
#include "netware/volume_tree.h"
#include "platform/bios_disk.h"
#include "platform/keyboard.h"
#include "xms/xms.h"

namespace {

std::string gFolder;
int gStartFolder = -1;  // the fuzzer's own folder, where it writes its corpus

int RemoveOne(const char* path, const struct stat*, int, struct FTW* ftw) {
  if (ftw->level > 0) std::remove(path);
  return 0;
}

void EmptyFolder() {
  nftw(gFolder.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

void BuildTree(CNetWareVolume& volume) {
  const uint32_t rows = volume.GetDirSize() / sizeof(tagNWDIRENTRY) + 1;
  uint16_t tree = AllocateMemory(rows * kTreeRowSize / 1024 + 1);
  if (!tree) return;
  tagTree root;
  root.TreeLines[0] = kTreeLastBranch;
  root.LastChild = 1;
  root.Expanded = 1;
  volume.FindChild(0, root.NoOfSubDirs, root.NoOfFiles, root.NoOfDeleted, root.NoOfCompressed);
  uint32_t treeSize = 0;
  if (SaveToXMS(tree, &root, 0, kTreeRowSize)) {
    treeSize = kTreeRowSize;
    volume.FillTreeForParentID(&root, tree, kTreeRowSize, treeSize, 1);
    // Expand the first few rows of the second level, last first, as a user
    // walking down the tree would.
    for (uint32_t pos = treeSize; pos > kTreeRowSize && pos > treeSize - 8 * kTreeRowSize;) {
      pos -= kTreeRowSize;
      tagTree row;
      if (!RestoreFromXMS(tree, &row, pos, kTreeRowSize)) break;
      volume.FillTreeForParentID(&row, tree, pos + kTreeRowSize, treeSize, 0);
      volume.ContractTree(tree, pos + kTreeRowSize, treeSize, row.Level);
    }
  }
  ReleaseMemory(tree);
}

void OpenAndSave(CNetWareVolume& volume) {
  volume.CleanUp();
  const uint8_t fats = volume.CompareFats();
  volume.LoadFat(fats ? 1 : 0);
  const uint8_t dirs = volume.CompareDirs();
  volume.FillSubAllocationTable(0);
  volume.LoadDir(dirs ? 1 : 0, 0);
  volume.FindHangingDirEntries(1);
  volume.ShowDeletedEntries(1);
  BuildTree(volume);
  uint32_t compressed = 0, deleted = 0, nDirs = 0, files = 0, zero = 0, nonData = 0;
  volume.GetTreeSize(0, compressed, deleted, nDirs, files, zero, nonData);
  uint16_t handle = 0;
  uint32_t size = 0;
  if (volume.FillDirEntriesForParentID(0, handle, size)) {
    // Saving writes into the current folder: enter the scratch folder for it
    // and come back, so the fuzzer's relative paths keep working.
    if (chdir(gFolder.c_str()) == 0) volume.SaveFiles(handle, size);
    if (fchdir(gStartFolder) != 0) std::abort();
    EmptyFolder();
  }
  if (handle) ReleaseMemory(handle);
  volume.CleanUp();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/nwrecover-fuzz-XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  gFolder = pattern;
  gStartFolder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (gStartFolder < 0) std::abort();
  std::atexit([] {
    EmptyFolder();
    rmdir(gFolder.c_str());
  });
  KeyboardUseBatch();
  if (!QueryXMSDriver()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::vector<uint8_t>> disks = FuzzDisks(data, size);
  if (disks.empty()) return 0;
  BiosDetachAll();
  for (std::vector<uint8_t>& disk : disks) BiosAttachMemory(std::move(disk), 0);
  {
    CMainScreen screen;
    if (screen.Create()) {
      screen.CreateVolumesFromPartitions();
      for (uint8_t k = 0; k < screen.NoOfVolumes && k < 4; ++k) OpenAndSave(screen.Volumes[k]);
    }
  }
  BiosDetachAll();
  return 0;
}
