#include "platform/screen.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/headless.h"

TEST(Screen, CellsOutsideTheScreenAreDropped) {
  ResetHeadless();
  std::string before = Snapshot();
  for (auto [row, col] : std::vector<std::pair<int, int>>{
           {0, 1}, {1, 0}, {26, 1}, {1, 81}, {-1, 5}, {25, 200}, {300, 300}})
    ScreenPut(row, col, 'X', 0x4F);
  EXPECT_EQ(before, Snapshot());
  ScreenPut(25, 80, 'Z', 0x1F);
  EXPECT_EQ('Z', ScreenChar(25, 80));
  EXPECT_EQ(0x1F, ScreenAttr(25, 80));
}

TEST(Screen, GettextPuttextRoundTripAndClipping) {
  ResetHeadless();
  for (int c = 1; c <= 80; ++c) ScreenPut(3, c, static_cast<uint8_t>('A' + c % 26), 0x70);
  uint8_t saved[4 * 2 * 2];
  ASSERT_EQ(1, gettext(78, 3, 81, 4, saved));  // reaches one column past the screen
  EXPECT_EQ(' ', saved[6]);                    // the missing cell reads as a blank
  EXPECT_EQ(0x07, saved[7]);
  std::string before = Snapshot();
  ScreenFill('.', 0x1F);
  ASSERT_EQ(1, puttext(78, 3, 81, 4, saved));
  EXPECT_EQ(ScreenChar(3, 78), before[((3 - 1) * 80 + 77) * 2]);
  EXPECT_EQ(0, gettext(0, 1, 5, 5, saved));
  EXPECT_EQ(0, puttext(5, 5, 4, 5, saved));
}

TEST(Screen, MovetextOverlappingRange) {
  ResetHeadless();
  for (int c = 1; c <= 10; ++c) ScreenPut(1, c, static_cast<uint8_t>('0' + c - 1), 0x07);
  ASSERT_EQ(1, movetext(1, 1, 8, 1, 3, 1));
  EXPECT_EQ("0101234567", Row(1, 1, 10));
  EXPECT_EQ(0, movetext(1, 1, 10, 1, 75, 1));
}

TEST(Screen, DirtySpansCoverWrites) {
  ResetHeadless();
  int first, last;
  for (int r = 1; r <= 25; ++r) TakeDirtySpan(r, first, last);
  EXPECT_EQ(0, TakeDirtySpan(5, first, last));
  ScreenPut(5, 10, 'a', 0x07);
  ScreenPut(5, 3, 'b', 0x07);
  ASSERT_EQ(1, TakeDirtySpan(5, first, last));
  EXPECT_EQ(3, first);
  EXPECT_EQ(10, last);
  EXPECT_EQ(0, TakeDirtySpan(5, first, last));
}
