#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <climits>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "explorer/explorer.h"
#include "netware/dir_records.h"
#include "netware/file_filter.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "platform/terminal_style.h"
#include "platform/xms_driver.h"
#include "support/failing_source.h"
#include "support/headless.h"
#include "support/nw_disks.h"

namespace {

namespace fs = std::filesystem;

// Runs when the key script runs dry; the explorer then reads Esc, and the
// Enter pushed here confirms leaving it.
std::function<void()> g_atEnd;
void OnDry() {
  if (!g_atEnd) {
    ADD_FAILURE() << "the key script ran dry twice";
    return;
  }
  auto check = std::move(g_atEnd);
  g_atEnd = nullptr;
  check();
  KeyboardPush(kKeyEnter);
}

// 1 when some row of the screen shows text.
bool ScreenHas(const std::string& text) {
  for (int r = 1; r <= 25; ++r)
    if (Row(r).find(text) != std::string::npos) return true;
  return false;
}

// The attribute of the last character of text where the screen shows it
// below the headings (0 when nowhere): in an open drop-down it tells a
// dimmed item (0x78, or 0x08 under the menu cursor) from one that can be
// chosen.
uint8_t AttrOfText(const std::string& text) {
  for (int r = 3; r <= 25; ++r) {
    const size_t at = Row(r).find(text);
    if (at != std::string::npos) return ScreenAttr(r, static_cast<int>(at + text.size()));
  }
  return 0;
}

// Row text of the screen as it stood at the end of a script.
std::vector<std::string> g_rows;
void TakeRows() {
  g_rows.assign(26, "");
  for (int r = 1; r <= 25; ++r) g_rows[r] = Row(r);
}

class ExplorerRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetHeadless();
    KeyboardSetDryHandler(OnDry);
  }
  void TearDown() override { g_atEnd = nullptr; }
  void Place(const std::vector<Rec>& recs) {
    PlaceRecords(Volume, recs);
    Volume.ShowDeletedEntries(0);
    ASSERT_TRUE(Explorer.Create(&Volume));
    // What Create keeps from the explorer's last run starts afresh.
    Explorer.SetTreeCursor(0, 0);
    Explorer.SetListCursor(0, 0);
    Explorer.SetListActive(0);
    Explorer.SetNoOfSelectedTreeItems(0);
    Explorer.SetNoOfSelectedListItems(0);
  }
  // Runs the explorer over the keys; check looks at the screen at their end.
  void Run(const std::vector<uint16_t>& keys, std::function<void()> check = TakeRows) {
    for (uint16_t k : keys) KeyboardPush(k);
    g_atEnd = std::move(check);
    Explorer.Run();
    EXPECT_FALSE(g_atEnd) << "the explorer ended before its script";
  }
  CNetWareVolume Volume;
  CExplorerDisplay Explorer;
};

TEST_F(ExplorerRunTest, TheScreenIsSetUpAndPutBack) {
  Place({{"PUBLIC", 10, 0, 1}, {"A.TXT", 11, 0}});
  const std::string before = Snapshot();
  Run({});
  EXPECT_EQ(g_rows[1].substr(0, 25), "  File  Tools  Sort  Help");
  EXPECT_EQ(g_rows[2].substr(0, 14), "Directory Tree");
  EXPECT_EQ(g_rows[25].substr(35), "\xB3Karvona Dravlin for Novell Netware(Ver 2.0) ");
  EXPECT_EQ(g_rows[25].substr(0, 35), "Tab-Change View\xB3\x1A Expand \x1B Contract");
  EXPECT_EQ(g_rows[3].substr(27, 7), " PUBLIC");
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(ExplorerRunTest, EscAsksAndOnlyOkLeaves) {
  Place({{"A.TXT", 11, 0}});
  // Alt+] (scan code 0x1B) is no Esc: its Enter would confirm leaving.
  // Cancel, then Esc inside the box: both stay. Exit Volume leaves at once.
  KeyboardPush({0x1B00, kKeyEnter});
  for (uint16_t k : {kKeyEsc, kKeyRight, kKeyEnter, kKeyEsc, kKeyEsc}) KeyboardPush(k);
  KeyboardPush({kKeyAltF, kKeyUp, kKeyUp, kKeyEnter});
  Explorer.Run();
  EXPECT_EQ(KeyboardPending(), 0u);
  EXPECT_EQ(KeyboardDryCount(), 0u);
}

TEST_F(ExplorerRunTest, TabAndEnterMoveBetweenPanesAndDirectories) {
  Place({{"EMPTY", 10, 0, 1},
         {"HIDDEN", 11, 0, 1},
         {"GONE.TXT", 12, 11, 0, 1},
         {"DATA", 13, 0, 1},
         {"SUB", 14, 13, 1},
         {"F.TXT", 15, 14}});
  // Tab on EMPTY (no entries) stays in the tree.
  Run({kKeyDown, kKeyTab});
  EXPECT_EQ(Explorer.GetListActive(), 0);
  // HIDDEN holds only a deleted entry, counted: Tab goes to its empty list,
  // where keys do nothing.
  Run({kKeyDown, kKeyTab, kKeyDown, kKeySpace, kKeyEnter, kKeyEnd});
  EXPECT_EQ(Explorer.GetListActive(), 1);
  EXPECT_EQ(Explorer.GetListSize(), 0u);
  EXPECT_EQ(Explorer.GetNoOfSelectedListItems(), 0);
  // Tab leaves even an empty list.
  Run({kKeyTab});
  EXPECT_EQ(Explorer.GetListActive(), 0);
  // Enter on DATA in the root's list: the tree cursor goes onto it; Enter on
  // SUB expands DATA and goes on into SUB.
  Explorer.SetListActive(0);
  Run({kKeyHome, kKeyTab, kKeyDown, kKeyDown, kKeyEnter, kKeyEnter});
  EXPECT_EQ(Explorer.GetTreePos(), 4 * kTreeRowSize);
  EXPECT_EQ(Explorer.GetTreeRow(), 4);
  EXPECT_EQ(Explorer.GetCurrentTreeItem().Name, std::string("SUB"));
  EXPECT_EQ(g_rows[7].substr(3, 4), "\xC0SUB") << g_rows[7];
  EXPECT_EQ(g_rows[3].substr(28, 5), "F.TXT");
  // Entering an empty directory gives the keyboard back to the tree.
  Place({{"EMPTY", 10, 0, 1}});
  Run({kKeyTab, kKeyEnter});
  EXPECT_EQ(Explorer.GetListActive(), 0);
  EXPECT_EQ(Explorer.GetTreePos(), kTreeRowSize);
}

TEST_F(ExplorerRunTest, MenuItemsAreEnabledByTheSelectionOfTheActivePane) {
  struct Item {
    const char* Text;
    bool Disabled;
  };
  struct Case {
    const char* What;
    std::vector<uint16_t> Keys;  // the last opens the pad
    std::vector<Item> Items;
  };
  const char* save = "Save Files          F2";
  const char* mark = "Mark Compressed Files";
  const char* sheet = "Property Sheet F10";
  const char* view = "View Contents \x11\xD9";
  const std::vector<Case> cases = {
      {"tree, nothing selected",
       {kKeyAltF},
       {{save, true},
        {mark, true},
        {"Add File Filters", false},
        {"Show Deleted Entries  F4", false}}},
      {"tree", {kKeyAltT}, {{"Find...", false}, {sheet, false}, {view, true}}},
      {"tree", {kKeyAltS}, {{"Ascending", true}, {"Name", true}, {"File Size", true}}},
      {"tree row selected", {kKeyDown, kKeySpace, kKeyAltF}, {{save, false}, {mark, false}}},
      {"list, only a tree row selected",
       {kKeyDown, kKeySpace, kKeyHome, kKeyTab, kKeyAltF},
       {{save, true}, {mark, true}}},
      {"list", {kKeyTab, kKeyAltT}, {{sheet, true}, {view, false}}},
      {"list", {kKeyTab, kKeyAltS}, {{"Ascending", false}, {"Name", false}, {"Date", false}}},
      {"list row selected", {kKeyTab, kKeySpace, kKeyAltF}, {{save, false}, {mark, false}}},
      {"back in the tree", {kKeyTab, kKeyTab, kKeyAltS}, {{"Ascending", true}, {"Date", true}}},
      {"deleted entries shown", {kKeyF4, kKeyAltF}, {{"Hide Deleted Entries  F4", false}}},
      {"sorted descending",
       {kKeyTab, kKeyAltS, kKeyEnter, kKeyAltS},
       {{"Descending", false}, {"Name", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Place({{"DATA", 10, 0, 1}, {"A.TXT", 11, 0}, {"B.TXT", 12, 0}});
    Run(c.Keys, [&] {
      for (const Item& item : c.Items) {
        const uint8_t attr = AttrOfText(item.Text);
        EXPECT_NE(attr, 0) << item.Text << " not shown";
        EXPECT_EQ(attr == 0x78 || attr == 0x08, item.Disabled) << item.Text;
      }
      KeyboardPush(kKeyEsc);  // the menu takes the dry Esc, the explorer this one
    });
  }
}

TEST_F(ExplorerRunTest, SpaceSelectsAndMovesDown) {
  Place({{"A", 10, 0, 1}, {"B", 11, 0, 1}});
  Run({kKeySpace, kKeyDown, kKeySpace, kKeySpace, kKeySpace});
  // The root is expanded: nothing. A and then B are selected; B, the last
  // row, is toggled off again with the cursor left on it.
  EXPECT_EQ(Explorer.GetNoOfSelectedTreeItems(), 1);
  EXPECT_EQ(Explorer.GetTreePos(), 2 * kTreeRowSize);
  EXPECT_EQ(g_rows[4][0], '\x04');
  EXPECT_EQ(g_rows[5][0], ' ');
}

TEST_F(ExplorerRunTest, SearchFindsTheNextNameThatBeginsWithTheText) {
  Place({{"ABC.TXT", 10, 0}, {"XAB.DOC", 11, 0}, {"ABD.EXE", 12, 0}});
  // F3 without a text asks for one.
  std::vector<uint16_t> keys = {kKeyTab, kKeyF3, 'a', 'b', kKeyEnter};
  Run(keys);
  EXPECT_EQ(Explorer.GetListPos(), 2 * kListRowSize);
  EXPECT_EQ(Explorer.GetListRow(), 2);
  EXPECT_STREQ(Explorer.GetSearchString(), "ab");
  // On the last row F3 does nothing; from the first, "ab" again finds
  // ABD.EXE, and a text nobody has says so.
  Run({kKeyF3});
  EXPECT_EQ(Explorer.GetListPos(), 2 * kListRowSize);
  Run({kKeyHome, kKeyAltT, kKeyEnter, 'Q', kKeyEnter}, [] {
    EXPECT_TRUE(ScreenHas("String Not Found"));
    KeyboardPush(kKeyEsc);
  });
}

TEST_F(ExplorerRunTest, PropertySheetOfADirectory) {
  Place({{"DATA", 10, 0, 1},
         {"A.TXT", 11, 10, 0, 0, 0, 3 * 1048576},
         {"Z.TXT", 12, 10, 0, 1, 0, 0},
         {"N.TXT", 13, 10, 0, 0, 1, 5, 0xFFFFFFFF},
         {"SUB", 14, 10, 1}});
  std::vector<std::string> sheet;
  Run({kKeyDown, kKeyF10}, [&] {
    for (int r = 1; r <= 25; ++r) sheet.push_back(Row(r));
    KeyboardPush(kKeyEsc);
  });
  // The row of each line: the sheet shows them in this order, a blank line
  // between the groups.
  auto rowOf = [&](const std::string& text) {
    for (size_t r = 0; r < sheet.size(); ++r)
      if (sheet[r].find(text) != std::string::npos) return static_cast<int>(r);
    ADD_FAILURE() << "no line " << text;
    return -100;
  };
  const int lower = rowOf(" \xDC\xDC\xDC\xDC ");
  EXPECT_EQ(rowOf(" DATA "), lower + 1);
  EXPECT_EQ(rowOf(" \xDF\xDF\xDF\xDF "), lower + 2);
  EXPECT_EQ(rowOf("1 Dirs 3 Files 1 Zero Files 1 Non Data"), lower + 3);
  EXPECT_EQ(rowOf("Size 3MB (3145733 Bytes)"), lower + 5);
  EXPECT_EQ(rowOf("Compressed :- 1 Deleted :- 1 "), lower + 7);
  EXPECT_EQ(rowOf("Path : DATA\\ "), lower + 9);
  // The directory's own fields; records placed without them show only the
  // attributes.
  EXPECT_EQ(rowOf("Attributes : 00000010   Owner    : - "), lower + 11);
  EXPECT_EQ(rowOf("Created    : -                     Archived : - "), lower + 12);
  EXPECT_EQ(rowOf("Archiver   : - "), lower + 13);
  EXPECT_LT(rowOf("Property Sheet"), lower);
}

// The root's sheet names the volume as its path.
TEST_F(ExplorerRunTest, PropertySheetOfTheRootNamesTheVolume) {
  Place({{"DATA", 10, 0, 1}});
  std::snprintf(Volume.GetVolumeInfoPtr()->VolumeName, 16, "VOL1");
  Run({kKeyF10}, [] {
    EXPECT_TRUE(ScreenHas("Path : VOL1: ")) << Row(17);
    KeyboardPush(kKeyEsc);
  });
}

// The fields a load keeps beside the records: the sheet shows those of the
// directory, inside its frame.
TEST_F(ExplorerRunTest, PropertySheetShowsTheDirectorysFields) {
  Place({{"DATA", 10, 0, 1}, {"A.TXT", 11, 10}});
  tagNWENTRYFIELDS fields[2];
  fields[0].Attributes = 0x00081010;
  fields[0].Owner = 1;
  fields[0].Created = 0x24610000;   // 1998-03-01 00:00:00
  fields[0].Archived = 0x24636000;  // 1998-03-03 12:00:00
  fields[0].Archiver = 0xABCDEF01;
  CXMSBlock block;
  ASSERT_TRUE(block.Allocate(1));
  ASSERT_TRUE(SaveToXMS(block, fields, 0, sizeof fields));
  Volume.SetEntryFields(std::move(block), sizeof fields);
  Run({kKeyDown, kKeyF10}, [] {
    const std::string created = "Created    : 1998-03-01 00:00:00   Archived : 1998-03-03 12:00:00";
    EXPECT_TRUE(ScreenHas("Attributes : 00081010   Owner    : 00000001 ")) << Snapshot();
    EXPECT_TRUE(ScreenHas("Archiver   : ABCDEF01 "));
    KeyboardPush(kKeyEsc);
    for (int r = 1; r <= 25; ++r) {
      const std::string row = Row(r);
      const size_t at = row.find(created);
      if (at == std::string::npos) continue;
      EXPECT_NE(row.find_first_of("\xB3\xBA", at + created.size()), std::string::npos) << row;
      return;
    }
    ADD_FAILURE() << "no created line:\n" << Snapshot();
  });
}

TEST_F(ExplorerRunTest, ALongPathIsCutSoTheSheetFits) {
  std::vector<tagNWDIRENTRY> records;
  for (uint32_t i = 0; i < 12; ++i)
    records.push_back(MakeRecord({"LONGNAME.DIR", 10 + i, i ? 9 + i : 0, 1}));
  PlaceRecords(Volume, records);
  ASSERT_TRUE(Explorer.Create(&Volume));
  std::vector<uint16_t> keys;
  for (int i = 0; i < 11; ++i) keys.insert(keys.end(), {kKeyDown, kKeyRight});
  keys.push_back(kKeyDown);
  keys.push_back(kKeyF10);
  Run(keys, [] {
    for (int r = 1; r <= 25; ++r) {
      const std::string row = Row(r);
      const size_t at = row.find("Path : ...");
      if (at == std::string::npos) continue;
      // The whole box is on the screen: its frame follows the path's end.
      EXPECT_GE(at, 2u) << row;
      const size_t end = row.find("LONGNAME.DIR\\ ", row.size() - 40);
      EXPECT_NE(end, std::string::npos) << row;
      EXPECT_NE(row.find_first_of("\xB3\xBA", end), std::string::npos) << row;
      KeyboardPush(kKeyEsc);
      return;
    }
    ADD_FAILURE() << "no cut path line";
  });
}

// Counts of five digits make the counts line longer than the sheet's
// usual width: the box grows with it.
TEST_F(ExplorerRunTest, ThePropertySheetGrowsWithItsCounts) {
  std::vector<tagNWDIRENTRY> records = {MakeRecord({"DATA", 10, 0, 1})};
  char name[16];
  for (uint32_t i = 0; i < 10000; ++i) {
    std::snprintf(name, sizeof name, "D%u", i);
    records.push_back(MakeRecord({name, 100 + i, 10, 1}));
    std::snprintf(name, sizeof name, "F%u", i);
    records.push_back(MakeRecord({name, 20000 + i, 10, 0, 0, 0, 0, 0xFFFFFFFF}));
  }
  PlaceRecords(Volume, records);
  ASSERT_TRUE(Explorer.Create(&Volume));
  Run({kKeyDown, kKeyF10}, [] {
    const std::string counts = "10000 Dirs 10000 Files 10000 Zero Files 10000 Non Data";
    for (int r = 1; r <= 25; ++r) {
      const std::string row = Row(r);
      const size_t at = row.find(counts);
      if (at == std::string::npos) continue;
      EXPECT_NE(row.find_first_of("\xB3", at + counts.size()), std::string::npos) << row;
      KeyboardPush(kKeyEsc);
      return;
    }
    ADD_FAILURE() << "the counts line is cut:\n" << Snapshot();
  });
}

// F9 opens the first pad, as Alt+F does; Alt with a key that names no pad
// does nothing (Alt+Enter does not leave the volume).
TEST_F(ExplorerRunTest, F9OpensTheFilePad) {
  Place({{"A.TXT", 11, 0}});
  Run({AltKey(']'), AltKey('1'), kKeyAltEnter, kKeyAltSpace, kKeyAltTab, kKeyAltBackspace, kKeyF9},
      [] {
        EXPECT_TRUE(ScreenHas("Save Files          F2"));
        EXPECT_TRUE(ScreenHas("Add File Filters"));
        KeyboardPush(kKeyEsc);
      });
}

// The mouse in the explorer: what each run of events does, from the start
// (the tree's cursor on the root, whose list holds PUBLIC and eight files).
// Tree rows and list rows start on screen row 3; the tree spans columns 1
// to 26, the list 28 to 78.
TEST_F(ExplorerRunTest, MouseEventsAndWhatTheyDo) {
  std::vector<Rec> recs = {{"PUBLIC", 10, 0, 1}, {"A.TXT", 11, 10}};
  for (uint32_t i = 0; i < 8; ++i)
    recs.push_back({i < 4 ? "F.TXT" : "G.TXT", 20 + i, 0, 0, 0, 0, 1 + i});
  struct Event {
    uint8_t kind;
    int row, col;
  };
  const struct {
    const char* what;
    std::vector<Event> events;
    uint8_t listActive;
    uint32_t treeRow, listRow;  // rows of the cursors afterwards
  } cases[] = {
      {"a click on a tree row moves the tree cursor", {{kMousePress, 4, 5}}, 0, 1, 0},
      {"a click below the tree's last row stops there", {{kMousePress, 20, 5}}, 0, 1, 0},
      {"a click on a list row gives the list the keyboard", {{kMousePress, 6, 30}}, 1, 0, 3},
      {"the wheel moves three rows in the list",
       {{kMousePress, 4, 30}, {kMouseWheelDown, 10, 40}},
       1,
       0,
       4},
      {"the wheel over the tree moves there", {{kMouseWheelDown, 10, 5}}, 0, 1, 0},
      {"a click on the headings does nothing", {{kMousePress, 2, 40}}, 0, 0, 0},
      {"nor one on the scroll bar", {{kMousePress, 5, 27}}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    Place(recs);
    for (const Event& e : c.events) Mouse(e.kind, e.row, e.col);
    Run({});
    EXPECT_EQ(Explorer.GetListActive(), c.listActive) << c.what;
    EXPECT_EQ(Explorer.GetTreePos() / kTreeRowSize, c.treeRow) << c.what;
    EXPECT_EQ(Explorer.GetListPos() / kListRowSize, c.listRow) << c.what;
  }
  Place(recs);
  // A double click on a directory's list row enters it, as Enter does.
  Mouse(kMousePress, 3, 30);
  Mouse(kMouseDouble, 3, 30);
  Run({});
  EXPECT_EQ(std::string(Explorer.GetCurrentTreeItem().Name), "PUBLIC");
  // A click on a menu title opens its pad; a click on an item chooses it.
  Mouse(kMousePress, 1, 16);  // Sort
  Run({}, [] {
    EXPECT_TRUE(ScreenHas("File Size"));
    KeyboardPush(kKeyEsc);
  });
  Mouse(kMousePress, 1, 3);   // File
  Mouse(kMousePress, 14, 5);  // Exit, the twelfth entry
  Explorer.Run();             // leaves without asking
  EXPECT_EQ(KeyboardPending(), 0u);
}

TEST_F(ExplorerRunTest, SortMenuSortsTheListAndMarksTheHeading) {
  Place({{"B.TXT", 10, 0, 0, 0, 0, 1}, {"C.TXT", 11, 0, 0, 0, 0, 3}, {"A.TXT", 12, 0}});
  // "Ascending" while never sorted: descending by name.
  Run({kKeyTab, kKeyAltS, kKeyEnter});
  EXPECT_EQ(Explorer.GetSortColumn(), 0);
  EXPECT_EQ(Explorer.GetDescending(), 1);
  EXPECT_EQ(g_rows[3].substr(28, 5) + g_rows[4].substr(28, 5) + g_rows[5].substr(28, 5),
            "C.TXTB.TXTA.TXT");
  // File Size, then back to the tree and onto the same directory: the mark
  // stays until the list is filled again (F4).
  Run({kKeyAltS, kKeyDown, kKeyDown, kKeyEnter, kKeyTab, kKeyF4});
  EXPECT_EQ(Explorer.GetSortColumn(), -1);
  Run({kKeyTab, kKeyAltS, kKeyDown, kKeyDown, kKeyEnter},
      [] { EXPECT_EQ(ScreenAttr(2, 54), kAttrSortHeading); });
}

TEST_F(ExplorerRunTest, F4ShowsAndHidesDeletedEntries) {
  Place({{"LIVE.TXT", 10, 0}, {"GONE.TXT", 11, 0, 0, 1}});
  Run({kKeyF4}, [] {
    EXPECT_EQ(Row(4, 29, 36), "GONE.TXT");
    EXPECT_EQ(ScreenAttr(4, 29), kAttrListDeleted);
  });
  EXPECT_TRUE(Volume.DeletedEntriesDisplayed());
  Run({kKeyAltF, kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyEnter},
      [] { EXPECT_EQ(Row(4, 29, 36), "        "); });
  EXPECT_FALSE(Volume.DeletedEntriesDisplayed());
}

TEST_F(ExplorerRunTest, FindLostDirsRebuildsTheTree) {
  Place({{"A", 10, 0, 1}, {"LOST.TXT", 11, 77}});
  Run({kKeyAltT, kKeyUp, kKeyEnter}, [] {
    EXPECT_TRUE(ScreenHas("1 No. of Lost Dirs found"));
    // The bottom line is whole again under the box.
    EXPECT_EQ(Row(25),
              "Tab-Change View\xB3\x1A Expand \x1B Contract"
              "\xB3Karvona Dravlin for Novell Netware(Ver 2.0) ");
    KeyboardPush(kKeyEsc);
  });
  EXPECT_EQ(Explorer.GetTreePos(), 2 * kTreeRowSize);
  EXPECT_EQ(Explorer.GetCurrentTreeItem().Lost, 1);
  // Everything has been searched now: the item is disabled.
  Run({kKeyAltT, kKeyUp, kKeyEnter}, [] { EXPECT_FALSE(ScreenHas("Lost Dirs")); });
}

TEST_F(ExplorerRunTest, FiltersAndMarkingReachTheVolume) {
  Place({{"DATA", 10, 0, 1}, {"A.TXT", 11, 10}});
  // The editor's first opening: Enter keeps *.*, which the volume then
  // filters by until the explorer ends and the record goes with it.
  Run({kKeyAltF, 'a', kKeyEnter}, [this] {
    ASSERT_NE(Volume.GetFileFilters(), nullptr);
    EXPECT_EQ(Volume.GetFileFilters()->Count, 1);
    EXPECT_STREQ(Volume.GetFileFilters()->Patterns[0], "????????.???");
  });
  EXPECT_EQ(Volume.GetFileFilters(), nullptr);
  // Marking the selection on a disk opened read-only says why nothing is
  // written.
  tagOpenVolume v;
  tagNwVolumeSpec spec;
  spec.Name = "SYS";
  spec.Segments = {{0, 600}};
  spec.Root = {NwFile("A.TXT", {})};
  tagNwImageSpec image;
  image.Disks = {tagNwDiskSpec{}};
  image.Volumes = {spec};
  ASSERT_TRUE(v.Build(image));
  ASSERT_TRUE(v.Open());
  CExplorerDisplay explorer;
  ASSERT_TRUE(explorer.Create(&v.Volume));
  for (uint16_t k : {kKeyTab, kKeySpace, kKeyAltF, static_cast<uint16_t>('m')}) KeyboardPush(k);
  g_atEnd = [] {
    EXPECT_TRUE(ScreenHas("restart with --writable"));
    KeyboardPush(kKeyEsc);
  };
  explorer.Run();
  EXPECT_FALSE(g_atEnd) << "the explorer ended before its script";

  // On a disk opened for writing whose writes fail, the files that could
  // not be marked are counted and the failed write named.
  tagOpenVolume w;
  spec.Root = {NwDir(
      "DATA", {NwFile("PACKED.DAT", NwCompressedData(5000, std::vector<uint8_t>(4000, 0x5A)))})};
  image.Volumes = {spec};
  ASSERT_TRUE(w.Build(image, 1));
  ASSERT_TRUE(AttachWithFailingWrites(w.Images.Disks, 0));
  ASSERT_TRUE(w.Open());
  CExplorerDisplay marking;
  ASSERT_TRUE(marking.Create(&w.Volume));
  for (uint16_t k : {kKeyTab, kKeySpace, kKeyAltF, static_cast<uint16_t>('m')}) KeyboardPush(k);
  g_atEnd = [&w] {
    EXPECT_TRUE(ScreenHas("1 Files Could Not Be Marked: Write Error In Directory Copy 1, Block " +
                          std::to_string(w.Images.Volumes[0].Dir1[0])));
    KeyboardPush(kKeyEsc);
  };
  marking.Run();
  EXPECT_FALSE(g_atEnd) << "the explorer ended before its script";
}

TEST_F(ExplorerRunTest, LegendAndAboutBox) {
  Place({});
  Run({kKeyAltH, kKeyUp, kKeyEnter}, [] {
    EXPECT_EQ(Row(8, 37, 42), "Legend");
    EXPECT_EQ(ScreenAttr(9, 26), 0x7A);
    EXPECT_EQ(Row(12, 29, 40), "Lost Entries");
    KeyboardPush(kKeyEsc);  // the legend closes on the Esc of the dry script
  });
  Run({kKeyAltH, kKeyUp, kKeyUp, kKeyEnter}, [] {
    EXPECT_TRUE(ScreenHas("the nwrecover authors"));
    KeyboardPush(kKeyEsc);
  });
  // A click on the legend's Ok (row 14, columns 36-43) closes it; one
  // beside it does not.
  KeyboardPush({kKeyAltH, kKeyUp, kKeyEnter});
  Mouse(kMousePress, 15, 40);
  Mouse(kMousePress, 14, 40);
  Run({}, [] { EXPECT_FALSE(ScreenHas("Lost Entries")); });
}

// Without colours each kind of entry carries its letter: at the end of a
// list row, after a lost directory's name in the tree, and in the Legend;
// with colours none does.
TEST_F(ExplorerRunTest, WithoutColoursEachKindCarriesItsLetter) {
  std::vector<tagNWDIRENTRY> records = {
      MakeRecord({"KARV0001", 10, 0, 1}), MakeRecord({"A.TXT", 11, 0}),
      MakeRecord({"B.TXT", 12, 0, 0, 1}), MakeRecord({"C.TXT", 13, 0, 0, 0, 1})};
  records[0].Lost = 1;
  for (TerminalKind kind : {TerminalKind::MonoNoDim, TerminalKind::Colour8}) {
    SCOPED_TRACE(static_cast<int>(kind));
    SetTerminalKindInUse(kind);
    const bool letters = kind == TerminalKind::MonoNoDim;
    PlaceRecords(Volume, records);
    Volume.ShowDeletedEntries(1);
    ASSERT_TRUE(Explorer.Create(&Volume));
    Explorer.SetTreeCursor(0, 0);
    Explorer.SetListCursor(0, 0);
    Explorer.SetListActive(0);
    Run({kKeyAltH, kKeyUp, kKeyEnter}, [letters] {
      std::string column;
      for (int r = 3; r <= 6; ++r) column += Row(r, 79, 79);
      // Rows: KARV0001, A.TXT, B.TXT (deleted), C.TXT (compressed); a
      // blank cell holds 0.
      EXPECT_EQ(column, letters ? std::string("L\0DC", 4) : std::string(4, '\0'));
      EXPECT_EQ(Row(4, 3, 13),
                letters ? std::string("\xC0KARV0001 L") : std::string("\xC0KARV0001\0", 11));
      std::string samples;
      for (int r = 9; r <= 12; ++r) samples += static_cast<char>(ScreenChar(r, 26));
      EXPECT_EQ(samples, letters ? "DC\xDFL" : "\xDF\xDF\xDF\xDF");
      KeyboardPush(kKeyEsc);
    });
  }
  SetTerminalKindInUse(TerminalKind::Colour16);
}

// The letters go with their rows: a list scrolled by one row moves them,
// and a shorter list leaves none behind on its blank rows.
TEST_F(ExplorerRunTest, KindLettersFollowTheirRows) {
  std::vector<tagNWDIRENTRY> records = {MakeRecord({"A", 10, 0, 1}),
                                        MakeRecord({"ONE.TXT", 11, 10})};
  char name[16];
  for (uint32_t i = 0; i < 24; ++i) {
    std::snprintf(name, sizeof name, "F%02u.TXT", i);
    records.push_back(MakeRecord({name, 100 + i, 0, 0, i == 1, i == 3}));
  }
  SetTerminalKindInUse(TerminalKind::MonoNoDim);
  PlaceRecords(Volume, records);
  Volume.ShowDeletedEntries(1);
  ASSERT_TRUE(Explorer.Create(&Volume));
  // The letters of the list's first six rows, a blank cell as '-'.
  const auto letters = [] {
    std::string column;
    for (int r = 3; r <= 8; ++r)
      column += ScreenChar(r, 79) ? static_cast<char>(ScreenChar(r, 79)) : '-';
    return column;
  };
  // Each run from the list's top, the list pane active.
  const auto run = [&](std::vector<uint16_t> keys, std::function<void()> check) {
    Explorer.SetTreeCursor(0, 0);
    Explorer.SetListCursor(0, 0);
    Explorer.SetListActive(0);
    keys.insert(keys.begin(), kKeyTab);
    Run(keys, std::move(check));
  };
  // Rows: A, F00, F01 (deleted), F02, F03 (compressed), F04.
  run({}, [&] { EXPECT_EQ(letters(), "--D-C-"); });
  run(std::vector<uint16_t>(21, kKeyDown), [&] { EXPECT_EQ(letters(), "-D-C--"); });
  // Into A, whose one file is normal: no letter on any row.
  run({kKeyEnter}, [] {
    for (int r = 3; r <= 23; ++r)
      EXPECT_TRUE(ScreenChar(r, 79) == 0 || ScreenChar(r, 79) == ' ') << r;
  });
  SetTerminalKindInUse(TerminalKind::Colour16);
}

TEST_F(ExplorerRunTest, HelpIndexShowsTheChosenTopic) {
  Place({});
  // Esc in the index: nothing more.
  Run({kKeyAltH, kKeyEnter}, [] {
    EXPECT_TRUE(ScreenHas(" Help Index "));
    for (const char* topic : {"First Option", "Third Option", "How to Recover Compressed Files"})
      EXPECT_TRUE(ScreenHas(topic)) << topic;
    KeyboardPush(kKeyEsc);
  });
  // Ok on the last topic, below the visible part of the index, shows its
  // text under its name.
  std::vector<uint16_t> keys = {kKeyAltH, kKeyEnter};
  keys.insert(keys.end(), 7, kKeyDown);
  keys.push_back(kKeyEnter);
  Run(keys, [] {
    EXPECT_FALSE(ScreenHas(" Help Index "));
    EXPECT_TRUE(ScreenHas("Expandable Branches"));
    EXPECT_TRUE(ScreenHas("A right triangle marks a directory"));
    KeyboardPush(kKeyEsc);
  });
  // Cancel shows no topic.
  Run({kKeyAltH, kKeyEnter, kKeyDown, kKeyTab, kKeyTab, kKeyEnter}, [] {
    EXPECT_FALSE(ScreenHas(" Help Index "));
    EXPECT_FALSE(ScreenHas("Second Option"));
    EXPECT_FALSE(ScreenHas("F3 finds"));
  });
}

TEST_F(ExplorerRunTest, LicenceIsReadFromTheCurrentFolderElseBesideTheProgram) {
  Place({});
  tagSaveFolder folder;
  // Nothing here: the text shipped beside the built program.
  char path[PATH_MAX];
  EXPECT_TRUE(std::string(LicencePath(path, sizeof path)).ends_with("/share/nwrecover/licence.txt"))
      << path;
  std::string shipped;
  {
    std::ifstream in(std::string(NWR_SOURCE_DIR) + "/licence.txt");
    std::getline(in, shipped);
  }
  ASSERT_FALSE(shipped.empty());
  const std::vector<uint16_t> open = {kKeyAltH, kKeyDown, kKeyEnter};
  Run(open, [&] {
    EXPECT_TRUE(ScreenHas(shipped.substr(0, 40))) << shipped;
    KeyboardPush(kKeyEsc);
  });
  // A licence.txt in the current folder comes first.
  std::ofstream("licence.txt") << "Our own terms\n\nSecond paragraph\n";
  EXPECT_STREQ(LicencePath(path, sizeof path), "licence.txt");
  Run(open, [&] {
    EXPECT_TRUE(ScreenHas("Our own terms"));
    EXPECT_TRUE(ScreenHas("Second paragraph"));
    EXPECT_FALSE(ScreenHas(shipped.substr(0, 40)));
    KeyboardPush(kKeyEsc);
  });
}

TEST(Licence, AMissingTextNamesTheFoldersLookedIn) {
  const std::string text = LicenceNotFoundText();
  EXPECT_TRUE(text.starts_with("licence.txt not found (looked in ./ and /")) << text;
  EXPECT_TRUE(text.ends_with("/share/nwrecover/)")) << text;
  // The folder above the program's own, where an installed bin/ stands.
  EXPECT_EQ(std::string::npos, text.find("/tests/share")) << text;
}

TEST_F(ExplorerRunTest, DosShellRunsTheShellAndPutsTheScreenBack) {
  Place({{"A.TXT", 10, 0}});
  tagSaveFolder folder;
  const fs::path script = folder.Path / "shell.sh";
  const fs::path mark = folder.Path / "ran";
  {
    std::ofstream out(script);
    // The interrupt the terminal sends to the whole process group when
    // Ctrl-C is typed in a shell without job control.
    out << "#!/bin/sh\nkill -INT $PPID\ntouch '" << mark.string() << "'\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  const char* old = getenv("SHELL");
  const std::string keep = old ? old : "";
  setenv("SHELL", script.c_str(), 1);
  struct sigaction before = {}, after = {};
  sigaction(SIGINT, nullptr, &before);
  bool back = false;
  Run({kKeyAltF, kKeyUp, kKeyUp, kKeyUp, kKeyEnter}, [&] { back = ScreenHas("Directory Tree"); });
  EXPECT_TRUE(fs::exists(mark));
  EXPECT_TRUE(back) << "the screen came back";
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler) << "Ctrl-C ends the program again";
  setenv("SHELL", "/nonexistent/shell", 1);
  Run({kKeyAltF, kKeyUp, kKeyUp, kKeyUp, kKeyEnter}, [] {
    EXPECT_TRUE(ScreenHas("Can not start the shell"));
    KeyboardPush(kKeyEsc);
  });
  if (old) {
    setenv("SHELL", keep.c_str(), 1);
  } else {
    unsetenv("SHELL");
  }
}

// --- Saving through the path chooser, on a built volume ------------------

tagNwEntrySpec File(const char* name, uint32_t size, uint16_t date, uint16_t time) {
  std::vector<uint8_t> data(size);
  for (uint32_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + size);
  return NwFile(name, std::move(data), date, time);
}

time_t DosTime(uint16_t date, uint16_t time) {
  std::tm tm{};
  tm.tm_year = 80 + (date >> 9);
  tm.tm_mon = ((date >> 5) & 0x0F) - 1;
  tm.tm_mday = date & 0x1F;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 0x3F;
  tm.tm_sec = (time & 0x1F) * 2;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

// Closes the box that says what a save wrote where, as a user reads it.
int g_saveBoxes = 0;
void CloseSaveBox() {
  if (!ScreenHas(" Saved To ")) return;
  ++g_saveBoxes;
  KeyboardPush(kKeyEnter);
}

TEST_F(ExplorerRunTest, F2SavesTheSelectionOfEitherPaneIntoTheChosenFolder) {
  tagOpenVolume v;
  tagNwVolumeSpec spec;
  spec.Name = "SYS";
  spec.Segments = {{0, 600}};
  const uint16_t date = (19 << 9) | (5 << 5) | 17, time = (14 << 11) | (30 << 5) | 5;
  spec.Root = {File("A.TXT", 9000, date, time), File("B.DAT", 300, date, time),
               NwDir("DATA", {File("C.TXT", 700, date, time)})};
  tagNwImageSpec image;
  image.Disks = {tagNwDiskSpec{}};
  image.Volumes = {spec};
  ASSERT_TRUE(v.Build(image));
  ASSERT_TRUE(v.Open());
  ASSERT_TRUE(Explorer.Create(&v.Volume));

  tagSaveFolder folder;
  ASSERT_EQ(chdir(folder.Path.c_str()), 0);
  // In the chooser: to the folders, down from ".." to "out", into it, Ok.
  const std::vector<uint16_t> choose = {kKeyDown, kKeyEnter, kKeyTab, kKeyTab, kKeyEnter};
  // Saving reads the keys waiting (Esc stops it), so each save ends a run
  // of the explorer; the panes keep their state from one run to the next.
  auto save = [&](std::vector<uint16_t> keys) {
    keys.push_back(kKeyF2);
    keys.insert(keys.end(), choose.begin(), choose.end());
    KeyboardSetFeeder(CloseSaveBox);
    Run(keys);
    KeyboardSetFeeder(nullptr);
  };
  g_saveBoxes = 0;
  save({kKeyTab, kKeySpace, kKeySpace});
  save({});  // the same selection again
  // The tree pane: DATA, as a folder of its own name.
  save({kKeyTab, kKeyDown, kKeySpace});
  EXPECT_EQ(g_saveBoxes, 3) << "each save says what it saved";
  EXPECT_EQ(fs::current_path(), folder.Path) << "the folder before F2 is current again";

  EXPECT_EQ(ListTree(folder.Out()), (std::vector<std::string>{"A.TXT", "A~1.TXT", "B.DAT",
                                                              "B~1.DAT", "DATA", "DATA/C.TXT"}));
  const time_t when = DosTime(date, time);
  for (const char* name : {"A.TXT", "A~1.TXT", "B.DAT", "B~1.DAT", "DATA/C.TXT"}) {
    const std::string base = fs::path(name).filename().string();
    const std::string original = base.find("A") == 0   ? "A.TXT"
                                 : base.find("B") == 0 ? "B.DAT"
                                                       : "C.TXT";
    const tagNwManifestEntry* e = v.Entry(original);
    ASSERT_NE(e, nullptr) << original;
    EXPECT_EQ(ReadWholeFile(folder.Out() / name), e->Data) << name;
    struct stat st {};
    ASSERT_EQ(stat((folder.Out() / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, when) << name;
  }
  EXPECT_EQ(Explorer.GetNoOfSelectedListItems(), 2) << "the selection stays";
}

TEST_F(ExplorerRunTest, F2WithNothingSelectedSaysSoAndAsksForNoFolder) {
  Place({{"DATA", 10, 0, 1}, {"A.TXT", 11, 0}, {"B.TXT", 12, 10}});
  tagSaveFolder folder;
  ASSERT_EQ(chdir(folder.Path.c_str()), 0);
  // From the tree pane and from the list pane.
  for (const std::vector<uint16_t>& keys :
       {std::vector<uint16_t>{kKeyF2}, std::vector<uint16_t>{kKeyTab, kKeyF2}}) {
    Run(keys, [] {
      EXPECT_TRUE(ScreenHas("Nothing Selected"));
      EXPECT_FALSE(ScreenHas("Select Path for Saving Files"));
      KeyboardPush(kKeyEsc);  // the box takes the dry Esc; this one leaves
    });
  }
  EXPECT_EQ(KeyboardPending(), 0u);
  EXPECT_TRUE(ListTree(folder.Out()).empty());
  EXPECT_EQ(fs::current_path(), folder.Path);
}

}  // namespace
