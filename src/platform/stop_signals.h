// A long batch save asked to stop by the user or the system: while a
// CStopSignals is active, SIGINT, SIGTERM and SIGHUP only note the signal,
// and the save reads the note between two blocks, as the explorer's save
// reads Esc, so the file being written is ended and recorded, and the
// records of the run are closed, before the program exits with the status
// of the signal (128 + its number). SIGXFSZ is ignored meanwhile: a write
// past a file-size limit then fails like one on a full disk (EFBIG)
// instead of ending the program halfway through a file.
//
// The handler only stores the signal's number in a lock-free atomic: it is
// async-signal-safe, and installed with SA_RESTART, so a read or a write
// that the signal interrupts goes on (a slow failing disk is not read as
// failed because a signal came).
#pragma once

#include <cstdint>

class CStopSignals {
 public:
  CStopSignals() = default;
  ~CStopSignals() { CleanUp(); }
  CStopSignals(const CStopSignals&) = delete;
  CStopSignals& operator=(const CStopSignals&) = delete;

  // Installs the handlers (a signal the shell set to be ignored stays
  // ignored) and clears the note; 1, or 0 when one could not be installed
  // (the actions are then as they were).
  [[nodiscard]] uint8_t Create();
  // Puts the actions back as Create found them; the note stays.
  void CleanUp();

 private:
  uint8_t Active = 0;
};

// The signal that asked the run to stop, 0 for none.
int StopSignal();
// The name of a stop signal ("SIGTERM"), for the messages.
const char* StopSignalName(int sig);
