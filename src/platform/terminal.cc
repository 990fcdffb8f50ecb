// Placeholder until the ncurses back end lands: no terminal.
#include "platform/terminal.h"

uint8_t TerminalOpen() {
  return 0;
}
void TerminalClose() {}
uint8_t TerminalIsOpen() {
  return 0;
}
void TerminalFlush(uint8_t) {}
uint8_t TerminalReadKeys(uint8_t) {
  return 0;
}
void TerminalSuspend() {}
void TerminalResume() {}
