// Screen attributes of the toolkit: background x 16 + foreground, with
// bright backgrounds (bit 7 does not blink).
#pragma once

#include <cstdint>

inline constexpr uint8_t kAttrDialog = 0x70;         // black on light grey: boxes, dialogs
inline constexpr uint8_t kAttrWhiteOnBlue = 0x1F;    // white on blue
inline constexpr uint8_t kAttrWhiteOnBlack = 0x0F;   // progress bars at opening
inline constexpr uint8_t kAttrButton = 0x4F;         // white on red: push buttons
inline constexpr uint8_t kAttrMessageWindow = 0xF9;  // light blue on bright white
inline constexpr uint8_t kAttrShadow = 0x08;         // dark grey on black
inline constexpr uint8_t kAttrLogo = 0x0C;           // light red on black
inline constexpr uint8_t kAttrExitScreen = 0x07;     // the screen left at exit
