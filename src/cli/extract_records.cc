/*
 * Pairs each file the save reports with the directory entry noted for it beforehand, and writes
 * its record from both. Create opens the streams and walks the tree, writing folders at once and
 * queueing files by entry id. Each OnFile call then takes one queued entry, reads the saved file
 * back for its hashes and appends to the open outputs. Write errors gather in Failed, which Finish
 * turns into the result, so Finish comes after the last OnFile.
 */
#include "cli/extract_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/record_walk.h"
#include "forensic/file_data.h"
#include "forensic/hashes.h"
#include "forensic/text_records.h"
#include "netware/volume.h"
#include "platform/codepage.h"
#include "platform/save_files.h"

namespace {

// The hashes of the file at path and the bytes it holds; 0 when it cannot
// be read.
uint8_t HashSavedFile(const std::string& path, tagFileRecord& record) {
  const int fd = SaveOpenRead(path.c_str());
  if (fd < 0) return 0;
  CFileHashes hashes;
  uint8_t ok = hashes.Create();
  uint64_t total = 0;
  static thread_local char buffer[1 << 16];
  while (ok) {
    const ssize_t n = SaveRead(fd, buffer, sizeof buffer);
    // An interrupted read is tried again; any other error clears ok, while a read of 0 bytes is
    // the normal end and keeps it.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = 0;
    if (n <= 0) break;
    ok = hashes.Update(buffer, static_cast<size_t>(n));
    total += static_cast<uint64_t>(n);
  }
  SaveClose(fd);
  if (!ok || !hashes.Finish()) return 0;
  // The record is filled only once everything succeeded, so a failed read leaves no partial hashes
  // or byte count in it.
  record.Md5 = hashes.Md5;
  record.Sha1 = hashes.Sha1;
  record.Sha256 = hashes.Sha256;
  record.Recovered = total;
  return 1;
}

}  // namespace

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
  // With neither record asked for, the walk is skipped; OnFile and Finish then find no open stream
  // and do nothing.
  if (!DfxmlFile && !HashesFile) return 1;
  CNetWareVolume& volume = *session.Volume;
  if (DfxmlFile) {
    if (!Dfxml.Create(DfxmlFile, NWR_VERSION, options.CommandLine)) {
      BatchError("the DFXML writer could not be started");
      return 0;
    }
    for (const std::string& image : options.Images) {
      struct stat st {};
      // An image that stat fails on is still listed, with size 0.
      Dfxml.WriteImage(image, stat(image.c_str(), &st) == 0 ? st.st_size : 0);
    }
    const tagNWVOLUME* info = volume.GetVolumeInfoPtr();
    Dfxml.StartVolume(CodePageToUtf8(VolumeName(info)), volume.BlockBytes(),
                      info->VolumeSizeInBlocks);
  }
  if (HashesFile && std::fputs(HashdeepHeader(options.CommandLine).c_str(), HashesFile) < 0)
    Failed = 1;
  CRecordWalk walk;
  walk.Walk(session, start, [&](const tagBatchEntry& entry, const std::string& savedAs) {
    if (entry.Record.Attributes & kAttrDirectory) {
      if (DfxmlFile) {
        tagFileRecord record;
        FillFileRecord(record, entry.Record, entry.Fields, entry.Path);
        record.Lost = entry.Record.Lost || entry.InLost;
        record.SavedAs = savedAs;
        if (!Dfxml.WriteFile(record)) Failed = 1;
      }
    } else {
      const uint32_t id = entry.Record.EntryID;  // a packed member: taken as a value
      // One id can come up more than once, so each id has a queue: entries A and B met under id 7
      // are handed to the first and second outcome for 7, and a third outcome finds nothing and is
      // ignored.
      Pending[id].push_back(entry);
    }
    return static_cast<uint8_t>(1);
  });
  return 1;
}

void CExtractRecords::OnFile(const tagSaveOutcome& outcome) {
  if (!DfxmlFile && !HashesFile) return;
  auto found = Pending.find(outcome.EntryID);
  if (found == Pending.end() || found->second.empty()) return;
  // Copied, because pop_front destroys the queued element.
  const tagBatchEntry entry = found->second.front();
  found->second.pop_front();
  if (found->second.empty()) Pending.erase(found);
  tagFileRecord record;
  FillFileRecord(record, entry.Record, entry.Fields, entry.Path);
  record.Lost = entry.Record.Lost || entry.InLost;
  const std::string saved = "./" + outcome.Path;
  std::string reason = outcome.Reason;
  // A file saved only in part is hashed too, so its hashes describe the bytes that landed.
  if (outcome.Status != kNotSaved) {
    record.SavedAs = saved;
    // A reason given by the save is kept over the read-back failure.
    if (!HashSavedFile(outcome.Path, record) && reason.empty())
      reason = "The Saved File Could Not Be Read Back";
  }
  record.ReadWhole = outcome.Status == kSavedWhole && reason.empty();
  record.Error = record.ReadWhole ? "" : (reason.empty() ? "Not Saved Whole" : reason);
  if (DfxmlFile) {
    FileDataRuns(*Session->Volume, entry.Record, record);
    if (!Dfxml.WriteFile(record)) Failed = 1;
  }
  if (HashesFile) {
    const std::string lines = record.SavedAs.empty()
                                  ? "## not saved: " + saved + ": " + record.Error + "\n"
                                  : HashdeepLines(record, saved);
    if (std::fputs(lines.c_str(), HashesFile) < 0) Failed = 1;
  }
}

uint8_t CExtractRecords::Finish() {
  uint8_t ok = !Failed;
  if (DfxmlFile) {
    if (!Dfxml.Finish()) ok = 0;
    // Buffered output may reach the disk only here, so the result of fclose counts as a write
    // result. The pointer is then nulled to keep CleanUp from closing the stream again.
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
  Dfxml.CleanUp();
  if (DfxmlFile) std::fclose(DfxmlFile);
  if (HashesFile) std::fclose(HashesFile);
  DfxmlFile = nullptr;
  HashesFile = nullptr;
  Pending.clear();
}
