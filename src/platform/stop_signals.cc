/*
 * Turns SIGINT, SIGTERM and SIGHUP into a note that running code polls through StopSignal. Create
 * saves the action in force before replacing it; Restore puts the saved ones back, from CleanUp or
 * from the run-state reset. Signal actions belong to the process, so the saved ones and the note
 * are shared by all objects, and Active marks the object that owns the installation.
 */
#include "platform/stop_signals.h"

#include <signal.h>

#include <atomic>

#include "util/run_state.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCaught = sizeof kStopSignals / sizeof kStopSignals[0];

std::atomic<int> g_stop{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");

struct sigaction g_previous[kCaught];
struct sigaction g_previousXfsz;
uint8_t g_installed = 0;

void OnStopSignal(int sig) {
  int none = 0;
  // The first signal is the one reported.
  g_stop.compare_exchange_strong(none, sig, std::memory_order_relaxed);
}

// g_installed lets the reset run before the owner's CleanUp: the later call then finds nothing to
// put back.
void Restore() {
  if (!g_installed) return;
  for (int i = 0; i < kCaught; ++i) sigaction(kStopSignals[i], &g_previous[i], nullptr);
  sigaction(SIGXFSZ, &g_previousXfsz, nullptr);
  g_installed = 0;
}

const CRunStateReset kResetStop([] {
  Restore();
  g_stop.store(0);
});

}  // namespace

// Called again on the owning object, it gives the handlers back and installs them anew; a second
// object gets 0 meanwhile.
uint8_t CStopSignals::Create() {
  CleanUp();
  if (g_installed) return 0;  // one at a time
  g_stop.store(0);
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : kStopSignals) sigaddset(&action.sa_mask, sig);
  action.sa_flags = SA_RESTART;
  int done = 0;
  // done counts the signals dealt with: if SIGHUP (index 2) fails, it stays 2 and the rollback
  // restores entries 0 and 1.
  for (; done < kCaught; ++done) {
    const int sig = kStopSignals[done];
    if (sigaction(sig, nullptr, &g_previous[done]) != 0) break;
    if (g_previous[done].sa_handler == SIG_IGN) continue;  // nohup: stays ignored
    if (sigaction(sig, &action, nullptr) != 0) break;
  }
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (done < kCaught || sigaction(SIGXFSZ, &ignore, &g_previousXfsz) != 0) {
    for (int i = 0; i < done; ++i) sigaction(kStopSignals[i], &g_previous[i], nullptr);
    return 0;
  }
  g_installed = 1;
  Active = 1;
  return 1;
}

void CStopSignals::CleanUp() {
  if (!Active) return;
  Active = 0;
  Restore();
}

// The note outlives CleanUp, so the exit status can still be taken from it; the next successful
// start of Create clears it.
int StopSignal() {
  return g_stop.load(std::memory_order_relaxed);
}

const char* StopSignalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}
