// Text input: the scrolling one-line edit field that all typing rests on,
// the boxed input line built on it, and the hot-key letter lookup.
#pragma once

#include <cstdint>

// Edits text in place on one row: width visible cells from column, at most
// maxLength characters (text is at least maxLength + 1 bytes). The first
// typed character replaces the proposed text; typing overwrites (there is no
// insert mode). allowed lists the characters that may be typed (null: any).
// terminators lists the key codes that end the input: a plain key by its
// character code, an extended key by its scan code; null means Enter and
// Esc. key receives the last key read (an extended key as its scan code).
// Returns the new length when the input ended with anything but Esc after
// an edit (text then holds the new, terminated text), else the length
// passed in with text untouched.
int16_t ScrollingGet(uint8_t row, uint8_t column, uint8_t attribute, char* text, int16_t length,
                     int16_t width, int16_t maxLength, uint8_t& key, const char* allowed,
                     const char* terminators);

// The same field; terminators is a zero-terminated array of key codes in
// which an extended key is its scan code x 256 (the codes of keys.h).
int16_t ScrollingGetEx(uint8_t row, uint8_t column, uint8_t attribute, char* text, int16_t length,
                       int16_t width, int16_t maxLength, uint8_t& key, const char* allowed,
                       const uint16_t* terminators);

// A framed input line under a prompt, ended by Enter or Esc, which it
// returns; 0 when the screen under it cannot be saved (nothing is shown).
// Row 0 means row 10, column 0 centres the box on 80 columns. The screen is
// restored before it returns; text changes only after an edit and Enter.
uint8_t GetString(uint8_t row, uint8_t column, char* text, const char* prompt, int8_t maxLength,
                  uint8_t attribute);

// Position of the first of count labels whose character at index equals
// character (case-sensitive), or 0xFF. A label shorter than index + 1 does
// not match.
uint8_t SearchCharInStringList(const char* const* labels, uint8_t character, uint8_t index,
                               uint8_t count);
