/*
 * Drives the scrolling list and the dialog that shows a list above a row of buttons, with no real
 * terminal: input is queued first, the call under test consumes it, and the screen cells are read
 * back afterwards. The list tests step one object and look at its rows, while the dialog tests
 * mostly compare a snapshot from before the call with one after it, since the dialog must put back
 * what it covered. The screen, the input queue and the heap failure counter are shared state, so a
 * test resets the screen at its start and ends a forced failure right after the call it is meant
 * for.
 */
#include "ui/list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "support/headless.h"
#include "util/heap.h"

namespace {

// Eight topics for a list that shows six rows, so moving to the end has to scroll. The longest has
// 38 characters, which with two triangles and a blank gives the 41 columns (20 to 60) inside the
// list's frame.
const char* const kTopics[] = {"First Option",
                               "Second Option",
                               "Third Option",
                               "How to Naviagate between tree and list",
                               "How to Recover Compressed Files",
                               "What are compressed files",
                               "Tree Branches",
                               "Expandable Branches",
                               nullptr};
const char* const kButtons[] = {"  Ok  ", "Cancel", nullptr};
// No closing nullptr here: the list constructor is told the count, unlike Dialog, which gets
// arrays that end in one.
const char* const kLetters[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot"};

// Cells next to each other differ in both character and attribute, so a cell that is not restored,
// or not blanked, shows up in a comparison.
void PaintBackground() {
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c)
      ScreenPut(r, c, static_cast<uint8_t>('A' + (r + c) % 26), static_cast<uint8_t>(r + 3 * c));
}

// The item texts shown on rows 6..8 of a list framed at (5, 10)-(9, 30).
std::vector<std::string> Shown() {
  // Starts at column 12 because column 11 holds the triangle of the highlighted row. Seven columns
  // fit Charlie and Foxtrot whole; shorter names come back padded with blanks.
  std::vector<std::string> out;
  for (int r = 6; r <= 8; ++r) out.push_back(Row(r, 12, 18));
  return out;
}

TEST(PickList, ScrollsAndKeepsTheCursorInside) {
  ResetHeadless();
  list pick(5, 10, 9, 30, 6, kLetters, 0x1B, 0);
  pick.ShowList();
  pick.Highlight(1);
  EXPECT_EQ("\xDA" + std::string(19, '\xC4') + "\xBF", Row(5, 10, 30));
  // Built from pieces because the A of Alpha is a hex digit and would be read as part of the \x10
  // escape. The pieces add up to 2 + 5 + 12 + 2 = 21 cells, columns 10 to 30.
  const std::string alpha = std::string("\xB3\x10") + "Alpha" + std::string(12, ' ') + "\x11\xB3";
  EXPECT_EQ(alpha, Row(6, 10, 30));
  // The highlight swaps the two halves of the attribute, 0x1B to 0xB1, and reaches from column 11
  // to 29, triangles included.
  EXPECT_EQ(0xB1, ScreenAttr(6, 11));
  EXPECT_EQ(0xB1, ScreenAttr(6, 29));
  EXPECT_EQ(0x1B, ScreenAttr(7, 11));
  pick.cNormal();  // marked, without the triangles
  EXPECT_EQ(" Alpha", Row(6, 11, 16));
  EXPECT_EQ(0xB1, ScreenAttr(6, 11));

  // The steps build on one another, so their order matters. The top item shown is position -
  // (cursorRow - 6): at position 3 on row 8 it is 3 - 2 = 1, Bravo. Going back up, the cursor
  // first climbs to row 6 and the list scrolls only from there.
  struct Step {
    bool down;
    int position, cursorRow;
    std::vector<std::string> shown;
  } steps[] = {
      {true, 1, 7, {"Alpha  ", "Bravo  ", "Charlie"}},
      {true, 2, 8, {"Alpha  ", "Bravo  ", "Charlie"}},
      {true, 3, 8, {"Bravo  ", "Charlie", "Delta  "}},
      {true, 4, 8, {"Charlie", "Delta  ", "Echo   "}},
      {true, 5, 8, {"Delta  ", "Echo   ", "Foxtrot"}},
      {true, 5, 8, {"Delta  ", "Echo   ", "Foxtrot"}},  // the last item stays
      {false, 4, 7, {"Delta  ", "Echo   ", "Foxtrot"}},
      {false, 3, 6, {"Delta  ", "Echo   ", "Foxtrot"}},
      {false, 2, 6, {"Charlie", "Delta  ", "Echo   "}},
      {false, 1, 6, {"Bravo  ", "Charlie", "Delta  "}},
      {false, 0, 6, {"Alpha  ", "Bravo  ", "Charlie"}},
      {false, 0, 6, {"Alpha  ", "Bravo  ", "Charlie"}},
  };
  for (const Step& s : steps) {
    if (s.down)
      pick.Increase();
    else
      pick.Decrease();
    EXPECT_EQ(s.position, pick.CurrentPosition());
    EXPECT_EQ(s.cursorRow, pick.CursorRow);
    EXPECT_EQ(s.shown, Shown()) << s.position;
    EXPECT_EQ(0x10, ScreenChar(s.cursorRow, 11)) << s.position;
    for (int r = 6; r <= 8; ++r)  // one highlighted row only
      EXPECT_EQ(r == s.cursorRow ? 0xB1 : 0x1B, ScreenAttr(r, 29)) << s.position << " " << r;
  }
}

TEST(PickList, FewItemsAndLongItems) {
  const char* const items[] = {"One", "An item far longer than the list is wide"};
  ResetHeadless();
  PaintBackground();
  list pick(5, 10, 9, 30, 2, items, 0x1B, 0);
  pick.ShowList();
  EXPECT_EQ(std::string(19, ' '), Row(8, 11, 29));  // the empty third row
  // The second call is one more than the list has items for and must leave the cursor on item 1.
  pick.Increase();
  pick.Increase();
  EXPECT_EQ(1, pick.CurrentPosition());
  EXPECT_EQ(7, pick.CursorRow);
  // Between the triangles on columns 11 and 29 there are 17 columns for text, so the item loses
  // everything after its 17th character.
  const std::string cut = std::string("\x10") + "An item far longe" + "\x11\xB3";
  EXPECT_EQ(cut, Row(7, 11, 30));  // cut before the closing mark
}

// result is the index of the chosen topic, or 0xFF after Esc; pressed is the index of the button,
// 0 when Enter comes while the list has the focus.
struct DialogCase {
  const char* name;
  std::vector<uint16_t> keys;
  uint8_t result;
  uint8_t pressed;
};

// Tab goes from the list to Ok, to Cancel and back to the list, so three Tabs make a full round.
// Down moves the cursor only while the list has the focus, and Esc still reports the button that
// had it.
TEST(PickDialog, ResultsAndPressedButton) {
  const DialogCase cases[] = {
      {"enter on first", {kKeyEnter}, 0, 0},
      {"down", {kKeyDown, kKeyDown, kKeyEnter}, 2, 0},
      {"scrolled",
       {kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyUp, kKeyEnter},
       6,
       0},
      {"stops on last", std::vector<uint16_t>(10, kKeyDown), 7, 0},
      {"enter on first button", {kKeyDown, kKeyTab, kKeyEnter}, 1, 0},
      {"enter on second button", {kKeyDown, kKeyTab, kKeyTab, kKeyEnter}, 1, 1},
      {"arrows only move the list", {kKeyTab, kKeyDown, kKeyDown, kKeyShiftTab, kKeyEnter}, 0, 0},
      {"shift-tab to last button", {kKeyShiftTab, kKeyEnter}, 0, 1},
      {"tab round to the list", {kKeyTab, kKeyTab, kKeyTab, kKeyDown, kKeyEnter}, 1, 0},
      {"other keys ignored", {'x', kKeyLeft, kKeyHome, kKeyEnter}, 0, 0},
      {"esc", {kKeyDown, kKeyEsc}, 0xFF, 0},
      {"esc on a button", {kKeyTab, kKeyTab, kKeyEsc}, 0xFF, 1},
  };
  for (const DialogCase& c : cases) {
    ResetHeadless();
    PaintBackground();
    // Puts the text cursor at a known place so the checks below can tell that Dialog brings it
    // back.
    gotoxy(5, 7);
    std::string before = Snapshot();
    std::vector<uint16_t> keys = c.keys;
    // A script ending in Down picks nothing by itself; the added Enter takes the topic the cursor
    // stopped on, 7 after ten Downs.
    if (keys.back() == kKeyDown) keys.push_back(kKeyEnter);
    for (uint16_t key : keys) KeyboardPush(key);
    // No button has this index, so a pressed that Dialog left unset fails the check.
    uint8_t pressed = 0xEE;
    EXPECT_EQ(c.result, Dialog(kTopics, kButtons, pressed, 0x5B, 0x1B, " Help Index ")) << c.name;
    EXPECT_EQ(c.pressed, pressed) << c.name;
    EXPECT_EQ(0u, KeyboardPending()) << c.name;
    EXPECT_EQ(before, Snapshot()) << c.name;
    EXPECT_EQ(5, wherex()) << c.name;
    EXPECT_EQ(7, wherey()) << c.name;
    EXPECT_EQ(1, CursorVisible()) << c.name;
  }
}

// The mouse in the help index: items on rows 9-14 (columns 20-60), the
// buttons on row 17 (Ok 32-39, Cancel 42-49). Each event comes before the
// keys of its case.
TEST(PickDialog, ClicksAndTheWheel) {
  struct Event {
    uint8_t kind;
    int row, col;
  };
  // A click on row r picks topic r - 9 and leaves the dialog open, while a double click or a click
  // on a button ends it without a key. One wheel notch moves three topics, and works over the
  // whole window, row 7 being above the list's own frame. Row 15 is that frame's bottom edge,
  // where a click does nothing.
  const struct {
    const char* name;
    std::vector<Event> events;
    std::vector<uint16_t> keys;
    uint8_t result, pressed;
  } cases[] = {
      {"click an item, Enter", {{kMousePress, 11, 30}}, {kKeyEnter}, 2, 0},
      {"double click an item", {{kMousePress, 12, 30}, {kMouseDouble, 12, 30}}, {}, 3, 0},
      {"click an item, then Cancel", {{kMousePress, 10, 25}, {kMousePress, 17, 45}}, {}, 1, 1},
      {"click Ok", {{kMousePress, 17, 33}}, {}, 0, 0},
      {"a click, then Enter on Ok", {{kMousePress, 12, 30}}, {kKeyTab, kKeyDown, kKeyEnter}, 3, 0},
      {"wheel over the window", {{kMouseWheelDown, 7, 40}}, {kKeyEnter}, 3, 0},
      {"wheel and click outside do nothing",
       {{kMouseWheelDown, 2, 5}, {kMousePress, 2, 5}, {kMousePress, 15, 30}},
       {kKeyEnter},
       0,
       0},
  };
  for (const auto& c : cases) {
    ResetHeadless();
    const std::string before = Snapshot();
    for (const Event& e : c.events) Mouse(e.kind, e.row, e.col);
    for (uint16_t key : c.keys) KeyboardPush(key);
    uint8_t pressed = 0xEE;
    EXPECT_EQ(c.result, Dialog(kTopics, kButtons, pressed, 0x5B, 0x1B, " Help Index ")) << c.name;
    EXPECT_EQ(c.pressed, pressed) << c.name;
    EXPECT_EQ(0u, KeyboardPending()) << c.name;
    EXPECT_EQ(before, Snapshot()) << c.name;
  }
}

TEST(PickDialog, GeometryShownWhenTheScreenCannotBeSaved) {
  // Without a save buffer the window stays on the screen to be looked at.
  ResetHeadless();
  // Lets one allocation succeed and fails the next, the one for the saved screen. With 0 Dialog
  // gives up and returns 0xFF instead, as the no-memory test shows.
  HeapFailAfter(1);
  KeyboardPush({kKeyTab, kKeyEnter});
  uint8_t pressed = 0;
  EXPECT_EQ(0, Dialog(kTopics, kButtons, pressed, 0x5B, 0x1B, " Help Index "));
  HeapFailAfter(-1);
  // Frame rows 6..19, columns 17..63; the title in the swapped attribute.
  EXPECT_EQ("\xDA" + std::string(16, '\xC4') + " Help Index " + std::string(17, '\xC4') + "\xBF",
            Row(6, 17, 63));
  EXPECT_EQ(0xB5, ScreenAttr(6, 34));
  EXPECT_EQ("\xC0", Row(19, 17, 17));
  EXPECT_EQ("\xD9", Row(19, 63, 63));
  EXPECT_EQ("\xDA", Row(8, 19, 19));
  EXPECT_EQ("\xD9", Row(15, 61, 61));
  EXPECT_EQ(" First Option", Row(9, 20, 32));  // triangles gone: focus on a button
  EXPECT_EQ(0xB1, ScreenAttr(9, 20));
  EXPECT_EQ(" What are compressed files", Row(14, 20, 45));  // six rows show
  EXPECT_EQ("\xC4", Row(15, 21, 21));
  // Tab moved the focus here, so the triangles stand around Ok while Cancel has blanks in their
  // place.
  EXPECT_EQ("\x10  Ok  \x11", Row(17, 32, 39));
  EXPECT_EQ(" Cancel ", Row(17, 42, 49));
  EXPECT_EQ(0x4F, ScreenAttr(17, 42));
}

TEST(PickDialog, OneButtonIsCentredInsideTheFrame) {
  const char* const one[] = {"  Ok  ", nullptr};
  ResetHeadless();
  HeapFailAfter(1);
  KeyboardPush(kKeyEnter);
  uint8_t pressed = 9;
  EXPECT_EQ(0, Dialog(kTopics, one, pressed, 0x5B, 0x1B, "T"));
  HeapFailAfter(-1);
  EXPECT_EQ(0, pressed);
  // The focus is on the list, so blanks flank the text. The 8 cells leave 39 of the frame's 47,
  // split as 20 to the left and 19 to the right.
  EXPECT_EQ("   Ok   ", Row(17, 37, 44));
  EXPECT_EQ("\xB3", Row(17, 63, 63));
}

TEST(PickDialog, NothingToPickOrNoMemory) {
  const char* const none[] = {nullptr};
  ResetHeadless();
  PaintBackground();
  std::string before = Snapshot();
  uint8_t pressed = 7;
  // These keys are for the empty list; the call without memory gets none of its own, and the queue
  // is checked once after both.
  KeyboardPush({kKeyDown, kKeyUp, kKeyEnter});
  EXPECT_EQ(0xFF, Dialog(none, kButtons, pressed, 0x5B, 0x1B, "Empty"));
  EXPECT_EQ(0, pressed);
  EXPECT_EQ(before, Snapshot());
  HeapFailAfter(0);
  EXPECT_EQ(0xFF, Dialog(kTopics, kButtons, pressed, 0x5B, 0x1B, "T"));
  HeapFailAfter(-1);
  EXPECT_EQ(before, Snapshot());
  EXPECT_EQ(0u, KeyboardPending());
  // Items wider than the screen: the window is held on it.
  const char* const wide[] = {
      "An item of a hundred characters, far wider than the eighty columns that the screen "
      "has for it",
      nullptr};
  KeyboardPush(kKeyEnter);
  EXPECT_EQ(0, Dialog(wide, kButtons, pressed, 0x5B, 0x1B, "T"));
  EXPECT_EQ(before, Snapshot());
}

}  // namespace
