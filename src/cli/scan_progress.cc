#include "cli/scan_progress.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "disk/physdisk.h"
#include "search/search_disk.h"
#include "util/run_state.h"

namespace {

constexpr long kIntervalUs = 200000;  // five lines a second

// What the signal handler reads; set before the timer starts and cleared
// after it stops.
const CSearchDisk* volatile Watched = nullptr;
volatile uint32_t WatchedDisk = 0;
volatile uint32_t WatchedTotal = 0;
struct sigaction PreviousAction;

// A line still running has its timer stopped and the signal's action put
// back.
void StopWatching() {
  if (Watched == nullptr) return;
  itimerval off;
  std::memset(&off, 0, sizeof off);
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &PreviousAction, nullptr);
  Watched = nullptr;
}
const CRunStateReset kResetProgress(StopWatching);

// Appends the decimal digits of value; the new length.
uint32_t AppendNumber(char* buffer, uint32_t size, uint32_t at, uint64_t value) {
  char digits[24];
  uint32_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  while (n && at + 1 < size) buffer[at++] = digits[--n];
  return at;
}

uint32_t AppendText(char* buffer, uint32_t size, uint32_t at, const char* text) {
  while (*text && at + 1 < size) buffer[at++] = *text++;
  return at;
}

// Async-signal-safe: formats by hand and writes with write(2).
void OnTimer(int) {
  const CSearchDisk* search = Watched;
  if (search == nullptr) return;
  const int saved = errno;
  // The scan changes these between two signals; a value one sector old is
  // as good as the current one for a progress line.
  const uint32_t sector = *static_cast<const volatile uint32_t*>(&search->CurrentSector);
  const int16_t hits = *static_cast<const volatile int16_t*>(&search->NoOfSearches);
  char line[128];
  uint32_t n = AppendText(line, sizeof line, 0, "\r\033[K");
  n += FormatScanProgress(line + n, sizeof line - n, WatchedDisk, sector, WatchedTotal,
                          hits < 0 ? 0 : static_cast<uint32_t>(hits));
  ssize_t ignored = write(STDERR_FILENO, line, n);
  (void)ignored;
  errno = saved;
}

}  // namespace

uint32_t FormatScanProgress(char* buffer, uint32_t size, uint32_t disk, uint32_t sector,
                            uint32_t total, uint32_t hits) {
  if (size == 0) return 0;
  uint32_t n = AppendText(buffer, size, 0, "nwrecover: scanning disk ");
  n = AppendNumber(buffer, size, n, disk);
  n = AppendText(buffer, size, n, ": sector ");
  n = AppendNumber(buffer, size, n, sector);
  n = AppendText(buffer, size, n, " of ");
  n = AppendNumber(buffer, size, n, total);
  n = AppendText(buffer, size, n, " (");
  n = AppendNumber(buffer, size, n, total ? uint64_t{sector} * 100 / total : 100);
  n = AppendText(buffer, size, n, "%), ");
  n = AppendNumber(buffer, size, n, hits);
  n = AppendText(buffer, size, n, hits == 1 ? " hit" : " hits");
  buffer[n] = '\0';
  return n;
}

uint8_t CScanProgress::Start(const CSearchDisk* search, uint32_t disk) {
  Stop();
  if (search == nullptr) return 0;
  WatchedDisk = disk;
  WatchedTotal = search->GetDisk() ? search->GetDisk()->GetTotalSectors() : 0;
  Watched = search;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnTimer;
  // Reads of the image go on where the signal met them.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGALRM, &action, &PreviousAction) != 0) {
    Watched = nullptr;
    return 0;
  }
  itimerval timer;
  std::memset(&timer, 0, sizeof timer);
  timer.it_interval.tv_usec = kIntervalUs;
  timer.it_value.tv_usec = kIntervalUs;
  if (setitimer(ITIMER_REAL, &timer, nullptr) != 0) {
    sigaction(SIGALRM, &PreviousAction, nullptr);
    Watched = nullptr;
    return 0;
  }
  Running = 1;
  OnTimer(0);  // the first line at once: a short scan shows what it covers too
  return 1;
}

void CScanProgress::Stop() {
  if (!Running) return;
  StopWatching();
  Running = 0;
  const char wipe[] = "\r\033[K";
  ssize_t ignored = write(STDERR_FILENO, wipe, sizeof wipe - 1);
  (void)ignored;
}
