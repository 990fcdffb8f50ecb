// The state a run keeps in globals (the attached drives, the extended
// memory, the message window, the status of a batch run, a scan's progress
// line), and one call that puts all of it back as the program starts.
// Tests start each test from it (the test support calls it); the program
// itself never needs it.
//
// A file that keeps such state registers its reset beside it:
//   const CRunStateReset kReset([] { ... });
// so that a new global is put back with the rest, wherever it lives.
#pragma once

// Calls every registered reset, in the order they were registered.
void ResetRunState();

class CRunStateReset {
 public:
  explicit CRunStateReset(void (*reset)());
};
