/*
 * Puts the keyboard in a scripted or batch mode after a headless reset and reads it back through
 * kbhit and getch.
 */
#include "platform/keyboard.h"

#include <gtest/gtest.h>

#include "platform/keys.h"
#include "support/headless.h"

TEST(Keyboard, ScriptGivesDosBytes) {
  ResetHeadless();
  KeyboardPush({'a', kKeyUp, kKeyAltF, kKeyEsc});
  EXPECT_EQ(1, kbhit());
  // Up and Alt+F take two reads each, 0 and then the scan code.
  const int expected[] = {'a', 0, 0x48, 0, 0x21, 27};
  for (int e : expected) EXPECT_EQ(e, getch());
  EXPECT_EQ(0, kbhit());
}

TEST(Keyboard, DryScriptReportsAndAnswersEsc) {
  ResetHeadless();
  KeyboardSetDryHandler(nullptr);
  EXPECT_EQ(27, getch());
  EXPECT_EQ(1u, KeyboardDryCount());
}

TEST(Keyboard, BatchNeverWaitsAndAnswersEnter) {
  ResetHeadless();
  KeyboardUseBatch();
  EXPECT_EQ(0, kbhit());
  EXPECT_EQ(13, getch());
  KeyboardUseScript();
}
