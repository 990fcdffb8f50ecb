/*
 * Holds one batch run from the attaching of its images to the exit status. Start attaches the
 * disks, refuses outputs that clash with inputs and then builds volumes from the partitions or
 * from one scan hit. OpenVolume loads the FAT and then the directory of one volume, and the
 * lookups by id, path and parent work on that volume, so they come after it. Damage is told on
 * stderr and carried in a status while the work goes on. The destructor reports unreadable sectors
 * and leaves its own failures in a flag outside the session, which BatchFinalStatus adds to the
 * exit status once the session is gone.
 */
#include "cli/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "cli/scan_progress.h"
#include "cli/write_clash.h"
#include "disk/physdisk.h"
#include "netware/partition.h"
#include "netware/segment.h"
#include "netware/volume.h"
#include "platform/bios_disk.h"
#include "platform/codepage.h"
#include "platform/disk_sources.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "search/search_disk.h"
#include "util/run_state.h"
#include "xms/xms.h"

// Prints and nothing more: a caller that means the run to fail sets its status as well.
void BatchError(const std::string& text) {
  std::fprintf(stderr, "nwrecover: %s\n", text.c_str());
}

void BatchWarning(const std::string& text) {
  std::fprintf(stderr, "nwrecover: warning: %s\n", text.c_str());
}

// The name may fill its field with no terminating zero, so the length is bounded by the field. The
// bytes stay in the volume's code page; callers convert them where they need UTF-8.
std::string VolumeName(const tagNWVOLUME* info) {
  return std::string(info->VolumeName, strnlen(info->VolumeName, sizeof info->VolumeName));
}

// Bounded by the field in the same way, but converted to UTF-8, the form in which paths are built
// and typed names compared.
std::string EntryName(const tagNWDIRENTRY& record) {
  return CodePageToUtf8(std::string_view(record.Name, strnlen(record.Name, sizeof record.Name)));
}

namespace {

// Folds ASCII letters alone. The bytes of a multibyte UTF-8 character lie above 0x7F and pass
// unchanged, so accented letters match only in the same case.
char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Folding keeps the length of a text, so texts of different sizes can be told apart before any
// byte is looked at.
uint8_t SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return 0;
  return 1;
}

}  // namespace

uint8_t SameName(const tagNWDIRENTRY& record, const std::string& typed) {
  return SameText(EntryName(record), typed);
}

namespace {

// Set where no status can be returned, in the destructor and in ReportUnreadable. It lives outside
// the session because it is read after the session has ended.
uint8_t g_endOfRunFailed = 0;
const CRunStateReset kResetEndOfRun([] { g_endOfRunFailed = 0; });

std::string Hex(uint64_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(n));
  return text;
}

// A GNU ddrescue mapfile of a disk of total sectors: the failed runs '-',
// every other sector good ('+', the image holds it) or not yet tried ('?',
// a device ddrescue must still copy).
std::string BadSectorMap(uint64_t total, const std::vector<tagSectorRun>& failed, char others) {
  // The runs must be in ascending order and must not overlap, or the gap computed before a run
  // would wrap below zero. With 100 sectors and a failed run of 5 at sector 10, '+' for the rest,
  // the lines are 0x0 0x1400 +, 0x1400 0xA00 - and 0x1E00 0xAA00 +.
  std::string text =
      "# Mapfile. Created by nwrecover: the sectors it could not read\n"
      "# current_pos  current_status  current_pass\n";
  text += "0x00000000     " + std::string(1, others) + "               1\n";
  text += "#      pos        size  status\n";
  // The first sector no line covers yet; it stays at or below total, as runs are cut there.
  uint64_t at = 0;
  auto line = [&](uint64_t first, uint64_t count, char status) {
    // The mapfile counts in bytes, the runs in sectors of 512. An empty stretch, as between two
    // runs that touch or before a run at sector 0, gives no line.
    if (count) text += Hex(first * 512) + "  " + Hex(count * 512) + "  " + status + "\n";
  };
  for (const tagSectorRun& r : failed) {
    if (r.First >= total) break;
    const uint64_t count = r.First + r.Count > total ? total - r.First : r.Count;
    line(at, r.First - at, others);
    line(r.First, count, '-');
    at = r.First + count;
  }
  // The rest of the disk after the last failed run, or the whole disk when nothing failed.
  line(at, total - at, others);
  return text;
}

}  // namespace

// The flag turns a success into a failure but leaves any other status alone, so a usage error is
// still reported as one. A call made before the session is destroyed misses what the destructor
// finds.
int BatchFinalStatus(int status) {
  return g_endOfRunFailed && status == kExitOk ? kExitFailed : status;
}

CBatchSession::~CBatchSession() {
  // Comes first because it asks the attached drives for their failed sectors and for their
  // members, which the detach at the end takes away.
  ReportUnreadable();
  // A sector of a redirection table that no copy gave: which units it
  // redirected is unknown, so what was read through them may be stale.
  for (uint8_t i = 0; i < Screen.GetNoOfHardDisks(); ++i) {
    const CNetWarePartition* partition = Screen.GetPartition(i);
    if (partition && partition->GetNoOfLostSectors()) g_endOfRunFailed = 1;
  }
  // The partitions checked above are in use until here. The drives are detached last, and not at
  // all when Start ended before it tried to attach them.
  Screen.TotalCleanUp();
  if (Started) BiosDetachAll();
}

// A negative Member marks a run of the disk itself. Failed sectors of RAID members are not counted
// here.
uint8_t SomeDiskSectorLost(const std::vector<tagUnreadableRun>& runs) {
  for (const tagUnreadableRun& r : runs)
    if (r.Member < 0) return 1;
  return 0;
}

// Lists the runs of each drive and then those of its members, and is empty until Start has got as
// far as attaching.
std::vector<tagUnreadableRun> CBatchSession::Unreadable() const {
  std::vector<tagUnreadableRun> runs;
  if (!Started) return runs;
  for (uint8_t i = 0; i < BiosDriveCount(); ++i) {
    const uint8_t drive = static_cast<uint8_t>(kFirstHardDisk + i);
    // No member is given here, so Member keeps its default, which the readers of this list take as
    // negative for a run of the disk itself.
    for (const auto& [first, count] : BiosDriveUnreadable(drive)) runs.push_back({i, first, count});
    const std::vector<tagBiosDriveMember> members = BiosDriveMembers(drive);
    for (size_t m = 0; m < members.size(); ++m)
      for (const auto& [first, count] : members[m].Unreadable)
        runs.push_back({i, first, count, static_cast<int32_t>(m)});
  }
  return runs;
}

namespace {

// "N sector(s) could not be read: 480, 1008-1010, ..." of the runs of one
// disk or member, or "" when it has none.
std::string UnreadableLine(const std::vector<tagUnreadableRun>& runs, uint32_t disk,
                           int32_t member) {
  // The sum takes in every matching run, also those the list leaves out after the sixteenth.
  uint64_t sectors = 0;
  std::string list;
  size_t shown = 0;
  for (const tagUnreadableRun& r : runs) {
    if (r.Disk != disk || r.Member != member) continue;
    sectors += r.Count;
    // True once, at the seventeenth run, because the next line counts past 16 before it skips; the
    // dots are therefore not repeated.
    if (shown == 16) list += ", ...";
    if (shown++ >= 16) continue;
    list += (list.empty() ? "" : ", ") + std::to_string(r.First);
    // The last sector is inclusive: a run of 3 from 1008 reads 1008-1010.
    if (r.Count > 1) list += "-" + std::to_string(r.First + r.Count - 1);
  }
  return sectors ? std::to_string(sectors) + " sector(s) could not be read: " + list : "";
}

}  // namespace

// Set at once, Reported makes a second call do nothing, so the destructor does not repeat a report
// already given. Start also sets it to keep the mapfiles from being written after a refused start.
void CBatchSession::ReportUnreadable() {
  if (Reported || !Started) return;
  Reported = 1;
  const std::vector<tagUnreadableRun> runs = Unreadable();
  for (uint8_t i = 0; i < BiosDriveCount(); ++i) {
    const std::string line = UnreadableLine(runs, i, -1);
    if (!line.empty()) BatchError("disk " + std::to_string(i) + ": " + line);
    const std::vector<tagBiosDriveMember> members =
        BiosDriveMembers(static_cast<uint8_t>(kFirstHardDisk + i));
    for (size_t m = 0; m < members.size(); ++m) {
      const std::string memberLine = UnreadableLine(runs, i, static_cast<int32_t>(m));
      if (!memberLine.empty())
        BatchError("member " + std::to_string(m) + " (" + members[m].Name + "): " + memberLine);
    }
  }
  // The members of a RAID set, disk 0 (none for other disks).
  const std::vector<tagBiosDriveMember> members = BiosDriveMembers(kFirstHardDisk);
  // The mapfiles of --bad-sectors-out, each for the image it names: a
  // disk, or a member of the RAID set.
  for (const tagMapfileOption& out : Options.BadSectorsOut) {
    // The number of images stands for "not found". The first image of the given name wins, and the
    // word for a missing RAID member does not count as an image.
    size_t disk = Options.Images.size();
    for (size_t i = 0; i < Options.Images.size() && disk == Options.Images.size(); ++i)
      if (Options.Images[i] == out.Image && !(Options.HaveRaid && out.Image == kRaidMissingMember))
        disk = i;
    // With a RAID set the index found is that of a member on disk 0; without one it is the number
    // of a disk. The checks and lookups below each choose by this.
    const uint8_t member = Options.HaveRaid;
    if (disk >= Options.Images.size() ||
        (member ? disk >= members.size() || members[disk].Missing : disk >= BiosDriveCount())) {
      BatchError("--bad-sectors-out names '" + out.Image + "', which is not one of the images");
      g_endOfRunFailed = 1;
      continue;
    }
    std::vector<tagSectorRun> failed;
    for (const tagUnreadableRun& r : runs)
      if (member ? r.Disk == 0 && r.Member == static_cast<int32_t>(disk)
                 : r.Disk == disk && r.Member < 0)
        failed.push_back({r.First, r.Count});
    std::string ignored;
    const uint8_t device = DiskSourceKind(Options.Images[disk], ignored) == kDiskSourceDevice;
    const uint64_t total = member ? members[disk].Sectors
                                  : BiosDriveSectors(static_cast<uint8_t>(kFirstHardDisk + disk));
    // What the image itself says was never read failed too, whether this
    // run asked for it or not: the sectors a rescue's mapfile does not mark
    // finished, those an Expert Witness set records as acquisition errors.
    const std::vector<std::pair<uint64_t, uint64_t>> notRescued =
        member ? members[disk].NotRescued
               : BiosDriveNotRescued(static_cast<uint8_t>(kFirstHardDisk + disk));
    // Runs that start past the end are dropped and longer ones cut. Comparing with total - first
    // avoids the sum first + count, which could overflow for a large count.
    for (const auto& [first, count] : notRescued)
      if (first < total) failed.push_back({first, count < total - first ? count : total - first});
    // The two sources were simply appended and may name the same sectors, while BadSectorMap needs
    // ordered runs without overlap.
    MergeSectorRuns(failed);
    const std::string text = BadSectorMap(total, failed, device ? '?' : '+');
    std::FILE* f = std::fopen(out.Mapfile.c_str(), "w");
    const uint8_t written = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // The file is closed even after a short write, since the close is tested first. A full disk
    // may show only when the buffer is flushed there, so a failed close counts as a failed write.
    if (!f || std::fclose(f) != 0 || !written) {
      BatchError("cannot write the mapfile '" + out.Mapfile + "'");
      g_endOfRunFailed = 1;
    }
  }
}

// Pairs each path to be written with the option that named it, so that a clash can be reported in
// the user's terms.
std::vector<tagNamedPath> BatchOutputs(const tagBatchOptions& options) {
  std::vector<tagNamedPath> outputs;
  if (!options.OutDir.empty()) outputs.push_back({options.OutDir, "-o"});
  if (!options.Hashes.empty()) outputs.push_back({options.Hashes, "--hashes"});
  if (!options.Dfxml.empty()) outputs.push_back({options.Dfxml, "--dfxml"});
  if (!options.Report.empty()) outputs.push_back({options.Report, "--report"});
  for (const tagMapfileOption& out : options.BadSectorsOut)
    outputs.push_back({out.Mapfile, "--bad-sectors-out"});
  return outputs;
}

// Returns 0 with errorText filled at a clash. It needs the drives attached, because they tell
// which further files an image is read from.
uint8_t CBatchSession::CheckOutputs(std::string& errorText) const {
  std::vector<tagNamedPath> inputs;
  for (size_t i = 0; i < Options.Images.size(); ++i) {
    const std::string& image = Options.Images[i];
    if (Options.HaveRaid) {
      // The set names each member's files.
      if (image != kRaidMissingMember) inputs.push_back({image, "the image"});
      // The other files belong to the set as a whole, all behind the first drive, so they are
      // asked for once, at the first image.
      if (i > 0) continue;
      for (const std::string& file : BiosDriveOtherFiles(kFirstHardDisk))
        inputs.push_back({file, "the RAID set, which reads"});
      continue;
    }
    inputs.push_back({image, "the image"});
    if (i < BiosDriveCount())
      for (const std::string& file : BiosDriveOtherFiles(static_cast<uint8_t>(kFirstHardDisk + i)))
        inputs.push_back({file, "the image '" + image + "', which reads"});
  }
  for (const tagMapfileOption& m : Options.Mapfiles) inputs.push_back({m.Mapfile, "the mapfile"});
  std::vector<tagNamedPath> outputs = BatchOutputs(Options);
  // What the shell sends stdout into (a >> to the image, say).
  struct stat st;
  // A terminal or a pipe cannot be one of the inputs; a regular file or a block device can.
  if (fstat(STDOUT_FILENO, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
    std::vector<tagNamedPath> out = {{"/dev/stdout", "stdout"}};
    if (!FindWriteClash(inputs, out, errorText)) return 0;
  }
  return FindWriteClash(inputs, outputs, errorText);
}

int CBatchSession::Start(const tagBatchOptions& options) {
  // Kept as a copy because the destructor still needs the options, for the mapfiles it writes.
  Options = options;
  KeyboardUseBatch();
  ScreenFill(' ', 0x07);
  if (!QueryXMSDriver()) {
    BatchError("extended memory is not available");
    return kExitFailed;
  }
  // Set before the attach, so that the destructor detaches the drives even when the attach fails.
  // A session that ended above neither reports nor detaches.
  Started = 1;
  std::string errorText;
  std::vector<std::string> warnings;
  const uint8_t attached =
      options.HaveRaid
          ? BiosAttachRaid(options.Raid, options.Images, options.Mapfiles, warnings, errorText)
          : BiosAttachDisks(options.Images, options.Mapfiles, 0, errorText);
  // Printed before the result is looked at, so the warnings are seen also when the attach failed.
  for (const std::string& text : warnings) BatchWarning(text);
  if (!attached) {
    BatchError(errorText);
    Reported = 1;  // no mapfile is written for images that were not read
    return kExitUsage;
  }
  // Nothing has been written yet, and nothing is when a path to be
  // written is one the run reads.
  if (!CheckOutputs(errorText)) {
    BatchError(errorText);
    // The clashing path may be a mapfile of --bad-sectors-out, which the destructor would
    // otherwise write over the very input just refused.
    Reported = 1;
    return kExitUsage;
  }
  // BIOS sector numbers are 32 bits.
  for (uint8_t i = 0; i < BiosDriveCount(); ++i) {
    if (BiosDriveSectors(static_cast<uint8_t>(kFirstHardDisk + i)) > 0xFFFFFFFFu)
      BatchWarning("disk " + std::to_string(i) + ": sectors past 2 TiB cannot be reached");
  }
  if (!Screen.Create()) {
    BatchError("out of memory");
    return kExitFailed;
  }
  // A scan works on the bare disks and needs no volumes.
  if (options.Command == "scan") return kExitOk;
  // A negative SearchKind means that no hit was chosen; otherwise the volume comes from that hit
  // and the partitions are not used for it.
  if (options.SearchKind >= 0) return StartFromHit();
  Screen.SetMirrorHalf(options.MirrorHalf);
  Screen.CreateVolumesFromPartitions();
  for (const std::string& text : Screen.GetForeignPartitions()) BatchWarning(text);
  return kExitOk;
}

// Returns null for a kind or disk that does not exist. The search returned is the one Screen hands
// out for its kind, so the next scan of that kind clears these hits.
CSearchDisk* CBatchSession::Scan(uint8_t kind, uint32_t disk) {
  CSearchDisk* searches[3] = {Screen.GetPartitionSearch(), Screen.GetVolumeTableSearch(),
                              Screen.GetVolumeStartSearch()};
  PhysDisk* physical = disk < Screen.GetNoOfHardDisks() ? Screen.GetPhysicalDisk(disk) : nullptr;
  if (kind >= 3 || !physical || !searches[kind]) return nullptr;
  CSearchDisk* search = searches[kind];
  search->ClearSearches();
  search->SetDisk(physical);
  CScanProgress progress;
  if (isatty(STDERR_FILENO)) progress.Start(search, disk);
  // The batch keyboard never has a key waiting: the scan runs to the end of
  // the disk unless its hit list fills up.
  search->Search();
  // Wipes the progress line before a warning is printed, so that the two do not share a line.
  progress.Stop();
  const uint32_t total = physical->GetTotalSectors();
  if (search->CurrentSearchSector() < total) {
    BatchWarning("the scan stopped at sector " + std::to_string(search->CurrentSearchSector()) +
                 " of " + std::to_string(total) + ": no room for more hits");
  }
  return search;
}

// Repeats the scan the hit number refers to, since hits are known only by their place in its list.
int CBatchSession::StartFromHit() {
  const uint8_t kind = static_cast<uint8_t>(Options.SearchKind);
  CSearchDisk* search = Scan(kind, Options.Disk);
  if (!search) {
    BatchError("there is no disk " + std::to_string(Options.Disk));
    return kExitUsage;
  }
  tagSearchInfo* hit = search->GetSearchHeader();
  // Hits count from 0: hit 2 is two steps from the head. The walk ends at null when the list is
  // shorter.
  for (uint32_t i = 0; i < Options.Hit && hit; ++i) hit = SearchNext(hit);
  if (!hit) {
    const int16_t found = search->GetNoOfSearches();
    BatchError("no hit " + std::to_string(Options.Hit) + ": the " + SearchKindWord(kind) +
               " scan of disk " + std::to_string(Options.Disk) + " found " + std::to_string(found) +
               (found == 1 ? " hit" : " hits") + " (see nwrecover scan)");
    return kExitUsage;
  }
  if (kind == kVolumeStartSearch)
    Screen.CreateVolumeFromSegInfo(hit);
  else
    Screen.CreateVolumeFromHotfixOrVolTable(hit);
  return kExitOk;
}

// One segment on the disk is enough, so a volume spread over several disks is on each of them. The
// volume's segments follow one another from its first, and a segment without a partition or a disk
// is passed over.
uint8_t CBatchSession::VolumeOnDisk(int index, uint32_t disk) {
  CNetWareVolume* volume = Screen.GetVolume(static_cast<size_t>(index));
  for (uint32_t s = 0; volume && s < volume->GetNoOfSegments(); ++s) {
    const CNetWareSegment* segment = Screen.GetSegment(volume->GetFirstSegment() + s);
    const CNetWarePartition* partition = segment ? segment->GetPartition() : nullptr;
    const PhysDisk* physical = partition ? partition->GetPhysicalDisk() : nullptr;
    // Physical disks are numbered from kFirstHardDisk, the command line from 0.
    if (physical && static_cast<uint32_t>(physical->GetDiskNo() - kFirstHardDisk) == disk) return 1;
  }
  return 0;
}

// Takes "#N", the index of a volume, or a name without regard to ASCII case. Returns the index, or
// -1 after printing the error.
int CBatchSession::FindVolume(const std::string& name) {
  if (name.size() > 1 && name[0] == '#') {
    char* end = nullptr;
    const unsigned long n = std::strtoul(name.c_str() + 1, &end, 10);
    // The whole text after # must be a number in range. Something like "#1x" goes to the error
    // below and is not tried as a name.
    if (*end == '\0' && n < Screen.GetNoOfVolumes()) return static_cast<int>(n);
  } else {
    std::vector<int> named;
    for (int k = 0; k < Screen.GetNoOfVolumes(); ++k) {
      CNetWareVolume* volume = Screen.GetVolume(static_cast<size_t>(k));
      if (SameText(CodePageToUtf8(VolumeName(volume->GetVolumeInfoPtr())), name))
        named.push_back(k);
    }
    if (named.size() == 1) return named[0];
    // Several of that name (two disks with a SYS each, the halves of a
    // mirror out of sync): --mirror-half picks the one on its disk.
    if (Options.MirrorHalf >= 0)
      for (int k : named)
        if (VolumeOnDisk(k, static_cast<uint32_t>(Options.MirrorHalf))) return k;
    if (!named.empty()) {
      std::string others;
      // With volumes 1, 4 and 6 of one name, #1 is used and the warning offers "#4: or #6:" for
      // the others.
      for (size_t i = 1; i < named.size(); ++i)
        others += (i > 1 ? " or #" : "#") + std::to_string(named[i]) + ":";
      BatchWarning(std::to_string(named.size()) + " volumes are named " + name + ": #" +
                   std::to_string(named[0]) + " is used; -p " + others + " for the other" +
                   (named.size() > 2 ? "s" : ""));
      return named[0];
    }
  }
  BatchError("no volume '" + name + "' (see nwrecover volumes)");
  return -1;
}

// The index must be one that FindVolume gave or a valid one like it. A failure sets the status but
// does not end the loading, so that whatever can still be read of a damaged volume stays within
// reach.
int CBatchSession::OpenVolume(int index) {
  Volume = Screen.GetVolume(static_cast<size_t>(index));
  // Paths are shown under the volume as the user typed it, so "#1" stays "#1:" and tells volumes
  // of one name apart.
  VolumeLabel = Options.Volume;
  int status = kExitOk;
  Volume->CleanUp();
  // A volume with segments missing (a disk left out) cannot be read whole.
  if (Volume->GetNoOfSegments() < Volume->GetNoOfSegmentsExpected()) {
    BatchError("volume " + VolumeName(Volume->GetVolumeInfoPtr()) + ": " +
               std::to_string(Volume->GetNoOfSegments()) + " of its " +
               std::to_string(Volume->GetNoOfSegmentsExpected()) +
               " segments found (is a disk missing from the command line?)");
    status = kExitFailed;
  }
  // Equal copies load copy 2, as the explorer does; differing copies load
  // copy 1 unless the command line chose.
  const uint8_t fatsEqual = Volume->CompareFats();
  // Copies count from 0 here and from 1 on the command line, where 0 means not given: --fat-copy 2
  // becomes 1.
  int8_t fatCopy = fatsEqual ? 1 : 0;
  if (Options.FatCopy) {
    fatCopy = static_cast<int8_t>(Options.FatCopy - 1);
  } else if (!fatsEqual) {
    BatchWarning(
        "the FAT copies of the volume differ: copy 1 is used (--fat-copy 2 for the other)");
  }
  const uint32_t fatLostBefore = Volume->GetNoOfLostSectors();
  if (!Volume->LoadFat(fatCopy)) {
    BatchError("the FAT of the volume could not be loaded");
    status = kExitFailed;
  }
  // The volume's count of lost sectors runs on from one load to the next, so the difference gives
  // those of this load.
  const uint32_t fatLost = Volume->GetNoOfLostSectors() - fatLostBefore;
  if (fatLost) {
    BatchError(std::to_string(fatLost) + " FAT sector(s) could not be read from either copy");
    status = kExitFailed;
  }
  const uint8_t dirsEqual = Volume->CompareDirs();
  int8_t dirCopy = dirsEqual ? 1 : 0;
  if (Options.DirCopy) {
    dirCopy = static_cast<int8_t>(Options.DirCopy - 1);
  } else if (!dirsEqual) {
    BatchWarning(
        "the directory copies of the volume differ: copy 1 is used (--dir-copy 2 for the other)");
  }
  // The table from the node of the copy loaded, the other's sectors where
  // that cannot be read.
  const uint32_t lostBefore = Volume->GetNoOfLostSectors();
  Volume->FillSubAllocationTable(dirCopy);
  if (!Volume->LoadDir(dirCopy, 0)) {
    BatchError("the directory of the volume could not be loaded");
    status = kExitFailed;
  }
  // A directory chain that loops or breaks off may hide entries (the load
  // said how, as a warning).
  if (Volume->GetDirChainStatus() != kChainComplete && !Volume->GetDirChainCovered())
    status = kExitFailed;
  // Covers the suballocation table as well as the directory, as the count was taken before both.
  const uint32_t lost = Volume->GetNoOfLostSectors() - lostBefore;
  if (lost) {
    BatchError(std::to_string(lost) + " directory sector(s) could not be read from either copy");
    status = kExitFailed;
  }
  Volume->FindHangingDirEntries(1);
  Volume->ShowDeletedEntries(static_cast<int8_t>(Options.Deleted));
  return status;
}

// Copies all records of a folder into memory. An empty result can mean an empty folder, no open
// volume or a failed read; ForEachChild tells a failure apart.
std::vector<tagNWDIRENTRY> CBatchSession::Children(uint32_t id) {
  std::vector<tagNWDIRENTRY> records;
  CXMSBlock list;
  uint32_t size = 0;
  if (!Volume || !Volume->FillDirEntriesForParentID(id, list, size)) return records;
  records.resize(size / sizeof(tagNWDIRENTRY));
  // All or nothing: after a failed read the records are dropped, so that no half-filled ones are
  // handed on.
  if (!records.empty() &&
      !RestoreFromXMS(list, records.data(), 0,
                      static_cast<uint32_t>(records.size() * sizeof(tagNWDIRENTRY))))
    records.clear();
  return records;
}

// Hands the children over in pieces of up to 256 records, so a large folder needs no copy of its
// whole list. Returns 1 also when visit stopped the walk, and 0 when the list could not be made or
// read.
uint8_t CBatchSession::ForEachChild(uint32_t id,
                                    const std::function<uint8_t(const tagNWDIRENTRY&)>& visit) {
  CXMSBlock list;
  uint32_t size = 0;
  if (!Volume || !Volume->FillDirEntriesForParentID(id, list, size)) return 0;
  constexpr uint32_t kChunk = 256;
  tagNWDIRENTRY chunk[kChunk];
  const uint32_t count = size / sizeof(tagNWDIRENTRY);
  uint8_t read = 1;
  for (uint32_t at = 0; at < count && read;) {
    // A folder of 600 is read as 256, 256 and 88.
    const uint32_t n = count - at < kChunk ? count - at : kChunk;
    if (!RestoreFromXMS(list, chunk, at * sizeof(tagNWDIRENTRY), n * sizeof(tagNWDIRENTRY))) {
      read = 0;
      break;
    }
    for (uint32_t i = 0; i < n; ++i)
      if (!visit(chunk[i])) {
        // Ends the outer loop too: the addition below takes at past count, which the loop test
        // accepts as the end.
        at = count;
        break;
      }
    at += n;
  }
  return read;
}

namespace {

// "@ID": an entry id in decimal or 0x hex that fits 32 bits.
uint8_t ParseEntryId(const std::string& path, uint32_t& id) {
  // A text that does not parse returns 0 with id untouched, and FindPath then takes it as an
  // ordinary path.
  if (path.size() < 2 || path[0] != '@') return 0;
  // Needs a digit after the prefix; a bare "@0x" is read as decimal and fails at the x.
  const uint8_t hex = path.size() > 3 && path[1] == '0' && (path[2] == 'x' || path[2] == 'X');
  const size_t from = hex ? 3 : 1;
  uint64_t n = 0;
  for (size_t i = from; i < path.size(); ++i) {
    const char c = path[i];
    uint32_t digit = 0;
    if (c >= '0' && c <= '9')
      digit = static_cast<uint32_t>(c - '0');
    else if (hex && c >= 'a' && c <= 'f')
      digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F')
      digit = static_cast<uint32_t>(c - 'A' + 10);
    else
      return 0;
    // "@0x1F" gives 1 and then 1 * 16 + 15 = 31. The limit is tested after each digit, so n stays
    // below 2^32 before the next one and cannot overflow 64 bits.
    n = n * (hex ? 16 : 10) + digit;
    if (n > UINT32_MAX) return 0;
  }
  id = static_cast<uint32_t>(n);
  return 1;
}

}  // namespace

// Needs an open volume. It returns 0 also when the entry exists but its parents do not lead to the
// root, and entry is then partly filled.
uint8_t CBatchSession::FindEntryById(uint32_t id, tagBatchEntry& entry) {
  entry = tagBatchEntry();
  if (!Volume->FindEntry(id, entry.Record)) return 0;
  Volume->FieldsOf(entry.Record, entry.Fields);
  // The path through the parents up to the root, each met once (a parent
  // that is its own ancestor names no path).
  std::vector<std::string> names{EntryName(entry.Record)};
  std::unordered_set<uint32_t> visited{id};
  for (uint32_t parent = entry.Record.ParentID; parent != 0;) {
    tagNWDIRENTRY up;
    if (!visited.insert(parent).second || !Volume->FindEntry(parent, up)) return 0;
    if (up.Lost) entry.InLost = 1;
    // One name so far means that up is the direct parent. A made-up directory further up sets
    // InLost but not Orphan.
    if (up.Lost && names.size() == 1) entry.Orphan = 1;
    names.push_back(EntryName(up));
    parent = up.ParentID;
  }
  entry.Path = VolumeLabel + ":";
  // The names were gathered from the entry upwards, so they are joined backwards: C, B, A under
  // SYS becomes SYS:A/B/C.
  for (auto it = names.rbegin(); it != names.rend(); ++it)
    entry.Path += (it == names.rbegin() ? "" : "/") + *it;
  return 1;
}

// Walks the path from the root one name at a time. On 0, entry may hold the last part that did
// match.
uint8_t CBatchSession::FindPath(const std::string& path, tagBatchEntry& entry) {
  // @0 is the root, the parent of its entries.
  uint32_t byId = 0;
  const uint8_t idGiven = ParseEntryId(path, byId);
  if (idGiven && byId != 0) return FindEntryById(byId, entry);
  entry = tagBatchEntry();
  entry.IsRoot = 1;
  entry.Path = VolumeLabel + ":";
  const std::vector<std::string> parts =
      idGiven ? std::vector<std::string>() : SplitVolumePath(path);
  // Deleted entries must be listed for a path to name them. The caller's setting is put back at
  // the end, so the loop leaves by break and not by return.
  const int8_t shown = Volume->DeletedEntriesDisplayed();
  Volume->ShowDeletedEntries(1);
  uint32_t id = 0;
  uint8_t found = 1;
  uint8_t lost = 0;  // below a made-up directory
  for (size_t i = 0; i < parts.size() && found; ++i) {
    // Below a file nothing can be found.
    if (!entry.IsRoot && !(entry.Record.Attributes & kAttrDirectory)) {
      found = 0;
      break;
    }
    const std::vector<tagNWDIRENTRY> children = Children(id);
    const tagNWDIRENTRY* match = nullptr;
    for (const tagNWDIRENTRY& r : children)
      if (!r.Deleted && SameName(r, parts[i])) {
        match = &r;
        break;
      }
    // A deleted entry is taken only when no live one has the name. Among several equal names the
    // first listed wins; the others can be reached by @ID.
    if (!match)
      for (const tagNWDIRENTRY& r : children)
        if (r.Deleted && SameName(r, parts[i])) {
          match = &r;
          break;
        }
    if (!match) {
      found = 0;
      break;
    }
    entry.IsRoot = 0;
    // Uses lost from before this match, so a made-up directory is not itself marked as below one.
    // If A in A/B/C is made up, B gets InLost and Orphan, and C gets InLost alone.
    entry.InLost = lost;
    entry.Orphan = i > 0 && entry.Record.Lost;  // the record above, a made-up directory
    lost = lost || match->Lost;
    // Must follow the Orphan test, which still reads the parent from this field.
    entry.Record = *match;
    Volume->FieldsOf(entry.Record, entry.Fields);
    entry.Path += (i ? "/" : "") + EntryName(*match);
    id = match->EntryID;
  }
  Volume->ShowDeletedEntries(shown);
  return found;
}
