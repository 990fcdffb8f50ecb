#include "ui/menus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "support/headless.h"
#include "util/heap.h"

namespace {

constexpr uint8_t kNormal = 0x70, kSelected = 0x20, kSelectedHot = 0x24, kHot = 0x74;

// Three pads: File (a separator, a disabled item), Tools, Help (no flags).
const char* const kFileItems[] = {"Open", nullptr, "Save", "Exit"};
const char* const kToolsItems[] = {"Find", "Next"};
const char* const kHelpItems[] = {"About"};
const char* const kPads[] = {"File", "Tools", "Help"};
const char* const* const kItems[] = {kFileItems, kToolsItems, kHelpItems};
const uint8_t kCounts[] = {4, 2, 1};
const uint8_t kWidths[] = {10, 8, 8};
const uint8_t kFileHot[] = {0, 0, 0, 1};  // O, -, S, x
const uint8_t kToolsHot[] = {0, 0};
const uint8_t kHelpHot[] = {0};
const uint8_t* const kHot_[] = {kFileHot, kToolsHot, kHelpHot};
const uint8_t kFileDisabled[] = {0, 0, 1, 0};
const uint8_t* const kDisabled[] = {kFileDisabled, nullptr, nullptr};

void PaintBackground() {
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c)
      ScreenPut(r, c, static_cast<uint8_t>('a' + (r * 3 + c) % 26), static_cast<uint8_t>(r + c));
}

void MakeMenu(CMenus& menu) {
  menu.Create(kPads, kItems, 3, kCounts, kWidths, kHot_, kDisabled, kNormal, kSelected,
              kSelectedHot, kHot);
}

// Attributes of a run of cells as one string, for whole-row comparisons.
std::string Attrs(int row, int from, int to) {
  std::string out;
  for (int c = from; c <= to; ++c) out.push_back(static_cast<char>(ScreenAttr(row, c)));
  return out;
}

TEST(Menus, BarAndDropDownPainting) {
  ResetHeadless();
  PaintBackground();
  CMenus menu;
  MakeMenu(menu);
  menu.ShowPads();
  EXPECT_EQ("  File  Tools  Help " + std::string(60, ' '), Row(1));
  EXPECT_EQ(kHot, ScreenAttr(1, 3));     // F
  EXPECT_EQ(kNormal, ScreenAttr(1, 4));  // i
  EXPECT_EQ(kHot, ScreenAttr(1, 9));     // T of Tools at column 8 + 1
  std::string before = Snapshot();

  ASSERT_EQ(1, menu.ShowMenu(0));
  EXPECT_EQ(kSelectedHot, ScreenAttr(1, 3));
  EXPECT_EQ(kSelected, ScreenAttr(1, 4));
  // Frame from (2, 2) to (7, 14); the separator joins both sides.
  EXPECT_EQ("\xDA" + std::string(11, '\xC4') + "\xBF", Row(2, 2, 14));
  EXPECT_EQ("\xB3 Open      \xB3", Row(3, 2, 14));
  EXPECT_EQ("\xC3" + std::string(11, '\xC4') + "\xB4", Row(4, 2, 14));
  EXPECT_EQ("\xB3 Save      \xB3", Row(5, 2, 14));
  EXPECT_EQ("\xC0" + std::string(11, '\xC4') + "\xD9", Row(7, 2, 14));
  EXPECT_EQ(kHot, ScreenAttr(3, 4));
  EXPECT_EQ(kHot, ScreenAttr(6, 5));                  // the x of Exit
  EXPECT_EQ(std::string(4, '\x78'), Attrs(5, 4, 7));  // disabled, hot letter included
  // Shadow: two columns right (rows 3..8), one row below (columns 4..16),
  // characters kept.
  for (int r = 3; r <= 8; ++r) EXPECT_EQ("\x08\x08", Attrs(r, 15, 16)) << r;
  EXPECT_EQ(std::string(13, '\x08'), Attrs(8, 4, 16));
  EXPECT_EQ('a' + (8 * 3 + 4) % 26, ScreenChar(8, 4));
  EXPECT_EQ(ScreenAttr(8, 3), static_cast<uint8_t>(8 + 3));  // left of the shadow untouched

  // Opening another pad closes the first; closing restores every cell.
  ASSERT_EQ(1, menu.ShowMenu(1));
  EXPECT_EQ(kHot, ScreenAttr(1, 3));
  EXPECT_EQ(kSelectedHot, ScreenAttr(1, 9));
  EXPECT_EQ("\xDA" + std::string(9, '\xC4') + "\xBF", Row(2, 8, 18));
  menu.HideMenu();
  EXPECT_EQ(before, Snapshot());
  menu.HideMenu();  // nothing open: nothing changes
  EXPECT_EQ(before, Snapshot());
}

TEST(Menus, ItemPaintingStates) {
  ResetHeadless();
  CMenus menu;
  MakeMenu(menu);
  struct Case {
    int8_t selected, disabled, hot;
    uint8_t textAttr, hotAttr;
  } cases[] = {
      {0, 0, 1, kNormal, kHot}, {1, 0, 1, kSelected, kSelectedHot}, {0, 1, 1, 0x78, 0x78},
      {1, 1, 1, 0x08, 0x08},    {1, 0, -1, kSelected, kSelected},
  };
  for (const Case& c : cases) {
    ScreenFill('#', 0x07);
    menu.ShowMenuItem(5, 10, c.selected, "Exit", 8, c.hot, c.disabled);
    EXPECT_EQ("# Exit    #", Row(5, 9, 19));
    std::string expect(9, static_cast<char>(c.textAttr));
    expect[2] = static_cast<char>(c.hotAttr);
    EXPECT_EQ(expect, Attrs(5, 10, 18)) << int(c.selected) << int(c.disabled) << int(c.hot);
  }
}

struct RunCase {
  const char* name;
  std::vector<uint16_t> keys;
  uint8_t result;
  uint8_t pad;
};

TEST(Menus, RunKeysAndResults) {
  const RunCase cases[] = {
      {"enter on first", {kKeyEnter}, 0, 0},
      {"down skips separator onto disabled", {kKeyDown, kKeyEnter}, 0xFF, 0},
      {"down to last", {kKeyDown, kKeyDown, kKeyEnter}, 3, 0},
      {"down wraps to first", {kKeyDown, kKeyDown, kKeyDown, kKeyEnter}, 0, 0},
      {"up wraps to last", {kKeyUp, kKeyEnter}, 3, 0},
      {"up skips separator upwards", {kKeyUp, kKeyUp, kKeyUp, kKeyEnter}, 0, 0},
      {"right", {kKeyRight, kKeyDown, kKeyEnter}, 1, 1},
      {"left wraps to last pad", {kKeyLeft, kKeyEnter}, 0, 2},
      {"right wraps to first pad", {kKeyRight, kKeyRight, kKeyRight, kKeyEnter}, 0, 0},
      {"new pad starts on first item", {kKeyDown, kKeyDown, kKeyRight, kKeyEnter}, 0, 1},
      {"down in one-item pad", {kKeyLeft, kKeyDown, kKeyUp, kKeyEnter}, 0, 2},
      {"hot letter lower to upper", {'o'}, 0, 0},
      {"hot letter upper to lower", {'X'}, 3, 0},
      {"hot letter on disabled", {'s'}, 0xFF, 0},
      {"hot letter of other pad", {kKeyRight, 'N'}, 1, 1},
      {"unknown keys ignored", {'q', kKeyF10, kKeyHome, kKeyEnter}, 0, 0},
      {"esc", {kKeyDown, kKeyDown, kKeyEsc}, 0xFF, 0},
  };
  for (const RunCase& c : cases) {
    ResetHeadless();
    PaintBackground();
    CMenus menu;
    MakeMenu(menu);
    menu.ShowPads();
    std::string before = Snapshot();
    for (uint16_t key : c.keys) KeyboardPush(key);
    EXPECT_EQ(c.result, menu.Run(0)) << c.name;
    EXPECT_EQ(c.pad, menu.GetCurrentPad()) << c.name;
    EXPECT_EQ(0u, KeyboardPending()) << c.name;
    EXPECT_NE(nullptr, menu.SaveBuffer) << c.name << ": the drop-down stays open";
    menu.HideMenu();
    EXPECT_EQ(before, Snapshot()) << c.name;
  }
}

// Keys and mouse events in the order typed: a key, or an event of a kind
// at a cell.
struct Input {
  uint16_t key = 0;
  uint8_t kind = 0;
  int16_t row = 0, col = 0;
};
Input Click(int row, int col) {
  return {0, kMousePress, static_cast<int16_t>(row), static_cast<int16_t>(col)};
}
Input Wheel(bool down) {
  return {0, down ? kMouseWheelDown : kMouseWheelUp, 10, 10};
}
Input Key(uint16_t key) {
  return {key};
}
void Type(const std::vector<Input>& inputs) {
  for (const Input& in : inputs) {
    if (in.kind == 0) {
      KeyboardPush(in.key);
    } else {
      Mouse(in.kind, in.row, in.col);
    }
  }
}

// The bar is "  File  Tools  Help": File's title covers columns 2 to 7,
// Tools' 8 to 14. File's items are on rows 3 to 6 from column 3; Tools'
// drop-down starts at column 8.
TEST(Menus, MouseClicksAndWheel) {
  const struct {
    const char* name;
    std::vector<Input> inputs;
    uint8_t result, pad;
  } cases[] = {
      {"click the first item", {Click(3, 5)}, 0, 0},
      {"click the last item at its right end", {Click(6, 13)}, 3, 0},
      {"click a disabled item", {Click(5, 5)}, 0xFF, 0},
      {"click a separator: nothing", {Click(4, 5), Key(kKeyEnter)}, 0, 0},
      {"click another title, then its item", {Click(1, 10), Click(4, 10)}, 1, 1},
      {"click the open pad's title: nothing", {Click(1, 2), Key(kKeyEnter)}, 0, 0},
      {"click beside the menu leaves it", {Click(20, 60)}, 0xFF, 0},
      {"click on the frame leaves it", {Click(7, 5)}, 0xFF, 0},
      {"wheel down past the separator", {Wheel(true), Wheel(true), Key(kKeyEnter)}, 3, 0},
      {"wheel up wraps to the last", {Wheel(false), Key(kKeyEnter)}, 3, 0},
  };
  for (const auto& c : cases) {
    ResetHeadless();
    CMenus menu;
    MakeMenu(menu);
    menu.ShowPads();
    Type(c.inputs);
    EXPECT_EQ(c.result, menu.Run(0)) << c.name;
    EXPECT_EQ(c.pad, menu.GetCurrentPad()) << c.name;
    EXPECT_EQ(0u, KeyboardPending()) << c.name;
    menu.HideMenu();
  }
  CMenus menu;
  MakeMenu(menu);
  EXPECT_EQ(0, menu.PadAt(1, 2));
  EXPECT_EQ(0, menu.PadAt(1, 7));
  EXPECT_EQ(1, menu.PadAt(1, 8));
  EXPECT_EQ(2, menu.PadAt(1, 20));
  EXPECT_EQ(CMenus::kNone, menu.PadAt(1, 21));
  EXPECT_EQ(CMenus::kNone, menu.PadAt(1, 1));
  EXPECT_EQ(CMenus::kNone, menu.PadAt(2, 3));
}

TEST(Menus, MovingLeavesNoHighlightBehind) {
  ResetHeadless();
  CMenus menu;
  MakeMenu(menu);
  menu.ShowPads();
  KeyboardPush({kKeyDown, kKeyDown, kKeyEsc});
  EXPECT_EQ(0xFF, menu.Run(0));
  // Every entry's inside is back in the normal colours, right to the frame.
  for (int row : {3, 6}) {
    std::string expect(10, static_cast<char>(kNormal));
    expect[1] = static_cast<char>(row == 3 ? kHot : kNormal);
    expect[2] = static_cast<char>(row == 6 ? kHot : kNormal);
    EXPECT_EQ(expect, Attrs(row, 3, 12)) << row;
  }
}

TEST(Menus, NoMemoryShowsNothing) {
  ResetHeadless();
  PaintBackground();
  CMenus menu;
  MakeMenu(menu);
  menu.ShowPads();
  std::string before = Snapshot();
  HeapFailAfter(0);
  EXPECT_EQ(0, menu.ShowMenu(1));
  EXPECT_EQ(0xFF, menu.Run(0));
  HeapFailAfter(-1);
  EXPECT_EQ(before, Snapshot());
  EXPECT_EQ(nullptr, menu.SaveBuffer);
}

TEST(Menus, OversizedTextsStayInsideTheirArea) {
  // An item wider than its drop-down, a hot index past the text, a pad of
  // separators only, a title running off the bar: nothing is written
  // outside the saved area and the run still ends.
  const char* const wide[] = {"A far too long item text", "Ok"};
  const char* const empty[] = {nullptr};
  const char* const pads[] = {"Wide", "Empty",
                              "A title that runs far past the right edge of the bar at all"};
  const char* const* const items[] = {wide, empty, wide};
  const uint8_t counts[] = {2, 1, 2};
  const uint8_t widths[] = {6, 4, 6};
  const uint8_t hotWide[] = {30, 0xFF};
  const uint8_t* const hot[] = {hotWide, hotWide, hotWide};
  ResetHeadless();
  PaintBackground();
  CMenus menu;
  menu.Create(pads, items, 3, counts, widths, hot, nullptr, kNormal, kSelected, kSelectedHot, kHot);
  menu.ShowPads();
  std::string before = Snapshot();
  ASSERT_EQ(1, menu.ShowMenu(0));
  EXPECT_EQ("\xB3 A far \xB3", Row(3, 2, 10));
  menu.HideMenu();
  EXPECT_EQ(before, Snapshot());

  KeyboardPush({kKeyRight, kKeyDown, kKeyEnter});  // the separator pad: nothing to choose
  EXPECT_EQ(0xFF, menu.Run(0));
  EXPECT_EQ(1, menu.GetCurrentPad());
  menu.HideMenu();
  EXPECT_EQ(before, Snapshot());
  KeyboardPush({'a', kKeyEnter});  // the hot index lies past the text: no match
  EXPECT_EQ(0, menu.Run(0));
  menu.HideMenu();
  EXPECT_EQ(before, Snapshot());
}

}  // namespace
