/*
 * Follows a running save through callbacks hooked into the volume's save log, and turns what they
 * report into DFXML and hashdeep records. Folder events keep the current path and orphan state;
 * data and place events gather hashes and runs for one file at a time. The outcome of that file
 * then closes its record and resets the gathered state for the next one. Write errors met on the
 * way only set a flag, so the save goes on and Finish reports them at the end.
 */
#include "cli/extract_records.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "cli/record_walk.h"
#include "forensic/file_data.h"
#include "forensic/text_records.h"
#include "netware/volume.h"
#include "platform/codepage.h"
#include "platform/save_files.h"

uint8_t CExtractRecords::Create(const tagBatchOptions& options, CBatchSession& session,
                                const tagBatchEntry& start) {
  CleanUp();
  Session = &session;
  DfxmlPath = options.Dfxml;
  HashesPath = options.Hashes;
  if (!DfxmlPath.empty() && !(DfxmlFile = SaveOpenStream(DfxmlPath.c_str()))) {
    BatchError("cannot write " + DfxmlPath + ": " + std::strerror(errno));
    return 0;
  }
  if (!HashesPath.empty() && !(HashesFile = SaveOpenStream(HashesPath.c_str()))) {
    BatchError("cannot write " + HashesPath + ": " + std::strerror(errno));
    return 0;
  }
  CNetWareVolume& volume = *session.Volume;
  tagSaveLog& log = volume.GetSaveLog();
  // The folders are followed with or without records: the problems of the
  // save name their entries by the paths ls and report show.
  Start = start;
  // The root's children are saved at the top; any other start is saved
  // itself, and named by the path it was given.
  Base = start.IsRoot ? start.Path : "";
  FolderPath = Base;
  // The hooks capture this, so they must be taken out before the object goes away; Finish and
  // CleanUp both do so through Unhook.
  log.OnFolder = [this](uint8_t what, const tagNWDIRENTRY* record, const std::string& saved) {
    OnFolder(what, record, saved);
  };
  log.NameOf = [this](const tagNWDIRENTRY* record) {
    if (record != nullptr) return PathOf(*record);
    // Outside every folder FolderPath is just Base, which is empty for a start other than the
    // root, so the start's own path is given instead.
    return FolderEnds.empty() ? Start.Path : FolderPath;
  };
  // Without records the hooks for bytes and places stay unset, so nothing is hashed for nobody.
  if (!DfxmlFile && !HashesFile) return 1;
  if (DfxmlFile) {
    if (!Dfxml.Create(DfxmlFile, NWR_VERSION, options.CommandLine)) {
      BatchError("the DFXML writer could not be started");
      return 0;
    }
    std::vector<std::string> read;
    // The word for an absent RAID member names no file, so it is left out of the sources.
    for (const std::string& image : options.Images)
      if (!options.HaveRaid || image != kRaidMissingMember) read.push_back(image);
    Dfxml.WriteSource(read);
    for (const std::string& image : read) {
      struct stat st {};
      // An image that stat cannot read is still listed, with size 0.
      Dfxml.WriteImage(image, stat(image.c_str(), &st) == 0 ? st.st_size : 0);
    }
    const tagNWVOLUME* info = volume.GetVolumeInfoPtr();
    Dfxml.StartVolume(CodePageToUtf8(VolumeName(info)), volume.BlockBytes(),
                      info->VolumeSizeInBlocks);
  }
  if (HashesFile && std::fputs(HashdeepHeader(options.CommandLine).c_str(), HashesFile) < 0)
    Failed = 1;
  log.OnData = [this](const uint8_t* bytes, size_t count) { OnData(bytes, count); };
  log.OnPlace = [this](uint64_t offset, uint64_t length, uint32_t disk, uint64_t image) {
    AddRecordRun(Current, offset, length, disk, image);
  };
  return 1;
}

// With no folder entered, a start other than the root can only be the entry itself, so its path is
// returned as given.
std::string CExtractRecords::PathOf(const tagNWDIRENTRY& record) const {
  if (FolderEnds.empty() && !Start.IsRoot) return Start.Path;
  return ChildEntryPath(FolderPath, record);
}

uint8_t CExtractRecords::OrphanOf() const {
  if (FolderMadeUp.empty()) return Start.IsRoot ? 0 : Start.Orphan;
  return FolderMadeUp.back();
}

void CExtractRecords::OnFolder(uint8_t what, const tagNWDIRENTRY* record,
                               const std::string& saved) {
  // Leaving cuts the path back to the length stored on entry: "VOL:DIR/SUB" with 7 on top of
  // FolderEnds becomes "VOL:DIR".
  if (what == kFolderLeft) {
    if (FolderEnds.empty()) return;
    FolderPath.resize(FolderEnds.back());
    FolderEnds.pop_back();
    FolderMadeUp.pop_back();
    if (FolderEnds.empty()) FolderPath = Base;
    return;
  }
  if (record == nullptr) return;
  if (what == kFolderEntered) {
    // Taken before the push: once FolderEnds is not empty, PathOf no longer returns the start's
    // own path.
    const std::string path = PathOf(*record);
    FolderEnds.push_back(FolderPath.size());
    FolderMadeUp.push_back(record->Lost);
    FolderPath = path;
    return;
  }
  if (!DfxmlFile) return;  // made: its record
  tagFileRecord entry;
  tagNWENTRYFIELDS fields;
  Session->Volume->FieldsOf(*record, fields);
  FillFileRecord(entry, *record, fields, PathOf(*record));
  // The folder is not on the stack here, so this tells whether its parent is made up.
  entry.Lost = OrphanOf();
  entry.SavedAs = "./" + saved;
  if (!Dfxml.WriteFile(entry)) Failed = 1;
}

void CExtractRecords::OnData(const uint8_t* bytes, size_t count) {
  // Hashing starts with the first bytes of a file; OnFile clears the flag so that the next file
  // gets fresh hashes.
  if (!Hashing) {
    Hashing = 1;
    if (!Hashes.Create()) HashFailed = 1;
  }
  if (!HashFailed && !Hashes.Update(bytes, count)) HashFailed = 1;
  // Counted even after a hash failure, since the bytes were handed over all the same.
  Hashed += count;
}

void CExtractRecords::OnFile(const tagSaveOutcome& outcome) {
  if ((!DfxmlFile && !HashesFile) || outcome.Entry == nullptr) return;
  tagFileRecord record;
  tagNWENTRYFIELDS fields;
  Session->Volume->FieldsOf(*outcome.Entry, fields);
  FillFileRecord(record, *outcome.Entry, fields, PathOf(*outcome.Entry));
  record.Lost = OrphanOf();
  const std::string saved = "./" + outcome.Path;
  std::string reason = outcome.Reason;
  if (outcome.Status != kNotSaved) {
    record.SavedAs = saved;
    // A file of no bytes has the hashes of none.
    if (!Hashing) OnData(nullptr, 0);
    if (HashFailed || !Hashes.Finish()) {
      // A reason the save gave is kept; otherwise the hash failure becomes the reason, and the
      // file no longer counts as read whole below.
      if (reason.empty()) reason = kHashesNotComputed;
    } else {
      record.Md5 = Hashes.Md5;
      record.Sha1 = Hashes.Sha1;
      record.Sha256 = Hashes.Sha256;
    }
    record.Recovered = Hashed;
  }
  record.Runs = std::move(Current.Runs);
  // A moved-from vector has no promised content, so it is cleared before the next file adds its
  // runs.
  Current.Runs.clear();
  Hashing = HashFailed = 0;
  Hashed = 0;
  record.ReadWhole = outcome.Status == kSavedWhole && reason.empty();
  record.Error = record.ReadWhole ? "" : (reason.empty() ? "Not Saved Whole" : reason);
  if (DfxmlFile && !Dfxml.WriteFile(record)) Failed = 1;
  if (HashesFile) {
    // SavedAs is empty only for kNotSaved, which gets a "##" line with the reason in place of
    // hashes.
    const std::string lines = record.SavedAs.empty()
                                  ? "## not saved: " + saved + ": " + record.Error + "\n"
                                  : HashdeepLines(record, saved);
    if (std::fputs(lines.c_str(), HashesFile) < 0) Failed = 1;
  }
}

// Reaches the log through the session, which must therefore outlive these records.
void CExtractRecords::Unhook() {
  if (!Session || !Session->Volume) return;
  tagSaveLog& log = Session->Volume->GetSaveLog();
  log.OnFolder = nullptr;
  log.NameOf = nullptr;
  log.OnData = nullptr;
  log.OnPlace = nullptr;
}

uint8_t CExtractRecords::Finish() {
  Unhook();
  uint8_t ok = !Failed;
  if (DfxmlFile) {
    if (!Dfxml.Finish()) ok = 0;
    // Buffered output may fail only when it is flushed here, so the result of closing counts too.
    // The pointer is then nulled to keep CleanUp from closing the stream again.
    if (std::fclose(DfxmlFile) != 0) ok = 0;
    DfxmlFile = nullptr;
  }
  if (HashesFile) {
    if (std::fclose(HashesFile) != 0) ok = 0;
    HashesFile = nullptr;
  }
  if (!ok) BatchError("the records could not be written whole");
  return ok;
}

void CExtractRecords::CleanUp() {
  Unhook();
  Dfxml.CleanUp();
  if (DfxmlFile) std::fclose(DfxmlFile);
  if (HashesFile) std::fclose(HashesFile);
  DfxmlFile = nullptr;
  HashesFile = nullptr;
  FolderPath.clear();
  FolderEnds.clear();
  FolderMadeUp.clear();
  Current.Runs.clear();
  Hashing = HashFailed = 0;
  Hashed = 0;
}
