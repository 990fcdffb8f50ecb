// The explorer's menu table: every item's hot letter, typed in the open
// drop-down, chooses that item and gives its command.
#include "explorer/explorer_menus.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/keyboard.h"
#include "support/headless.h"
#include "ui/menus.h"

namespace {

using C = ExplorerCommand;

TEST(ExplorerMenus, EveryHotLetterReachesItsCommand) {
  struct Case {
    uint8_t Pad;
    char Letter;  // either case is the hot letter
    const char* Text;
    C Command;
    const char* SortOrder = "Ascending";
  };
  const Case cases[] = {
      {0, 's', "Save Files          F2", C::Save},
      {0, 'a', "Add File Filters", C::Filters},
      {0, 'L', "Select All", C::SelectAll},
      {0, 'u', "Unselect All", C::UnselectAll},
      {0, 'M', "Mark Compressed Files", C::MarkCompressed},
      {0, 'd', "Show Deleted Entries  F4", C::ToggleDeleted},
      {0, 'H', "Dos Shell", C::Shell},
      // "Exit" has the letter of "Exit Volume", which comes first and leaves too.
      {0, 'e', "Exit Volume", C::Leave},
      {1, 'f', "Find...", C::Find},
      {1, 'N', "Find Next   F3", C::FindNext},
      {1, 'p', "Property Sheet F10", C::Properties},
      {1, 'v', "View Contents \x11\xD9", C::ViewContents},
      {1, 'l', "Find Lost Dir/Files", C::FindLost},
      {2, 'a', "Ascending", C::SortOrder},
      {2, 'N', "Name", C::SortByName},
      {2, 'f', "File Size", C::SortBySize},
      {2, 'd', "Date", C::SortByDate},
      // Once the order reads "Descending", its D comes before Date's.
      {2, 'd', "Descending", C::SortOrder, "Descending"},
      {3, 'i', "Index...", C::HelpIndex},
      {3, 'L', "Licence Agreement", C::Licence},
      {3, 'a', "About...", C::About},
      {3, 'G', "Legend", C::Legend},
  };
  bool reached[kExplorerPadCount][kExplorerMaxItems] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Text) + " by " + c.Letter);
    ResetHeadless();
    CExplorerMenuTables tables;
    tables.SetText(C::SortOrder, c.SortOrder);
    CMenus menus;
    tables.Create(menus);
    menus.ShowPads();
    KeyboardPush(static_cast<uint16_t>(c.Letter));
    const uint8_t item = menus.Run(c.Pad);
    ASSERT_NE(item, CMenus::kNone);
    EXPECT_EQ(menus.GetCurrentPad(), c.Pad);
    EXPECT_EQ(std::string(menus.Items[c.Pad][item]), c.Text);
    EXPECT_EQ(CExplorerMenuTables::CommandAt(c.Pad, item), c.Command);
    reached[c.Pad][item] = true;
  }
  // No item of the table is left out: each is reached, or shares its
  // command with one that is.
  for (uint8_t p = 0; p < kExplorerPadCount; ++p)
    for (uint8_t i = 0; i < kExplorerPads[p].Count; ++i) {
      const tagExplorerMenuItem& entry = kExplorerPads[p].Items[i];
      if (!entry.Text || reached[p][i]) continue;
      bool shared = false;
      for (uint8_t j = 0; j < kExplorerPads[p].Count; ++j)
        shared = shared || (reached[p][j] && kExplorerPads[p].Items[j].Command == entry.Command);
      EXPECT_TRUE(shared) << entry.Text << " has no case";
    }
}

}  // namespace
