// The progress line of a disk scan on stderr, for the batch commands that
// scan: "nwrecover: scanning disk D: sector S of T (P%), H hit(s)", redrawn
// in place a few times a second while the scan runs and wiped at its end.
//
// The scan runs in one call and reads no clock; the line is written from a
// timer signal that reads the scan's position, so the per-sector path of
// the scan is not touched. Only for a terminal: the caller checks.
#pragma once

#include <cstdint>

class CSearchDisk;

class CScanProgress {
 public:
  CScanProgress() = default;
  ~CScanProgress() { Stop(); }
  CScanProgress(const CScanProgress&) = delete;
  CScanProgress& operator=(const CScanProgress&) = delete;

  // Starts the line for search (its disk set) on disk number disk. One
  // line at a time: a second Start stops the first. 1, or 0 when the timer
  // could not be set (the scan then runs without a line).
  uint8_t Start(const CSearchDisk* search, uint32_t disk);
  // Stops the timer and wipes the line; safe to call again.
  void Stop();

 private:
  uint8_t Running = 0;
};

// The line for a position, as the timer writes it (no newline, no control
// sequences); buffer holds size bytes. The length written.
uint32_t FormatScanProgress(char* buffer, uint32_t size, uint32_t disk, uint32_t sector,
                            uint32_t total, uint32_t hits);
