#include "cli/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cli/extract_records.h"
#include "cli/json.h"
#include "cli/record_walk.h"
#include "cli/session.h"
#include "disk/physdisk.h"
#include "forensic/file_record.h"
#include "netware/file_filter.h"
#include "netware/partition.h"
#include "netware/save_names.h"
#include "netware/segment.h"
#include "netware/volume.h"
#include "platform/bios_disk.h"
#include "platform/codepage.h"
#include "platform/stop_signals.h"
#include "search/search_disk.h"

namespace {

// The first failure to write stdout (an errno); 0 while everything went out.
int gOutputError = 0;

// text to stdout; 0 once a write has failed (nothing more is written then).
uint8_t WriteOut(std::string_view text) {
  if (gOutputError != 0) return 0;
  // errno is cleared first because a short write need not set it; EIO then takes its place, so
  // gOutputError is nonzero after a failure.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    gOutputError = errno != 0 ? errno : EIO;
    return 0;
  }
  return 1;
}

// 1 once a write to stdout has failed.
uint8_t OutputLost() {
  // ferror is tested as well because some output goes through printf, which does not set
  // gOutputError.
  return gOutputError != 0 || std::ferror(stdout);
}

uint8_t WriteLine(std::string_view text) {
  return WriteOut(text) && WriteOut("\n");
}

std::string DosDateText(uint16_t date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", DosYear(date), DosMonth(date), DosDay(date));
  return text;
}

std::string DosTimeText(uint16_t time) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", DosHours(time), DosMinutes(time),
                DosSeconds(time));
  return text;
}

// The other halves of a mirrored partition ([] when it is not mirrored).
JsonValue MirrorsJson(const CNetWarePartition* partition) {
  // The array holds one object at most. A null partition, no mirror, or a mirror without a disk
  // leaves it empty.
  JsonValue mirrors = JsonValue::array();
  const CNetWarePartition* other = partition ? partition->GetMirror() : nullptr;
  if (other && other->GetPhysicalDisk())
    mirrors.push_back({{"disk", other->GetPhysicalDisk()->GetDiskNo() - kFirstHardDisk},
                       {"partition_start", other->GetStartSector()}});
  return mirrors;
}

}  // namespace

int RunVolumesCommand(const tagBatchOptions& options) {
  CBatchSession session;
  const int started = session.Start(options);
  if (started != kExitOk) return started;
  CMainScreen& screen = session.Screen;
  JsonValue json = JsonValue::array();
  // What discovery could not read may have held volumes (each named on
  // stderr as it was met).
  int status = screen.GetDiscoveryFailures().empty() ? kExitOk : kExitFailed;
  for (int k = 0; k < screen.GetNoOfVolumes(); ++k) {
    CNetWareVolume& volume = *screen.GetVolume(static_cast<size_t>(k));
    const tagNWVOLUME* info = volume.GetVolumeInfoPtr();
    char line[kVolumeStringSize];
    FormatVolumeString(line, info->VolumeName, info->VolumeSizeInBlocks, info->SectorsPerBlock);
    if (screen.IsMirrored(volume)) std::strcat(line, " =");
    // A volume with a disk left out is listed with what was found of it.
    const uint8_t expected = volume.GetNoOfSegmentsExpected();
    if (volume.GetNoOfSegments() < expected) status = kExitFailed;
    if (!options.Json) {
      if (volume.GetNoOfSegments() < expected)
        std::printf("#%-3d %s  %u of %u segment(s) found\n", k, CodePageToUtf8(line).c_str(),
                    volume.GetNoOfSegments(), expected);
      else
        std::printf("#%-3d %s  %u segment(s)\n", k, CodePageToUtf8(line).c_str(),
                    volume.GetNoOfSegments());
      continue;
    }
    JsonValue segments = JsonValue::array();
    for (uint32_t s = 0; s < volume.GetNoOfSegments(); ++s) {
      const CNetWareSegment* segment = screen.GetSegment(volume.GetFirstSegment() + s);
      if (segment == nullptr) continue;
      const CNetWarePartition* partition = segment->GetPartition();
      const PhysDisk* disk = partition ? partition->GetPhysicalDisk() : nullptr;
      const int diskIndex = disk ? disk->GetDiskNo() - kFirstHardDisk : -1;
      segments.push_back({
          {"disk", diskIndex},
          {"partition_start", partition ? partition->GetStartSector() : 0},
          {"start_sector", +segment->VolumeInfo.SegmentStartSector},
          {"sectors", +segment->VolumeInfo.SegmentSizeInSectors},
          {"first_block", +segment->VolumeInfo.FirstVolumeBlock},
          {"mirrors", MirrorsJson(partition)},
      });
    }
    json.push_back({
        {"index", k},
        {"name", CodePageToUtf8(VolumeName(info))},
        {"size_mb", VolumeMegabytes(info->VolumeSizeInBlocks, info->SectorsPerBlock)},
        {"blocks", +info->VolumeSizeInBlocks},
        {"sectors_per_block", +info->SectorsPerBlock},
        {"segments_found", +volume.GetNoOfSegments()},
        {"segments_expected", +expected},
        {"segments", std::move(segments)},
    });
  }
  if (options.Json)
    WriteLine(JsonText(json));
  else if (screen.GetNoOfVolumes() == 0)
    WriteLine("no NetWare volume found");
  return status;
}

namespace {

std::string ChildPath(const std::string& parent, const tagNWDIRENTRY& record) {
  // A slash is added except straight after the volume's colon: "SYS:" and "DOCS" give "SYS:DOCS",
  // and "A.TXT" below that gives "SYS:DOCS/A.TXT". An empty parent gets no slash either.
  const char last = parent.empty() ? ':' : parent.back();
  return parent + (last == ':' ? "" : "/") + EntryName(record);
}

uint8_t IsDirectory(const tagNWDIRENTRY& record) {
  return (record.Attributes & kAttrDirectory) != 0;
}

JsonValue TimeJson(const tagRecordTime& time) {
  return time.Recorded ? JsonValue(time.Iso) : JsonValue(nullptr);
}

// An ID of 0 means that none is recorded and becomes null.
JsonValue IdJson(uint32_t id) {
  return id ? JsonValue(ObjectIdText(id)) : JsonValue(nullptr);
}

// Takes names, sizes and flags from the directory record, IDs and attributes from the decoded
// fields, and the times from the record that FillFileRecord fills. Values that do not exist for
// the entry are written as null, so the keys are the same for files and directories.
JsonValue EntryJson(const std::string& path, const tagNWDIRENTRY& r, const tagNWENTRYFIELDS& f) {
  tagFileRecord record;
  FillFileRecord(record, r, f, path);
  const uint8_t dir = IsDirectory(r);
  // Directories have no modifier, access or deletion fields.
  const JsonValue none(nullptr);
  return {
      {"path", path},
      {"name", EntryName(r)},
      {"type", dir ? "dir" : "file"},
      {"size", +r.FileSize},
      {"date", DosDateText(r.DateStamp)},
      {"time", DosTimeText(r.TimeStamp)},
      {"deleted", r.Deleted != 0},
      {"compressed", r.Compressed != 0},
      {"lost", r.Lost != 0},
      {"first_block", +r.FirstBlock},
      {"entry_id", +r.EntryID},
      {"parent_id", +r.ParentID},
      {"attributes", AttributeNames(f.Attributes)},
      {"created", TimeJson(record.Created)},
      {"archived", TimeJson(record.Archived)},
      {"deleted_at", dir ? none : TimeJson(record.DeletedAt)},
      {"accessed", !dir && record.Accessed.Recorded ? JsonValue(DosDateText(f.Accessed)) : none},
      {"owner", IdJson(f.Owner)},
      {"archiver", IdJson(f.Archiver)},
      {"modifier", dir ? none : IdJson(f.Modifier)},
      {"deleter", dir ? none : IdJson(f.Deleter)},
  };
}

// ls -l: attributes, owner, created, modified, deleted, then the path.
std::string LongEntryLine(const std::string& path, const tagNWDIRENTRY& r,
                          const tagNWENTRYFIELDS& f) {
  const std::string owner = f.Owner ? ObjectIdText(f.Owner) : "-";
  // Date in the upper 16 bits and time in the lower, the form WallStampText takes: 0x5821 and
  // 0x6000 give 0x58216000.
  const uint32_t modified = (static_cast<uint32_t>(r.DateStamp) << 16) | r.TimeStamp;
  // The buffer holds just the columns in front. The path is appended as a string, so its length is
  // not bounded by the buffer.
  char head[128];
  std::snprintf(head, sizeof head, "%08X %-8s %-19s %-19s %-19s ", f.Attributes, owner.c_str(),
                WallStampText(f.Created).c_str(), WallStampText(modified).c_str(),
                WallStampText(f.DeletedAt).c_str());
  return head + path;
}

// Four flag characters come first, with a dash where a flag is not set: a deleted, compressed file
// starts with "-DC-".
std::string EntryLine(const std::string& path, const tagNWDIRENTRY& r) {
  char head[64];
  std::snprintf(head, sizeof head, "%c%c%c%c %10lu %s %s ", IsDirectory(r) ? 'd' : '-',
                r.Deleted ? 'D' : '-', r.Compressed ? 'C' : '-', r.Lost ? 'L' : '-',
                static_cast<unsigned long>(r.FileSize), DosDateText(r.DateStamp).c_str(),
                DosTimeText(r.TimeStamp).c_str());
  return head + path;
}

}  // namespace

// Lists a single file, the entries of a directory or, with Recursive, the whole tree below it. The
// JSON array is written piece by piece, with its brackets and commas placed by hand.
int RunLsCommand(const tagBatchOptions& options) {
  CBatchSession session;
  tagBatchEntry start;
  int status = kExitOk;
  const int opened = OpenBatchEntry(session, options, "file or directory", start, status);
  if (opened != kExitOk) return opened;
  // Each entry is written as it is met, so memory holds the folders still
  // to be listed, never the listing; lost output ends the walk.
  CRecordWalk dates;
  uint64_t listed = 0;
  if (options.Json) WriteOut("[");
  // Writes one entry and returns 0 once output is lost, which the callback below passes on to end
  // the walk of the folder.
  auto emit = [&](const std::string& path, const tagNWDIRENTRY& r) {
    tagNWENTRYFIELDS f;
    session.Volume->FieldsOf(r, f);
    if (options.Json || options.Long) dates.CountImpossible(r, f);
    if (options.Json) {
      // The comma goes before an entry, not after it, so the last one needs no special case.
      if (listed != 0) WriteOut(",");
      WriteOut(JsonText(EntryJson(path, r, f)));
    } else {
      WriteLine(options.Long ? LongEntryLine(path, r, f) : EntryLine(path, r));
    }
    ++listed;
    return OutputLost() == 0;
  };
  if (!start.IsRoot && !IsDirectory(start.Record)) {
    emit(start.Path, start.Record);
  } else {
    // As ls -R: a directory's entries, then the listing of each of its
    // subdirectories in record order. A directory met again (its own
    // ancestor on a damaged disk) is listed but not entered again.
    struct tagPending {
      uint32_t Id;
      std::string Path;
    };
    std::vector<tagPending> stack;
    std::unordered_set<uint32_t> visited;
    // The root has no record of its own here and is entered under ID 0.
    const uint32_t rootId = start.IsRoot ? 0 : start.Record.EntryID;
    stack.push_back({rootId, start.Path});
    visited.insert(rootId);
    while (!stack.empty() && !OutputLost()) {
      // Copied, not referenced, because pop_back destroys the element.
      const tagPending dir = stack.back();
      stack.pop_back();
      std::vector<tagPending> below;
      session.ForEachChild(dir.Id, [&](const tagNWDIRENTRY& r) -> uint8_t {
        const std::string path = ChildPath(dir.Path, r);
        if (!emit(path, r)) return 0;
        const uint32_t id = r.EntryID;  // a packed member: copied, never referenced
        // The tests run from left to right, so an ID is marked as visited just when the directory
        // will be entered. insert reports false for an ID already there, which breaks a loop of
        // directories.
        if (options.Recursive && IsDirectory(r) && visited.insert(id).second) {
          below.push_back({id, path});
        }
        return 1;
      });
      // Pushed in reverse so that the first subdirectory is on top: A, B, C go in as C, B, A, and
      // A with its own subtree is listed before B.
      for (auto it = below.rbegin(); it != below.rend(); ++it) stack.push_back(std::move(*it));
    }
  }
  if (options.Json) WriteLine("]");
  dates.ReportImpossible();
  return status;
}

namespace {

// Changes into a folder and back again at the end of the scope.
class CFolderChange {
 public:
  // Returns 0, leaving the working folder as it was, if the current folder cannot be found out or
  // the new one entered. Given a null buffer, getcwd allocates the text, hence the free.
  uint8_t Enter(const std::string& folder) {
    char* here = getcwd(nullptr, 0);
    if (!here) return 0;
    Previous = here;
    std::free(here);
    if (chdir(folder.c_str()) != 0) return 0;
    // Set after chdir has succeeded, so the destructor goes back only if the folder was really
    // changed.
    Changed = 1;
    return 1;
  }
  ~CFolderChange() {
    if (Changed && chdir(Previous.c_str()) != 0) BatchWarning("cannot return to " + Previous);
  }

 private:
  std::string Previous;
  uint8_t Changed = 0;
};

// Creates the path one level at a time: "a/b/c" makes "a", "a/b" and "a/b/c". A level that exists
// is accepted, and the stat at the end turns down a path that names something other than a folder.
// An empty path makes nothing and fails there.
uint8_t MakeFolders(const std::string& path) {
  std::string built;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (!built.empty() && built != "/" && mkdir(built.c_str(), 0777) != 0 && errno != EEXIST)
        return 0;
    }
    if (i < path.size()) built.push_back(path[i]);
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The files that a save below folder id takes (those that pass the
// filters), counted as the list pane shows the entries.
uint64_t CountFiles(CBatchSession& session, uint32_t id, const tagFilterStrings* filters) {
  // Walks the tree with a stack of its own instead of recursion. The visited set keeps a directory
  // that is its own ancestor from being counted without end. Filters are applied to files and not
  // to folders.
  uint64_t files = 0;
  std::vector<uint32_t> stack{id};
  std::unordered_set<uint32_t> visited{id};
  while (!stack.empty()) {
    const uint32_t dir = stack.back();
    stack.pop_back();
    for (const tagNWDIRENTRY& r : session.Children(dir)) {
      if (IsDirectory(r)) {
        const uint32_t child = r.EntryID;  // a packed member: copied, never referenced
        if (visited.insert(child).second) stack.push_back(child);
      } else if (Compare(r.Name, filters)) {
        ++files;
      }
    }
  }
  return files;
}

// The progress line on stderr, redrawn in place; only on a terminal.
void ShowProgress(const tagSaveLog& log, uint64_t total) {
  // The carriage return goes back to the start of the line and ESC [K erases it, so a shorter text
  // leaves no remains of a longer one.
  std::fprintf(stderr, "\r\033[Knwrecover: %llu of %llu files, %llu bytes",
               static_cast<unsigned long long>(log.Files), static_cast<unsigned long long>(total),
               static_cast<unsigned long long>(log.Bytes));
  std::fflush(stderr);
}

JsonValue ProblemsJson(const std::vector<tagSaveProblem>& problems) {
  JsonValue json = JsonValue::array();
  for (const tagSaveProblem& p : problems)
    json.push_back({{"path", p.Path}, {"message", p.Message}});
  return json;
}

}  // namespace

int RunCatCommand(const tagBatchOptions& options) {
  CBatchSession session;
  tagBatchEntry entry;
  int status = kExitOk;
  const int opened = OpenBatchEntry(session, options, "file", entry, status);
  if (opened != kExitOk) return opened;
  if (entry.IsRoot || IsDirectory(entry.Record)) {
    BatchError(entry.Path + " is a directory");
    return kExitUsage;
  }
  // The file's bytes go straight to stdout, read as the explorer saves a
  // file; a failed write ends it.
  std::fflush(stdout);
  CNetWareVolume& volume = *session.Volume;
  volume.GetSaveLog().Reset();
  (void)volume.StreamFile(&entry.Record, STDOUT_FILENO);  // its outcome is in the save log
  for (const tagSaveProblem& w : volume.GetSaveLog().Warnings)
    BatchWarning(entry.Path + ": " + w.Message);
  for (const tagSaveProblem& e : volume.GetSaveLog().Errors) {
    BatchError(entry.Path + ": " + e.Message);
    status = kExitFailed;
  }
  return status;
}

int RunExtractCommand(const tagBatchOptions& options) {
  CBatchSession session;
  tagBatchEntry entry;
  int status = kExitOk;
  const int opened = OpenBatchEntry(session, options, "file or directory", entry, status);
  if (opened != kExitOk) return opened;
  if (!MakeFolders(options.OutDir)) {
    BatchError("cannot make the folder " + options.OutDir + ": " + std::strerror(errno));
    return kExitFailed;
  }
  tagFilterStrings filters;
  tagFilterStrings* used = nullptr;
  if (!options.Patterns.empty()) {
    filters.Exclude = options.Exclude;
    // Typed in UTF-8, matched against the names' bytes.
    for (const std::string& p : options.Patterns)
      AddFilterPattern(&filters, Utf8ToCodePage(p).c_str());
    used = &filters;
  }
  CNetWareVolume& volume = *session.Volume;
  volume.SetFileFilters(used);
  volume.GetSaveLog().Reset();
  const uint8_t terminal = isatty(2);
  // From here SIGINT, SIGTERM and SIGHUP stop the save at the next block:
  // the file being written is recorded as stopped, the records are closed,
  // and the run ends with the signal's status.
  CStopSignals stop;
  if (!stop.Create()) BatchWarning("a signal would end the save without its records");
  // --dfxml and --hashes: their files open here, before the save changes
  // into OUTDIR.
  CExtractRecords records;
  if (!records.Create(options, session, entry)) {
    volume.SetFileFilters(nullptr);
    return kExitFailed;
  }
  volume.GetSaveLog().OnFile = [&records](const tagSaveOutcome& outcome) {
    records.OnFile(outcome);
  };
  {
    CFolderChange change;
    if (!change.Enter(options.OutDir)) {
      BatchError("cannot enter the folder " + options.OutDir + ": " + std::strerror(errno));
      volume.SetFileFilters(nullptr);
      return kExitFailed;
    }
    // What each save did is in the save log; a batch run has no key that
    // stops it, only a signal (Esc, as the save sees it).
    auto save = [&volume](tagNWDIRENTRY& record) -> int16_t {
      if (IsDirectory(record))
        return volume.SaveTree(record.EntryID, reinterpret_cast<const uint8_t*>(record.Name));
      return volume.SaveFile(&record);
    };
    if (entry.IsRoot) {
      // The root's entries one at a time (live ones first, as the saver
      // orders a folder), so the progress line moves between them.
      const uint64_t total = terminal ? CountFiles(session, 0, used) : 0;
      volume.GetSaveLog().Folders.emplace(0,
                                          "");  // the root: a folder with its id is not saved again
      const std::vector<tagNWDIRENTRY> children = session.Children(0);
      for (uint8_t deleted = 0; deleted < 2 && StopSignal() == 0; ++deleted)
        for (const tagNWDIRENTRY& r : children) {
          if ((r.Deleted != 0) != (deleted != 0)) continue;
          tagNWDIRENTRY record = r;
          (void)save(record);
          if (terminal) ShowProgress(volume.GetSaveLog(), total);
          if (StopSignal() != 0) break;
        }
    } else {
      tagNWDIRENTRY record = entry.Record;
      (void)save(record);
    }
    if (terminal) std::fprintf(stderr, "\r\033[K");
  }
  volume.GetSaveLog().OnFile = nullptr;
  if (!records.Finish()) status = kExitFailed;
  volume.SetFileFilters(nullptr);
  const tagSaveLog& log = volume.GetSaveLog();
  for (const tagSaveProblem& w : log.Warnings) BatchWarning(w.Path + ": " + w.Message);
  for (const tagSaveProblem& e : log.Errors) BatchError(e.Path + ": " + e.Message);
  if (!log.Errors.empty()) status = kExitFailed;
  if (options.Json) {
    JsonValue unreadable = JsonValue::array();
    for (const tagUnreadableRun& r : session.Unreadable()) {
      JsonValue run = {{"disk", r.Disk}};
      if (r.Member >= 0) run["member"] = r.Member;
      run["first"] = r.First;
      run["count"] = r.Count;
      unreadable.push_back(run);
    }
    JsonValue summary = {
        {"files", log.Files},       {"dirs", log.Dirs},
        {"bytes", log.Bytes},       {"errors", ProblemsJson(log.Errors)},
        {"unreadable", unreadable},
    };
    if (StopSignal() != 0) summary["stopped_by"] = StopSignalName(StopSignal());
    WriteLine(JsonText(summary));
  } else {
    std::fprintf(
        stderr, "nwrecover: %u file(s), %u folder(s), %llu bytes saved to %s%s%s\n", log.Files,
        log.Dirs, static_cast<unsigned long long>(log.Bytes), options.OutDir.c_str(),
        log.NotWhole() == 0 ? ""
                            : (", " + std::to_string(log.NotWhole()) + " not saved whole").c_str(),
        log.Errors.empty() ? ""
                           : (", " + std::to_string(log.Errors.size()) + " problem(s)").c_str());
  }
  if (const int sig = StopSignal(); sig != 0) {
    // Where it stopped, as the last line of the save.
    const std::string by = std::string("stopped by ") + StopSignalName(sig);
    if (log.LastStopped) {
      BatchError(by + " in " + log.LastPath + ", " + std::to_string(log.LastBytes) + " of " +
                 std::to_string(log.LastSize) + " bytes saved; nothing after it is saved");
    } else if (!log.LastPath.empty()) {
      BatchError(by + " after " + log.LastPath + "; nothing after it is saved");
    } else {
      BatchError(by + " before any file was saved");
    }
    status = 128 + sig;
  }
  return status;
}

int RunScanCommand(const tagBatchOptions& options) {
  CBatchSession session;
  const int started = session.Start(options);
  if (started != kExitOk) return started;
  const uint8_t kind = static_cast<uint8_t>(options.SearchKind);
  CSearchDisk* search = session.Scan(kind, options.Disk);
  if (!search) {
    BatchError("there is no disk " + std::to_string(options.Disk));
    return kExitUsage;
  }
  const uint8_t complete = search->CurrentSearchSector() >=
                           session.Screen.GetPhysicalDisk(options.Disk)->GetTotalSectors();
  // The lines of the hits dialog, in scan order.
  JsonValue json = JsonValue::array();
  uint32_t n = 0;
  for (const tagSearchInfo* hit = search->GetSearchHeader(); hit; hit = SearchNext(hit), ++n) {
    if (!options.Json) {
      const char* line =
          n < static_cast<uint32_t>(search->GetNoOfSearches()) ? search->SearchStrings[n] : nullptr;
      WriteLine(line ? line : "");
      continue;
    }
    json.push_back({
        {"hit", n},
        {"disk", options.Disk},
        {"start_sector", +hit->StartSector},
        {"kind", SearchKindWord(kind)},
    });
  }
  if (options.Json)
    WriteLine(JsonText(json));
  else if (n == 0)
    WriteLine(std::string("no ") + search->GetSearchName() + " found");
  // A sector the scan could not read may have held what it looks for.
  // A member's sector that the RAID set read from parity was read.
  const uint8_t unread = SomeDiskSectorLost(session.Unreadable());
  return complete && !unread ? kExitOk : kExitFailed;
}

namespace {

// Output that did not reach stdout (a full disk, a closed pipe end) is a
// failure, whatever the command made of it.
int CheckOutput(int status) {
  errno = 0;
  // Flushing forces out what stdio still holds, so a full disk shows here at the latest. An error
  // noted earlier is kept, as it is the first cause.
  if (std::fflush(stdout) != 0 && gOutputError == 0) gOutputError = errno != 0 ? errno : EIO;
  if (gOutputError == 0 && !std::ferror(stdout)) return status;
  BatchError(gOutputError ? "cannot write to stdout: " + std::string(std::strerror(gOutputError))
                          : std::string("cannot write to stdout"));
  // A command that had already failed keeps its own code; only success is turned into kExitFailed.
  return status == kExitOk ? kExitFailed : status;
}

}  // namespace

int RunBatchCommand(const tagBatchOptions& options) {
  // The starting value stands whenever an exception cuts the command short, since the assignment
  // is then not reached.
  int status = kExitFailed;
  // The libraries of the commands (the standard containers, the JSON
  // writer) report through exceptions; none leaves a command.
  try {
    status = BatchFinalStatus(RunTableCommand(options));
  } catch (const std::bad_alloc&) {
    BatchError("Out Of Memory");
  } catch (const std::exception& e) {
    BatchError(e.what());
  } catch (...) {
    BatchError("the command failed");
  }
  // Runs after a caught exception too, so output lost before it is still reported.
  return CheckOutput(status);
}
