#include "explorer/textviewer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "support/headless.h"
#include "support/temp_folder.h"

namespace {

// A file with the given bytes, removed at the end.
struct tagTextFile {
  // Temp must stay above Path: members are built in the order they are declared, and Path's
  // initialiser already calls Temp.Write.
  TempFolder Temp{"nwr-text"};
  std::string Path;
  explicit tagTextFile(const std::string& bytes) : Path(Temp.Write("text", bytes)) {}
};

// The lines the viewer stores for the bytes, whole.
std::vector<std::string> Lines(const std::string& bytes) {
  tagTextFile file(bytes);
  CTextViewer viewer;
  const int fd = open(file.Path.c_str(), O_RDONLY);
  EXPECT_EQ(viewer.LoadFile(static_cast<int16_t>(fd)), 1);
  close(fd);
  std::vector<std::string> lines;
  uint32_t longest = 0;
  for (uint32_t i = 0; i < viewer.GetNoOfLines(); ++i) {
    const uint32_t n = viewer.GetLineLength(i);
    std::string line(n, '?');
    EXPECT_EQ(viewer.ReadLine(i, reinterpret_cast<uint8_t*>(line.data()), 0, n), 1);
    lines.push_back(line);
    if (n > longest) longest = n;
  }
  EXPECT_EQ(viewer.GetLongestLine(), longest);
  return lines;
}

std::string Numbered(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "Line " + std::to_string(i) + "\r\n";
  return text;
}

TEST(TextLinesTest, SplitsAtLineFeedsOnly) {
  const std::string x80(80, 'x'), y100(100, 'y'), most(kTextLineChars, 'm');
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"unix ends", "ab\ncd\n", {"ab", "cd"}},
      {"dos ends keep a blank", "ab\r\ncd\r\n", {"ab ", "cd "}},
      {"no end on the last line", "ab\ncd", {"ab", "cd"}},
      {"a return behind the feed", "ab\n\rcd", {"ab ", "cd"}},
      {"empty lines", "\n\nz", {"", "", "z"}},
      {"100 characters", y100, {y100}},
      {"80 characters and a dos end", x80 + "\r\nz", {x80 + " ", "z"}},
      {"a zero inside", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
      {"the longest line kept whole, a longer one goes on", most + "nz\n", {most, "nz"}},
      {"every tab widened, never cut",
       std::string(kTextLineChars, '\t'),
       {std::string(kTextLineChars * kTextTabWidth, ' ')}},
      {"a tab indents by four", "\tX", {"    X"}},
      {"two tabs", "\t\tAB", {"        AB"}},
      {"a tab inside", "A\tB", {"A    B"}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Lines(c.bytes), c.lines);
  }
}

TEST(TextLinesTest, AnInvalidHandleGivesNoLines) {
  CTextViewer viewer;
  EXPECT_EQ(viewer.LoadFile(-1), 1);
  EXPECT_EQ(viewer.GetNoOfLines(), 0u);
  uint8_t line[kTextLineChars + 1] = {};
  EXPECT_EQ(viewer.ReadLine(0, line, 0, 80), 0);
  EXPECT_EQ(viewer.GetLineLength(0), 0u);
  EXPECT_EQ(ReadLine(-1, line, kTextLineChars), 0);
}

// Tabs that widen past the end of the line buffer are cut at its end; the
// buffer is exactly one line long, so a write past it is caught.
TEST(TextLinesTest, TabsNearTheEndStayInsideTheLine) {
  constexpr size_t kTextLineSize = 82;
  struct Case {
    const char* what;
    std::string text;  // the buffer's first bytes; the rest are zero
    std::string want;  // all 82 bytes
  };
  const std::string a78(78, 'a');
  const Case cases[] = {
      {"tab at byte 79", std::string(79, 'a') + "\t", std::string(79, 'a') + "   "},
      {"tab at byte 81", std::string(81, 'a') + "\t", std::string(81, 'a') + " "},
      {"tab at byte 78 pushes the zero out", a78 + "\t", a78 + "    "},
      {"twenty tabs fill eighty bytes", std::string(20, '\t') + "b",
       std::string(80, ' ') + "b" + std::string(1, '\0')},
      {"earlier tabs push a tab to the end", std::string(21, '\t') + "b",
       std::string(kTextLineSize, ' ')},
      {"text pushed past the end is dropped", "\t" + std::string(79, 'c'),
       "    " + std::string(78, 'c')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> line(kTextLineSize, 0);
    std::memcpy(line.data(), c.text.data(), c.text.size());
    RemoveTabNFeeds(line.data(), kTextLineSize, kTextTabWidth);
    EXPECT_EQ(std::string(line.begin(), line.end()), c.want);
  }
}

// ----------------------------------------------------------------- window

constexpr int kTopRow = 6, kLeftCol = 11;  // the small window's text

class TextViewerTest : public ::testing::Test {
 protected:
  // The file is gone when this returns, so the window tests work on the stored lines alone.
  void Load(const std::string& bytes) {
    ResetHeadless();
    tagTextFile file(bytes);
    const int fd = open(file.Path.c_str(), O_RDONLY);
    ASSERT_EQ(viewer.LoadFile(static_cast<int16_t>(fd)), 1);
    close(fd);
  }
  // Runs the small window on keys, then Esc; the window stays shown.
  void Run(const std::vector<uint16_t>& keys, int8_t large = 0) {
    for (uint16_t k : keys) KeyboardPush(k);
    KeyboardPush(kKeyEsc);
    viewer.Run(large);
    // An empty queue shows that no key before the Esc closed the viewer.
    EXPECT_EQ(KeyboardPending(), 0u);
  }
  std::string Text(int row) { return Row(row, kLeftCol, kLeftCol + 57); }
  // A line as shown: the zero bytes behind its text show blank.
  static std::string Padded(const std::string& s, size_t width = 58) {
    // The text must not be longer than width: the subtraction is unsigned and would wrap to a huge
    // count.
    return s + std::string(width - s.size(), '\0');
  }
  // The line numbers the small window shows, "-" for a blank row.
  std::string Shown() {
    std::string shown;
    for (int r = kTopRow; r <= kTopRow + 12; ++r) {
      const std::string t = Text(r);
      shown += t.compare(0, 5, "Line ") == 0 ? t.substr(5, t.find(' ', 5) - 5) : "-";
      shown += r < kTopRow + 12 ? "," : "";
    }
    return shown;
  }
  CTextViewer viewer;
};

TEST_F(TextViewerTest, TheSmallWindow) {
  const std::string before = (ResetHeadless(), Snapshot());
  Load("first\r\nsecond\tTAB\r\nthird\r\nfourth\r\nfifth\r\n");
  // Five lines fit into the 13 rows, so none of the scroll keys may move the view, and 'q' and F2
  // must neither move nor close it.
  Run({kKeyDown, kKeyPgDn, kKeyEnd, kKeyUp, kKeyPgUp, 'q', kKeyF2});
  EXPECT_EQ(viewer.GetCurrentLine(), 0u);
  EXPECT_EQ(Row(5, 10, 70), "\xC9" + std::string(12, '\xCD') +
                                "Karvona Dravlin for Novell NetWare" + std::string(13, '\xCD') +
                                "\xBB");
  EXPECT_EQ(Text(6), Padded("first "));
  EXPECT_EQ(Text(7), Padded("second    TAB "));
  EXPECT_EQ(Text(10), Padded("fifth "));
  // Rows without a line are filled with blanks, while the space behind a line's text holds zeros;
  // hence no Padded here.
  EXPECT_EQ(Text(11), std::string(58, ' '));  // below the last line
  EXPECT_EQ(ScreenAttr(6, 11), 0x30);
  EXPECT_EQ(Row(19, 11, 69),
            "   F5-Maximize \xB3"
            "Esc to Exit \xB3"
            "Use \x18 \x19 PgUp PgDn to Scroll   ");
  EXPECT_EQ(ScreenAttr(19, 11), 0x8F);
  EXPECT_EQ(Row(20, 10, 10), "\xC8");
  EXPECT_EQ(Row(20, 11, 11), "\x1B");  // the horizontal scroll bar
  EXPECT_EQ(Row(6, 70, 70), "\x18");   // the vertical one
  viewer.Hide();
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(TextViewerTest, PagingThroughAHundredLines) {
  struct Case {
    std::vector<uint16_t> keys;
    uint32_t first;
    const char* shown;
  };
  const Case cases[] = {
      {{}, 0, "0,1,2,3,4,5,6,7,8,9,10,11,12"},
      {{kKeyEnd}, 87, "87,88,89,90,91,92,93,94,95,96,97,98,99"},
      {{kKeyPgDn}, 12, "12,13,14,15,16,17,18,19,20,21,22,23,24"},
      {{kKeyEnd, kKeyPgDn}, 88, "88,89,90,91,92,93,94,95,96,97,98,99,-"},
      {{kKeyEnd, kKeyPgDn, kKeyPgDn}, 88, "88,89,90,91,92,93,94,95,96,97,98,99,-"},
      {{kKeyDown, kKeyDown}, 2, "2,3,4,5,6,7,8,9,10,11,12,13,14"},
      {{kKeyEnd, kKeyDown}, 87, "87,88,89,90,91,92,93,94,95,96,97,98,99"},
      {{kKeyPgDn, kKeyUp}, 11, "11,12,13,14,15,16,17,18,19,20,21,22,23"},
      {{kKeyPgDn, kKeyPgUp, kKeyPgUp}, 0, "0,1,2,3,4,5,6,7,8,9,10,11,12"},
      {{kKeyEnd, kKeyHome}, 0, "0,1,2,3,4,5,6,7,8,9,10,11,12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    // The cases share the fixture's viewer, so it is emptied before the hundred lines are loaded
    // again.
    viewer.CleanUp();
    Load(Numbered(100));
    Run(c.keys);
    EXPECT_EQ(viewer.GetCurrentLine(), c.first);
    EXPECT_EQ(Shown(), c.shown);
    viewer.Hide();
  }
}

// The wheel scrolls three lines a notch, wherever the pointer is.
TEST_F(TextViewerTest, TheWheelScrolls) {
  Load(Numbered(100));
  Mouse(kMouseWheelDown, 10, 30);
  Mouse(kMouseWheelDown, 2, 2);
  Mouse(kMouseWheelUp, 10, 30);
  Mouse(kMousePress, 10, 30);
  Run({});
  EXPECT_EQ(viewer.GetCurrentLine(), 3u);
  EXPECT_EQ(Shown(), "3,4,5,6,7,8,9,10,11,12,13,14,15");
}

// Sideways the view goes as far as the longest line's end shows at the
// right edge, a column at a time or to either end with Ctrl; lines that
// end earlier show blank there.
TEST_F(TextViewerTest, SideScrollingStopsAtTheLongestLinesEnd) {
  const std::string x80(80, 'x'), letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  Load(x80 + letters + "\nshort\n");  // 106 characters, then 5
  Run(std::vector<uint16_t>(60, kKeyRight));
  EXPECT_EQ(viewer.GetCurrentCol(), 48u);
  EXPECT_EQ(Text(6), std::string(32, 'x') + letters);
  EXPECT_EQ(Text(7), std::string(58, '\0'));
  Run({kKeyLeft, kKeyLeft});
  EXPECT_EQ(viewer.GetCurrentCol(), 46u);
  EXPECT_EQ(Text(6), std::string(34, 'x') + letters.substr(0, 24));
  viewer.Hide();

  // The large window shows 77 columns: the column is held to 29 when it
  // opens, where the letters end at its right edge.
  Run({}, 1);
  EXPECT_EQ(viewer.GetCurrentCol(), 29u);
  EXPECT_EQ(Row(2, 2, 78), std::string(51, 'x') + letters);
  Run({kKeyCtrlLeft}, 1);
  EXPECT_EQ(viewer.GetCurrentCol(), 0u);
  EXPECT_EQ(Row(2, 2, 78), std::string(77, 'x'));
  EXPECT_EQ(Row(3, 2, 78), "short" + std::string(72, '\0'));
  Run({kKeyCtrlRight, kKeyRight}, 1);
  EXPECT_EQ(viewer.GetCurrentCol(), 29u);
  viewer.Hide();

  // Lines that all fit do not move.
  viewer.CleanUp();
  Load("first\nsecond\n");
  Run({kKeyRight, kKeyCtrlRight});
  EXPECT_EQ(viewer.GetCurrentCol(), 0u);
  EXPECT_EQ(Text(6), Padded("first"));
}

// F5 swaps the windows and their status texts; the first line shown stays.
TEST_F(TextViewerTest, F5TogglesTheLargeWindow) {
  Load(Numbered(100));
  Run({kKeyPgDn, kKeyF5});
  EXPECT_EQ(viewer.GetMaximized(), 1);
  EXPECT_EQ(viewer.GetCurrentLine(), 12u);
  EXPECT_EQ(Row(1, 1, 1), "\xC9");
  EXPECT_EQ(Row(25, 80, 80), "\xBC");
  EXPECT_EQ(Row(2, 2, 9), "Line 12 ");
  EXPECT_EQ(Row(23, 2, 9), "Line 33 ");
  EXPECT_NE(Row(24).find("F5-Minimize \xB3"), std::string::npos);
  EXPECT_EQ(ScreenAttr(24, 2), 0x8F);

  Run({kKeyEnd, kKeyF5}, 1);
  EXPECT_EQ(viewer.GetMaximized(), 0);
  // End in the large window gives 100 - 22 = 78. The small window keeps that line on top, although
  // its own End would go to 87.
  EXPECT_EQ(viewer.GetCurrentLine(), 78u);
  EXPECT_EQ(Text(6), Padded("Line 78 "));
  EXPECT_NE(Row(19).find("F5-Maximize \xB3"), std::string::npos);
  EXPECT_EQ(Row(1, 1, 1), " ");  // the large frame is gone
  viewer.Hide();
}

}  // namespace
