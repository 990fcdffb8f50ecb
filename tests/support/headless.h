// Test support for the headless screen and the scripted keyboard.
#pragma once

#include <cstdint>
#include <string>

// A blank screen (spaces in 0x07), the cursor shown at (1, 1), and an empty
// key script whose running dry fails the current test.
void ResetHeadless();

// Row text of the headless screen, columns from..to inclusive.
std::string Row(int row, int from = 1, int to = 80);

// Every cell of the screen, for comparing the whole buffer before and after.
std::string Snapshot();

// A mouse event of kind (kMousePress, kMouseDouble, the wheel) at screen
// row and column, 1-based, queued after the keys of the script.
void Mouse(uint8_t kind, int row, int col);
