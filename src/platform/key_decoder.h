// Terminal input bytes to DOS key codes, as a pure function over a byte
// queue (no terminal in it, so it is tested with tables of bytes).
//
// Keys come out in the form of keys.h: a plain key as its character code
// (1 to 255), an extended key as scan code x 256. What a terminal sends for
// a key comes from two places: the sequences of the terminal's own entry
// (handed in as a table, matched first) and the common VT/xterm forms,
// which the decoder knows by their grammar: ESC [ params final, ESC O final,
// with the xterm modifier parameter (ESC [ 1;5H is Ctrl-Home), the rxvt
// suffixes (ESC [ 7^) and the Linux console's F1-F5 (ESC [ [ A). ESC
// followed by a printable key is Alt+key (a digit or punctuation too), as
// is ESC followed by Enter, Space, Tab or Backspace; ESC and a Ctrl key is
// an Alt key no PC has, dropped; a
// lone ESC is Esc once the caller decides that no more bytes follow (after
// a short wait). Terminals that send Alt by setting the eighth bit send
// the byte 0x80 | key, or in a UTF-8 locale the UTF-8 of U+0080 | key: such
// a character is Alt+key, except in text input, where it is the character
// (é is text in an edit field). Other UTF-8 input is turned into the byte
// of its character in the code page in use (codepage.h). Whatever else
// arrives (unknown sequences, characters outside the page, broken UTF-8,
// NUL) is dropped whole and never shows up as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A mouse report as the terminal sends it: ESC [ M b x y (X10, each byte
// 32 + value) or ESC [ < b ; x ; y M (SGR; m for a release). Button
// releases and motion are no event (dropped); column and row are the
// terminal's, 1-based.
enum : uint8_t {
  kMousePress = 1,   // a button went down
  kMouseDouble = 2,  // the second press of a double click (the back end decides)
  kMouseWheelUp = 3,
  kMouseWheelDown = 4,
};
struct tagMouseEvent {
  uint8_t Kind = 0;
  uint8_t Button = 0;  // 0 left, 1 middle, 2 right
  int16_t Row = 0;
  int16_t Col = 0;
};

// One sequence a terminal sends for a key. Only sequences that begin with
// ESC are matched from a table; single bytes are decoded by their value.
struct KeySequence {
  std::string bytes;
  uint16_t key = 0;
};

// Decodes the key at the front of bytes. The result is the count of bytes
// taken; key is the DOS key, or 0 when the bytes taken are dropped. The
// result is 0 (nothing taken) only when bytes is empty or holds the start
// of a sequence that more input may complete and final is 0; with final
// set, what is there is settled (a lone ESC becomes Esc, a cut sequence is
// dropped).
// textInput is set while an edit field reads the keys. A mouse report
// gives the key kKeyMouse and its event in mouse.
size_t DecodeKey(std::string_view bytes, const std::vector<KeySequence>& table, uint8_t final,
                 uint16_t& key, uint8_t textInput = 0, tagMouseEvent* mouse = nullptr);

// Decodes every key it can from the front of queue, appends them to keys
// and removes their bytes; an unfinished sequence stays in queue unless
// final is set. The result is 1 when bytes remain (waiting for more).
// The event of each kKeyMouse in keys is appended to mice.
uint8_t DecodeKeys(std::string& queue, const std::vector<KeySequence>& table, uint8_t final,
                   std::vector<uint16_t>& keys, uint8_t textInput = 0,
                   std::vector<tagMouseEvent>* mice = nullptr);

// The bytes getch delivers for a key: a plain key as itself, an extended
// key as 0 and its scan code. The count (1 or 2).
size_t KeyToDosBytes(uint16_t key, uint8_t out[2]);
