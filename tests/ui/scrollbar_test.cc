#include "ui/scrollbar.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/screen.h"
#include "support/headless.h"

namespace {

constexpr uint8_t kAttr = 0x1B;
constexpr uint8_t kSwapped = 0xB1;

// The vertical bar at column 5 from row 3 as one character per cell:
// ^ and v for arrows, '.' for track, '#' for the thumb.
std::string Vertical(int length) {
  std::string out;
  for (int r = 3; r <= 3 + length; ++r) {
    uint8_t ch = ScreenChar(r, 5), attr = ScreenAttr(r, 5);
    char cell = '?';
    if (ch == 0x18 && attr == kSwapped) cell = '^';
    if (ch == 0x19 && attr == kSwapped) cell = 'v';
    if (ch == 0xB0 && attr == kAttr) cell = '.';
    if (ch == 0xB0 && attr == kSwapped) cell = '#';
    out.push_back(cell);
  }
  return out;
}

TEST(ScrollBar, VerticalThumbPositions) {
  struct Case {
    uint32_t hiVal;
    uint32_t value;
    const char* bar;
  } cases[] = {
      {10, 0, "^#....v"},
      {10, 10, "^....#v"},  // HiVal: the last track cell
      {10, 5, "^..#..v"},
      {10, 9, "^...#.v"},   // truncating
      {10, 11, "^#....v"},  // above HiVal: ignored
      {0, 0, "^#....v"},    // HiVal 0 never moves
      {0, 7, "^#....v"},
      {4000000000u, 3000000000u, "^...#.v"},  // no 32-bit wrap-around
      {4000000000u, 4000000000u, "^....#v"},
  };
  for (const Case& c : cases) {
    ResetHeadless();
    CScrollBar bar;
    bar.Create(3, 5, kAttr, 6, c.hiVal, 0);
    EXPECT_EQ(4, bar.Row);
    EXPECT_EQ(4, bar.TrackLength);
    bar.ShowScrollBars();
    bar.UpdateScrollBar(c.value);
    EXPECT_EQ(c.bar, Vertical(6)) << c.hiVal << " " << c.value;
  }
}

TEST(ScrollBar, HorizontalBarAndRepaint) {
  ResetHeadless();
  CScrollBar bar;
  bar.Create(20, 10, kAttr, 5, 3, 1);
  EXPECT_EQ(11, bar.Col);
  bar.ShowScrollBars();
  EXPECT_EQ("\x1B\xB0\xB0\xB0\xB0\x1A", Row(20, 10, 15));
  EXPECT_EQ(kSwapped, ScreenAttr(20, 10));
  EXPECT_EQ(kSwapped, ScreenAttr(20, 11));
  bar.UpdateScrollBar(2);  // 3 x 2 / 3: the third track cell
  EXPECT_EQ(kAttr, ScreenAttr(20, 11));
  EXPECT_EQ(kSwapped, ScreenAttr(20, 13));
  // Painted over and shown again, the thumb is where it was.
  ScreenFill(' ', 0x07);
  bar.ShowScrollBars();
  EXPECT_EQ(kAttr, ScreenAttr(20, 11));
  EXPECT_EQ(kSwapped, ScreenAttr(20, 13));
  EXPECT_EQ(kAttr, ScreenAttr(20, 14));
}

TEST(ScrollBar, TooShortLengthKeepsOneTrackCell) {
  ResetHeadless();
  std::string before = Snapshot();
  CScrollBar bar;
  bar.Create(3, 5, kAttr, 0, 5, 0);
  bar.ShowScrollBars();
  bar.UpdateScrollBar(5);
  EXPECT_EQ("^#v", Vertical(2));
  ScreenPut(3, 5, ' ', 0x07);
  ScreenPut(4, 5, ' ', 0x07);
  ScreenPut(5, 5, ' ', 0x07);
  EXPECT_EQ(before, Snapshot());  // nothing else was painted
}

}  // namespace
