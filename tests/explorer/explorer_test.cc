/*
 * Drives the two-pane explorer by calling its pane methods directly, over a volume whose directory
 * records are made up by each test. The records go into the volume first; the explorer is then
 * created on it and keeps its tree and list rows in XMS blocks. Results are read from the cells of
 * the headless screen, from the cursor getters, and from rows copied back out of XMS. Cursor
 * positions are byte offsets into those blocks, while pane rows count from 0 at screen row 3, so
 * pane row 1 is screen row 4.
 */
#include "explorer/explorer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "netware/dir_records.h"
#include "netware/volume.h"
#include "platform/screen.h"
#include "platform/xms_driver.h"
#include "support/headless.h"
#include "xms/xms.h"

namespace {

class ExplorerTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetHeadless(); }
  // The explorer on these records, its root row as the tree cursor row.
  void OpenRecords(const std::vector<tagNWDIRENTRY>& records) {
    // The records have to be in place before Create, which builds the first rows from them. Some
    // tests come here several times on one explorer and count on each call starting again at the
    // root row.
    PlaceRecords(Volume, records);
    // A failed ASSERT leaves only this helper, so the calling test still runs on.
    ASSERT_TRUE(Explorer.Create(&Volume));
    Explorer.DisplayTree();
  }
  void Open(const std::vector<Rec>& recs) {
    std::vector<tagNWDIRENTRY> records;
    for (const Rec& r : recs) records.push_back(MakeRecord(r));
    OpenRecords(records);
  }
  // Gives a copy of tree row k, read at byte offset k * kTreeRowSize; changing it does not change
  // the tree. The check is an EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  tagTree TreeRow(uint32_t k) {
    tagTree row;
    EXPECT_TRUE(RestoreFromXMS(Explorer.GetTreeHandle(), &row, k * kTreeRowSize, kTreeRowSize));
    return row;
  }
  // Puts the tree cursor on row k as the key loop would.
  void TreeCursor(uint32_t k) {
    // Home followed by k Downs reaches row k only if the tree has more than k rows, since Down on
    // the last row does nothing.
    Explorer.TreeHome();
    for (uint32_t i = 0; i < k; ++i) Explorer.TreeDown();
    Explorer.SetTreeCursor(Explorer.GetTreePos(), Explorer.GetTreeRow());
  }
  std::string ListNames() {
    return Names(Records(Explorer.GetListHandle(), Explorer.GetListSize()));
  }

  // The explorer is given a pointer to the volume, so the volume is declared first and is
  // destroyed last.
  CNetWareVolume Volume;
  CExplorerDisplay Explorer;
};

// n records NAME0, NAME1, ... in the root (directories with dir).
std::vector<tagNWDIRENTRY> Numbered(const char* name, int n, uint8_t dir) {
  std::vector<tagNWDIRENTRY> records;
  for (int i = 0; i < n; ++i) {
    const std::string text = name + std::to_string(i);
    // Identifiers start at 100 and the parent is 0, the root, so no record can be taken for the
    // root or for another's child.
    records.push_back(MakeRecord({text.c_str(), static_cast<uint32_t>(100 + i), 0, dir}));
  }
  return records;
}

TEST_F(ExplorerTest, TreeRowsShowLinesMarksAndColours) {
  // The fields are name, identifier, parent and directory flag. UTIL's parent is 10, so it makes
  // PUBLIC expandable but gets no row while PUBLIC is contracted; A.TXT is a file and gets no tree
  // row either.
  Open({{"PUBLIC", 10, 0, 1},
        {"SYSTEM", 11, 0, 1},
        {"LOGIN", 12, 0, 1},
        {"UTIL", 13, 10, 1},
        {"A.TXT", 14, 0}});
  // Root: blank, the last-branch line, the expanded mark, the (empty) name.
  EXPECT_EQ(ScreenChar(3, 1), ' ');
  EXPECT_EQ(ScreenChar(3, 2), 0xC0);
  EXPECT_EQ(ScreenChar(3, 3), kExpandedMark);
  const char* names[] = {"PUBLIC", "SYSTEM", "LOGIN"};
  // 0xC3 is the tee of a branch with a sibling below it and 0xC0 the corner of the last one. LOGIN
  // takes the corner because the file after it does not count as a branch.
  const uint8_t lines[] = {0xC3, 0xC3, 0xC0};
  for (int k = 0; k < 3; ++k) {
    const int r = 4 + k;
    SCOPED_TRACE(names[k]);
    EXPECT_EQ(ScreenChar(r, 2), ' ');
    EXPECT_EQ(ScreenChar(r, 3), lines[k]);
    EXPECT_EQ(ScreenAttr(r, 3), kAttrTreeLines);
    const int name = k == 0 ? 5 : 4;  // PUBLIC has a subdirectory: its mark comes first
    if (k == 0) {
      EXPECT_EQ(ScreenChar(r, 4), kCollapsedMark);
      EXPECT_EQ(ScreenAttr(r, 4), kAttrTreeMark);
    }
    EXPECT_EQ(Row(r, name, name + static_cast<int>(strlen(names[k])) - 1), names[k]);
    EXPECT_EQ(ScreenAttr(r, name), kAttrTreeName);
    // The rest of the pane row is blank cells in the name colour.
    EXPECT_EQ(ScreenChar(r, 26), 0);
    EXPECT_EQ(ScreenAttr(r, 26), kAttrTreeName);
  }
  EXPECT_EQ(Row(7), std::string(80, ' ')) << "nothing below the last row";

  // Highlighted and lost rows; a selected row carries the diamond.
  tagTree row = TreeRow(1);
  row.Lost = 1;
  row.Selected = 1;
  // The marks set on the copy reach the explorer only through this call.
  Explorer.SetCurrentTreeItem(row, 1);
  Explorer.ShowTreeItem(1);
  EXPECT_EQ(ScreenChar(4, 1), kSelectMark);
  EXPECT_EQ(ScreenAttr(4, 1), 0x0E);
  EXPECT_EQ(ScreenAttr(4, 3), 0x0A);
  EXPECT_EQ(ScreenAttr(4, 4), 0x0F);
  EXPECT_EQ(ScreenAttr(4, 5), 0x0E);
  Explorer.ShowTreeItem(0);
  EXPECT_EQ(ScreenAttr(4, 5), kAttrTreeLost);
}

TEST_F(ExplorerTest, DeepRowsStayInsideTheirFieldAndPane) {
  Open({});
  tagTree row;
  std::memset(row.TreeLines, 0xB3, sizeof row.TreeLines);  // no zero in the field
  std::memcpy(row.Name, "NAMEOFSIXTEENCHR", 16);           // nor in the name
  row.NoOfSubDirs = 1;
  // Fills everything right of the tree pane, columns 27 to 80, so that a single cell drawn too far
  // shows up.
  for (int c = 27; c <= 80; ++c) ScreenPut(10, c, 'x', 0x07);
  Explorer.SetCurrentTreeItem(row, 7);
  Explorer.ShowTreeItem(0);
  EXPECT_EQ(Row(10, 27, 80), std::string(54, 'x'));
  EXPECT_EQ(ScreenChar(10, 25), 0xB3);
  EXPECT_EQ(ScreenChar(10, 26), kCutMark);  // the row is cut, and says so

  // A row that fits to the last cell is not cut.
  tagTree fits;
  // Only nine line bytes are set, and the count relies on the rest of a new tagTree being zero,
  // which ends the field there. Without subdirectories there is no mark cell, so the name fills
  // columns 11 to 26.
  std::memset(fits.TreeLines, 0xB3, 9);
  std::memcpy(fits.Name, "NAMEOFSIXTEENCHR", 16);  // 1 + 9 + 16 = 26 cells
  Explorer.SetCurrentTreeItem(fits, 7);
  Explorer.ShowTreeItem(0);
  EXPECT_EQ(ScreenChar(10, 26), 'R');
}

TEST_F(ExplorerTest, PagingPutsTheCursorWhereExpected) {
  // A page is 20 rows. End goes to the top of the last page, not to the last row: 30 - 20 = 10, or
  // 0 when the tree is shorter than a page. Page Down adds 20 and stops at the last row, so two of
  // them go 0, 20, 29. Up from pane row 0 scrolls, which is why End then Up gives row 9 with pane
  // row still 0.
  struct Case {
    int rows;
    std::vector<void (CExplorerDisplay::*)()> keys;
    uint32_t row;  // tree row of the cursor
    int8_t paneRow;
  } cases[] = {
      {30, {&CExplorerDisplay::TreeEnd}, 10, 0},
      {30, {&CExplorerDisplay::TreePgDn}, 20, 0},
      {30, {&CExplorerDisplay::TreePgDn, &CExplorerDisplay::TreePgDn}, 29, 0},
      {30, {&CExplorerDisplay::TreePgDn, &CExplorerDisplay::TreePgUp}, 0, 0},
      {10, {&CExplorerDisplay::TreeEnd}, 0, 0},
      {10, {&CExplorerDisplay::TreeUp}, 0, 0},
      {10, {&CExplorerDisplay::TreeHome, &CExplorerDisplay::TreeDown}, 1, 1},
      {30, {&CExplorerDisplay::TreeEnd, &CExplorerDisplay::TreeUp}, 9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows, case ending on " << c.row);
    // One record fewer than rows, since the root takes the first row.
    OpenRecords(Numbered("D", c.rows - 1, 1));
    for (auto key : c.keys) (Explorer.*key)();
    EXPECT_EQ(Explorer.GetTreePos(), c.row * kTreeRowSize);
    EXPECT_EQ(Explorer.GetTreeRow(), c.paneRow);
  }
  // Down on the last row does nothing; Down on pane row 20 scrolls the pane.
  OpenRecords(Numbered("D", 29, 1));
  for (int i = 0; i < 40; ++i) Explorer.TreeDown();
  EXPECT_EQ(Explorer.GetTreePos(), 29 * kTreeRowSize);
  EXPECT_EQ(Explorer.GetTreeRow(), 20);
  // The cursor is on row 29 at pane row 20, so the top row is 29 - 20 = 9. Row 0 is the root and
  // row 1 is D0, which makes row 9 D8.
  EXPECT_EQ(Row(3, 4, 5), "D8") << "rows 9 .. 29 show after scrolling";
  // Up on pane row 0 scrolls down by one and keeps the cursor on row 0.
  Explorer.TreeEnd();
  // The pane is drawn from the new position before Up scrolls it. D9, tree row 10, is then at
  // screen row 3 and must move to row 4.
  Explorer.SetRedrawTree(1);
  Explorer.DisplayTree();
  Explorer.TreeUp();
  EXPECT_EQ(Explorer.GetTreeRow(), 0);
  EXPECT_EQ(Row(4, 4, 5), "D9");

  // The list pane pages the same way, over 40-byte rows.
  OpenRecords(Numbered("F", 30, 0));
  // The list has no root row, so 30 records give 30 rows and End lands on 30 - 20 = 10.
  Explorer.ListEnd();
  EXPECT_EQ(Explorer.GetListPos(), 10 * kListRowSize);
  Explorer.ListHome();
  Explorer.ListPgDn();
  Explorer.ListPgDn();
  EXPECT_EQ(Explorer.GetListPos(), 29 * kListRowSize);
  // An empty list does not move at all.
  Open({});
  // Cleared first, so that a set flag afterwards could only come from one of the keys.
  Explorer.SetRedrawList(0);
  for (auto key : {&CExplorerDisplay::ListDown, &CExplorerDisplay::ListEnd,
                   &CExplorerDisplay::ListPgDn, &CExplorerDisplay::ListUp})
    (Explorer.*key)();
  EXPECT_EQ(Explorer.GetListPos(), 0u);
  EXPECT_EQ(Explorer.GetRedrawList(), 0);
}

TEST_F(ExplorerTest, ListRowsFormatDatesAndTimesWithinRange) {
  // Dates and times are packed the DOS way: year since 1980, month and day in 7, 4 and 5 bits;
  // hour, minute and half seconds in 5, 6 and 5 bits. A month outside 1 to 12 shows as err, but
  // the day is not checked against the month. Hours above 23 show as 00. Minutes and seconds of 60
  // are shown as they are, while 61 minutes or 31 * 2 = 62 seconds become 00. Only a date and time
  // that are both zero leave the field blank.
  struct Case {
    uint16_t date, time;
    const char* shown;  // columns 38.. of the row text: day month year time
  } cases[] = {
      {(19 << 9) | (2 << 5) | 31, (13 << 11) | (61 << 5) | 31, "31 Feb 1999 13:00:00"},
      {(17 << 9) | (3 << 5) | 4, (9 << 11) | (25 << 5) | 10, " 4 Mar 1997 09:25:20"},
      {0, 0, "                    "},  // no date at all: none shown
      {0, (1 << 11), " 0 err 1980 01:00:00"},
      {(127 << 9) | (13 << 5) | 1, (24 << 11) | (60 << 5), " 1 err 2107 00:60:00"},
      {(1 << 9) | (15 << 5) | 12, (31 << 11) | (1 << 5) | 30, "12 err 1981 00:01:60"},
      {(1 << 9) | (12 << 5) | 12, (23 << 11) | (59 << 5) | 29, "12 Dec 1981 23:59:58"},
  };
  for (const Case& c : cases) {
    tagNWDIRENTRY e = MakeRecord({"A.TXT", 1, 0, 0, 0, 0, 1234});
    e.DateStamp = c.date;
    e.TimeStamp = c.time;
    char line[64];
    FormatListRow(e, line);
    // 31 characters of mark, name, type and size, then 20 of date and time.
    ASSERT_EQ(strlen(line), 51u);
    EXPECT_EQ(std::string(line).substr(31), c.shown) << std::hex << c.date << " " << c.time;
    EXPECT_EQ(std::string(line).substr(0, 31), " A.TXT" + std::string(20, ' ') + "1234 ");
  }
  tagNWDIRENTRY d = MakeRecord({"SUB", 2, 0, 1});
  d.Selected = 1;
  char line[64];
  FormatListRow(d, line);
  // The mark takes one character and the name 13, so the type starts at offset 14; the size is
  // right-aligned to end at offset 29. A hex escape runs on over following hex digits, so a name
  // starting with A to F would need its own literal here.
  EXPECT_EQ(std::string(line).substr(0, 31),
            "\x04SUB" + std::string(10, ' ') + "<dir>" + std::string(10, ' ') + "0 ");
}

TEST_F(ExplorerTest, ListRowsTakeTheColourOfTheirState) {
  Open({{"PLAIN", 1, 0}, {"GONE", 2, 0, 0, 1}, {"PACKED", 3, 0, 0, 0, 1}, {"BOTH", 4, 0, 0, 1, 1}});
  Volume.ShowDeletedEntries(1);
  Explorer.FillAndDisplayList(0);
  // The last row is both deleted and compressed, and the deleted colour wins.
  const uint8_t attrs[] = {kAttrListNormal, kAttrListDeleted, kAttrListCompressed,
                           kAttrListDeleted};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(ScreenAttr(3 + k, 28), attrs[k]) << k;
    EXPECT_EQ(ScreenAttr(3 + k, 79), attrs[k]) << k;
    EXPECT_EQ(ScreenChar(3 + k, 79), 0) << k;
  }
  // The second row is given twice, as a byte offset and as a pane row. It is the deleted one, so
  // the highlight is seen to replace the state colour.
  Explorer.SetListCursor(kListRowSize, 1);
  Explorer.ShowListItem(1);
  EXPECT_EQ(ScreenAttr(4, 40), 0x0A);
  // Hidden again, the deleted rows leave the list.
  Volume.ShowDeletedEntries(0);
  Explorer.FillAndDisplayList(0);
  EXPECT_EQ(ListNames(), "PLAIN PACKED");
}

TEST_F(ExplorerTest, SortingKeepsTheExchangeOrder) {
  auto rec = [](const char* name, uint32_t size, uint16_t date, uint16_t time) {
    tagNWDIRENTRY e = MakeRecord({name, 1, 0, 0, 0, 0, size});
    e.DateStamp = date;
    e.TimeStamp = time;
    return e;
  };
  // Ties come out as an exchange sort leaves them, not in their old order. With A 5, B 5, C 1, the
  // first row is exchanged with C, giving C B A; B and A are equal and stay so, where a stable
  // sort would give C A B. Names compare as unsigned bytes, which puts 0xE0 last.
  struct Case {
    const char* what;
    std::vector<tagNWDIRENTRY> rows;
    uint8_t column;
    int8_t descending;
    const char* sorted;
  } cases[] = {
      {"ties by size", {rec("A", 5, 0, 0), rec("B", 5, 0, 0), rec("C", 1, 0, 0)}, 1, 0, "C B A"},
      {"by size descending",
       {rec("A", 1, 0, 0), rec("B", 9, 0, 0), rec("C", 5, 0, 0)},
       1,
       1,
       "B C A"},
      {"by name, case counts",
       {rec("b", 0, 0, 0), rec("B", 0, 0, 0), rec("A", 0, 0, 0), rec("\xE0X", 0, 0, 0)},
       0,
       0,
       "A B b \xE0X"},
      {"by name descending",
       {rec("A", 0, 0, 0), rec("C", 0, 0, 0), rec("B", 0, 0, 0)},
       0,
       1,
       "C B A"},
      {"by date, not time",
       {rec("LATE", 0, 100, 900), rec("EARLY", 0, 100, 100)},
       2,
       0,
       "LATE EARLY"},
      {"by date", {rec("NEW", 0, 200, 0), rec("OLD", 0, 100, 0)}, 2, 0, "OLD NEW"},
      {"an unknown column", {rec("B", 0, 0, 0), rec("A", 0, 0, 0)}, 3, 0, "B A"},
      {"one row", {rec("A", 0, 0, 0)}, 0, 0, "A"},
      {"no rows", {}, 0, 0, ""},
  };
  for (const Case& c : cases) {
    const uint32_t size = static_cast<uint32_t>(c.rows.size() * 40);
    uint16_t handle = 0;
    ASSERT_TRUE(AllocateMemory(1, handle));
    // An empty list has nothing to store, but the sort is still called with size 0.
    if (size) {
      ASSERT_TRUE(SaveToXMS(handle, c.rows.data(), 0, size));
    }
    SortDosDirectory(handle, size, c.column, c.descending);
    EXPECT_EQ(Names(Records(handle, size)), c.sorted) << c.what;
    ReleaseMemory(handle);
  }
}

TEST_F(ExplorerTest, ExpandingAndContracting) {
  Open({{"A", 10, 0, 1}, {"B", 11, 10, 1}, {"C", 12, 10, 1}, {"E", 13, 0, 1}});
  TreeCursor(1);
  tagTree a = Explorer.GetCurrentTreeItem();
  a.Selected = 1;
  Explorer.SetCurrentTreeItem(a, Explorer.GetTreeRow());
  // The row's mark and the count of selected rows are held apart, so a row marked by hand needs
  // the count set too.
  Explorer.SetNoOfSelectedTreeItems(1);
  Explorer.TreeRight();
  EXPECT_EQ(Explorer.GetTreeSize(), 5 * kTreeRowSize);
  // The children go in directly behind A, and E moves from row 2 to row 4.
  EXPECT_EQ(std::string(TreeRow(2).Name) + TreeRow(3).Name + TreeRow(4).Name, "BCE");
  EXPECT_TRUE(TreeRow(1).Expanded);
  EXPECT_FALSE(TreeRow(1).Selected) << "an expanded row cannot stay selected";
  EXPECT_EQ(Explorer.GetNoOfSelectedTreeItems(), 1);
  EXPECT_TRUE(Explorer.GetRedrawTree());
  Explorer.DisplayTree();
  EXPECT_EQ(ScreenChar(4, 4), kExpandedMark);
  TreeCursor(1);
  Explorer.TreeLeft();
  EXPECT_EQ(Explorer.GetTreeSize(), 3 * kTreeRowSize);
  EXPECT_FALSE(TreeRow(1).Expanded);
  // The string object makes this compare text; two char pointers would compare addresses.
  EXPECT_EQ(TreeRow(2).Name, std::string("E"));
  // A row without subdirectories neither expands nor contracts.
  TreeCursor(2);
  Explorer.SetRedrawTree(0);
  Explorer.TreeRight();
  Explorer.TreeLeft();
  EXPECT_EQ(Explorer.GetTreeSize(), 3 * kTreeRowSize);
  EXPECT_FALSE(Explorer.GetRedrawTree());
}

TEST_F(ExplorerTest, ADirectoryThatIsItsOwnAncestorDoesNotExpand) {
  // Damaged identifiers: A holds B, and B holds a second record with A's id.
  Open({{"A", 10, 0, 1}, {"B", 11, 10, 1}, {"A2", 10, 11, 1}});
  TreeCursor(1);
  Explorer.TreeRight();  // A: B
  TreeCursor(2);
  Explorer.TreeRight();  // B: A2 (and A once more, whose id is the same)
  const uint32_t size = Explorer.GetTreeSize();
  // Root, A, B and A2. This must be an ASSERT, because with fewer rows the loop below would check
  // nothing.
  ASSERT_EQ(size, 4 * kTreeRowSize);
  for (uint32_t k = 3; k < size / kTreeRowSize; ++k) {
    TreeCursor(k);
    ASSERT_EQ(Explorer.GetCurrentTreeItem().DirID, 10u);
    // Row 3 has the identifier of A, two levels above it. Expanding it would bring in B again,
    // then A2 below that, without end.
    Explorer.TreeRight();
    EXPECT_EQ(Explorer.GetTreeSize(), size) << "row " << k;
    EXPECT_FALSE(TreeRow(k).Expanded);
  }
}

TEST_F(ExplorerTest, SelectingAllRowsOfAPane) {
  Open({{"A", 10, 0, 1}, {"B", 11, 10, 1}, {"C", 12, 0, 1}, {"F1", 13, 0}, {"F2", 14, 0}});
  TreeCursor(1);
  Explorer.TreeRight();
  Explorer.SelectAllTreeItems(1);
  // The root and A are expanded: only B and C count.
  EXPECT_EQ(Explorer.GetNoOfSelectedTreeItems(), 2);
  EXPECT_FALSE(TreeRow(0).Selected);
  EXPECT_FALSE(TreeRow(1).Selected);
  EXPECT_TRUE(TreeRow(2).Selected);
  EXPECT_EQ(ScreenChar(5, 1), kSelectMark);
  Explorer.SelectAllTreeItems(0);
  EXPECT_EQ(Explorer.GetNoOfSelectedTreeItems(), 0);
  EXPECT_FALSE(TreeRow(2).Selected);

  Explorer.SelectAllListItems(1);
  // The tree cursor moved to A, but the list was not filled again and still shows the root's A, C,
  // F1 and F2.
  EXPECT_EQ(Explorer.GetNoOfSelectedListItems(), 4);
  for (const tagNWDIRENTRY& e : Records(Explorer.GetListHandle(), Explorer.GetListSize()))
    EXPECT_TRUE(e.Selected) << e.Name;
  EXPECT_EQ(ScreenChar(6, 28), kSelectMark);
  // The volume's own table is left as it was.
  for (const tagNWDIRENTRY& e : Records(Volume.GetDirHandle(), Volume.GetDirSize()))
    EXPECT_FALSE(e.Selected) << e.Name;
  Explorer.SelectAllListItems(0);
  EXPECT_EQ(Explorer.GetNoOfSelectedListItems(), 0);
}

TEST_F(ExplorerTest, TheListFollowsTheTreeCursorAndDropsTheSortMark) {
  Open({{"A", 10, 0, 1}, {"X.TXT", 11, 10}, {"ROOT.TXT", 12, 0}});
  EXPECT_EQ(ListNames(), "A ROOT.TXT");
  Explorer.SetSortColumn(0);
  Explorer.ShowHeading(Explorer.GetSortColumn());
  EXPECT_EQ(ScreenAttr(2, 29), kAttrSortHeading);
  TreeCursor(1);
  Explorer.FillAndDisplayList(Explorer.GetCurrentTreeItem().DirID);
  EXPECT_EQ(ListNames(), "X.TXT");
  // A newly filled list is in no sorted order, so the sort column goes back to -1, which
  // highlights no heading.
  EXPECT_EQ(Explorer.GetSortColumn(), -1);
  Explorer.ShowHeading(Explorer.GetSortColumn());
  for (int col : {29, 42, 54, 62, 75}) EXPECT_EQ(ScreenAttr(2, col), kAttrStatus) << col;
  EXPECT_EQ(Row(2, 29, 32) + Row(2, 42, 45) + Row(2, 54, 57) + Row(2, 62, 65) + Row(2, 75, 78),
            "NameTypeSizeDateTime");
  // The number is the sort column, not the place of the heading: 1 is Size at column 54 and 2 is
  // Date at column 62. Type, though it stands second, is passed over.
  Explorer.ShowHeading(1);
  EXPECT_EQ(ScreenAttr(2, 54), kAttrSortHeading);
  Explorer.ShowHeading(2);
  EXPECT_EQ(ScreenAttr(2, 62), kAttrSortHeading);
  EXPECT_EQ(ScreenAttr(2, 54), kAttrStatus);
  EXPECT_EQ(Row(3, 29, 33), "X.TXT");
  // ROOT.TXT stood on this row before, so a shorter list has to blank what the longer one left.
  EXPECT_EQ(Row(4, 28, 79), std::string(52, ' ')) << "the rest of the pane is cleared";
}

TEST_F(ExplorerTest, StatusLineCountsTheTreeCursorRow) {
  Open({{"A", 10, 0, 1}, {"B", 11, 0}, {"C", 12, 0, 0, 1}, {"D", 13, 0, 0, 0, 1}});
  TreeCursor(0);
  Explorer.ShowStatusNUpdateScrollBars();
  // The deleted file C is counted among the 3 files as well as under Deleted, though deleted
  // entries are not being shown.
  EXPECT_EQ(Row(24),
            "\x1A \x1B to Expand/Shrink Tree \xB3   1 Dir(s)    3 File(s) Compressed 1    "
            "Deleted 1   ");
  // The message covers the last part of the status text; taking it away leaves blanks there and
  // does not bring the text back.
  Explorer.ShowWaitMessage(1);
  EXPECT_EQ(Row(24, 73, 79), "Wait...");
  EXPECT_EQ(ScreenAttr(24, 73), kAttrStatus);
  Explorer.ShowWaitMessage(0);
  EXPECT_EQ(Row(24, 73, 79), "       ");
}

}  // namespace
