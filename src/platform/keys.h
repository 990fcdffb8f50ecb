// DOS key codes. A plain key is its character code; an extended key arrives
// from getch as 0 followed by its scan code and is written here as scan
// code x 256, the form the program's terminator lists use.
#pragma once

#include <cstdint>

inline constexpr uint16_t kKeyBackspace = 8;
inline constexpr uint16_t kKeyTab = 9;
inline constexpr uint16_t kKeyEnter = 13;
inline constexpr uint16_t kKeyEsc = 27;
inline constexpr uint16_t kKeySpace = 32;

inline constexpr uint16_t kKeyShiftTab = 0x0F00;
inline constexpr uint16_t kKeyF1 = 0x3B00;
inline constexpr uint16_t kKeyF2 = 0x3C00;
inline constexpr uint16_t kKeyF3 = 0x3D00;
inline constexpr uint16_t kKeyF4 = 0x3E00;
inline constexpr uint16_t kKeyF5 = 0x3F00;
inline constexpr uint16_t kKeyF6 = 0x4000;
inline constexpr uint16_t kKeyF7 = 0x4100;
inline constexpr uint16_t kKeyF8 = 0x4200;
inline constexpr uint16_t kKeyF9 = 0x4300;
inline constexpr uint16_t kKeyF10 = 0x4400;
inline constexpr uint16_t kKeyHome = 0x4700;
inline constexpr uint16_t kKeyUp = 0x4800;
inline constexpr uint16_t kKeyPgUp = 0x4900;
inline constexpr uint16_t kKeyLeft = 0x4B00;
inline constexpr uint16_t kKeyRight = 0x4D00;
inline constexpr uint16_t kKeyEnd = 0x4F00;
inline constexpr uint16_t kKeyDown = 0x5000;
inline constexpr uint16_t kKeyPgDn = 0x5100;
inline constexpr uint16_t kKeyIns = 0x5200;
inline constexpr uint16_t kKeyDel = 0x5300;
inline constexpr uint16_t kKeyCtrlLeft = 0x7300;
inline constexpr uint16_t kKeyCtrlRight = 0x7400;
inline constexpr uint16_t kKeyCtrlEnd = 0x7500;
inline constexpr uint16_t kKeyCtrlHome = 0x7700;
inline constexpr uint16_t kKeyCtrlDel = 0x9300;
// Alt with the keys that have no character of their own to give: no
// screen gives them a meaning, and they must never read as Esc and a key.
inline constexpr uint16_t kKeyAltBackspace = 0x0E00;
inline constexpr uint16_t kKeyAltEnter = 0x1C00;
inline constexpr uint16_t kKeyAltSpace = 0x3900;
inline constexpr uint16_t kKeyAltTab = 0xA500;
// Not a PC key: a mouse event waits (KeyboardLastMouse, once read). Loops
// that know no mouse ignore it as any unknown extended key.
inline constexpr uint16_t kKeyMouse = 0xFE00;

// Scan code of Alt + a printable key (a letter in either case, a digit, a
// punctuation key; a shifted symbol gives the code of its key, as the PC
// keyboard does), 0 for anything else (space, control bytes).
constexpr uint8_t AltScanCode(char c) {
  constexpr uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                   0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                   0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  if (c >= 'a' && c <= 'z') return letters[c - 'a'];
  if (c >= 'A' && c <= 'Z') return letters[c - 'A'];
  if (c >= '1' && c <= '9') return static_cast<uint8_t>(0x78 + (c - '1'));
  // Each key's two characters and the scan code of Alt with that key.
  constexpr struct {
    char plain, shifted;
    uint8_t scan;
  } others[] = {{'0', ')', 0x81},  {'-', '_', 0x82}, {'=', '+', 0x83},  {'[', '{', 0x1A},
                {']', '}', 0x1B},  {';', ':', 0x27}, {'\'', '"', 0x28}, {'`', '~', 0x29},
                {'\\', '|', 0x2B}, {',', '<', 0x33}, {'.', '>', 0x34},  {'/', '?', 0x35}};
  constexpr char shiftedDigits[9] = {'!', '@', '#', '$', '%', '^', '&', '*', '('};
  for (int i = 0; i < 9; ++i)
    if (c == shiftedDigits[i]) return static_cast<uint8_t>(0x78 + i);
  for (const auto& key : others)
    if (c == key.plain || c == key.shifted) return key.scan;
  return 0;
}
constexpr uint16_t AltKey(char c) {
  return static_cast<uint16_t>(AltScanCode(c) << 8);
}

inline constexpr uint16_t kKeyAltF = AltKey('F');
inline constexpr uint16_t kKeyAltH = AltKey('H');
inline constexpr uint16_t kKeyAltS = AltKey('S');
inline constexpr uint16_t kKeyAltT = AltKey('T');
