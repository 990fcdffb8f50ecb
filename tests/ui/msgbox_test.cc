#include "ui/msgbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "support/headless.h"
#include "util/heap.h"

namespace {

// The screen as it was when the key script ran out; the box then gets Esc.
std::string g_open;
void CaptureOnDry() {
  g_open = Snapshot();
}

// A background where every cell differs from its neighbours, in character
// and attribute, so a cell left unrestored or painted out of place shows.
void PaintPattern() {
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c)
      ScreenPut(r, c, static_cast<uint8_t>('a' + (r * 7 + c) % 26),
                static_cast<uint8_t>(0x10 * (r % 7 + 1) + c % 16));
}

void Start() {
  ResetHeadless();
  PaintPattern();
  g_open.clear();
  KeyboardSetDryHandler(CaptureOnDry);
}

uint8_t Ch(const std::string& shot, int row, int col) {
  return static_cast<uint8_t>(shot[((row - 1) * kScreenCols + col - 1) * 2]);
}
uint8_t At(const std::string& shot, int row, int col) {
  return static_cast<uint8_t>(shot[((row - 1) * kScreenCols + col - 1) * 2 + 1]);
}
std::string Text(const std::string& shot, int row, int from, int to) {
  std::string s;
  for (int c = from; c <= to; ++c) s.push_back(static_cast<char>(Ch(shot, row, c)));
  return s;
}
std::string Rep(char c, int n) {
  return std::string(n, c);
}

const char* const kOkCancel[] = {"  Ok  ", "Cancel"};

TEST(MsgBox, CentredQuestionCellByCell) {
  Start();
  const std::string before = Snapshot();
  EXPECT_EQ(kMsgBoxEscape, MsgBox("Are You Sure to Exit", kOkCancel, 2, 0x70));
  ASSERT_FALSE(g_open.empty());
  const std::string& s = g_open;

  // Text 20 wide, buttons 2 x 8 + 2: the box is 24 wide and 6 high, at
  // row (25 - 6) / 2 + 1 = 10 and column (80 - 24) / 2 = 28.
  EXPECT_EQ("\xDA" + Rep('\xC4', 23) + "\xBF", Text(s, 10, 28, 52));
  EXPECT_EQ("\xB3 Are You Sure to Exit  \xB3", Text(s, 11, 28, 52));
  EXPECT_EQ("\xB3" + Rep(' ', 23) + "\xB3", Text(s, 12, 28, 52));
  EXPECT_EQ("\xB3" + Rep(' ', 23) + "\xB3", Text(s, 13, 28, 52));
  EXPECT_EQ("\xB3  \x10  Ok  \x11\xDC  Cancel \xDC  \xB3", Text(s, 14, 28, 52));
  EXPECT_EQ("\xB3   " + Rep('\xDF', 8) + "  " + Rep('\xDF', 8) + "  \xB3", Text(s, 15, 28, 52));
  EXPECT_EQ("\xC0" + Rep('\xC4', 23) + "\xD9", Text(s, 16, 28, 52));

  // A single line shows in the swapped attribute; the rest is the box's.
  for (int c = 30; c <= 49; ++c) EXPECT_EQ(0x07, At(s, 11, c)) << c;
  EXPECT_EQ(0x70, At(s, 11, 29));
  EXPECT_EQ(0x70, At(s, 11, 50));
  EXPECT_EQ(0x70, At(s, 10, 28));
  // Button faces in 0x4F, their shadows in the box's background.
  for (int c = 31; c <= 38; ++c) EXPECT_EQ(0x4F, At(s, 14, c)) << c;
  for (int c = 41; c <= 48; ++c) EXPECT_EQ(0x4F, At(s, 14, c)) << c;
  EXPECT_EQ(0x70, At(s, 14, 39));
  EXPECT_EQ(0x70, At(s, 14, 40));
  EXPECT_EQ(0x70, At(s, 15, 32));

  // The shadow darkens two columns right and one row below, keeping the
  // characters; the cells just outside it are untouched.
  for (int r = 11; r <= 17; ++r)
    for (int c = 53; c <= 54; ++c) {
      EXPECT_EQ(Ch(before, r, c), Ch(s, r, c));
      EXPECT_EQ(0x08, At(s, r, c)) << r << "," << c;
    }
  for (int c = 30; c <= 52; ++c) {
    EXPECT_EQ(Ch(before, 17, c), Ch(s, 17, c));
    EXPECT_EQ(0x08, At(s, 17, c)) << c;
  }
  for (int c : {28, 29}) EXPECT_EQ(At(before, 17, c), At(s, 17, c));
  for (int c : {53, 54, 55}) EXPECT_EQ(At(before, 10, c), At(s, 10, c));
  EXPECT_EQ(At(before, 11, 55), At(s, 11, 55));
  EXPECT_EQ(At(before, 18, 40), At(s, 18, 40));
  EXPECT_EQ(At(before, 12, 27), At(s, 12, 27));

  EXPECT_EQ(before, Snapshot());
}

struct FocusCase {
  const char* name;
  std::vector<uint16_t> keys;
  uint8_t result;
};

TEST(MsgBox, FocusMovesAndWraps) {
  const char* const buttons[] = {"Yes", "No", "Cancel"};
  const std::vector<FocusCase> cases = {
      {"enter at once takes the first", {kKeyEnter}, 0},
      {"tab", {kKeyTab, kKeyEnter}, 1},
      {"right past the last wraps", {kKeyRight, kKeyRight, kKeyRight, kKeyEnter}, 0},
      {"left on the first wraps", {kKeyLeft, kKeyEnter}, 2},
      {"shift-tab on the first wraps", {kKeyShiftTab, kKeyEnter}, 2},
      {"there and back", {kKeyTab, kKeyTab, kKeyShiftTab, kKeyEnter}, 1},
      {"other keys do nothing", {'N', 'y', ' ', kKeyDown, kKeyF2, kKeyBackspace, kKeyEnter}, 0},
      {"esc after moving", {kKeyTab, kKeyEsc}, kMsgBoxEscape},
      {"esc at once", {kKeyEsc}, kMsgBoxEscape},
  };
  for (const FocusCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetHeadless();
    PaintPattern();
    const std::string before = Snapshot();
    for (uint16_t key : c.keys) KeyboardPush(key);
    EXPECT_EQ(c.result, MsgBox(5, 10, "Save the file?", buttons, 3, 0x70));
    EXPECT_EQ(0u, KeyboardPending());
    EXPECT_EQ(before, Snapshot());
  }
}

// A click on a button presses it; a click elsewhere does nothing.
TEST(MsgBox, AClickPressesAButton) {
  const char* const buttons[] = {"Yes", "No", "Cancel"};
  static std::vector<std::pair<std::string, uint8_t>> clicks;  // a face's text, a kind
  const struct {
    const char* name;
    std::vector<std::pair<std::string, uint8_t>> clicks;
    uint8_t result;
  } cases[] = {
      {"the second button", {{" No ", kMousePress}}, 1},
      {"the third, by a double click", {{"Cancel", kMouseDouble}}, 2},
      {"the prompt, then the first", {{"Save the", kMousePress}, {"Yes", kMousePress}}, 0},
      {"the wheel does nothing", {{"No", kMouseWheelDown}, {"Yes", kMousePress}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetHeadless();
    clicks = c.clicks;
    // Once the box shows, each click goes where its text is.
    KeyboardSetFeeder([] {
      if (clicks.empty()) return;
      const auto [text, kind] = clicks.front();
      clicks.erase(clicks.begin());
      for (int r = 1; r <= kScreenRows; ++r) {
        const size_t at = Row(r).find(text);
        if (at == std::string::npos) continue;
        Mouse(kind, r, static_cast<int>(at + 1));
        return;
      }
    });
    EXPECT_EQ(c.result, MsgBox(5, 10, "Save the file?", buttons, 3, 0x70));
    KeyboardSetFeeder(nullptr);
    EXPECT_TRUE(clicks.empty());
  }
}

TEST(MsgBox, FocusIsShownOnOneButtonOnly) {
  Start();
  KeyboardPush({kKeyTab, kKeyTab, kKeyTab, kKeyLeft});  // ends on the third of three
  const char* const buttons[] = {"A", "B", "C"};
  MsgBox(5, 10, "0123456789012345678901", buttons, 3, 0x70);
  // w = 22 + 4; buttons 3 wide, span 3 x 3 + 4 = 13, gap (26 - 13) / 2 = 6.
  EXPECT_EQ(
      " A \xDC  B \xDC \x10"
      "C\x11\xDC ",
      Text(g_open, 9, 16, 30));
}

struct LayoutCase {
  const char* name;
  std::vector<const char*> lines;
  uint8_t width;
  uint8_t align;
  const char* title;
  std::vector<const char*> buttons;
  int top, left, bottom, right;  // the frame
  std::vector<int> lineCols;     // first column of each line
  std::vector<int> buttonCols;   // first column of each button face
  int titleCol;                  // 0: no title
};

TEST(MsgBox, CentredLayouts) {
  // clang-format off
  const std::vector<LayoutCase> cases = {
      // One button "  Ok  " (8 wide): 8 + 2 > 10 is false, so w = 10 + 4.
      {"error box", {"Read Error"}, 0, 0, nullptr, {"  Ok  "},
       10, 33, 16, 47, {35}, {36}, 0},
      // A short line under two buttons: w = 2 x 8 + 2 + 4 = 22.
      {"short line, two buttons", {"Hi"}, 0, 0, nullptr, {"  Ok  ", "Cancel"},
       10, 29, 16, 51, {39}, {31, 41}, 0},
      // A line longer than the buttons sets the width: w = 40 + 4.
      {"long line", {"0123456789012345678901234567890123456789"}, 0, 0, nullptr,
       {"  Ok  ", "Cancel"}, 10, 18, 16, 62, {20}, {31, 41}, 0},
      // One button narrower than the text plus 2: the box shrinks to the
      // button, w = 8 + 4, and the 9 characters still fit inside.
      {"one button shrinks", {"ABCDEFGHI"}, 0, 0, nullptr, {"  Ok  "},
       10, 34, 16, 46, {35}, {36}, 0},
      // Three lines, width 30: w = 34, h = 8, row (25 - 8) / 2 + 1 = 9.
      {"left aligned with title", {"Name: A.TXT", "Size: 12", "x"}, 30, 1, "Properties",
       {"  Ok  "}, 9, 23, 17, 57, {25, 25, 25}, {36}, 35},
      // Two lines: h = 7, row (25 - 7) / 2 + 1 = 10.
      {"right aligned", {"abc", "abcdef"}, 30, 2, nullptr, {"  Ok  "},
       10, 23, 17, 57, {54, 51}, {36}, 0},
      {"centred lines", {"abcd", "abcde"}, 30, 0, nullptr, {"  Ok  "},
       10, 23, 17, 57, {38, 37}, {36}, 0},
  };
  // clang-format on
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    const std::string before = Snapshot();
    MsgBox(c.lines.data(), c.buttons.data(), static_cast<uint8_t>(c.buttons.size()), 0x70,
           static_cast<uint8_t>(c.lines.size()), c.width, c.title, c.align);
    ASSERT_FALSE(g_open.empty());
    const std::string& s = g_open;
    EXPECT_EQ(0xDA, Ch(s, c.top, c.left));
    EXPECT_EQ(0xBF, Ch(s, c.top, c.right));
    EXPECT_EQ(0xC0, Ch(s, c.bottom, c.left));
    EXPECT_EQ(0xD9, Ch(s, c.bottom, c.right));
    EXPECT_EQ(At(before, c.top, c.left - 1), At(s, c.top, c.left - 1));
    EXPECT_EQ(At(before, c.top - 1, c.left), At(s, c.top - 1, c.left));
    const uint8_t lineAttr = c.lines.size() == 1 ? 0x07 : 0x70;
    for (size_t j = 0; j < c.lines.size(); ++j) {
      int row = c.top + 1 + static_cast<int>(j);
      int len = static_cast<int>(std::string(c.lines[j]).size());
      EXPECT_EQ(c.lines[j], Text(s, row, c.lineCols[j], c.lineCols[j] + len - 1)) << j;
      EXPECT_EQ(lineAttr, At(s, row, c.lineCols[j])) << j;
      EXPECT_NE(c.lines[j][0], static_cast<char>(Ch(s, row, c.lineCols[j] - 1))) << j;
    }
    int buttonRow = c.top + static_cast<int>(c.lines.size()) + 3;
    for (size_t i = 0; i < c.buttons.size(); ++i) {
      EXPECT_EQ(0x4F, At(s, buttonRow, c.buttonCols[i])) << i;
      EXPECT_NE(0x4F, At(s, buttonRow, c.buttonCols[i] - 1)) << i;
    }
    if (c.titleCol) {
      std::string title = c.title;
      EXPECT_EQ(title, Text(s, c.top, c.titleCol, c.titleCol + static_cast<int>(title.size()) - 1));
      EXPECT_EQ(0x07, At(s, c.top, c.titleCol));
      EXPECT_EQ(0xC4, Ch(s, c.top, c.titleCol - 1));
    }
    EXPECT_EQ(before, Snapshot());
  }
}

TEST(MsgBox, EnterPlaysThePressAndRestoresTheScreen) {
  ResetHeadless();
  PaintPattern();
  const std::string before = Snapshot();
  const uint32_t delays = DelayTotal();
  KeyboardPush({kKeyTab, kKeyEnter});
  EXPECT_EQ(1, MsgBox(3, 3, "Overwrite?", kOkCancel, 2, 0x1F));
  EXPECT_EQ(175u + 100u, DelayTotal() - delays);
  EXPECT_EQ(before, Snapshot());

  KeyboardPush(kKeyEsc);
  const uint32_t beforeEsc = DelayTotal();
  EXPECT_EQ(kMsgBoxEscape, MsgBox(3, 3, "Overwrite?", kOkCancel, 2, 0x1F));
  EXPECT_EQ(beforeEsc, DelayTotal());  // no press on Esc
}

TEST(MsgBox, WorksWithoutItsSaveBuffer) {
  ResetHeadless();
  PaintPattern();
  const std::string before = Snapshot();
  HeapFailAfter(0);
  KeyboardPush({kKeyRight, kKeyEnter});
  uint8_t result = MsgBox(5, 5, "No memory to save the screen", kOkCancel, 2, 0x70);
  HeapFailAfter(-1);
  EXPECT_EQ(1, result);
  // The box stays on the screen for the caller's repaint to cover.
  EXPECT_NE(before, Snapshot());
  EXPECT_EQ(0xDA, ScreenChar(5, 5));
}

TEST(MsgBox, OverlongTextStaysInsideTheFrame) {
  Start();
  const std::string before = Snapshot();
  // A second line wider than the width asked for is cut at the frame.
  const char* lines[] = {"short", "this line is far wider than the box"};
  const char* ok[] = {"  Ok  "};
  MsgBox(4, 10, lines, ok, 1, 0x70, 2, 10, nullptr, 1);
  // w = 10 + 4: the frame's right side at column 24, shadow to 26.
  EXPECT_EQ("\xB3 this line is\xB3", Text(g_open, 6, 10, 24));
  EXPECT_EQ(Ch(before, 6, 27), Ch(g_open, 6, 27));
  EXPECT_EQ(At(before, 6, 27), At(g_open, 6, 27));
  EXPECT_EQ(before, Snapshot());

  // An error text wider than the screen gives the widest box that fits,
  // with the shadow on the last two columns.
  Start();
  ErrorBox(std::string(100, 'x').c_str());
  EXPECT_EQ(0xDA, Ch(g_open, 10, 1));
  EXPECT_EQ(0xBF, Ch(g_open, 10, 78));
  EXPECT_EQ("\xB3" + Rep('x', 76) + "\xB3", Text(g_open, 11, 1, 78));
  EXPECT_EQ(0x08, At(g_open, 11, 80));
  EXPECT_EQ(before, Snapshot());
}

TEST(MsgBox, BatchModeWarnsOnStderrAndAnswersEnter) {
  ResetHeadless();
  PaintPattern();
  const std::string before = Snapshot();
  KeyboardUseBatch();
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, ErrorBox("Read Error"));
  const char* lines[] = {"  Name: A.TXT", "Size: 12  "};
  EXPECT_EQ(0, MsgBox(lines, kOkCancel, 2, 0x70, 2, 30, "Properties", 1));
  std::string err = testing::internal::GetCapturedStderr();
  KeyboardUseScript();
  EXPECT_EQ(
      "nwrecover: warning: Read Error\n"
      "nwrecover: warning: Properties: Name: A.TXT Size: 12\n",
      err);
  EXPECT_EQ(before, Snapshot());

  // Interactive boxes write nothing there.
  testing::internal::CaptureStderr();
  KeyboardPush(kKeyEnter);
  ErrorBox("Read Error");
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

}  // namespace
