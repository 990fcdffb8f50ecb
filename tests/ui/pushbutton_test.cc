#include "ui/pushbutton.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/screen.h"
#include "support/headless.h"

namespace {

struct FaceCase {
  const char* label;
  int8_t width;
  std::string normal;
  std::string active;
};

TEST(PushButton, FacesFromTheLabel) {
  const std::vector<FaceCase> cases = {
      {"  Ok  ", 8, "   Ok   ", "\x10  Ok  \x11"},
      {"Cancel", 8, " Cancel ",
       "\x10"
       "Cancel\x11"},
      {"Cancel", 10, " Cancel   ",
       "\x10"
       "Cancel  \x11"},
      // A label of width - 1 characters or more fills the face: no closing mark.
      {"ABCDEFG", 8, " ABCDEFG",
       "\x10"
       "ABCDEFG"},
      {"ABCDEFGHIJ", 8, " ABCDEFG",
       "\x10"
       "ABCDEFG"},
      {"", 3, "   ", "\x10 \x11"},
      {"", 2, "  ", "\x10\x11"},
      {"X", 1, " ", "\x10"},
      {nullptr, 4, "    ", "\x10  \x11"},
  };
  for (const FaceCase& c : cases) {
    SCOPED_TRACE(c.label ? c.label : "(null)");
    PushButton b(3, 4, c.width, c.label, 0x4F);
    EXPECT_EQ(c.normal, std::string(b.NormalText));
    EXPECT_EQ(c.active, std::string(b.ActiveText));
    EXPECT_EQ(c.width, b.Width);
  }
  PushButton wide(1, 1, 60, "x", 0x4F);  // the faces hold at most 39 cells
  EXPECT_EQ(PushButton::kMaxWidth, wide.Width);
  EXPECT_EQ(39u, std::string(wide.ActiveText).size());
}

// A window background of 0x3E (yellow on cyan) with some text in it.
void Background() {
  ResetHeadless();
  for (int r = 1; r <= 6; ++r)
    for (int c = 1; c <= 20; ++c) ScreenPut(r, c, static_cast<uint8_t>('a' + c), 0x3E);
}

TEST(PushButton, ShowAndFocusPaintFaceAndShadow) {
  Background();
  PushButton b(3, 5, 6, "Go", 0x4F);
  b.ShowButton();
  EXPECT_EQ(" Go   \xDC", Row(3, 5, 11));
  EXPECT_EQ(std::string(6, '\xDF'), Row(4, 6, 11));
  for (int c = 5; c <= 10; ++c) EXPECT_EQ(0x4F, ScreenAttr(3, c));
  // The shadow takes the background of the cell below, in black.
  EXPECT_EQ(0x30, ScreenAttr(3, 11));
  for (int c = 6; c <= 11; ++c) EXPECT_EQ(0x30, ScreenAttr(4, c));
  EXPECT_EQ(0x3E, ScreenAttr(4, 5));
  EXPECT_EQ('f', ScreenChar(4, 5));
  EXPECT_EQ('m', ScreenChar(4, 12));

  const std::string shown = Snapshot();
  b.ActivateButton(1);
  EXPECT_EQ("\x10Go  \x11\xDC", Row(3, 5, 11));
  b.ActivateButton(0);
  EXPECT_EQ(shown, Snapshot());
}

TEST(PushButton, PressPutsEveryCellBack) {
  Background();
  PushButton b(3, 5, 6, "Go", 0x4F);
  b.ShowButton();
  b.ActivateButton(1);
  const std::string before = Snapshot();
  const uint32_t delays = DelayTotal();
  b.OnEnter();
  EXPECT_EQ(175u + 100u, DelayTotal() - delays);
  // The sunk shadow row reaches column Col + Width + 1; that cell too.
  EXPECT_EQ(before, Snapshot());
}

}  // namespace
