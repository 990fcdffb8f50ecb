/*
 * Drives CDialog on the headless screen with scripted keys, and checks the cells it paints, the
 * keys it consumes and the state it reports. Helpers create the dialog at one fixed place, and the
 * tests vary the number of lines, the keys or the arguments of Create. Each test calls
 * ResetHeadless before it makes a dialog, so no cells or keys carry over. Where restoring matters,
 * a snapshot taken before the dialog exists is compared with one taken after it has been hidden,
 * cleaned up or run.
 */
#include "ui/dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "support/headless.h"
#include "util/heap.h"

namespace {

// The geometry of every owner: row 7, column 14, width 36, height 10. The
// frame spans rows 7..19 and columns 14..50; five lines show on rows 10..14
// from column 17 (31 cells); the vertical bar is column 48 (arrows on rows
// 10 and 14); the buttons sit on row 17 at columns 23 and 33.
constexpr uint8_t kList = 0x1F, kSelect = 0x0F;
constexpr int kTopRow = 10, kLineCol = 17, kBarCol = 48;
// Both labels are six characters, but a button paints eight cells: the outer two are spaces, or
// the marks 0x10 and 0x11 when it has the focus.
const char* const kButtons[] = {"  Ok  ", "Cancel"};

struct Lines {
  std::vector<std::string> text;
  std::vector<const char*> ptrs;
  explicit Lines(int n) {
    for (int i = 0; i < n; ++i) text.push_back((i < 10 ? "Line 0" : "Line ") + std::to_string(i));
    // The pointers are taken only once text is complete: a push_back that reallocates would move
    // the strings and could leave earlier c_str() results dangling. Copying a Lines would leave
    // the copy's pointers on the original's strings.
    for (const std::string& s : text) ptrs.push_back(s.c_str());
  }
  const char* const* data() const { return ptrs.data(); }
};

const Lines kLines(20);

// Letters step by one per row and two per column, and the attribute varies with r * c (cut to a
// byte), so a cell restored to the wrong place or not at all shows up in a snapshot comparison.
void PaintBackground() {
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c)
      ScreenPut(r, c, static_cast<uint8_t>('a' + (r + 2 * c) % 26), static_cast<uint8_t>(r * c));
}

// ASSERT_EQ returns only from this helper, so after a failed Create the calling test still goes
// on. The list starts with all 20 lines; tests shorten it through SetListStrings.
void MakeDialog(CDialog& dialog, const char* const* labels = kButtons, uint8_t buttons = 2) {
  ASSERT_EQ(1, dialog.Create(kLines.data(), labels, 20, buttons, " Volumes List ", 7, 14, kList,
                             kSelect, 36, 10, 0));
}

std::string TopLine() {
  return Row(kTopRow, kLineCol, kLineCol + 6);
}

// The row of the thumb on the vertical bar's track (rows 11..13), 0 if none.
int ThumbRow() {
  // The track is drawn with 0xB0 as well, so only the attribute tells the thumb apart: 0xF1 is the
  // list colour 0x1F with its two halves swapped.
  for (int r = 11; r <= 13; ++r)
    if (ScreenChar(r, kBarCol) == 0xB0 && ScreenAttr(r, kBarCol) == 0xF1) return r;
  return 0;
}

// Every cell of the line area, characters and attributes.
std::string LineArea() {
  std::string out;
  for (int r = kTopRow; r <= kTopRow + 4; ++r)
    for (int c = kLineCol; c <= kLineCol + 30; ++c) {
      out.push_back(static_cast<char>(ScreenChar(r, c)));
      out.push_back(static_cast<char>(ScreenAttr(r, c)));
    }
  return out;
}

TEST(Dialog, GeometryAndRestore) {
  ResetHeadless();
  PaintBackground();
  std::string before = Snapshot();
  CDialog dialog;
  MakeDialog(dialog);
  dialog.SetListStrings(kLines.data(), 12);
  // The title is centred in the 35 cells between the corners: its 14 characters leave 21, split as
  // 10 on the left and 11 on the right.
  EXPECT_EQ("\xDA" + std::string(10, '\xC4') + " Volumes List " + std::string(11, '\xC4') + "\xBF",
            Row(7, 14, 50));
  EXPECT_EQ(0x70, ScreenAttr(7, 30));
  EXPECT_EQ("\xC0", Row(19, 14, 14));
  EXPECT_EQ("\xD9", Row(19, 50, 50));
  EXPECT_EQ("\xDA", Row(9, 16, 16));
  EXPECT_EQ(kList, ScreenAttr(9, 16));
  EXPECT_EQ("\xD9", Row(15, 48, 48));
  EXPECT_EQ("Line 00" + std::string(24, ' '), Row(kTopRow, kLineCol, 47));
  EXPECT_EQ("Line 04", Row(14, kLineCol, 23));
  std::string bar;
  for (int r = 10; r <= 14; ++r) bar.push_back(static_cast<char>(ScreenChar(r, kBarCol)));
  EXPECT_EQ("\x18\xB0\xB0\xB0\x19", bar);
  EXPECT_EQ(11, ThumbRow());
  EXPECT_EQ("\x1B", Row(15, 17, 17));
  EXPECT_EQ("\x1A", Row(15, 47, 47));
  EXPECT_EQ("   Ok   ", Row(17, 23, 30));
  EXPECT_EQ(" Cancel ", Row(17, 33, 40));
  EXPECT_EQ(0x4F, ScreenAttr(17, 33));
  EXPECT_EQ("\xDC", Row(17, 31, 31));  // the buttons' shadow
  EXPECT_EQ(std::string(8, '\xDF'), Row(18, 34, 41));
  // Two bytes for each of 80 cells in the six rows above the frame: the first 960 bytes must be
  // untouched while the dialog is up.
  EXPECT_EQ(before.substr(0, (6 * 80) * 2), Snapshot().substr(0, (6 * 80) * 2));
  dialog.Hide();
  EXPECT_EQ(before, Snapshot());
  dialog.Show();
  dialog.Show();  // shown twice: one save buffer, the first screen kept
  dialog.CleanUp();
  EXPECT_EQ(before, Snapshot());
}

// What Run must return and leave behind. result is the selected line, or -1 after Esc; cursorLine
// counts from the top of the five visible lines; view is 0 for the list, 1 and 2 for the buttons;
// button is the last one that had the focus, so it can still be 1 when the focus is back on the
// list.
struct RunCase {
  const char* name;
  std::vector<uint16_t> keys;  // Enter or Esc is appended by the case
  int16_t result;
  int8_t cursorLine;
  const char* topLine;
  int8_t view;
  uint8_t button;
};

// then follows the repeated keys, so calls nest: Repeat(kKeyDown, 5, Repeat(kKeyUp, 4,
// {kKeyEnter})) gives ten keys. The parentheses in keys(times, key) choose the count-and-value
// constructor.
std::vector<uint16_t> Repeat(uint16_t key, int times, std::vector<uint16_t> then = {}) {
  std::vector<uint16_t> keys(times, key);
  keys.insert(keys.end(), then.begin(), then.end());
  return keys;
}

TEST(Dialog, RunNavigationAndFocus) {
  const RunCase cases[] = {
      {"down within window", Repeat(kKeyDown, 4, {kKeyEnter}), 4, 4, "Line 00", 0, 0},
      {"down scrolls", Repeat(kKeyDown, 5, {kKeyEnter}), 5, 4, "Line 01", 0, 0},
      {"up to top row", Repeat(kKeyDown, 5, Repeat(kKeyUp, 4, {kKeyEnter})), 1, 0, "Line 01", 0, 0},
      {"up scrolls", Repeat(kKeyDown, 5, Repeat(kKeyUp, 5, {kKeyEnter})), 0, 0, "Line 00", 0, 0},
      {"up on first", {kKeyUp, kKeyEnter}, 0, 0, "Line 00", 0, 0},
      {"down stops on last", Repeat(kKeyDown, 20, {kKeyEnter}), 11, 4, "Line 07", 0, 0},
      {"pgdn by h-5", {kKeyPgDn, kKeyEnter}, 5, 0, "Line 05", 0, 0},
      {"pgdn stops on last", {kKeyPgDn, kKeyPgDn, kKeyPgDn, kKeyEnter}, 11, 0, "Line 11", 0, 0},
      {"pgup by h-3", Repeat(kKeyDown, 9, {kKeyPgUp, kKeyEnter}), 2, 0, "Line 02", 0, 0},
      {"pgup stops on first", Repeat(kKeyDown, 3, {kKeyPgUp, kKeyEnter}), 0, 0, "Line 00", 0, 0},
      {"end", {kKeyEnd, kKeyEnter}, 11, 4, "Line 07", 0, 0},
      {"home", {kKeyEnd, kKeyHome, kKeyEnter}, 0, 0, "Line 00", 0, 0},
      {"esc", {kKeyDown, kKeyEsc}, -1, 1, "Line 00", 0, 0},
      {"enter on first button", {kKeyTab, kKeyDown, kKeyEnter}, 1, 1, "Line 00", 1, 0},
      {"enter on second button", {kKeyTab, kKeyTab, kKeyEnter}, 0, 0, "Line 00", 2, 1},
      {"tab back to list", {kKeyTab, kKeyTab, kKeyTab, kKeyEnter}, 0, 0, "Line 00", 0, 1},
      {"shift-tab to last button", {kKeyShiftTab, kKeyEnter}, 0, 0, "Line 00", 2, 1},
      {"shift-tab round",
       {kKeyShiftTab, kKeyShiftTab, kKeyShiftTab, kKeyEnter},
       0,
       0,
       "Line 00",
       0,
       0},
      {"other keys ignored", {'x', kKeyF10, kKeyLeft, kKeyEnter}, 0, 0, "Line 00", 0, 0},
  };
  for (const RunCase& c : cases) {
    ResetHeadless();
    PaintBackground();
    std::string before = Snapshot();
    CDialog dialog;
    MakeDialog(dialog);
    dialog.SetListStrings(kLines.data(), 12);
    for (uint16_t key : c.keys) KeyboardPush(key);
    EXPECT_EQ(c.result, dialog.Run()) << c.name;
    // Run must stop at the final Enter or Esc. A key left over fails here, and one read too many
    // fails through the dry handler.
    EXPECT_EQ(0u, KeyboardPending()) << c.name;
    EXPECT_EQ(before, Snapshot()) << c.name;
    EXPECT_EQ(c.cursorLine, dialog.CursorLine) << c.name;
    EXPECT_EQ(c.view, dialog.GetCurrentView()) << c.name;
    EXPECT_EQ(c.button, dialog.GetCurrentButton()) << c.name;
    dialog.Show();
    EXPECT_EQ(c.topLine, TopLine()) << c.name;
    int16_t selection = dialog.GetCurrentSelection();
    // Ties the three values together: the row under the cursor must show the text of the selected
    // line.
    EXPECT_EQ(kLines.text[selection], Row(kTopRow + c.cursorLine, kLineCol, kLineCol + 6))
        << c.name;
  }
}

TEST(Dialog, ScrollingMatchesAFullRepaint) {
  ResetHeadless();
  CDialog dialog;
  MakeDialog(dialog);
  dialog.SetListStrings(kLines.data(), 12);
  // Compares what the move left on screen with a complete repaint of the same state, so a stale or
  // misplaced cell shows at the step that caused it.
  auto check = [&](const char* step) {
    std::string moved = LineArea();
    dialog.Refresh();
    EXPECT_EQ(moved, LineArea()) << step << " at " << dialog.GetCurrentSelection();
  };
  // Eleven moves reach the last of 12 lines; the other two check that moving on at the end changes
  // nothing wrongly. The loop back up does the same at the first line.
  for (int i = 0; i < 13; ++i) {
    dialog.MoveDown();
    check("down");
  }
  EXPECT_EQ(13, ThumbRow());
  for (int i = 0; i < 13; ++i) {
    dialog.MoveUp();
    check("up");
  }
  EXPECT_EQ(11, ThumbRow());
  dialog.OnPgDn();
  dialog.OnPgDn();
  dialog.OnPgDn();
  // The selection went 0, 5, 10, 11, and the last line now stands on top. The four rows below it
  // must be wiped to spaces in the list colour, not keep old text.
  EXPECT_EQ("Line 11" + std::string(24, ' '), Row(kTopRow, kLineCol, 47));
  for (int r = kTopRow + 1; r <= kTopRow + 4; ++r) {
    EXPECT_EQ(std::string(31, ' '), Row(r, kLineCol, 47)) << r;
    EXPECT_EQ(kList, ScreenAttr(r, kLineCol)) << r;
    EXPECT_EQ(kList, ScreenAttr(r, 47)) << r;
  }
}

TEST(Dialog, EndSelectsTheLastLineWithinBounds) {
  for (int n : {1, 3, 5, 6, 9, 10, 11, 12, 20}) {
    ResetHeadless();
    CDialog dialog;
    MakeDialog(dialog);
    dialog.SetListStrings(kLines.data(), static_cast<int16_t>(n));
    dialog.MoveDown();
    dialog.OnEnd();
    int8_t cursor = static_cast<int8_t>(n - 1 < 4 ? n - 1 : 4);
    EXPECT_EQ(n - 1, dialog.GetCurrentSelection()) << n;
    EXPECT_EQ(cursor, dialog.CursorLine) << n;
    EXPECT_EQ(kLines.text[n > 5 ? n - 5 : 0], TopLine()) << n;
    EXPECT_EQ(kLines.text[n - 1], Row(kTopRow + cursor, kLineCol, kLineCol + 6)) << n;
    // A single line makes the highest value 0, so the thumb's ratio has no meaning and its row is
    // not checked.
    if (n > 1) {
      EXPECT_EQ(13, ThumbRow()) << n;
    }
    dialog.MoveUp();  // the window stays consistent after End
    EXPECT_EQ(n > 1 ? n - 2 : 0, dialog.GetCurrentSelection()) << n;
  }
}

TEST(Dialog, SetListStringsKeepsOrResetsTheSelection) {
  ResetHeadless();
  CDialog dialog;
  MakeDialog(dialog);
  // The track has three cells, rows 11 to 13: the thumb is at 2 x value / HiVal.
  dialog.SetListStrings(kLines.data(), 8);
  // Selection 7 of 0 to 7 puts the thumb at 2 x 7 / 7 = 2, the last track cell, row 13.
  for (int i = 0; i < 7; ++i) dialog.MoveDown();
  EXPECT_EQ(13, ThumbRow());
  dialog.SetListStrings(kLines.data(), 8);
  EXPECT_EQ(7, dialog.GetCurrentSelection());
  EXPECT_EQ(4, dialog.CursorLine);
  EXPECT_EQ(13, ThumbRow());
  dialog.SetListStrings(kLines.data(), 20);
  EXPECT_EQ(7, dialog.GetCurrentSelection());
  EXPECT_EQ("Line 03", TopLine());
  EXPECT_EQ(11, ThumbRow());  // 2 x 7 / 19: the thumb follows the longer list
  for (int i = 0; i < 12; ++i) dialog.MoveDown();
  EXPECT_EQ(13, ThumbRow());
  // Selection 19 does not exist among three lines, so it goes back to the first line rather than
  // to the nearest one, and the rows past the new end are cleared.
  dialog.SetListStrings(kLines.data(), 3);
  EXPECT_EQ(0, dialog.GetCurrentSelection());
  EXPECT_EQ(0, dialog.CursorLine);
  EXPECT_EQ(11, ThumbRow());
  EXPECT_EQ("Line 00", TopLine());
  EXPECT_EQ("Line 02", Row(12, kLineCol, kLineCol + 6));
  EXPECT_EQ(std::string(31, ' '), Row(13, kLineCol, 47));
}

TEST(Dialog, FocusPaintingAndRepaint) {
  ResetHeadless();
  CDialog dialog;
  MakeDialog(dialog);
  dialog.SetListStrings(kLines.data(), 12);
  dialog.ShowCurrentLine(1);
  EXPECT_EQ(kSelect, ScreenAttr(kTopRow, kLineCol));
  // Argument 0 moves the focus forward (list, first button, second button, list) and 1 moves it
  // backward. When the list loses the focus, its current line goes back to the list colour.
  dialog.SwitchView(0);
  EXPECT_EQ(kList, ScreenAttr(kTopRow, kLineCol));
  EXPECT_EQ("\x10  Ok  \x11", Row(17, 23, 30));
  dialog.SwitchView(0);
  EXPECT_EQ("   Ok   ", Row(17, 23, 30));
  // The literal is split because a hex escape takes every hex digit after it: in one piece, the C
  // and a of Cancel would join \x10.
  EXPECT_EQ(
      "\x10"
      "Cancel\x11",
      Row(17, 33, 40));
  dialog.Hide();
  dialog.Show();  // the focused button still shows its focus
  EXPECT_EQ(
      "\x10"
      "Cancel\x11",
      Row(17, 33, 40));
  dialog.SwitchView(0);
  EXPECT_EQ(0, dialog.GetCurrentView());
  EXPECT_EQ(" Cancel ", Row(17, 33, 40));
  EXPECT_EQ(kSelect, ScreenAttr(kTopRow, kLineCol));
  dialog.SwitchView(1);
  EXPECT_EQ(2, dialog.GetCurrentView());
}

TEST(Dialog, WithoutButtonsTheFocusStaysOnTheList) {
  ResetHeadless();
  CDialog dialog;
  // Null labels override the button count of 2. Tab and Shift-Tab are then consumed without
  // effect, and Down still moves the list.
  MakeDialog(dialog, nullptr, 2);
  dialog.SetListStrings(kLines.data(), 12);
  EXPECT_EQ(std::string(8, ' '), Row(17, 23, 30).substr(0, 8));
  KeyboardPush({kKeyTab, kKeyShiftTab, kKeyDown, kKeyEnter});
  EXPECT_EQ(1, dialog.Run());
  EXPECT_EQ(0, dialog.GetCurrentView());
}

// Covers a valid array with count 0 and a null array with count 5; the null one must count as
// empty, whatever its count says. Enter returns 0 in both, the same value as for the first line,
// so the result alone does not show that a line exists.
TEST(Dialog, EmptyAndMissingLists) {
  const std::vector<uint16_t> keys = {kKeyDown, kKeyUp,  kKeyEnd,  kKeyPgDn, kKeyPgUp,
                                      kKeyHome, kKeyEnd, kKeyDown, kKeyEnter};
  for (bool missing : {false, true}) {
    ResetHeadless();
    PaintBackground();
    std::string before = Snapshot();
    CDialog dialog;
    ASSERT_EQ(1, dialog.Create(missing ? nullptr : kLines.data(), kButtons, missing ? 5 : 0, 2, "T",
                               7, 14, kList, kSelect, 36, 10, 0));
    dialog.Show();
    for (int r = kTopRow; r <= kTopRow + 4; ++r)
      EXPECT_EQ(std::string(31, ' '), Row(r, kLineCol, 47)) << r;
    for (uint16_t key : keys) KeyboardPush(key);
    EXPECT_EQ(0, dialog.Run());
    EXPECT_EQ(before, Snapshot());
    EXPECT_EQ(0, dialog.CursorLine);
  }
}

TEST(Dialog, OversizedTitleAndLinesStayInside) {
  const char* const lines[] = {
      "A line of text that is much longer than the thirty-one cells of the list", "Short"};
  ResetHeadless();
  PaintBackground();
  std::string before = Snapshot();
  CDialog dialog;
  ASSERT_EQ(1, dialog.Create(lines, kButtons, 2, 2,
                             "A title far wider than the dialog that it belongs to, cut", 7, 14,
                             kList, kSelect, 36, 10, 0));
  dialog.Show();
  // The title is cut to the 35 cells between the corners, so both corners survive. The long line
  // is cut to 31 cells, and column 48 still shows the bar's up arrow.
  EXPECT_EQ(
      "\xDA"
      "A title far wider than the dialog t\xBF",
      Row(7, 14, 50));
  EXPECT_EQ(std::string(lines[0], 31) + "\x18", Row(kTopRow, kLineCol, 48));
  dialog.Hide();
  EXPECT_EQ(before, Snapshot());
}

TEST(Dialog, CreateFailuresReleaseEverything) {
  // Five allocations: two bars, the button array, two buttons.
  for (int successes = 0; successes < 5; ++successes) {
    ResetHeadless();
    std::string before = Snapshot();
    CDialog dialog;
    // Each round fails one allocation later. With 0 the first bar fails; with 4 the second button
    // does, after both bars, the array and the first button were made, and the three pointers must
    // still end up null.
    HeapFailAfter(successes);
    EXPECT_EQ(0,
              dialog.Create(kLines.data(), kButtons, 12, 2, "T", 7, 14, kList, kSelect, 36, 10, 0))
        << successes;
    HeapFailAfter(-1);
    EXPECT_EQ(nullptr, dialog.VertBar);
    EXPECT_EQ(nullptr, dialog.HorzBar);
    EXPECT_EQ(nullptr, dialog.Buttons);
    EXPECT_EQ(-1, dialog.Run());  // an unusable dialog reads no key
    EXPECT_EQ(before, Snapshot());
  }
  // The visible lines are the height less 5, so a height of 5 leaves no row for the list and
  // Create refuses it.
  CDialog tooSmall;
  EXPECT_EQ(0,
            tooSmall.Create(kLines.data(), kButtons, 12, 2, "T", 7, 14, kList, kSelect, 36, 5, 0));
}

}  // namespace
