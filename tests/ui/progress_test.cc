#include "ui/progress.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/screen.h"
#include "support/headless.h"

namespace {

constexpr uint8_t kAttr = 0x0F;
constexpr int kRow = 23;
constexpr int kCol = 10;

// A recognisable background, so that restoration is visible cell by cell.
void PaintBackground() {
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c)
      ScreenPut(r, c, static_cast<uint8_t>('a' + (r + c) % 26), static_cast<uint8_t>(0x10 + r));
}

// The bar's cells as F (full block), H (left half block) and '.' (a blank
// in the bar's attribute); anything else shows as '?'.
std::string Bar(int row = kRow, int col = kCol, int width = 50, uint8_t attr = kAttr) {
  std::string out;
  for (int c = col; c < col + width; ++c) {
    uint8_t ch = ScreenChar(row, c);
    char cell = '?';
    if (ScreenAttr(row, c) == attr)
      cell = ch == 0xDB ? 'F' : ch == 0xDD ? 'H' : ch == ' ' ? '.' : '?';
    out.push_back(cell);
  }
  return out;
}

std::string Expect(int full, bool half, int width = 50) {
  std::string s(full, 'F');
  if (half) s.push_back('H');
  s.append(width - s.size(), '.');
  return s;
}

TEST(ProgressEx, HalfCellStepsToFull) {
  ResetHeadless();
  PaintBackground();
  CProgressEx bar;
  ASSERT_EQ(1, bar.Init(3, kAttr, kRow, kCol, 50));
  EXPECT_EQ(Expect(0, false), Bar());
  EXPECT_EQ(0, CursorVisible());
  const std::string steps[] = {Expect(16, true), Expect(33, false), Expect(50, false)};
  for (const std::string& expected : steps) {
    bar.Update();
    EXPECT_EQ(expected, Bar());
  }
  std::string full = Snapshot();
  bar.Update();  // past the total: nothing moves
  EXPECT_EQ(full, Snapshot());
}

// Every count of a total that 100 does not divide: the bar shows the
// percentage reached after each step, never a step late.
TEST(ProgressEx, EveryCountShowsItsPercentage) {
  ResetHeadless();
  CProgressEx bar;
  constexpr uint32_t kTotal = 7919;
  ASSERT_EQ(1, bar.Init(kTotal, kAttr, kRow, kCol, 50));
  for (uint32_t count = 1; count <= kTotal; ++count) {
    bar.Update();
    const uint32_t p = count * 100 / kTotal;
    ASSERT_EQ(Expect(static_cast<int>(p / 2), p & 1), Bar()) << count;
    if (count == 4000) {  // a jump forward and back on the way
      bar.SetCurrentCount(6000);
      bar.Update();
      ASSERT_EQ(Expect(37, true), Bar());
      bar.SetCurrentCount(count);
      bar.Show();
      ASSERT_EQ(Expect(25, false), Bar());
    }
  }
}

TEST(ProgressEx, ResumesAtAHigherCountAfterHide) {
  ResetHeadless();
  PaintBackground();
  std::string before = Snapshot();
  CProgressEx bar;
  ASSERT_EQ(1, bar.Init(100, kAttr, kRow, kCol, 50));
  for (int i = 0; i < 45; ++i) bar.Update();
  EXPECT_EQ(Expect(22, true), Bar());
  bar.Hide();
  EXPECT_EQ(before, Snapshot());
  bar.Update();  // counted, but a hidden bar paints nothing
  EXPECT_EQ(before, Snapshot());
  bar.SetCurrentCount(70);
  bar.Show();
  EXPECT_EQ(Expect(35, false), Bar());
  bar.Update();
  EXPECT_EQ(Expect(35, true), Bar());
  bar.DestroyObject();
  EXPECT_EQ(before, Snapshot());
  bar.Update();  // a destroyed bar leaves the screen alone
  EXPECT_EQ(before, Snapshot());
}

TEST(ProgressEx, LowerCountHidesAndShowRedraws) {
  ResetHeadless();
  PaintBackground();
  std::string before = Snapshot();
  CProgressEx bar;
  ASSERT_EQ(1, bar.Init(10, kAttr, kRow, kCol, 50));
  for (int i = 0; i < 5; ++i) bar.Update();
  bar.SetCurrentCount(1);
  EXPECT_EQ(before, Snapshot());
  bar.Show();
  EXPECT_EQ(Expect(5, false), Bar());
  bar.Update();
  EXPECT_EQ(Expect(10, false), Bar());
}

TEST(ProgressEx, BlankBarCases) {
  ResetHeadless();
  PaintBackground();
  {
    CProgressEx bar;  // a total of 0 never draws
    ASSERT_EQ(1, bar.Init(0, kAttr, kRow, kCol, 50));
    for (int i = 0; i < 5; ++i) bar.Update();
    EXPECT_EQ(Expect(0, false), Bar());
  }
  {
    CProgressEx bar;  // shown again at the total: the area stays blank
    ASSERT_EQ(1, bar.Init(4, kAttr, kRow, kCol, 50));
    bar.Hide();
    bar.SetCurrentCount(4);
    bar.Show();
    EXPECT_EQ(Expect(0, false), Bar());
  }
}

TEST(ProgressEx, SecondInitIsRefusedUntilDestroyed) {
  ResetHeadless();
  PaintBackground();
  std::string before = Snapshot();
  CProgressEx bar;
  ASSERT_EQ(1, bar.Init(2, kAttr, kRow, kCol, 50));
  bar.Update();
  std::string shown = Snapshot();
  EXPECT_EQ(0, bar.Init(5, 0x1F, 3, 4, 20));
  EXPECT_EQ(shown, Snapshot());
  EXPECT_EQ(kRow, bar.GetRow());
  EXPECT_EQ(kCol, bar.GetCol());
  EXPECT_EQ(kAttr, bar.GetAttb());
  bar.DestroyObject();
  EXPECT_EQ(before, Snapshot());
  ASSERT_EQ(1, bar.Init(5, 0x1F, 3, 4, 20));
  EXPECT_EQ(Expect(0, false, 20), Bar(3, 4, 20, 0x1F));
}

TEST(ProgressEx, DestructorRestoresTheCells) {
  ResetHeadless();
  PaintBackground();
  std::string before = Snapshot();
  {
    CProgressEx bar;
    ASSERT_EQ(1, bar.Init(7, kAttr, kRow, kCol, 50));
    for (int i = 0; i < 4; ++i) bar.Update();
  }
  EXPECT_EQ(before, Snapshot());
}

TEST(ProgressEx, LargeCountsDoNotWrap) {
  ResetHeadless();
  CProgressEx bar;
  ASSERT_EQ(1, bar.Init(100000000, kAttr, kRow, kCol, 50));
  bar.Hide();
  bar.SetCurrentCount(50000000);  // x 100 needs more than 32 bits
  bar.Show();
  EXPECT_EQ(Expect(25, false), Bar());
}

TEST(ProgressEx, NarrowBarStaysInsideItsCells) {
  ResetHeadless();
  PaintBackground();
  std::string before = Snapshot();
  CProgressEx bar;
  ASSERT_EQ(1, bar.Init(10, kAttr, kRow, kCol, 8));
  for (int i = 0; i < 6; ++i) bar.Update();
  EXPECT_EQ(std::string(8, 'F'), Bar(kRow, kCol, 8));
  for (int c = kCol + 8; c <= kScreenCols; ++c)
    EXPECT_EQ(before[((kRow - 1) * 80 + c - 1) * 2], static_cast<char>(ScreenChar(kRow, c)))
        << "column " << c;
  bar.DestroyObject();
  EXPECT_EQ(before, Snapshot());
}

TEST(BoxedProgress, GeometryMessagesAndRestoration) {
  ResetHeadless();
  PaintBackground();
  std::string before = Snapshot();
  const std::string longLine(60, 'L');
  const char* messages[] = {"Searching Segments", "Disk 0", longLine.c_str()};
  const uint8_t attr = 0x70;
  const int row = 5, col = 10;
  CBoxedProgress boxed;
  boxed.SetMessages(messages, 3);
  ASSERT_EQ(1, boxed.Init(10, attr, row, col));

  // Double frame over rows 5..12, columns 10..63, with its shadow.
  EXPECT_EQ(0xC9, ScreenChar(row, col));
  EXPECT_EQ(0xBB, ScreenChar(row, col + 53));
  EXPECT_EQ(0xC8, ScreenChar(row + 7, col));
  EXPECT_EQ(0xBC, ScreenChar(row + 7, col + 53));
  EXPECT_EQ(0x08, ScreenAttr(row + 1, col + 54));
  EXPECT_EQ(0x08, ScreenAttr(row + 8, col + 55));
  EXPECT_EQ(before[((row + 8 - 1) * 80 + col + 56 - 1) * 2 + 1],
            static_cast<char>(ScreenAttr(row + 8, col + 56)));
  // Single frame around the bar, and the bar on its middle row.
  EXPECT_EQ(0xDA, ScreenChar(row + 2, col + 1));
  EXPECT_EQ(0xD9, ScreenChar(row + 4, col + 52));
  EXPECT_EQ(0xB3, ScreenChar(row + 3, col + 1));
  EXPECT_EQ(Expect(0, false), Bar(row + 3, col + 2, 50, attr));
  // Title, a centred message, a long one cut to the inner width.
  EXPECT_EQ("Searching Segments", Row(row + 1, col + 1, col + 18));
  EXPECT_EQ("Disk 0", Row(row + 5, col + 24, col + 29));
  EXPECT_EQ(std::string(52, 'L'), Row(row + 6, col + 1, col + 52));
  EXPECT_EQ(0xBA, ScreenChar(row + 6, col + 53));

  boxed.ShowMessage("1234", 20);
  EXPECT_EQ("1234", Row(row + 1, col + 21, col + 24));
  for (int i = 0; i < 5; ++i) boxed.Update();
  EXPECT_EQ(Expect(25, false), Bar(row + 3, col + 2, 50, attr));

  boxed.Hide();
  EXPECT_EQ(before, Snapshot());
  boxed.Hide();
  EXPECT_EQ(before, Snapshot());

  // The box can be shown again and starts a fresh bar.
  ASSERT_EQ(1, boxed.Init(4, attr, row, col));
  EXPECT_EQ(Expect(0, false), Bar(row + 3, col + 2, 50, attr));
  boxed.Update();
  EXPECT_EQ(Expect(12, true), Bar(row + 3, col + 2, 50, attr));
}

TEST(BoxedProgress, DestructorRestoresTheScreen) {
  ResetHeadless();
  PaintBackground();
  std::string before = Snapshot();
  {
    const char* messages[] = {"Title"};
    CBoxedProgress boxed;
    boxed.SetMessages(messages, 1);
    ASSERT_EQ(1, boxed.Init(3, 0x1F, 12, 20));
    boxed.Update();
  }
  EXPECT_EQ(before, Snapshot());
}

}  // namespace
