// Keys typed during a long pass over a disk. A waiting key is read whole, so
// the scan code that follows an extended key's 0 is never taken for a key of
// its own (Alt+] sends scan code 27, the code of Esc).
#pragma once

#include <cstdint>

#include "platform/keyboard.h"

inline constexpr int16_t kPolledEsc = 27;

// The key waiting: its character, an extended key's scan code x 256; 0 when
// none waits.
inline int16_t PollKey() {
  if (!kbhit()) return 0;
  return static_cast<int16_t>(ReadKeyCode());
}

// A key waiting is read; 1 when it was Esc.
inline uint8_t EscPressed() {
  return PollKey() == kPolledEsc;
}
