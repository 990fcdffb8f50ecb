// The ncursesw terminal back end: the only code that talks to the terminal.
// It draws the screen cell buffer (code page 437 as Unicode, the 16 DOS
// colours) and turns terminal input into DOS key bytes for the keyboard.
#pragma once

#include <cstdint>

#include "platform/terminal_style.h"

// Takes over the terminal; 0 when it cannot (no terminal).
uint8_t TerminalOpen();
// Gives the terminal back; safe when not open and when called twice.
void TerminalClose();
uint8_t TerminalIsOpen();
// Draws what changed in the cell buffer. Without force, at most about 30
// times a second, so work that polls the keyboard is not slowed by painting.
void TerminalFlush(uint8_t force);
// Reads terminal input and pushes decoded DOS key bytes to the keyboard
// (KeyboardPushBytes). With wait, blocks until at least one key arrives.
// 0 when the terminal is gone (end of input).
uint8_t TerminalReadKeys(uint8_t wait);
// Hands the terminal to another program (a shell) and takes it back.
void TerminalSuspend();
void TerminalResume();
// The kind of terminal a terminfo entry (a TERM name) describes, as an
// open terminal of it is drawn; 0 when there is no such entry or a
// terminal is open.
uint8_t TerminalKindOfName(const char* term, TerminalKind& kind);
