// The one object that owns everything found on the disks: the physical
// disks, the NetWare partition of each disk, the segments of all partitions
// in one sorted array, the volumes assembled from them, and the
// "Volumes List" dialog that shows one line per volume. The main screen's
// key loop, menus and the volume opening are members too; they live in
// their own files.
#pragma once

#include <cstdint>

#include "ui/menus.h"

class CDialog;
class CNetWarePartition;
class CNetWareSegment;
class CNetWareVolume;
class CSearchDisk;
class PhysDisk;

// Bytes of one line of the volume list, its zero included.
inline constexpr uint32_t kVolumeStringSize = 40;

class CMainScreen {
 public:
  CMainScreen() = default;
  ~CMainScreen() { TotalCleanUp(); }
  CMainScreen(const CMainScreen&) = delete;
  CMainScreen& operator=(const CMainScreen&) = delete;

  // The disks (one per BIOS hard disk) and the empty, hidden volume list
  // dialog; 1, or 0 when memory ran out (the object is then cleaned up).
  uint8_t Create();
  // Discards the partitions, segments and volumes and rebuilds them from the
  // partition tables; the number of segments found.
  uint8_t CreateVolumesFromPartitions();
  // Collects the segments of all partitions into Segments, then
  // CreateVolumes; its result.
  uint8_t FillSegments();
  // Sorts the segments, makes the volumes and shows them; NoOfSegments.
  uint8_t CreateVolumes();
  void ShowVolumes();
  void HideVolumes();
  void CreateVolumeStrings();
  void DeleteVolumeStrings();
  // Frees segments, volumes, partitions and the list lines.
  void CleanUp();
  // CleanUp, then the searches, the disks and the dialog. Safe to call
  // again, and after a Create that failed half-way.
  void TotalCleanUp();

  CSearchDisk* PartitionSearch = nullptr;
  CSearchDisk* VolumeTableSearch = nullptr;
  CSearchDisk* VolumeStartSearch = nullptr;
  uint8_t NoOfHardDisks = 0;
  uint8_t NoOfSegments = 0;
  CNetWareSegment** Segments = nullptr;
  PhysDisk** PhysicalDisks = nullptr;
  CNetWarePartition** Partitions = nullptr;
  uint8_t NoOfVolumes = 0;
  CNetWareVolume* Volumes = nullptr;
  char** VolumeStrings = nullptr;
  uint8_t NoOfVolumeStrings = 0;
  CDialog* VolumesDialog = nullptr;
  CMenus Menus;
};

// The line of the volume list for a volume: its name padded to 16
// characters, two blanks and its size in MB right-aligned in five or more
// characters, then "MB". line holds kVolumeStringSize bytes.
void FormatVolumeString(char* line, const char* name, uint32_t blocks, uint8_t sectorsPerBlock);
