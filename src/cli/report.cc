// nwrecover report: the forensic record of a file or a directory tree,
// streamed to stdout as DFXML, a body file or a hashdeep list. Each file's
// data is read once, for its hashes and the places it lies; nothing is
// kept per entry but what the current folder needs.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "cli/commands.h"
#include "cli/record_walk.h"
#include "cli/session.h"
#include "forensic/dfxml_writer.h"
#include "forensic/file_data.h"
#include "forensic/text_records.h"
#include "netware/volume.h"
#include "platform/codepage.h"
#include "platform/save_files.h"

namespace {

enum : uint8_t { kFormatDfxml = 0, kFormatBodyFile = 1, kFormatHashdeep = 2 };

// Gives 0 when stat fails, so an image whose size can't be had this way is still listed.
uint64_t ImageSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

int RunReportCommand(const tagBatchOptions& options) {
  CBatchSession session;
  tagBatchEntry start;
  int status = kExitOk;
  const int opened = OpenBatchEntry(session, options, "file or directory", start, status);
  if (opened != kExitOk) return opened;
  CNetWareVolume& volume = *session.Volume;

  FILE* out = SaveOutput();
  CDfxmlWriter dfxml;
  if (options.Format == kFormatDfxml) {
    if (!dfxml.Create(out, NWR_VERSION, options.CommandLine)) {
      BatchError("the DFXML writer could not be started");
      return kExitFailed;
    }
    std::vector<std::string> read;
    for (const std::string& image : options.Images)
      if (!options.HaveRaid || image != kRaidMissingMember) read.push_back(image);
    dfxml.WriteSource(read);
    for (const std::string& image : read) dfxml.WriteImage(image, ImageSize(image));
    const tagNWVOLUME* info = volume.GetVolumeInfoPtr();
    dfxml.StartVolume(CodePageToUtf8(VolumeName(info)), volume.BlockBytes(),
                      info->VolumeSizeInBlocks);
  } else if (options.Format == kFormatHashdeep) {
    std::fputs(HashdeepHeader(options.CommandLine).c_str(), out);
  }

  CRecordWalk walk;
  walk.Terminal = isatty(2);
  walk.TellLoops = 1;
  uint32_t notWhole = 0;
  uint8_t writeFailed = 0;
  auto each = [&](const tagBatchEntry& entry, const std::string& savedAs) {
    tagFileRecord record;
    FillFileRecord(record, entry.Record, entry.Fields, entry.Path);
    record.Lost = entry.Orphan;
    walk.CountImpossible(entry.Record, entry.Fields);
    if (!record.Directory) {
      // A file whose hashes could not be computed is one not read whole.
      (void)ReadFileData(volume, entry.Record, record);
      walk.Progress(record.Recovered);
      if (!record.ReadWhole) {
        ++notWhole;
        BatchError(entry.Path + ": " + record.Error);
      }
    }
    switch (options.Format) {
      case kFormatDfxml:
        if (!dfxml.WriteFile(record)) writeFailed = 1;
        break;
      case kFormatBodyFile:
        if (std::fputs(BodyFileLine(record).c_str(), out) < 0) writeFailed = 1;
        break;
      default:
        if (!record.Directory && std::fputs(HashdeepLines(record, savedAs).c_str(), out) < 0)
          writeFailed = 1;
        break;
    }
    return writeFailed ? 0 : 1;
  };
  walk.Walk(session, start, each);
  walk.EndProgress();
  if (options.Format == kFormatDfxml && !dfxml.Finish()) writeFailed = 1;
  if (std::fflush(out) != 0) writeFailed = 1;
  walk.ReportImpossible();
  if (writeFailed) {
    BatchError("cannot write the record to stdout");
    return kExitFailed;
  }
  if (notWhole) status = kExitFailed;
  // A folder met again elsewhere hides nothing (as extract saves it once);
  // one inside itself is a damaged tree.
  if (walk.SelfLoops) status = kExitFailed;
  return status;
}
