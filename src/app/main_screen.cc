/*
 * Finds the NetWare volumes on the machine's hard disks and keeps them as lines for a list dialog.
 * Create sets up the disks, the three searches and the dialog, and has to run before
 * CreateVolumesFromPartitions, which turns partition tables into partitions, partitions into one
 * sorted segment array, and that array into volumes. Volumes refer to their segments by index, so
 * refilling the array also rebuilds the volumes and their lines. A mirrored pair is listed once
 * unless its FAT copies differ. The free functions format volume lines and show disk messages.
 */
#include "app/main_screen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "disk/partition_table.h"
#include "disk/physdisk.h"
#include "netware/partition.h"
#include "netware/segment.h"
#include "netware/volume.h"
#include "platform/bios_data.h"
#include "platform/bios_disk.h"
#include "platform/disk_kinds.h"
#include "search/search_disk.h"
#include "ui/dialog.h"
#include "ui/msgbox.h"
#include "util/heap.h"
#include "xms/xms.h"

namespace {

const char* const kVolumeButtons[] = {"  Ok  ", "Cancel"};
// Text attributes: the high digit is the background and the low one the foreground, so the list is
// bright white on blue and the selected line bright white on black.
constexpr uint8_t kListAttr = 0x1F;
constexpr uint8_t kSelectAttr = 0x0F;
constexpr uint8_t kSearchRow = 20;
constexpr uint8_t kSearchCol = 8;

}  // namespace

// Rounds down: 25600 blocks of 8 sectors are 204800 sectors, and shifting by 11 gives 100. A
// product of 2^32 sectors or more wraps.
uint32_t VolumeMegabytes(uint32_t blocks, uint8_t sectorsPerBlock) {
  // 32-bit arithmetic on purpose: 2048 sectors of 512 bytes make a megabyte.
  return (blocks * static_cast<uint32_t>(sectorsPerBlock)) >> 11;
}

void FormatVolumeString(char* line, const char* name, uint32_t blocks, uint8_t sectorsPerBlock) {
  // A volume rebuilt from its segments may not know its size.
  if (blocks == kUnknownVolumeSize) {
    // Six blanks and the question mark fill the same seven columns as two blanks and %5lu below,
    // so MB lines up in both forms. The precision of 15 also bounds the read of a name that has no
    // closing zero.
    std::snprintf(line, kVolumeStringSize, "%-16.15s      ?MB", name);
    return;
  }
  std::snprintf(line, kVolumeStringSize, "%-16.15s  %5luMB", name,
                static_cast<unsigned long>(VolumeMegabytes(blocks, sectorsPerBlock)));
}

// Starts from an empty object, so it may be called again. A failure on the way empties everything
// once more and returns 0, which leaves no half-built state. With no hard disks it still succeeds,
// and the searches then get a null disk.
uint8_t CMainScreen::Create() {
  TotalCleanUp();
  NoOfHardDisks = BiosDataByte(kBdaHardDisks);
  if (NoOfHardDisks) {
    // Both arrays have one slot per disk and share the index: Partitions[i] is the NetWare
    // partition found on PhysicalDisks[i]. The partition slots stay empty until
    // CreateVolumesFromPartitions fills them.
    if (!PhysicalDisks.Allocate(NoOfHardDisks) || !Partitions.Allocate(NoOfHardDisks)) {
      ErrorBox("Out Of Memory");
      TotalCleanUp();
      return 0;
    }
    for (uint8_t i = 0; i < NoOfHardDisks; ++i) {
      PhysicalDisks[i] = HeapNew<PhysDisk>();
      if (!PhysicalDisks[i]) {
        ErrorBox("Out Of Memory");
        TotalCleanUp();
        return 0;
      }
      PhysicalDisks[i]->SetDisk(static_cast<uint8_t>(kFirstHardDisk + i));
    }
  }
  // The three searches, on the first disk until a search is given the
  // user's choice; their status area sits at row 20, column 8.
  std::unique_ptr<CSearchDisk>* searches[3] = {&PartitionSearch, &VolumeTableSearch,
                                               &VolumeStartSearch};
  // The index doubles as the kind handed to the search, so the order of the array above decides
  // which search does what.
  for (uint8_t kind = 0; kind < 3; ++kind) {
    searches[kind]->reset(HeapNew<CSearchDisk>());
    CSearchDisk* search = searches[kind]->get();
    if (!search ||
        !search->Create(PhysicalDisks ? PhysicalDisks[0] : nullptr, kind, kSearchRow, kSearchCol)) {
      ErrorBox("Out Of Memory");
      TotalCleanUp();
      return 0;
    }
  }
  VolumesDialog.reset(HeapNew<CDialog>());
  // There are no lines yet, as TotalCleanUp has set the count to 0; ShowVolumes hands them over
  // later through SetListStrings.
  if (!VolumesDialog ||
      !VolumesDialog->Create(VolumeStrings, kVolumeButtons, NoOfVolumeStrings, 2, "Volumes List", 7,
                             14, kListAttr, kSelectAttr, 36, 10, 0)) {
    ErrorBox("Out Of Memory");
    TotalCleanUp();
    return 0;
  }
  return 1;
}

// Partitions of the NetWare formats this program does not read: the older
// one of NetWare 286 and the later NSS.
static void NoteForeignPartitions(uint8_t disk, const uint8_t* sector,
                                  std::vector<std::string>& notes) {
  for (int k = 0; k < 4; ++k) {
    // The table starts at 0x1BE with 16 bytes an entry and the type at byte 4 of each: for the
    // second entry (k = 1) that is 0x1D2.
    const uint8_t type = sector[0x1BE + 16 * k + 4];
    const char* name = type == 0x64 ? "NetWare 286" : type == 0x69 ? "NSS" : nullptr;
    if (!name) continue;
    char text[96];
    std::snprintf(text, sizeof text,
                  "disk %u, partition %d: type 0x%02x (%s) cannot be read by nwrecover",
                  static_cast<unsigned>(disk), k + 1, type, name);
    notes.push_back(text);
  }
}

void CMainScreen::ShowForeignPartitions() const {
  if (ForeignPartitions.empty()) return;
  std::vector<const char*> lines;
  uint8_t width = 0;
  for (const std::string& s : ForeignPartitions) {
    if (lines.size() == 16) break;  // the box fits the screen
    // The box gets pointers into ForeignPartitions, so the list must not change while the box is
    // open.
    lines.push_back(s.c_str());
    if (s.size() > width) width = static_cast<uint8_t>(s.size() < 76 ? s.size() : 76);
  }
  const char* buttons[] = {"  Ok  "};
  MsgBox(lines.data(), buttons, 1, 0x70, static_cast<uint8_t>(lines.size()), width,
         "Partitions Not Read", kAlignLeft);
}

namespace {

// A note's lines of at most kDiskNoteWidth characters, broken after a
// blank where there is one.
void WrapNote(const std::string& note, std::vector<std::string>& lines) {
  size_t from = 0;
  while (from < note.size()) {
    size_t length = note.size() - from;
    if (length > kDiskNoteWidth) {
      // The search begins one place past the last character that fits, because a blank there still
      // gives a line of exactly kDiskNoteWidth characters.
      const size_t blank = note.rfind(' ', from + kDiskNoteWidth);
      // A blank must lie beyond from, or the length would be zero or wrap and the loop would not
      // advance properly. A word longer than the width is cut at the width.
      length = blank != std::string::npos && blank > from ? blank - from : kDiskNoteWidth;
    }
    lines.push_back(note.substr(from, length));
    from += length;
    while (from < note.size() && note[from] == ' ') ++from;
  }
}

}  // namespace

void ShowDiskNotes() {
  const std::vector<std::string> notes = DiskSourceTakeNotes();
  std::vector<std::string> lines;
  for (const std::string& note : notes) WrapNote(note, lines);
  const char* buttons[] = {"  Ok  "};
  static const char kTitle[] = "Disk Messages";
  // Notes are wrapped before they are divided into boxes, so a long note may continue in the next
  // box. Without notes no box appears.
  for (size_t first = 0; first < lines.size(); first += kDiskNotesPerBox) {
    std::vector<const char*> box;
    // sizeof counts the closing zero too: 14 for the 13 letters of the title, and 1 more makes 15,
    // the title and two blanks.
    size_t width = sizeof kTitle + 1;  // the title with a blank each side
    for (size_t i = first; i < lines.size() && i < first + kDiskNotesPerBox; ++i) {
      box.push_back(lines[i].c_str());
      if (lines[i].size() > width) width = lines[i].size();
    }
    MsgBox(box.data(), buttons, 1, 0x70, static_cast<uint8_t>(box.size()),
           static_cast<uint8_t>(width), kTitle, kAlignLeft);
  }
}

void CMainScreen::ShowUnreachableSectors() const {
  for (uint8_t i = 0; i < BiosDriveCount(); ++i) {
    // Sector counts up to 2^32 - 1 fit a 32-bit sector number; 2^32 sectors of 512 bytes are 2
    // TiB.
    if (BiosDriveSectors(static_cast<uint8_t>(kFirstHardDisk + i)) <= 0xFFFFFFFFu) continue;
    char text[64];
    std::snprintf(text, sizeof text, "disk %u: sectors past 2 TiB cannot be reached",
                  static_cast<unsigned>(i));
    ErrorBox(text);
  }
}

// Rebuilds everything below the disks and returns the number of segments listed. A disk that
// cannot be used is reported and passed over, so the others are still listed. The two note lists
// are cleared here because CleanUp leaves them alone.
uint8_t CMainScreen::CreateVolumesFromPartitions() {
  CleanUp();
  ForeignPartitions.clear();
  DiscoveryFailures.clear();
  // Failures are both shown and kept, so they can be looked up after the box is closed.
  auto failed = [this](const std::string& text) {
    DiscoveryFailures.push_back(text);
    ErrorBox(text.c_str());
  };
  uint8_t sector[kSectorBytes];
  for (uint8_t i = 0; i < NoOfHardDisks; ++i) {
    if (!PhysicalDisks || !PhysicalDisks[i]) continue;
    // A sector 0 that cannot be read reads as zeros: no partition.
    if (!PhysicalDisks[i]->DiskIO(0, 1, sector, 0)) {
      failed("disk " + std::to_string(i) + ": its partition table could not be read");
      continue;
    }
    NoteForeignPartitions(i, sector, ForeignPartitions);
    const int16_t offset = PartOffset(sector, kNetWarePartitionType);
    if (offset == 0) continue;
    // Turns the entry's byte offset into a number from 1: 0x1CE is 16 past 0x1BE and gives
    // partition 2.
    const int number = (offset - 0x1BE) / 16 + 1;
    uint32_t first = 0, length = 0;
    ReturnPartitionInformation(sector + offset, first, length);
    // BIOS sector numbers end at 2^32 - 1: a partition whose structures lie
    // past them cannot be read (its sectors would read as failures).
    const uint32_t reachable = PhysicalDisks[i]->GetTotalSectors();
    // The limit matters just where the disk is larger than the reachable part. Testing first >=
    // reachable before subtracting keeps the difference from wrapping; the last test catches a
    // partition that starts below the limit but whose first probe would reach it.
    if (BiosDriveSectors(static_cast<uint8_t>(kFirstHardDisk + i)) > reachable &&
        (first >= reachable || reachable - first <= kStructureProbeSectors[0])) {
      failed("disk " + std::to_string(i) + ", partition " + std::to_string(number) + " at sector " +
             std::to_string(first) + " lies past the 2 TiB limit: it cannot be read");
      continue;
    }
    CNetWarePartition* partition = HeapNew<CNetWarePartition>();
    if (!partition) {
      ErrorBox("Out Of Memory");
      break;
    }
    // The slot takes the partition before Create runs, so whatever Create finds, later clean-up
    // releases it.
    Partitions[i] = partition;
    partition->SetPhysicalDisk(PhysicalDisks[i]);
    uint32_t start = 0, size = 0;
    ReturnPartitionInformation(sector + offset, start, size);
    const uint8_t found = partition->Create(start, size);
    // No segments is a normal result for a partition without volumes; it is reported as a failure
    // just when the probes themselves went unread.
    if (found == 0 && partition->GetProbesUnread())
      failed("disk " + std::to_string(i) + ", partition " + std::to_string(number) +
             ": its hot-fix header and volume table could not be read");
    // The sum is made in 32 bits so that it can exceed the limit: 250 segments and 10 more give
    // 260, where 8 bits would show 4.
    if (static_cast<uint32_t>(NoOfSegments) + found > 0xFF) {
      // The segment list counts in 8 bits: a partition whose segments do not
      // fit is left out whole rather than wrapping the count.
      ErrorBox("Too Many Segments");
      Partitions.ResetSlot(i);
      continue;
    }
    NoOfSegments = static_cast<uint8_t>(NoOfSegments + found);
  }
  // Pairing needs the partitions of all disks and must come before the segments are filled, since
  // it lowers the count that sizes the array. The comparison of the halves comes after, because it
  // reads the FATs through finished volumes.
  PairMirrors();
  FillSegments();
  if (SplitMirrorsOutOfSync()) {
    // Again, with both halves of those pairs listed.
    Segments.Reset();
    // Pairing had taken the second halves out of the count, so it is summed anew over the halves
    // now listed. The sum fits 8 bits because the loop above admitted at most 255 over both
    // halves.
    NoOfSegments = 0;
    for (uint8_t i = 0; Partitions && i < NoOfHardDisks; ++i)
      if (Partitions[i] && Partitions[i]->IsListedHalf())
        NoOfSegments = static_cast<uint8_t>(NoOfSegments + Partitions[i]->GetNoOfSegments());
    FillSegments();
  }
  return NoOfSegments;
}

// Joins partitions that are mirrors of each other, one partner at most for each. The listed half
// holds the link to the other, which is marked unlisted so that FillSegments passes it over.
void CMainScreen::PairMirrors() {
  for (uint8_t i = 0; Partitions && i < NoOfHardDisks; ++i) {
    CNetWarePartition* p = Partitions[i];
    if (!p || !p->IsListedHalf() || p->GetMirror()) continue;
    // Starting above i tries each pair of disks once.
    for (uint8_t j = static_cast<uint8_t>(i + 1); j < NoOfHardDisks; ++j) {
      CNetWarePartition* q = Partitions[j];
      if (!q || !q->IsListedHalf() || q->GetMirror() || !p->IsMirrorOf(*q)) continue;
      // The lower disk of the pair is listed unless MirrorHalf names the higher one.
      CNetWarePartition* listed = MirrorHalf == j ? q : p;
      CNetWarePartition* other = listed == p ? q : p;
      listed->SetMirror(other, 0);
      other->SetListedHalf(0);
      // With three segments on each half the count goes from 6 to 3; otherwise the volume would
      // appear twice.
      NoOfSegments = static_cast<uint8_t>(NoOfSegments - other->GetNoOfSegments());
      break;
    }
  }
}

// One segment on a mirrored partition is enough to count the whole volume as mirrored.
uint8_t CMainScreen::IsMirrored(const CNetWareVolume& volume) const {
  for (uint8_t s = 0; Segments && s < volume.GetNoOfSegments(); ++s) {
    const CNetWareSegment* segment = Segments[volume.GetFirstSegment() + s];
    if (segment && segment->GetPartition() && segment->GetPartition()->GetMirror()) return 1;
  }
  return 0;
}

// Returns 0 only when a FAT block was read under both preferences and the bytes differ. When
// nothing can be compared (no pair, no block size, no block lists) it returns 1, and the pair
// stays joined.
uint8_t CMainScreen::HalvesAgree(CNetWareVolume& volume) {
  // Every block of both FAT copies, read once from each half.
  std::vector<CNetWarePartition*> pairs;
  // A partition that holds several segments of the volume is entered several times, which does no
  // harm: the entries serve just to set its preference.
  for (uint8_t s = 0; s < volume.GetNoOfSegments(); ++s) {
    CNetWarePartition* p = Segments[volume.GetFirstSegment() + s]->GetPartition();
    if (p && p->GetMirror()) pairs.push_back(p);
  }
  const uint32_t blockBytes = volume.BlockBytes();
  if (pairs.empty() || blockBytes == 0) return 1;
  const uint16_t sectors = static_cast<uint16_t>(blockBytes / kSectorBytes);
  CXMSBlock list[2];
  uint32_t size[2] = {0, 0};
  if (!volume.BuildFatLists(list[0], size[0], list[1], size[1])) return 1;
  std::vector<uint8_t> a(blockBytes), b(blockBytes);
  uint8_t agree = 1;
  for (int c = 0; c < 2 && agree; ++c) {
    for (uint32_t at = 0; at + kBlockListRecordSize <= size[c] && agree;
         at += kBlockListRecordSize) {
      uint32_t block = 0;
      if (!RestoreFromXMS(list[c], &block, at + 4, sizeof block)) break;
      // The preference is set on every pair because the block may lie in any segment. It goes back
      // to 0 after each comparison, so later reads do not keep preferring the mirror.
      for (CNetWarePartition* p : pairs) p->SetPreferMirror(0);
      const uint8_t readA = volume.BlockIO(block, 0, a.data(), sectors, 0);
      for (CNetWarePartition* p : pairs) p->SetPreferMirror(1);
      const uint8_t readB = volume.BlockIO(block, 0, b.data(), sectors, 0);
      for (CNetWarePartition* p : pairs) p->SetPreferMirror(0);
      // What one half cannot give was read from the other: the same.
      if (readA && readB && a != b) agree = 0;
    }
  }
  return agree;
}

// Undoes the pairing for volumes whose halves differ and returns 1 if it undid any. The second
// halves are then marked as listed but their segments are not in the array yet, so the caller must
// count and fill again.
uint8_t CMainScreen::SplitMirrorsOutOfSync() {
  uint8_t split = 0;
  for (uint8_t k = 0; k < NoOfVolumes; ++k) {
    if (!IsMirrored(Volumes[k]) || HalvesAgree(Volumes[k])) continue;
    for (uint8_t s = 0; s < Volumes[k].GetNoOfSegments(); ++s) {
      CNetWarePartition* p = Segments[Volumes[k].GetFirstSegment() + s]->GetPartition();
      // Once a pair is split, a further segment on the same partition finds no mirror here, so the
      // message comes once per pair.
      CNetWarePartition* q = p ? p->GetMirror() : nullptr;
      if (!q) continue;
      char text[160];
      std::snprintf(
          text, sizeof text,
          "The Mirror Halves Of Volume %.15s On Disk %d And Disk %d Differ: Both Are Listed",
          Volumes[k].GetVolumeInfoPtr()->VolumeName,
          p->GetPhysicalDisk()->GetDiskNo() - kFirstHardDisk,
          q->GetPhysicalDisk()->GetDiskNo() - kFirstHardDisk);
      ErrorBox(text);
      p->SetMirror(nullptr, 0);
      q->SetListedHalf(1);
      split = 1;
    }
  }
  return split;
}

// Expects NoOfSegments to hold the total of the listed halves, which sizes the array, and leaves
// in it the number really filled. CreateVolumes runs even with no segments, so that old volumes
// and lines go away.
uint8_t CMainScreen::FillSegments() {
  Segments.Reset();
  if (NoOfSegments) {
    if (!Segments.Allocate(NoOfSegments)) {
      ErrorBox("Out Of Memory");
      NoOfSegments = 0;
    }
  }
  uint32_t j = 0;
  for (uint8_t i = 0; Segments && i < NoOfHardDisks; ++i) {
    CNetWarePartition* partition = Partitions ? Partitions[i] : nullptr;
    if (!partition || partition->GetNoOfSegments() == 0 || !partition->IsListedHalf()) continue;
    // Stops before a partition would write past the end of the array. The 32-bit j keeps this sum
    // from wrapping.
    if (j + partition->GetNoOfSegments() > NoOfSegments) break;
    partition->FillSegmentsInfo(Segments + j);
    j += partition->GetNoOfSegments();
  }
  // A partition that ran out of memory leaves null slots; keep the filled
  // ones together so every slot below NoOfSegments holds a segment.
  NoOfSegments = static_cast<uint8_t>(Segments.Compact(j));
  return CreateVolumes();
}

uint8_t CMainScreen::CreateVolumes() {
  Volumes.reset();
  NoOfVolumes = 0;
  if (Segments && NoOfSegments) {
    // Sorting comes first because a volume takes its segments as a run starting at its first one.
    SortVolumes(Segments, NoOfSegments);
    const uint8_t count = GetNoOfMainVols(Segments, NoOfSegments);
    if (count) {
      Volumes.reset(HeapNewArray<CNetWareVolume>(count));
      if (!Volumes) {
        ErrorBox("Out Of Memory");
      } else {
        NoOfVolumes = count;
        uint8_t k = 0;
        for (uint8_t j = 0; j < NoOfSegments && k < NoOfVolumes; ++j) {
          // A volume begins at a segment numbered 0: with the numbers 0, 1, 0 in the array,
          // volumes start at indexes 0 and 2. Segments whose first one is absent do not start a
          // volume.
          if (Segments[j]->VolumeInfo.SegmentNo != 0) continue;
          // The first segment's entry says how many segments follow; the
          // volume counts those that stand behind it and names the missing
          // ones (a disk left out).
          uint8_t n = Segments[j]->VolumeInfo.NoOfSegments;
          // An entry that gives 0 still stands for this one segment.
          if (n == 0) n = 1;
          Volumes[k].Create(n, j, Segments, NoOfSegments);
          ++k;
        }
      }
    }
  }
  ShowVolumes();
  return NoOfSegments;
}

void CMainScreen::ShowVolumes() {
  // The list is hidden before CreateVolumeStrings replaces the lines the dialog was given; with no
  // volumes it stays hidden.
  HideVolumes();
  if (NoOfVolumes == 0 || !VolumesDialog) return;
  CreateVolumeStrings();
  if (VolumeStrings) VolumesDialog->SetListStrings(VolumeStrings, NoOfVolumeStrings);
}

void CMainScreen::HideVolumes() {
  if (VolumesDialog) VolumesDialog->Hide();
}

void CMainScreen::CreateVolumeStrings() {
  DeleteVolumeStrings();
  if (NoOfVolumes == 0) return;
  if (!VolumeStrings.Allocate(NoOfVolumes)) {
    ErrorBox("Out Of Memory");
    return;
  }
  for (uint8_t k = 0; k < NoOfVolumes; ++k) {
    char* line = VolumeStrings.MakeLine(k, kVolumeStringSize);
    if (!line) {
      ErrorBox("Out Of Memory");
      break;
    }
    const tagNWVOLUME* info = Volumes[k].GetVolumeInfoPtr();
    FormatVolumeString(line, info->VolumeName, info->VolumeSizeInBlocks, info->SectorsPerBlock);
    // A volume read through a mirror pair.
    if (IsMirrored(Volumes[k])) {
      // Marks are appended at the current end, within the space left, so a volume can carry both:
      // " =" and then " 2/3" when two of three segments were found.
      const size_t used = std::strlen(line);
      std::snprintf(line + used, kVolumeStringSize - used, " =");
    }
    // A volume with segments missing: found / expected.
    if (Volumes[k].GetNoOfSegments() < Volumes[k].GetNoOfSegmentsExpected()) {
      const size_t used = std::strlen(line);
      std::snprintf(line + used, kVolumeStringSize - used, " %u/%u", Volumes[k].GetNoOfSegments(),
                    Volumes[k].GetNoOfSegmentsExpected());
    }
    // The count rises after a line is complete, so when memory runs out the dialog gets just the
    // finished lines.
    NoOfVolumeStrings = static_cast<uint8_t>(k + 1);
  }
}

void CMainScreen::DeleteVolumeStrings() {
  VolumeStrings.Reset();
  NoOfVolumeStrings = 0;
}

void CMainScreen::CleanUp() {
  Segments.Reset();
  Volumes.reset();
  // Clear empties the slots but keeps the array, as CreateVolumesFromPartitions stores into it
  // right after this call; TotalCleanUp releases the array itself.
  Partitions.Clear();
  NoOfSegments = 0;
  NoOfVolumes = 0;
  DeleteVolumeStrings();
}

// Out of line, where the searches' and the dialog's classes are known to
// their owners.
CMainScreen::CMainScreen() = default;
CMainScreen::~CMainScreen() {
  TotalCleanUp();
}

// Also serves an object that Create left partly built, so each step must cope with members that
// are still empty.
void CMainScreen::TotalCleanUp() {
  CleanUp();
  PartitionSearch.reset();
  VolumeTableSearch.reset();
  VolumeStartSearch.reset();
  // The disks go after the partitions and the searches, which were given pointers to them.
  PhysicalDisks.Reset();
  Partitions.Reset();
  HideVolumes();
  DeleteVolumeStrings();
  VolumesDialog.reset();
  NoOfHardDisks = 0;
}
