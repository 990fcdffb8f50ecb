/*
 * Runs the text-entry routines against a simulated keyboard and screen and checks what they
 * return, leave in the caller's buffer and paint. Keys are queued before the call, because the
 * routine reads them itself and returns only when an ending key arrives. Queue, screen and cursor
 * are shared by the whole program, so each scenario resets them first. A field that stays painted
 * is read from the screen afterwards, while a box that removes itself is examined through a
 * snapshot taken during input.
 */
#include "ui/input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "support/headless.h"

namespace {

constexpr uint8_t kRow = 5;
constexpr uint8_t kCol = 10;
constexpr uint8_t kAttr = 0x1F;
const char kEscEnter[] = {27, 13, 0};

// One key script and the state it must leave. Buffer cuts the text to maxLength, but length
// reaches the call unchanged, so a case can make the two disagree.
struct EditCase {
  const char* name;
  const char* text;  // proposed text
  int16_t length;    // length passed in
  int16_t width;
  int16_t maxLength;
  const char* allowed;
  std::vector<uint16_t> keys;
  const char* expected;  // buffer afterwards
  int16_t result;
  uint8_t key;
};

std::vector<uint16_t> Text(const std::string& s) {
  return std::vector<uint16_t>(s.begin(), s.end());
}
std::vector<uint16_t> Then(std::vector<uint16_t> a, std::initializer_list<uint16_t> b) {
  a.insert(a.end(), b);
  return a;
}

// The buffer is exactly maxLength + 1 bytes, so a write past it is caught
// by the address sanitizer.
std::unique_ptr<char[]> Buffer(const char* text, int16_t maxLength) {
  auto buf = std::make_unique<char[]>(maxLength + 1);
  // strncpy pads a short text with zeros but writes no terminator when the text has maxLength
  // characters or more. "ABCDEF" with maxLength 4 leaves "ABCD", and the next line closes it at
  // index 4.
  std::strncpy(buf.get(), text, maxLength);
  buf[maxLength] = 0;
  return buf;
}

TEST(ScrollingGet, EditingScripts) {
  // The first key decides the mode: a typed character discards the proposed text, while Home, End
  // or an arrow keeps it and later characters overwrite at the cursor. A refused character also
  // ends that first-key state, so with digits allowed 'a' then '5' turns "77" into "57". Length 40
  // with maxLength 4 is held to 4, and End plus Backspace gives "ABC". Without an edit the buffer
  // is left alone: "HELLO" with length 3 returns 3 and stays whole.
  const std::vector<EditCase> cases = {
      {"first key replaces", "HELLO", 5, 10, 10, nullptr, Then(Text("ab"), {kKeyEnter}), "ab", 2,
       13},
      {"home then overwrite",
       "HELLO",
       5,
       10,
       10,
       nullptr,
       {kKeyHome, 'x', kKeyEnter},
       "xELLO",
       5,
       13},
      {"end then append",
       "HELLO",
       5,
       10,
       10,
       nullptr,
       {kKeyEnd, 'X', 'Y', kKeyEnter},
       "HELLOXY",
       7,
       13},
      {"arrows then overwrite",
       "HELLO",
       5,
       10,
       10,
       nullptr,
       {kKeyRight, kKeyRight, kKeyRight, kKeyLeft, 'z', kKeyEnter},
       "HEzLO",
       5,
       13},
      {"right stops at the end",
       "AB",
       2,
       10,
       10,
       nullptr,
       {kKeyRight, kKeyRight, kKeyRight, 'c', kKeyEnter},
       "ABc",
       3,
       13},
      {"del", "HELLO", 5, 10, 10, nullptr, {kKeyRight, kKeyDel, kKeyEnter}, "HLLO", 4, 13},
      {"del at the end does nothing",
       "HELLO",
       5,
       10,
       10,
       nullptr,
       {kKeyEnd, kKeyDel, kKeyEnter},
       "HELLO",
       5,
       13},
      {"backspace at pos 0 removes the first",
       "HELLO",
       5,
       10,
       10,
       nullptr,
       {kKeyBackspace, kKeyEnter},
       "ELLO",
       4,
       13},
      {"backspace at the end",
       "HELLO",
       5,
       10,
       10,
       nullptr,
       {kKeyEnd, kKeyBackspace, kKeyEnter},
       "HELL",
       4,
       13},
      {"backspace on empty text", "", 0, 10, 10, nullptr, {kKeyBackspace, kKeyEnter}, "", 0, 13},
      {"max length reached", "", 0, 10, 3, nullptr, Then(Text("abcdef"), {kKeyEnter}), "abc", 3,
       13},
      {"full text, end, type", "ABC", 3, 10, 3, nullptr, {kKeyEnd, 'x', kKeyEnter}, "ABC", 3, 13},
      {"allowed set", "", 0, 10, 10, "0123456789", Then(Text("1a2-3"), {kKeyEnter}), "123", 3, 13},
      {"refused first key keeps the text",
       "77",
       2,
       10,
       10,
       "0123456789",
       {'a', '5', kKeyEnter},
       "57",
       2,
       13},
      {"esc after edit", "HELLO", 5, 10, 10, nullptr, Then(Text("ab"), {kKeyEsc}), "HELLO", 5, 27},
      {"enter without edit",
       "HELLO",
       3,
       10,
       10,
       nullptr,
       {kKeyEnd, kKeyHome, kKeyEnter},
       "HELLO",
       3,
       13},
      {"tab and other extended keys ignored",
       "HI",
       2,
       10,
       10,
       nullptr,
       {kKeyTab, kKeyF5, kKeyUp, kKeyEnter},
       "HI",
       2,
       13},
      {"narrow field edits the whole text", "", 0, 4, 10, nullptr,
       Then(Text("abcdefgh"), {kKeyHome, kKeyRight, kKeyDel, kKeyEnd, 'Z', kKeyEnter}), "acdefghZ",
       8, 13},
      {"length beyond max length",
       "ABCDEF",
       40,
       10,
       4,
       nullptr,
       {kKeyEnd, kKeyBackspace, kKeyEnter},
       "ABC",
       3,
       13},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetHeadless();
    for (uint16_t k : c.keys) KeyboardPush(k);
    auto buf = Buffer(c.text, c.maxLength);
    uint8_t key = 0xEE;
    int16_t result = ScrollingGet(kRow, kCol, kAttr, buf.get(), c.length, c.width, c.maxLength, key,
                                  c.allowed, kEscEnter);
    EXPECT_STREQ(c.expected, buf.get());
    EXPECT_EQ(c.result, result);
    EXPECT_EQ(c.key, key);
    // An empty queue shows that the ending key was the last of the script and that nothing before
    // it stopped the input.
    EXPECT_EQ(0u, KeyboardPending());
    EXPECT_EQ(0, CursorVisible());
  }
}

// The cell after the last character holds a zero byte, so cells is built with an explicit length
// where that byte must be compared too.
struct ViewCase {
  const char* name;
  std::vector<uint16_t> keys;  // after typing "abcdefgh" into an empty field
  std::string cells;           // the four cells of the field
  int cursorCol;
};

// After typing, the view starts at index 5 and the cursor is on index 8, the zero cell in column
// kCol + 3. The view moves only when the cursor would leave it: three Lefts reach index 5 and keep
// "fgh", five reach index 3 and show "defg". Home and four Rights reach index 4 and show "bcde".
TEST(ScrollingGet, NarrowFieldKeepsTheCursorCharacterVisible) {
  const std::string typed = "abcdefgh";
  const std::vector<ViewCase> cases = {
      {"typing scrolls", {}, std::string("fgh\0", 4), kCol + 3},
      {"home", {kKeyHome}, "abcd", kCol},
      {"end", {kKeyHome, kKeyEnd}, std::string("fgh\0", 4), kCol + 3},
      {"left to the first cell", {kKeyLeft, kKeyLeft, kKeyLeft}, std::string("fgh\0", 4), kCol},
      {"left past the first cell",
       {kKeyLeft, kKeyLeft, kKeyLeft, kKeyLeft, kKeyLeft},
       "defg",
       kCol},
      {"right past the last cell",
       {kKeyHome, kKeyRight, kKeyRight, kKeyRight, kKeyRight},
       "bcde",
       kCol + 3},
      {"backspace at the first cell", {kKeyHome, kKeyRight, kKeyBackspace}, "bcde", kCol},
  };
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetHeadless();
    KeyboardPushText(typed);
    for (uint16_t k : c.keys) KeyboardPush(k);
    KeyboardPush(kKeyEnter);
    auto buf = Buffer("", 10);
    uint8_t key = 0;
    ScrollingGet(kRow, kCol, kAttr, buf.get(), 0, 4, 10, key, nullptr, kEscEnter);
    EXPECT_EQ(c.cells, Row(kRow, kCol, kCol + 3));
    EXPECT_EQ(c.cursorCol, wherex());
    EXPECT_EQ(kRow, wherey());
  }
}

TEST(ScrollingGet, FirstPaintClearsWidthPlusOneCells) {
  ResetHeadless();
  for (int c = 1; c <= 80; ++c) ScreenPut(kRow, c, '#', 0x07);
  KeyboardPush(kKeyEsc);
  auto buf = Buffer("HELLOWORLD", 12);
  uint8_t key = 0;
  EXPECT_EQ(10, ScrollingGet(kRow, kCol, kAttr, buf.get(), 10, 4, 12, key, nullptr, kEscEnter));
  // Width 4 paints columns 10 to 13 and blanks one more, column 14, all in kAttr; the '#' cells in
  // columns 9 and 15 must survive.
  EXPECT_EQ("#HELL #", Row(kRow, kCol - 1, kCol + 5));
  for (int c = kCol; c <= kCol + 4; ++c) EXPECT_EQ(kAttr, ScreenAttr(kRow, c));
  EXPECT_EQ(0x07, ScreenAttr(kRow, kCol + 5));
}

TEST(ScrollingGet, TerminatorForms) {
  // Byte list: an extended key ends the input by its scan code.
  ResetHeadless();
  // An extended key has a zero low byte and its scan code in the high one, so kKeyUp, 0x4800,
  // matches the entry 0x48.
  const char byScan[] = {27, 13, 0x48, 0};
  KeyboardPush({'a', kKeyUp});
  auto buf = Buffer("", 8);
  uint8_t key = 0;
  EXPECT_EQ(1, ScrollingGet(kRow, kCol, kAttr, buf.get(), 0, 8, 8, key, nullptr, byScan));
  EXPECT_EQ(0x48, key);
  EXPECT_STREQ("a", buf.get());

  // Code list: Up is 0x4800, so a typed 'H' (0x48) is text, not a terminator.
  ResetHeadless();
  const uint16_t codes[] = {kKeyEsc, kKeyF2, kKeyUp, 0};
  // Enter is absent from this list, so it neither ends the input nor adds to the text.
  KeyboardPush({'H', kKeyEnter, kKeyUp});
  buf = Buffer("", 8);
  EXPECT_EQ(1, ScrollingGetEx(kRow, kCol, kAttr, buf.get(), 0, 8, 8, key, nullptr, codes));
  EXPECT_EQ(0x48, key);
  EXPECT_STREQ("H", buf.get());

  // An extended key whose scan code is 27 is not Esc.
  ResetHeadless();
  const uint16_t altBracket[] = {0x1B00, 0};
  KeyboardPush({'q', 0x1B00});
  buf = Buffer("", 8);
  // Handled as Esc, the key would give back the empty proposed text; the length 1 and "q" show
  // that it accepts the edit.
  EXPECT_EQ(1, ScrollingGetEx(kRow, kCol, kAttr, buf.get(), 0, 8, 8, key, nullptr, altBracket));
  EXPECT_STREQ("q", buf.get());

  // With no list, Enter and Esc still end the input.
  ResetHeadless();
  KeyboardPush({'z', kKeyEnter});
  buf = Buffer("", 8);
  EXPECT_EQ(1, ScrollingGet(kRow, kCol, kAttr, buf.get(), 0, 8, 8, key, nullptr, nullptr));
  EXPECT_EQ(13, key);
  EXPECT_STREQ("z", buf.get());
}

// GetString is watched mid-input: when the key script runs dry the handler
// takes a snapshot, and the keyboard answers Esc.
std::string g_during;
void CaptureOnDry() {
  g_during = Snapshot();
}
// A snapshot holds two bytes a cell, character then attribute, row by row, with rows and columns
// counted from 1. Row 12, column 11 is at (11 * 80 + 10) * 2 = 1780 and its attribute at 1781. The
// cast keeps codes such as 0xDA positive where char is signed.
uint8_t CellChar(const std::string& snap, int row, int col) {
  return static_cast<uint8_t>(snap[((row - 1) * 80 + col - 1) * 2]);
}
uint8_t CellAttr(const std::string& snap, int row, int col) {
  return static_cast<uint8_t>(snap[((row - 1) * 80 + col - 1) * 2 + 1]);
}

// Letters step by one across and by seven down, so a background put back one cell off would differ
// from the snapshot.
void PaintBackground() {
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c)
      ScreenPut(r, c, static_cast<uint8_t>('a' + (r * 7 + c) % 26), 0x1E);
}

TEST(GetString, BoxGeometryAndRestoration) {
  ResetHeadless();
  PaintBackground();
  std::string before = Snapshot();
  KeyboardSetDryHandler(CaptureOnDry);
  KeyboardPushText("abc");
  char text[16] = "old";
  // The script has no ending key: after "abc" the queue is dry, the picture is taken, and the Esc
  // that follows leaves "old" in place.
  EXPECT_EQ(27, GetString(10, 10, text, "Enter Search String", 15, 0x70));
  EXPECT_STREQ("old", text);
  EXPECT_EQ(before, Snapshot());

  // Box width 19 + 4 = 23: frame columns 10..35 on rows 10..13.
  const std::string& s = g_during;
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(0xDA, CellChar(s, 10, 10));
  EXPECT_EQ(0xBF, CellChar(s, 10, 35));
  EXPECT_EQ(0xC0, CellChar(s, 13, 10));
  EXPECT_EQ(0xD9, CellChar(s, 13, 35));
  // The shadow covers two columns to the right, 36 and 37, and one row below, 14; column 38 and
  // row 15 keep the background's 0x1E.
  EXPECT_EQ(0x08, CellAttr(s, 11, 36));
  EXPECT_EQ(0x08, CellAttr(s, 14, 37));
  EXPECT_EQ(0x1E, CellAttr(s, 14, 38));
  EXPECT_EQ(0x1E, CellAttr(s, 15, 20));
  std::string prompt;
  for (int c = 11; c <= 29; ++c) prompt.push_back(static_cast<char>(CellChar(s, 11, c)));
  EXPECT_EQ("Enter Search String", prompt);
  // The input line in the swapped attribute; the first key replaced "old".
  for (int c = 11; c <= 33; ++c) EXPECT_EQ(0x07, CellAttr(s, 12, c)) << "column " << c;
  EXPECT_EQ(0x70, CellAttr(s, 12, 34));
  EXPECT_EQ('a', CellChar(s, 12, 11));
  EXPECT_EQ('c', CellChar(s, 12, 13));
  EXPECT_EQ(0, CellChar(s, 12, 14));
}

TEST(GetString, EnterAcceptsAndCentres) {
  ResetHeadless();
  PaintBackground();
  std::string before = Snapshot();
  KeyboardSetDryHandler(CaptureOnDry);
  // Centred: (80 - 23) / 2 = 28; row 0 becomes 10. Watch, then Enter.
  char text[16] = "";
  g_during.clear();
  EXPECT_EQ(27, GetString(0, 0, text, "Enter Search String", 15, 0x70));
  EXPECT_EQ(0xDA, CellChar(g_during, 10, 28));
  EXPECT_EQ(0xD9, CellChar(g_during, 13, 53));

  ResetHeadless();
  PaintBackground();
  KeyboardPushText("xyz");
  KeyboardPush(kKeyEnter);
  char edited[16] = "old";
  EXPECT_EQ(13, GetString(10, 10, edited, "Enter Search String", 15, 0x70));
  EXPECT_STREQ("xyz", edited);
  // The background is a fixed pattern, so the snapshot from the first run still serves after the
  // second painting.
  EXPECT_EQ(before, Snapshot());

  // The field holds up to maxLength characters even where the box is
  // narrower.
  ResetHeadless();
  KeyboardPushText(std::string(45, 'w'));
  KeyboardPush(kKeyEnter);
  char longText[41] = "";
  EXPECT_EQ(13, GetString(0, 0, longText, "Name", 40, 0x70));
  EXPECT_EQ(std::string(40, 'w'), longText);
}

// Compares the character at one index of each label and returns the label's position, or 0xFF for
// none. 'x' at index 2 finds "Fixed" at position 2, but not when count is 2, which leaves only
// positions 0 and 1.
TEST(SearchCharInStringList, Lookups) {
  const char* labels[] = {"File", "Edit", "Fixed", "Ab"};
  struct Case {
    uint8_t character, index, count, expected;
  } cases[] = {
      {'F', 0, 4, 0},     // two match: the first wins
      {'x', 2, 4, 2},     //
      {'x', 2, 2, 0xFF},  // beyond count
      {'f', 0, 4, 0xFF},  // case-sensitive
      {'Q', 0, 4, 0xFF},  //
      {0, 2, 4, 0xFF},    // a short label's terminator is no match
      {'e', 3, 4, 0},     //
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, SearchCharInStringList(labels, c.character, c.index, c.count))
        << "char " << int(c.character) << " index " << int(c.index);
}

}  // namespace
