/*
 * Opens a volume, walks its directory tree and saves it whole, which the fuzz targets share.
 * Initialization must come first, since it sends the saver's output to memory and sets its limits.
 * From then on each input's disks are attached, up to four of the volumes found are handled one
 * after another, and the disks are detached.
 */
#include "fuzz_volume_walk.h"

#include <utility>

#include "app/main_screen.h"
#include "netware/volume.h"
#include "netware/volume_tree.h"
#include "platform/bios_disk.h"
#include "platform/keyboard.h"
#include "platform/save_files.h"
#include "xms/xms.h"

namespace {

// Expands every row of the tree from the root down, as a user opening each
// folder would, up to kFuzzMaxTreeRows rows; then closes every second
// expanded row again, last first.
void WalkTree(CNetWareVolume& volume) {
  CXMSBlock tree;
  if (!tree.Allocate(kTreeRowSize / 1024 + 1)) return;
  tagTree root;
  root.TreeLines[0] = kTreeLastBranch;
  root.LastChild = 1;
  volume.FindChild(0, root.NoOfSubDirs, root.NoOfFiles, root.NoOfDeleted, root.NoOfCompressed);
  uint32_t treeSize = 0;
  if (SaveToXMS(tree, &root, 0, kTreeRowSize)) {
    treeSize = kTreeRowSize;
    // treeSize grows as rows are expanded, and children go right after their parent, so the walk
    // meets them next. The cap is tested before each expansion, so the last one may pass it.
    for (uint32_t pos = 0; pos < treeSize && treeSize < kFuzzMaxTreeRows * kTreeRowSize;
         pos += kTreeRowSize) {
      tagTree row;
      if (!RestoreFromXMS(tree, &row, pos, kTreeRowSize)) break;
      if (row.Expanded) continue;
      if (!volume.FillTreeForParentID(&row, tree, pos + kTreeRowSize, treeSize, 0)) break;
      row.Expanded = 1;
      if (!SaveToXMS(tree, &row, pos, kTreeRowSize)) break;
    }
    uint32_t n = 0;
    // Going backwards keeps the positions still to visit valid when rows after pos are removed.
    // With rows 0, 1 and 3 expanded, 3 and 0 are closed and 1 stays open.
    for (uint32_t pos = treeSize; pos >= kTreeRowSize;) {
      pos -= kTreeRowSize;
      tagTree row;
      if (!RestoreFromXMS(tree, &row, pos, kTreeRowSize)) break;
      if (!row.Expanded || (n++ & 1)) continue;
      volume.ContractTree(tree, pos + kTreeRowSize, treeSize, row.Level);
      row.Expanded = 0;
      if (!SaveToXMS(tree, &row, pos, kTreeRowSize)) break;
    }
  }
}

}  // namespace

void FuzzOpenAndSave(CNetWareVolume& volume) {
  // The scan target may pass the same volume again for a later hit.
  volume.CleanUp();
  const uint8_t fats = volume.CompareFats();
  volume.LoadFat(fats ? 1 : 0);
  const uint8_t dirs = volume.CompareDirs();
  volume.FillSubAllocationTable(0);
  volume.LoadDir(dirs ? 1 : 0, 0);
  volume.FindHangingDirEntries(1);
  volume.ShowDeletedEntries(1);
  WalkTree(volume);
  uint32_t compressed = 0, deleted = 0, nDirs = 0, files = 0, zero = 0, nonData = 0;
  volume.GetTreeSize(0, compressed, deleted, nDirs, files, zero, nonData);
  CXMSBlock list;
  uint32_t size = 0;
  SaveFilesResetMemory();
  // The save's outcome is the in-memory tree's; only a crash or a hang matters here.
  if (volume.FillDirEntriesForParentID(0, list, size)) (void)volume.SaveFiles(list, size);
  volume.CleanUp();
}

int FuzzVolumeInitialize() {
  KeyboardUseBatch();
  if (!QueryXMSDriver()) return 1;
  SaveFilesUseMemory(kFuzzMaxSaved, kFuzzMaxSavedBytes);
  return 0;
}

void FuzzOpenAndSaveAll(std::vector<tagFuzzDisk> disks) {
  if (FuzzAttach(std::move(disks))) {
    CMainScreen screen;
    if (screen.Create()) {
      screen.CreateVolumesFromPartitions();
      for (uint8_t k = 0; k < screen.GetNoOfVolumes() && k < 4; ++k)
        FuzzOpenAndSave(*screen.GetVolume(k));
    }
  }
  // Also runs when attaching failed, and only after the screen using the disks is gone.
  BiosDetachAll();
}
