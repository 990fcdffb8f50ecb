/*
 * Exercises the text painting routines on a headless screen. Most tests reset the screen, fill it
 * with a pattern, keep a Snapshot, call one routine and then compare live cells with the saved
 * ones, so stray painting shows as well as missing painting. The message window keeps its state in
 * globals, so a test that opens it also closes it. Tests that make allocations fail through
 * HeapFailAfter set it back to -1 right after the call under test, or later allocations would fail
 * too.
 */
#include "ui/paint.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/screen.h"
#include "support/headless.h"
#include "util/heap.h"

namespace {

// Every cell differs from its neighbours in character and attribute.
void PaintPattern() {
  // The high half of the attribute runs from 1 to 7, so the shadow's 0x08 never occurs in the
  // pattern and cannot be mistaken for it. Cell (1, 1), for example, gets 'a' + 8 = 'i' and
  // attribute 0x21.
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c)
      ScreenPut(r, c, static_cast<uint8_t>('a' + (r * 7 + c) % 26),
                static_cast<uint8_t>(0x10 * (r % 7 + 1) + c % 16));
}

// A snapshot holds two bytes a cell, character then attribute, row by row, while rows and columns
// count from 1. With 80 columns, cell (2, 3) has its character at (80 + 2) * 2 = 164 and its
// attribute at 165.
uint8_t Ch(const std::string& shot, int row, int col) {
  return static_cast<uint8_t>(shot[((row - 1) * kScreenCols + col - 1) * 2]);
}
uint8_t At(const std::string& shot, int row, int col) {
  return static_cast<uint8_t>(shot[((row - 1) * kScreenCols + col - 1) * 2 + 1]);
}

TEST(Paint, WritestrngClrwinReplicate) {
  ResetHeadless();
  PaintPattern();
  const std::string before = Snapshot();
  writestrng(2, 3, 0x1F, "ab\0cd", 5);  // the zero byte does not end the run
  // The explicit length keeps the zero byte in the expected string; built from the literal alone
  // it would stop at "ab".
  EXPECT_EQ(std::string("ab\0cd", 5), Row(2, 3, 7));
  for (int c = 3; c <= 7; ++c) EXPECT_EQ(0x1F, ScreenAttr(2, c));
  EXPECT_EQ(Ch(before, 2, 8), ScreenChar(2, 8));
  EXPECT_EQ(Ch(before, 2, 2), ScreenChar(2, 2));

  // The corners are inclusive, giving three rows by three columns. The loops below go one cell
  // further on each side to catch an overrun.
  clrwin(5, 10, 7, 12, 0x70, ' ');
  for (int r = 4; r <= 8; ++r)
    for (int c = 9; c <= 13; ++c) {
      bool inside = r >= 5 && r <= 7 && c >= 10 && c <= 12;
      EXPECT_EQ(inside ? ' ' : Ch(before, r, c), ScreenChar(r, c)) << r << "," << c;
      EXPECT_EQ(inside ? 0x70 : At(before, r, c), ScreenAttr(r, c)) << r << "," << c;
    }

  char* line = replicate('\xC4', 3);
  ASSERT_NE(nullptr, line);
  // Four bytes are compared for three characters, so the closing zero is checked too. The caller
  // owns the result and releases it with free.
  EXPECT_EQ(0, std::memcmp(line, "\xC4\xC4\xC4", 4));
  std::free(line);
  // A count of zero still gives an allocated, empty string rather than null, so null can only mean
  // that memory ran out.
  line = replicate('x', 0);
  ASSERT_NE(nullptr, line);
  EXPECT_EQ(0, line[0]);
  std::free(line);
  HeapFailAfter(0);
  EXPECT_EQ(nullptr, replicate('x', 10));
  HeapFailAfter(-1);
}

// The two left corners come before the two right ones, and all the members after style have one
// type, so a swapped pair in a table row would still compile.
struct FrameCase {
  int8_t style;
  uint8_t topLeft, bottomLeft, topRight, bottomRight, side, top, bottom;
};

// Draws a frame on the pattern and checks every cell of the screen: the
// border holds the style's characters, the shadow (when asked) darkens its
// cells keeping their characters, and nothing else changes.
void CheckFrame(const FrameCase& f, int top, int left, int bottom, int right, bool shadow) {
  ResetHeadless();
  PaintPattern();
  const std::string before = Snapshot();
  box(static_cast<int8_t>(top), static_cast<int8_t>(left), static_cast<int8_t>(bottom),
      static_cast<int8_t>(right), 0x1E, f.style, shadow ? 1 : 0);
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c) {
      // Stays -1 for a cell that is not on the border. Corners are tested before sides and edges.
      int want = -1;
      if (r == top && c == left)
        want = f.topLeft;
      else if (r == bottom && c == left)
        want = f.bottomLeft;
      else if (r == top && c == right)
        want = f.topRight;
      else if (r == bottom && c == right)
        want = f.bottomRight;
      else if ((c == left || c == right) && r > top && r < bottom)
        want = f.side;
      else if (r == top && c > left && c < right)
        want = f.top;
      else if (r == bottom && c > left && c < right)
        want = f.bottom;
      // The shadow covers two columns to the right, starting one row below the top, and one row
      // underneath, starting two columns in. For the frame 4, 6, 9, 20 that is columns 21 and 22
      // on rows 5 to 10, and row 10 from column 8 to 20.
      bool shaded = shadow && ((c >= right + 1 && c <= right + 2 && r > top && r <= bottom + 1) ||
                               (r == bottom + 1 && c >= left + 2 && c <= right));
      SCOPED_TRACE(testing::Message() << "style " << int(f.style) << " cell " << r << "," << c);
      if (want >= 0) {
        EXPECT_EQ(want, ScreenChar(r, c));
        EXPECT_EQ(0x1E, ScreenAttr(r, c));
      } else {
        EXPECT_EQ(Ch(before, r, c), ScreenChar(r, c));
        EXPECT_EQ(shaded ? 0x08 : At(before, r, c), ScreenAttr(r, c));
      }
    }
}

// Style 3 has different top and bottom edges, which is why the two are separate members.
const FrameCase kFrames[] = {
    {1, 0xC9, 0xC8, 0xBB, 0xBC, 0xBA, 0xCD, 0xCD},
    {2, 0xDA, 0xC0, 0xBF, 0xD9, 0xB3, 0xC4, 0xC4},
    {3, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDF, 0xDC},
};

TEST(Paint, FramesOfEachStyleWithAndWithoutShadow) {
  for (const FrameCase& f : kFrames) {
    CheckFrame(f, 4, 6, 9, 20, false);
    CheckFrame(f, 4, 6, 9, 20, true);
  }
}

TEST(Paint, ThinFramesDrawTheirCornersOnly) {
  // This style has distinct characters for corners, sides and edges, so a corner overwritten by
  // either would show.
  const FrameCase& f = kFrames[1];
  CheckFrame(f, 5, 10, 6, 30, true);   // top + 1 = bottom: no side cells
  CheckFrame(f, 5, 10, 15, 11, true);  // left + 1 = right: no edge cells
  CheckFrame(f, 5, 10, 6, 11, false);
}

TEST(Paint, MessageWindowOpensPrintsAndRestores) {
  ResetHeadless();
  PaintPattern();
  const std::string before = Snapshot();
  const char* first = "Searching and Marking Compressed Files...";
  InitializeMessageWindow(70, 4, 0xF9, first);
  ASSERT_TRUE(MessageWindowOpen());
  EXPECT_FALSE(CursorVisible());
  // Centred: row (25 - 4) / 2 = 10, column (80 - 70) / 2 = 5.
  EXPECT_EQ(10, MessageWindowRow);
  EXPECT_EQ(5, MessageWindowCol);
  // Width and height are distances between frame lines: 70 and 4 from (10, 5) put the far corner
  // at (14, 75) and leave 69 columns and 3 rows inside.
  EXPECT_EQ("\xDA" + std::string(69, '\xC4') + "\xBF", Row(10, 5, 75));
  EXPECT_EQ("\xC0" + std::string(69, '\xC4') + "\xD9", Row(14, 5, 75));
  EXPECT_EQ("\xB3" + std::string(first) + std::string(69 - std::strlen(first), ' ') + "\xB3",
            Row(11, 5, 75));
  for (int r = 11; r <= 13; ++r) {
    EXPECT_EQ(0xB3, ScreenChar(r, 5));
    EXPECT_EQ(0xB3, ScreenChar(r, 75));
  }
  EXPECT_EQ(std::string(69, ' '), Row(12, 6, 74));
  EXPECT_EQ(std::string(69, ' '), Row(13, 6, 74));
  for (int c = 5; c <= 75; ++c) EXPECT_EQ(0xF9, ScreenAttr(12, c));
  EXPECT_EQ(Ch(before, 12, 76), ScreenChar(12, 76));  // no shadow
  EXPECT_EQ(At(before, 15, 10), ScreenAttr(15, 10));

  // 69 characters: 68 fill the message line, the last starts the next row.
  const std::string long_message = std::string(68, 'm') + "z";
  // The last argument counts rows from the window's top, so 2 means screen row 10 + 2 = 12. The 1
  // before it asks for old text to be cleared.
  PrintMessage(long_message.c_str(), 0xF9, 1, 2);
  EXPECT_EQ(std::string(68, 'm') + " ", Row(12, 6, 74));
  EXPECT_EQ("z" + std::string(68, ' '), Row(13, 6, 74));
  EXPECT_EQ(std::string(first), Row(11, 6, 5 + static_cast<int>(std::strlen(first))));
  // A clearing print wipes the continuation and keeps the first line.
  PrintMessage("A.TXT", 0xF9, 1, 2);
  EXPECT_EQ("A.TXT" + std::string(64, ' '), Row(12, 6, 74));
  EXPECT_EQ(std::string(69, ' '), Row(13, 6, 74));
  EXPECT_EQ(std::string(first), Row(11, 6, 5 + static_cast<int>(std::strlen(first))));

  // A second window while one is open changes nothing.
  const std::string open = Snapshot();
  // The snapshot shows that nothing was painted, and the width shows that the open window's
  // geometry was not overwritten, which CloseWindow would otherwise have to rely on.
  InitializeMessageWindow(20, 6, 0x1F, "other");
  EXPECT_EQ(open, Snapshot());
  EXPECT_EQ(70, MessageWindowWidth);

  CloseWindow();
  EXPECT_EQ(before, Snapshot());
  EXPECT_FALSE(MessageWindowOpen());
  EXPECT_EQ(nullptr, InitMessage);
  EXPECT_EQ(0, MessageWindowRow + MessageWindowCol + MessageWindowWidth + MessageWindowHeight);
  CloseWindow();  // closing again does nothing
  EXPECT_EQ(before, Snapshot());
}

TEST(Paint, MessageWindowCutsLinesAtTheFrame) {
  ResetHeadless();
  PaintPattern();
  const std::string before = Snapshot();
  const std::string wide(150, 'w');
  InitializeMessageWindow(30, 4, 0xF9, wide.c_str());
  PrintMessage(wide.c_str(), 0xF9, 0, 2);
  PrintMessage(wide.c_str(), 0xF9, 0, 3);  // its continuation would hit the frame
  int row = MessageWindowRow, col = MessageWindowCol;
  EXPECT_EQ(0xB3, ScreenChar(row + 1, col + 30));
  EXPECT_EQ(0xC0, ScreenChar(row + 4, col));
  EXPECT_EQ(std::string(28, 'w'), Row(row + 3, col + 1, col + 28));
  CloseWindow();
  EXPECT_EQ(before, Snapshot());
}

TEST(Paint, MessageWindowWithoutMemoryStaysClosed) {
  ResetHeadless();
  PaintPattern();
  const std::string before = Snapshot();
  HeapFailAfter(0);
  InitializeMessageWindow(70, 4, 0xF9, "Saving...");
  HeapFailAfter(-1);
  EXPECT_FALSE(MessageWindowOpen());
  // Printing and closing must both do nothing when the window never opened, because callers get no
  // result from InitializeMessageWindow.
  PrintMessage("A.TXT", 0xF9, 1, 2);
  CloseWindow();
  EXPECT_EQ(before, Snapshot());
}

TEST(Paint, PrintCharReadsTheGlyphTopDown) {
  ResetHeadless();
  PaintPattern();
  const std::string before = Snapshot();
  // Byte 0 is the bottom row, byte 2 the top; bit j is column j.
  PrintChar(5, 10, 0x0C, tagBIGCHAR{{0x01, 0x02, 0x10}});
  for (int r = 4; r <= 8; ++r)
    for (int c = 9; c <= 15; ++c) {
      // 0x10 is bit 4, so the top row paints column 10 + 4 = 14; 0x02 gives column 11 on the
      // middle row and 0x01 column 10 on the bottom one.
      bool painted = (r == 5 && c == 14) || (r == 6 && c == 11) || (r == 7 && c == 10);
      EXPECT_EQ(painted ? 0xDB : Ch(before, r, c), ScreenChar(r, c)) << r << "," << c;
      EXPECT_EQ(painted ? 0x0C : At(before, r, c), ScreenAttr(r, c)) << r << "," << c;
    }
}

TEST(Paint, LogoRunsUpTheRightSide) {
  ResetHeadless();
  const std::string blank = Snapshot();
  PrintKarvona();
  // Index 0 stays unused, so that screen rows index the vector directly.
  std::vector<bool> painted(kScreenRows + 1, false);
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c) {
      if (ScreenChar(r, c) == Ch(blank, r, c) && ScreenAttr(r, c) == At(blank, r, c)) continue;
      SCOPED_TRACE(testing::Message() << r << "," << c);
      EXPECT_GE(c, 72);
      EXPECT_LE(c, 76);
      EXPECT_EQ(0xDB, ScreenChar(r, c));
      EXPECT_EQ(0x0C, ScreenAttr(r, c));
      painted[r] = true;
    }
  // Seven letters, the first on rows 22 to 24, each above the one before,
  // with exactly one blank row between two letters.
  std::vector<std::pair<int, int>> runs;
  // Joins neighbouring painted rows into runs: painted rows 18 to 20 and 22 to 24 would give {18,
  // 20} and {22, 24}. Rows are visited downwards, so the first letter, the lowest, is the last
  // run.
  for (int r = 1; r <= kScreenRows; ++r) {
    if (!painted[r]) continue;
    if (!runs.empty() && runs.back().second == r - 1)
      runs.back().second = r;
    else
      runs.push_back({r, r});
  }
  ASSERT_EQ(7u, runs.size());
  EXPECT_EQ(std::make_pair(22, 24), runs.back());
  for (size_t i = 1; i < runs.size(); ++i) {
    // A step of 2 from the end of one run to the start of the next leaves one blank row, and a
    // difference of at most 2 within a run means no more than three rows.
    EXPECT_EQ(runs[i - 1].second + 2, runs[i].first) << i;
    EXPECT_LE(runs[i].second - runs[i].first, 2) << i;
  }
  EXPECT_FALSE(painted[25]);
}

}  // namespace
