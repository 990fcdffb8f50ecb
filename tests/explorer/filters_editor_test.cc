#include "explorer/filters_editor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "support/headless.h"

namespace {

constexpr int kPatternRow = 6, kPatternCol = 34;

class FiltersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetHeadless();
    editor.Create(&record);
  }

  void Add(std::initializer_list<const char*> patterns) {
    for (const char* p : patterns) ASSERT_EQ(AddFilterPattern(&record, p), 1);
  }
  // One opening on keys; the window stays shown until Hide.
  void Open(const std::vector<uint16_t>& keys) {
    for (uint16_t k : keys) KeyboardPush(k);
    editor.Run();
    EXPECT_EQ(KeyboardPending(), 0u);
  }
  std::vector<std::string> Patterns() const {
    std::vector<std::string> all;
    for (int i = 0; i < record.Count; ++i) all.emplace_back(record.Patterns[i]);
    return all;
  }
  // The pattern shown on window row r (0-5), trailing blanks cut.
  std::string Shown(int r) {
    std::string text = Row(kPatternRow + r, kPatternCol, kPatternCol + 12);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  tagFilterStrings record;
  Filters editor;
};

// The first opening proposes *.* with Include chosen; Enter keeps it in
// its normal form.
TEST_F(FiltersTest, TheFirstOpening) {
  const std::string before = Snapshot();
  Open({kKeyEnter});
  EXPECT_EQ(record.Count, 1);
  EXPECT_EQ(Patterns(), std::vector<std::string>{"????????.???"});
  EXPECT_EQ(record.Exclude, 0);
  EXPECT_EQ(Row(4, 27, 54),
            "\xC9" + std::string(8, '\xCD') + " Filters " + std::string(9, '\xCD') + "\xBB");
  EXPECT_EQ(Shown(0), "????????.???");
  EXPECT_EQ(ScreenAttr(kPatternRow, kPatternCol), 0x70);
  EXPECT_EQ(Row(14, 30, 41), "(\x04) Include ");
  EXPECT_EQ(Row(15, 30, 40), "( ) Exclude");
  EXPECT_EQ(Row(19, 28, 53), "Ins      - Add Row        ");
  EXPECT_EQ(Row(20, 28, 53), "Ctrl Del - Remove Row     ");
  EXPECT_EQ(ScreenAttr(19, 53), 0x8F);
  EXPECT_NE(Row(17, 36, 45).find("Ok"), std::string::npos);
  EXPECT_EQ(ScreenAttr(22, 56), 0x08);  // the shadow's corner
  editor.Hide();
  EXPECT_EQ(Snapshot(), before);
}

// A click on an option chooses it, even while a pattern is being edited;
// a click on "  Ok  " ends as Enter does.
TEST_F(FiltersTest, TheMouseChoosesTheModeAndPressesOk) {
  auto click = [](int row, int col) { Mouse(kMousePress, row, col); };
  click(15, 36);  // on "Exclude"
  click(17, 38);  // "  Ok  "
  Open({});
  EXPECT_EQ(record.Exclude, 1);
  EXPECT_EQ(Row(15, 30, 32), "(\x04)");
  editor.Hide();
  ResetHeadless();
  click(14, 30);  // the parenthesis of "Include"
  Open({kKeyEnter});
  EXPECT_EQ(record.Exclude, 0);
  editor.Hide();
}

TEST_F(FiltersTest, TypedPatternsAreStoredInTheirNormalForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"*.*", "????????.???"},    {"*.txt", "????????.TXT"}, {".TXT", "????????.TXT"},
      {"a*", "A???????"},         {"README", "README"},      {"re*.d*", "RE??????.D??"},
      {"ABCDEFGHIJ", "ABCDEFGH"}, {"a..txt", "A.TXT"},       {"abcdefghijklmno", "ABCDEFGH"},
  };
  for (const auto& [typed, stored] : cases) {
    SCOPED_TRACE(typed);
    FreeFilterPatterns(&record);
    Filters fresh;
    fresh.Create(&record);
    KeyboardPushText(typed);
    KeyboardPush(kKeyEnter);
    fresh.Run();
    EXPECT_EQ(Patterns(), std::vector<std::string>{stored});
    EXPECT_EQ(Shown(0), stored);
    fresh.Hide();
  }
}

// Ins appends an empty pattern and moves the cursor one row; Ctrl+Del
// removes the cursor's pattern but never the last one.
TEST_F(FiltersTest, InsertAndDelete) {
  struct Case {
    const char* what;
    int8_t start;  // cursor index when the editor opens
    std::vector<uint16_t> keys;
    std::vector<std::string> patterns;
    int8_t cursor;
  };
  const Case cases[] = {
      {"ins on the first of three", 0, {kKeyIns, kKeyEnter}, {"A", "B", "C", ""}, 1},
      {"ins on the last", 2, {kKeyIns, kKeyEnter}, {"A", "B", "C", ""}, 3},
      {"del in the middle", 1, {kKeyCtrlDel, kKeyEnter}, {"A", "C"}, 1},
      {"del on the last", 2, {kKeyCtrlDel, kKeyEnter}, {"A", "B"}, 1},
      {"del down to one", 0, {kKeyCtrlDel, kKeyCtrlDel, kKeyCtrlDel, kKeyEnter}, {"C"}, 0},
      {"del ignored on the mode buttons", 0, {kKeyTab, kKeyCtrlDel, kKeyEnter}, {"A", "B", "C"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreeFilterPatterns(&record);
    Add({"A", "B", "C"});
    Filters fresh;
    fresh.Create(&record);
    fresh.CurrentFilter = fresh.CursorRow = c.start;
    for (uint16_t k : c.keys) KeyboardPush(k);
    fresh.Run();
    EXPECT_EQ(Patterns(), c.patterns);
    EXPECT_EQ(fresh.CurrentFilter, c.cursor);
    for (size_t r = 0; r < c.patterns.size(); ++r) EXPECT_EQ(Shown(r), c.patterns[r]) << r;
    fresh.Hide();
  }

  FreeFilterPatterns(&record);
  Add({"ONLY"});
  Open({kKeyCtrlDel, kKeyEnter});
  EXPECT_EQ(Patterns(), std::vector<std::string>{"ONLY"});
  editor.Hide();
}

TEST_F(FiltersTest, SixteenPatternsAtMost) {
  for (int i = 0; i < kMaxFilterPatterns; ++i)
    ASSERT_EQ(AddFilterPattern(&record, std::string(1, static_cast<char>('A' + i)).c_str()), 1);
  std::vector<uint16_t> keys(20, kKeyIns);
  keys.push_back(kKeyEnter);
  Open(keys);
  EXPECT_EQ(record.Count, kMaxFilterPatterns);
  EXPECT_EQ(editor.CurrentFilter, 0);
  EXPECT_EQ(Shown(5), "F");
  editor.Hide();
}

// The mode follows the buttons; patterns, cursor and mode survive to the
// next opening, which shows the rows above the cursor too.
TEST_F(FiltersTest, ModeScrollingAndTheNextOpening) {
  Add({"A", "B", "C", "D", "E", "F", "G", "H"});
  Open({kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyTab, kKeyDown,
        kKeyEsc});
  EXPECT_EQ(record.Exclude, 1);
  EXPECT_EQ(editor.CurrentFilter, 7);
  EXPECT_EQ(editor.CursorRow, 5);
  const char* const view[] = {"C", "D", "E", "F", "G", "H"};
  for (int r = 0; r < 6; ++r) EXPECT_EQ(Shown(r), view[r]) << r;
  editor.Hide();

  // Reopened: every row shows its pattern, those above the cursor too.
  ResetHeadless();
  Open({kKeyEsc});
  for (int r = 0; r < 6; ++r) EXPECT_EQ(Shown(r), view[r]) << r;
  editor.Hide();

  ResetHeadless();
  // The buttons still have the keyboard: Shift+Tab back to the list.
  Open({kKeyShiftTab, kKeyUp, kKeyUp, kKeyUp, kKeyUp, kKeyUp, kKeyUp, kKeyEnter});
  EXPECT_EQ(Row(15, 30, 32), "(\x04)");  // Exclude still chosen
  EXPECT_EQ(editor.CurrentFilter, 1);
  EXPECT_EQ(editor.CursorRow, 0);
  const char* const up[] = {"B", "C", "D", "E", "F", "G"};
  for (int r = 0; r < 6; ++r) EXPECT_EQ(Shown(r), up[r]) << r;
  editor.Hide();

  ResetHeadless();
  Open({kKeyTab, kKeyUp, kKeyEnter});
  EXPECT_EQ(record.Exclude, 0);
  for (int r = 0; r < 6; ++r) EXPECT_EQ(Shown(r), up[r]) << r;
  editor.Hide();
}

}  // namespace
