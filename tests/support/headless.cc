/*
 * Gives tests a known screen and keyboard state, lets them read cells back and queues mouse events
 * behind the scripted keys.
 */
#include "support/headless.h"

#include <gtest/gtest.h>

#include "platform/keyboard.h"
#include "platform/screen.h"

namespace {
void FailOnDry() {
  ADD_FAILURE() << "the key script ran dry";
}
}  // namespace

void ResetHeadless() {
  ScreenFill(' ', 0x07);
  gotoxy(1, 1);
  BiosSetCursorShape(8, 9);
  KeyboardUseScript();
  KeyboardClear();
  KeyboardSetDryHandler(FailOnDry);
}

std::string Row(int row, int from, int to) {
  return ScreenText(row, from, to);
}

// Two bytes per cell, character then attribute, row by row: cell (r, c) starts at ((r - 1) *
// kScreenCols + c - 1) * 2.
std::string Snapshot() {
  std::string all;
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c) {
      all.push_back(static_cast<char>(ScreenChar(r, c)));
      all.push_back(static_cast<char>(ScreenAttr(r, c)));
    }
  return all;
}

void Mouse(uint8_t kind, int row, int col) {
  tagMouseEvent e;
  e.Kind = kind;
  e.Row = static_cast<int16_t>(row);
  e.Col = static_cast<int16_t>(col);
  KeyboardPushMouse(e);
}
