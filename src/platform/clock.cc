/*
 * Counts every requested wait but really sleeps only while a terminal is open.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

#include "platform/terminal.h"

namespace {
uint32_t delayTotal = 0;
}

void delay(uint16_t milliseconds) {
  delayTotal += milliseconds;
  if (!TerminalIsOpen()) return;
  TerminalFlush(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint32_t DelayTotal() {
  return delayTotal;
}

uint32_t MonotonicMs() {
  using namespace std::chrono;
  // Wraps after about 49.7 days, so compare times by unsigned subtraction.
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
