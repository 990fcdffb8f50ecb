// How a DOS attribute byte is drawn on a terminal of a given kind. The
// mapping is pure (no curses in it) so that each kind is checked by a
// table: attributes that tell a selected thing from an unselected one stay
// different on every kind, and no text is drawn in its own background
// colour.
#pragma once

#include <cstdint>

enum class TerminalKind : uint8_t {
  Colour16,   // 16 colours or more
  Colour8,    // 8 colours: a bright foreground is drawn bold
  Mono,       // no colours: reverse, bold, underline and dim
  MonoNoDim,  // no colours and no dim (vt100): underline stands in for dim
};

// Colours are DOS colour numbers (blue = 1, red = 4; 8 to 15 bright); on a
// monochrome terminal both are -1, the terminal's own colours.
struct tagCellStyle {
  int8_t Fg = -1;
  int8_t Bg = -1;
  uint8_t Bold = 0;
  uint8_t Reverse = 0;
  uint8_t Underline = 0;
  uint8_t Dim = 0;
  uint8_t Blink = 0;
};

// blink: bit 7 of an attribute blinks (BiosSetBlink(1)) instead of giving
// a bright background.
tagCellStyle TerminalStyleOf(uint8_t attr, TerminalKind kind, uint8_t blink);

// The kind of terminal of a terminfo entry that has colours colours (-1 or
// 0 for none) and, when it has none, dim or not.
TerminalKind TerminalKindOf(int colours, uint8_t hasDim);

// The kind of terminal the screen is drawn on: the open terminal's, else
// 16 colours (the headless screen). Screens that tell things apart by
// colour alone ask it, and where the colours are not there add a mark
// the user can read.
// Read for every row the explorer paints, so kept where it inlines.
inline TerminalKind gTerminalKindInUse = TerminalKind::Colour16;
inline TerminalKind TerminalKindInUse() {
  return gTerminalKindInUse;
}
inline void SetTerminalKindInUse(TerminalKind kind) {
  gTerminalKindInUse = kind;
}
// Whether the terminal in use shows the 16 colours, and any colours at all.
inline uint8_t TerminalHas16Colours() {
  return TerminalKindInUse() == TerminalKind::Colour16 ? 1 : 0;
}
inline uint8_t TerminalHasColours() {
  const TerminalKind kind = TerminalKindInUse();
  return kind == TerminalKind::Colour16 || kind == TerminalKind::Colour8 ? 1 : 0;
}
