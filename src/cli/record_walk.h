// What report and the records of extract share: the walk over the entries
// that extract -p of a path saves, in the order it saves them and under
// the names it gives them, and the summary of impossible dates.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cli/session.h"

class CRecordWalk {
 public:
  // Calls each(entry, savedAs) for every entry below start (start itself
  // first when it is a file or a directory, not the root), savedAs the
  // path extract would write relative to OUTDIR (./SUB/NAME, numbered as
  // the saver numbers a name already taken). A folder met again is listed
  // but not entered (counted in Loops; in SelfLoops too when it is its own
  // ancestor), and named on stderr with TellLoops. Stops when each returns 0.
  void Walk(CBatchSession& session, const tagBatchEntry& start,
            const std::function<uint8_t(const tagBatchEntry&, const std::string&)>& each);
  // Counts the stamps of an entry that hold a date but no valid one.
  void CountImpossible(const tagNWDIRENTRY& record, const tagNWENTRYFIELDS& fields);
  // One warning line for all of them, when there were any.
  void ReportImpossible();
  // The progress line on stderr (only with Terminal), after a file of bytes.
  void Progress(uint64_t bytes);
  void EndProgress();

  uint8_t Terminal = 0;
  uint8_t TellLoops = 0;
  uint32_t Loops = 0;
  uint32_t SelfLoops = 0;
  uint64_t Files = 0;
  uint64_t Bytes = 0;
  uint64_t Impossible = 0;
};

// The session started, the volume of -p opened (status: how that went) and
// the entry of the path found (missing: what the message calls it when it
// is not there). kExitOk, or the status to end with.
int OpenBatchEntry(CBatchSession& session, const tagBatchOptions& options, const char* missing,
                   tagBatchEntry& entry, int& status);
// path/NAME of a child of the entry at path (VOL: for the root).
std::string ChildEntryPath(const std::string& parent, const tagNWDIRENTRY& record);
