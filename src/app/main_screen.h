// The one object that owns everything found on the disks: the physical
// disks, the NetWare partition of each disk, the segments of all partitions
// in one sorted array, the volumes assembled from them, and the
// "Volumes List" dialog that shows one line per volume. The main screen's
// key loop, menus and the volume opening are members too; they live in
// their own files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disk/physdisk.h"
#include "netware/partition.h"
#include "netware/segment.h"
#include "netware/volume.h"
#include "ui/menus.h"
#include "util/heap.h"

class CDialog;
class CNetWarePartition;
class CNetWareSegment;
class CNetWareVolume;
class CSearchDisk;
class PhysDisk;
struct tagSearchInfo;

// Bytes of one line of the volume list, its zero included.
inline constexpr uint32_t kVolumeStringSize = 40;
// The colours of a question asked on the main screen's panel.
inline constexpr uint8_t kAttrQuestion = 0x70;
// The panel spans columns 1 to 65; texts on it are centred over 64 columns.
inline constexpr int kPanelWidth = 64;

class CMainScreen {
 public:
  CMainScreen();
  ~CMainScreen();
  CMainScreen(const CMainScreen&) = delete;
  CMainScreen& operator=(const CMainScreen&) = delete;

  // The disks (one per BIOS hard disk) and the empty, hidden volume list
  // dialog; 1, or 0 when memory ran out (the object is then cleaned up).
  uint8_t Create();
  // Discards the partitions, segments and volumes and rebuilds them from the
  // partition tables; the number of segments found.
  uint8_t CreateVolumesFromPartitions();
  const char* NoPartitionVolumesText() const;
  // The partitions of other NetWare formats that the last discovery met
  // ("disk 0, partition 2: type 0x69 (NSS) cannot be read by nwrecover"),
  // and the one box that names them in the full-screen program.
  const std::vector<std::string>& GetForeignPartitions() const { return ForeignPartitions; }
  // What the last discovery needed and could not read ("disk 0: its
  // partition table could not be read", a partition past the 2 TiB limit),
  // each also shown in a box as it is met: the volumes it held are not
  // listed.
  const std::vector<std::string>& GetDiscoveryFailures() const { return DiscoveryFailures; }
  // Mirror pairs: a partition whose twin (IsMirrorOf) is on another disk
  // is listed once, from the half on the lower-numbered disk or on the
  // disk MirrorHalf names (-1: none), the other half read where it cannot
  // be. Halves whose FAT copies differ are out of sync: a warning names
  // them and each is listed on its own. 1 when the volume reads through a
  // mirror pair.
  uint8_t IsMirrored(const CNetWareVolume& volume) const;
  // The disk whose half of a mirror pair is listed (-1: the lower-numbered).
  void SetMirrorHalf(int16_t disk) { MirrorHalf = disk; }
  void ShowForeignPartitions() const;
  // One box for each disk of 2 TiB or more: its sectors past 2^32 cannot be
  // reached.
  void ShowUnreachableSectors() const;
  // The mouse event just read on the main screen.
  // What a key does on the main screen (Esc aside, which ends it).
  void HandleKey(uint16_t key);
  void HandleMouse();
  // Collects the segments of all partitions into Segments, then
  // CreateVolumes; its result.
  uint8_t FillSegments();
  // Sorts the segments, makes the volumes and shows them; NoOfSegments.
  uint8_t CreateVolumes();
  void ShowVolumes();
  void HideVolumes();
  void CreateVolumeStrings();
  void DeleteVolumeStrings();
  // --- Volumes from search hits ------------------------------------------
  // The search that follows search when a complete scan of its kind found
  // nothing: partition, then volume table, then volume start; null after
  // the last.
  CSearchDisk* GetNextSearchType(const CSearchDisk* search) const;
  // Discards the current picture and makes an empty partition for the
  // hit's disk; the disk's index, or 0xFF when the hit names no attached
  // disk or memory ran out.
  uint8_t CreatePartition(const tagSearchInfo* hit);
  // A hit of the partition or volume table kind: the partition from the
  // hit's sector to the end of the disk, read as any other. The number of
  // segments found (0: nothing to show).
  uint8_t CreateVolumeFromHotfixOrVolTable(const tagSearchInfo* hit);
  // A hit of the volume start kind: a partition without hot-fix area placed
  // so that the first segment begins at data area sector 160 (a volume
  // that starts closer to the start of the disk gets its partition at
  // sector start mod 8, so its segments stay on 4 KB units), and one
  // segment of the volume "User" per node of the hit's segment list. The
  // number of segments.
  uint8_t CreateVolumeFromSegInfo(const tagSearchInfo* hit);

  // --- The main screen, volume opening and the search conversation -------
  // Paints the screen, finds the volumes and runs the key loop until Esc;
  // the last key (27).
  int16_t Run();
  // The heading, the version line and the volume list.
  void Show();
  void DisplayVolume(int8_t show);
  void MoveUp();
  void MoveDown();
  // The item chosen on the current pad of the menu bar (CMenus::kNone:
  // nothing).
  void HandleMenuOptions(uint8_t item);
  // Enter on the volume list: opens the current volume unless the focus is
  // on "Cancel".
  void SelectVolume(int8_t index);
  // Compares and loads the copies, gathers the lost entries and runs the
  // explorer on the volume.
  void DisplayVolumeContents(int8_t index);
  // The conversation of one search kind and those offered after it; 0.
  uint8_t HandleSearches(CSearchDisk* search);
  // Tools, "Search RAID Layout": with several disks and no volume found,
  // the best geometry that makes them one NetWare RAID set; when
  // the user takes it, the disks become that set and its volumes are listed.
  void SearchRaidLayout();
  // The index of the disk the user chose (0 for drive 0x80), 0xFF when the
  // choice was cancelled.
  uint8_t SelectPhysicalDisk(const char* title);

  // Frees segments, volumes, partitions and the list lines.
  void CleanUp();
  // CleanUp, then the searches, the disks and the dialog. Safe to call
  // again, and after a Create that failed half-way.
  void TotalCleanUp();

  // --- What the last discovery found, for the commands, the disk map and
  // tests. The objects stay the screen's; a pointer lives until the next
  // clean-up.
  uint8_t GetNoOfHardDisks() const { return NoOfHardDisks; }
  // Disk i (BIOS drive 0x80 + i); null past the disks.
  PhysDisk* GetPhysicalDisk(size_t i) const {
    return i < PhysicalDisks.Size() ? PhysicalDisks[i] : nullptr;
  }
  // The NetWare partition of disk i; null when it has none.
  CNetWarePartition* GetPartition(size_t i) const {
    return i < Partitions.Size() ? Partitions[i] : nullptr;
  }
  uint8_t GetNoOfSegments() const { return NoOfSegments; }
  // Segment k in the order the volumes are made from; null past them.
  CNetWareSegment* GetSegment(size_t k) const {
    return k < NoOfSegments && k < Segments.Size() ? Segments[k] : nullptr;
  }
  uint8_t GetNoOfVolumes() const { return NoOfVolumes; }
  // Volume k; null past the volumes.
  CNetWareVolume* GetVolume(size_t k) { return k < NoOfVolumes && Volumes ? &Volumes[k] : nullptr; }
  const CNetWareVolume* GetVolume(size_t k) const {
    return k < NoOfVolumes && Volumes ? &Volumes[k] : nullptr;
  }
  // The lines of the volume list; null past them.
  uint8_t GetNoOfVolumeStrings() const { return NoOfVolumeStrings; }
  const char* GetVolumeString(size_t k) const {
    return k < NoOfVolumeStrings && k < VolumeStrings.Size() ? VolumeStrings[k] : nullptr;
  }
  CDialog* GetVolumesDialog() const { return VolumesDialog.get(); }
  // The searches of the three kinds: partition, volume table, volume start.
  CSearchDisk* GetPartitionSearch() const { return PartitionSearch.get(); }
  CSearchDisk* GetVolumeTableSearch() const { return VolumeTableSearch.get(); }
  CSearchDisk* GetVolumeStartSearch() const { return VolumeStartSearch.get(); }

 private:
  std::unique_ptr<CSearchDisk> PartitionSearch;
  std::unique_ptr<CSearchDisk> VolumeTableSearch;
  std::unique_ptr<CSearchDisk> VolumeStartSearch;
  uint8_t NoOfHardDisks = 0;
  uint8_t NoOfSegments = 0;
  // The arrays own what they hold: CleanUp frees the segments, volumes and
  // partitions, TotalCleanUp the disks as well.
  COwnedArray<CNetWareSegment> Segments;
  COwnedArray<PhysDisk> PhysicalDisks;
  COwnedArray<CNetWarePartition> Partitions;
  uint8_t NoOfVolumes = 0;
  std::unique_ptr<CNetWareVolume[]> Volumes;
  // The lines of the volume list, as many as NoOfVolumeStrings says.
  COwnedStrings VolumeStrings;
  uint8_t NoOfVolumeStrings = 0;
  std::unique_ptr<CDialog> VolumesDialog;
  CMenus Menus;
  std::vector<std::string> ForeignPartitions;
  std::vector<std::string> DiscoveryFailures;
  int16_t MirrorHalf = -1;

  void PairMirrors();
  // Unpairs the halves of pairs whose volumes' FAT copies differ between
  // them, with the warning; 1 when any was unpaired.
  uint8_t SplitMirrorsOutOfSync();
  uint8_t HalvesAgree(CNetWareVolume& volume);
};

// The "Which Copy to Use ?" question under text and, when given, the
// reason the copies differ: 0 for copy 1, 1 for copy 2, 0xFF when
// cancelled.
uint8_t GetSelection(uint8_t row, uint8_t column, const char* text, uint8_t attribute,
                     const char* reason = nullptr);

// The full-screen program on the attached disks: the extended-memory check,
// the main screen until Esc, then a cleared screen. What the disks' readers
// say meanwhile (DiskSourceNote, while the notes are kept) is shown by
// ShowDiskNotes each time the program waits for a key. The exit status: 0,
// or 1 when the program could not start.
int RunMainScreen();

// The notes the disks' readers kept since the last call (qemu-nbd's own
// messages, a reader that stopped, a file cut short), in "Disk Messages"
// boxes of up to kDiskNotesPerBox lines, each note wrapped to
// kDiskNoteWidth columns; nothing when there are none.
void ShowDiskNotes();
inline constexpr size_t kDiskNotesPerBox = 15;
inline constexpr size_t kDiskNoteWidth = 70;

// The line of the volume list for a volume: its name padded to 16
// characters, two blanks and its size in MB right-aligned in five or more
// characters, then "MB". line holds kVolumeStringSize bytes.
// A size of kUnknownVolumeSize blocks (the field a rebuilt volume could
// not fill) shows as "?".
inline constexpr uint32_t kUnknownVolumeSize = 0x7FFFFFFF;
void FormatVolumeString(char* line, const char* name, uint32_t blocks, uint8_t sectorsPerBlock);
// The size that line shows, in megabytes; taken in 32 bits, so a volume of
// 4 GB or more wraps as it does there.
uint32_t VolumeMegabytes(uint32_t blocks, uint8_t sectorsPerBlock);
