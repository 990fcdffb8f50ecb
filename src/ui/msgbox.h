// Message boxes: a framed, shadowed box of text lines over a row of push
// buttons, modal until Enter or Esc. The screen under the box is put back
// before it returns. In batch mode (the batch keyboard source) the text is
// also written to stderr as a warning line, and the box answers Enter.
#pragma once

#include <cstdint>

// Result of a box left with Esc.
inline constexpr uint8_t kMsgBoxEscape = 0xFF;

// Alignment of the text lines.
inline constexpr uint8_t kAlignCentre = 0;
inline constexpr uint8_t kAlignLeft = 1;  // any value but 0 and 2
inline constexpr uint8_t kAlignRight = 2;

// The general box with its frame's top-left corner at (row, column): nLines
// text lines, a title on the top frame line (null for none) and nButtons
// buttons (at least one). width is the text width the box offers at least.
// One line of text sets the width by itself and shows in the swapped
// attribute. Tab and Right move the focus to the next button, Shift-Tab and
// Left to the previous one, both wrapping. Returns the index of the button
// focused when Enter was pressed, or kMsgBoxEscape.
uint8_t MsgBox(uint8_t row, uint8_t column, const char* const* lines, const char* const* buttons,
               uint8_t nButtons, uint8_t attribute, uint8_t nLines, uint8_t width,
               const char* title, uint8_t align);
// The same box centred on the 25 x 80 screen.
uint8_t MsgBox(const char* const* lines, const char* const* buttons, uint8_t nButtons,
               uint8_t attribute, uint8_t nLines, uint8_t width, const char* title, uint8_t align);
// One centred line of text, no title.
uint8_t MsgBox(uint8_t row, uint8_t column, const char* text, const char* const* buttons,
               uint8_t nButtons, uint8_t attribute);
uint8_t MsgBox(const char* text, const char* const* buttons, uint8_t nButtons, uint8_t attribute);

// A centred one-line box with the single button "  Ok  " in 0x70: the way
// a failure is reported to the user.
uint8_t ErrorBox(const char* text);
