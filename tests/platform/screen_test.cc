/*
 * Checks the in-memory text screen through its public calls, with no terminal attached. Each test
 * starts from ResetHeadless, writes cells, then compares either the cells read back or the span of
 * changed columns reported per row. Coordinates are 1-based, and Snapshot serves as a picture of
 * the whole screen for before-and-after comparisons.
 */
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
  // Four columns by two rows at two bytes a cell fill the 16 bytes exactly; column 81 of row 3 is
  // the fourth cell, bytes 6 and 7.
  ASSERT_EQ(1, gettext(78, 3, 81, 4, saved));  // reaches one column past the screen
  EXPECT_EQ(' ', saved[6]);                    // the missing cell reads as a blank
  EXPECT_EQ(0x07, saved[7]);
  std::string before = Snapshot();
  ScreenFill('.', 0x1F);
  ASSERT_EQ(1, puttext(78, 3, 81, 4, saved));
  // Snapshot holds character and attribute pairs row by row, so row 3, column 78 starts at byte (2
  // * 80 + 77) * 2 = 474.
  EXPECT_EQ(ScreenChar(3, 78), before[((3 - 1) * 80 + 77) * 2]);
  EXPECT_EQ(0, gettext(0, 1, 5, 5, saved));
  EXPECT_EQ(0, puttext(5, 5, 4, 5, saved));
}

TEST(Screen, MovetextOverlappingRange) {
  ResetHeadless();
  for (int c = 1; c <= 10; ++c) ScreenPut(1, c, static_cast<uint8_t>('0' + c - 1), 0x07);
  // Columns 1-8 move to 3-10. A plain left-to-right copy would reread cells it had just
  // overwritten and repeat "01" all along.
  ASSERT_EQ(1, movetext(1, 1, 8, 1, 3, 1));
  EXPECT_EQ("0101234567", Row(1, 1, 10));
  // Ten columns starting at 75 would end at 84, so the move is refused.
  EXPECT_EQ(0, movetext(1, 1, 10, 1, 75, 1));
}

TEST(Screen, DirtySpansCoverWrites) {
  ResetHeadless();
  int first, last;
  // Taking a span also clears it, so this drains whatever the reset marked.
  for (int r = 1; r <= 25; ++r) TakeDirtySpan(r, first, last);
  EXPECT_EQ(0, TakeDirtySpan(5, first, last));
  ScreenPut(5, 10, 'a', 0x07);
  ScreenPut(5, 3, 'b', 0x07);
  ASSERT_EQ(1, TakeDirtySpan(5, first, last));
  EXPECT_EQ(3, first);
  EXPECT_EQ(10, last);
  EXPECT_EQ(0, TakeDirtySpan(5, first, last));
}

// A run of cells written at once lands, is clipped and marks the rows dirty
// exactly as the same cells written one by one.
TEST(Screen, SpansActAsCellByCellWrites) {
  // Column -4 with count 8 covers -4 to 3: only columns 1 to 3 land, starting from the sixth
  // source cell.
  const struct {
    int Row, Col, Count;
  } cases[] = {{3, 1, 80}, {3, 75, 10}, {3, -4, 8},  {3, -10, 5}, {3, 81, 4},
               {0, 5, 4},  {26, 5, 4},  {25, 79, 2}, {7, 40, 0},  {7, 40, -3}};
  for (const auto& c : cases) {
    std::vector<uint8_t> cells;
    for (int i = 0; i < (c.Count > 0 ? c.Count : 0); ++i) {
      cells.push_back(static_cast<uint8_t>('a' + i % 26));
      cells.push_back(static_cast<uint8_t>(0x10 + i));
    }
    for (int fill = 0; fill < 2; ++fill) {
      std::string expected[2];
      std::vector<std::pair<int, int>> dirty[2];
      for (int way = 0; way < 2; ++way) {
        ResetHeadless();
        ScreenPut(c.Row, c.Col + 1, 'a', 0x10);  // one cell already as written
        int first, last;
        for (int r = 1; r <= kScreenRows; ++r) TakeDirtySpan(r, first, last);
        if (way == 0) {
          for (int i = 0; i < c.Count; ++i)
            ScreenPut(c.Row, c.Col + i, fill ? 'a' : cells[2 * i], fill ? 0x10 : cells[2 * i + 1]);
        } else if (fill) {
          ScreenFillSpan(c.Row, c.Col, c.Count, 'a', 0x10);
        } else {
          ScreenPutSpan(c.Row, c.Col, cells.data(), c.Count);
        }
        expected[way] = Snapshot();
        for (int r = 1; r <= kScreenRows; ++r)
          if (TakeDirtySpan(r, first, last)) dirty[way].push_back({first, last});
      }
      EXPECT_EQ(expected[0], expected[1]) << c.Row << " " << c.Col << " " << c.Count;
      EXPECT_EQ(dirty[0], dirty[1]) << c.Row << " " << c.Col << " " << c.Count;
    }
  }
}
