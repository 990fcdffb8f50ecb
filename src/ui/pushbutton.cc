#include "ui/pushbutton.h"

#include "platform/clock.h"
#include "platform/screen.h"

namespace {
constexpr char kFocusLeft = 0x10;   // right-pointing triangle
constexpr char kFocusRight = 0x11;  // left-pointing triangle
constexpr uint8_t kLowerHalf = 0xDC;
constexpr uint8_t kUpperHalf = 0xDF;
constexpr uint16_t kPressMs = 175;
constexpr uint16_t kReleaseMs = 100;

void WriteFace(int row, int col, const char* face, int width, uint8_t attr) {
  for (int i = 0; i < width; ++i) ScreenPut(row, col + i, static_cast<uint8_t>(face[i]), attr);
}
}  // namespace

PushButton::PushButton(int8_t row, int8_t col, int8_t width, const char* label, uint8_t attr) {
  Create(row, col, width, label, attr);
}

void PushButton::Create(int8_t row, int8_t col, int8_t width, const char* label, uint8_t attr) {
  if (width < 0) width = 0;
  if (width > kMaxWidth) width = kMaxWidth;
  Row = row;
  Col = col;
  Width = width;
  Attr = attr;
  if (!label) label = "";
  for (char& c : NormalText) c = 0;
  for (char& c : ActiveText) c = 0;
  if (width == 0) return;
  NormalText[0] = ' ';
  ActiveText[0] = kFocusLeft;
  bool ended = false;
  for (int i = 1; i < width; ++i) {
    if (!ended && label[i - 1] == 0) ended = true;
    char c = ended ? ' ' : label[i - 1];
    NormalText[i] = c;
    ActiveText[i] = c;
  }
  // A label that stopped before the last cell leaves room for the closing mark.
  if (width >= 2 && ended) ActiveText[width - 1] = kFocusRight;
}

void PushButton::ShowButton() {
  uint8_t shadow = ScreenAttr(Row + 1, Col) & 0xF0;
  WriteFace(Row, Col, NormalText, Width, Attr);
  ScreenPut(Row, Col + Width, kLowerHalf, shadow);
  for (int i = 0; i < Width; ++i) ScreenPut(Row + 1, Col + 1 + i, kUpperHalf, shadow);
}

void PushButton::ActivateButton(uint8_t focused) {
  WriteFace(Row, Col, focused ? ActiveText : NormalText, Width, Attr);
}

void PushButton::OnEnter() {
  // The sunk shadow row reaches one cell past the shadow (Col + Width + 1),
  // so both rows are kept that far and that cell is put back as well.
  // Cells are copied one by one: a button near an edge keeps its off-screen
  // cells as blanks instead of refusing the whole copy.
  uint8_t face[kMaxWidth][2];
  uint8_t under[2][kMaxWidth + 2][2];
  for (int i = 0; i < Width; ++i) ScreenGet(Row, Col + i, face[i][0], face[i][1]);
  for (int r = 0; r < 2; ++r)
    for (int i = 0; i <= Width + 1; ++i)
      ScreenGet(Row + r, Col + i, under[r][i][0], under[r][i][1]);
  uint8_t background = ScreenAttr(Row + 1, Col);
  for (int i = 0; i <= Width; ++i) {
    ScreenPut(Row, Col + i, ' ', background);
    ScreenPut(Row + 1, Col + 1 + i, ' ', background);
  }
  delay(kPressMs);
  for (int i = 0; i < Width; ++i) ScreenPut(Row, Col + 1 + i, face[i][0], face[i][1]);
  delay(kReleaseMs);
  for (int r = 0; r < 2; ++r)
    for (int i = 0; i <= Width + 1; ++i)
      ScreenPut(Row + r, Col + i, under[r][i][0], under[r][i][1]);
}
