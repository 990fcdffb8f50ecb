// A push button: a one-row face with a half-block shadow, focused or not,
// and a press animation.
#pragma once

#include <cstdint>

class PushButton {
 public:
  static constexpr int8_t kMaxWidth = 39;

  PushButton() = default;
  PushButton(int8_t row, int8_t col, int8_t width, const char* label, uint8_t attr);
  ~PushButton() = default;

  // Builds both faces from the label. The width is held to 0..kMaxWidth; a
  // null label counts as empty.
  void Create(int8_t row, int8_t col, int8_t width, const char* label, uint8_t attr);
  // The normal face with its shadow, in the background of the cell below.
  void ShowButton();
  // The focused (non-zero) or normal face; the shadow stays.
  void ActivateButton(uint8_t focused);
  // The press: the face sinks one cell right and down, then comes back.
  void OnEnter();
  // Whether a screen cell lies on the button's face (a click there presses it).
  uint8_t Contains(int row, int col) const {
    return row == Row && col >= Col && col < Col + Width ? 1 : 0;
  }

  int8_t Row = 0;
  int8_t Col = 0;
  int8_t Width = 0;
  char NormalText[40] = {};
  uint8_t Attr = 0;
  char ActiveText[40] = {};
};
