/*
 * Checks a radio group through the cells it paints on the headless screen and the position it
 * reports. ShowButtons paints the options, Increase moves the mark with wrap-around, and
 * cHighLight colours the brackets separately. Null options, out-of-range choices and a failed
 * allocation must leave a group that can still be called.
 */
#include "ui/radiobutton.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/screen.h"
#include "support/headless.h"
#include "util/heap.h"

namespace {

const char* const kModes[] = {"Include ", "Exclude", "Both"};

TEST(RadioButton, PaintsTheGroupAndWrapsTheChoice) {
  ResetHeadless();
  RadioButton group(14, 30, kModes, 3, 0x70, 1, nullptr, 0, 0, 1, 0x79);
  group.ShowButtons();
  EXPECT_EQ("( ) Include ", Row(14, 30, 41));
  EXPECT_EQ("(\x04) Exclude", Row(16, 30, 40));
  EXPECT_EQ("( ) Both", Row(18, 30, 37));
  EXPECT_EQ(std::string(80, ' '), Row(15));  // one blank row between options
  EXPECT_EQ(0x70, ScreenAttr(16, 31));
  group.cHighLight(1);
  EXPECT_EQ(0x79, ScreenAttr(16, 30));
  EXPECT_EQ(0x79, ScreenAttr(16, 32));
  EXPECT_EQ(0x70, ScreenAttr(16, 31));

  const struct {
    int8_t forward;
    int8_t selected;
  } steps[] = {{1, 2}, {1, 0}, {0, 2}, {0, 1}, {0, 0}, {0, 2}};
  for (const auto& s : steps) {
    // From option 1, forward gives 2 and then wraps to 0; backward from 0 wraps to 2.
    group.Increase(s.forward);
    EXPECT_EQ(s.selected, group.ReturnPosition());
    for (int option = 0; option < 3; ++option)
      EXPECT_EQ(option == s.selected ? 0x04 : ' ', ScreenChar(14 + 2 * option, 31)) << option;
  }
  // The focus stays on the option that was chosen at first.
  EXPECT_EQ(0x79, ScreenAttr(16, 30));
  // Option 2 is now the chosen one, yet its brackets keep the normal attribute.
  EXPECT_EQ(0x70, ScreenAttr(18, 30));
  group.cHighLight(0);
  EXPECT_EQ(0x70, ScreenAttr(16, 30));
}

TEST(RadioButton, DefaultsAndBadArguments) {
  ResetHeadless();
  RadioButton bright(3, 5, kModes, 2, 0x70, 5, nullptr, 0, 0, 0, 0);
  // A focus attribute of 0 is derived from the group's own: 0x70 becomes 0x78.
  EXPECT_EQ(0x78, bright.FocusAttr);
  EXPECT_EQ(0, bright.ReturnPosition());  // a choice out of range is the first
  bright.ShowButtons();
  EXPECT_EQ("(\x04) Include ", Row(3, 5, 16));
  EXPECT_EQ("( ) Exclude", Row(4, 5, 15));

  std::string before = Snapshot();
  RadioButton none(10, 5, nullptr, 3, 0x70, 0, nullptr, 0, 0, 0, 0);
  none.ShowButtons();
  none.Increase(1);
  none.cHighLight(1);
  EXPECT_EQ(before, Snapshot());

  RadioButton field(10, 5, kModes, 2, 0x70, 0, "abcdefgh", 5, 1, 0, 0);
  EXPECT_STREQ("abcde", field.GetFieldBuffer());
  // The next allocation fails, so Create returns 0 and FieldLength stays 0. The setting persists
  // until the call with -1.
  HeapFailAfter(0);
  RadioButton noMemory;
  EXPECT_EQ(0, noMemory.Create(10, 5, kModes, 2, 0x70, 1, "abc", 5, 1, 0, 0));
  HeapFailAfter(-1);
  EXPECT_EQ(0, noMemory.FieldLength);
  noMemory.Increase(1);
  EXPECT_EQ(0, noMemory.ReturnPosition());
}

}  // namespace
