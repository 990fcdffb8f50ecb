// The explorer's panes: the tree and list blocks, painting, cursor
// movement and scrolling, expanding and contracting, the coupling of the
// list to the tree cursor, bulk selection, the status line and headings.
#include "explorer/explorer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "netware/volume.h"
#include "platform/screen.h"
#include "platform/terminal_style.h"
#include "ui/paint.h"
#include "ui/scrollbar.h"
#include "xms/xms.h"

namespace {

constexpr const char* kMonths[13] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul",
                                     "Aug", "Sep", "Oct", "Nov", "Dec", "err"};

// Headings of the list pane and their columns.
constexpr const char* kHeadings[5] = {"Name", "Type", "Size", "Date", "Time"};
constexpr uint8_t kHeadingCols[5] = {29, 42, 54, 62, 75};

// Cursor arithmetic shared by the two panes. A pane holds `total` bytes of
// rows of `size` bytes; its cursor is the byte offset `pos` and the pane row
// `row`.

uint8_t OnLastRow(uint32_t pos, uint32_t total, uint32_t size) {
  // The size test comes first because the offsets are unsigned: on an empty pane total - size
  // would wrap to a huge number.
  return total < size || pos >= total - size;
}

// One row up (step -1) or down (1); 1 when the cursor was on the pane's edge
// row, so the pane must scroll to show it.
uint8_t StepRow(uint32_t& pos, int8_t& row, uint32_t size, int step) {
  // The caller must have checked that a row exists in that direction; going up from offset 0 would
  // wrap pos.
  pos = step < 0 ? pos - size : pos + size;
  const int next = row + step;
  if (next >= 0 && next <= kPaneRows - 1) {
    row = static_cast<int8_t>(next);
    return 0;
  }
  row = next < 0 ? 0 : kPaneRows - 1;
  return 1;
}

// The cursor one page above or below pos, and the first row of the last page.
uint32_t PageAbove(uint32_t pos, uint32_t size) {
  // Comparing before subtracting keeps pos from wrapping; within the first page the cursor stops
  // at the first row.
  const uint32_t page = kPageRows * size;
  return pos > page ? pos - page : 0;
}
// Callers rule out the last row first, so total - size and last - pos cannot wrap. With rows of 10
// bytes, a page of 50 and a total of 100, last is 90: from 30 the cursor goes to 80, from 40 it
// stops at 90.
uint32_t PageBelow(uint32_t pos, uint32_t total, uint32_t size) {
  const uint32_t last = total - size;
  const uint32_t page = kPageRows * size;
  return last - pos > page ? pos + page : last;
}
uint32_t LastPage(uint32_t total, uint32_t size) {
  const uint32_t page = kPageRows * size;
  return total > page ? total - page : 0;
}

}  // namespace

// The buffer must hold 64 bytes. Both formats give 51 characters: the mark, 12 of name, 5 for the
// type, 10 of size and 20 of date and time, with four single spaces between them. ShowListItem
// relies on this length when it puts a letter at index 51.
void FormatListRow(const tagNWDIRENTRY& entry, char* line) {
  const uint16_t date = entry.DateStamp;
  const uint16_t time = entry.TimeStamp;
  const int day = DosDay(date);
  const int month = DosMonth(date);
  const int hour = time >> 11;
  const int minute = (time >> 5) & 0x3F;
  const int second = DosSeconds(time);
  const uint8_t directory = entry.Attributes & kAttrDirectory;
  const uint32_t size = entry.FileSize;
  // An entry without a date or time (the made-up directories of lost
  // entries) shows none.
  if (date == 0 && time == 0) {
    // The empty string padded to 20 takes the place of the date and time, so the row keeps its
    // length.
    std::snprintf(line, 64, "%c%-12.12s %s %10lu %20s", entry.Selected ? kSelectMark : ' ',
                  entry.Name, directory ? "<dir>" : "     ", static_cast<unsigned long>(size), "");
    return;
  }
  // Stamps come from disk and may hold impossible values. A month outside 1 to 12 picks the
  // thirteenth name, "err"; a day, hour or second out of range is shown as 0, for example hour 27,
  // which the five bits can hold.
  std::snprintf(line, 64, "%c%-12.12s %s %10lu %2d %3s %4d %02d:%02d:%02d",
                entry.Selected ? kSelectMark : ' ', entry.Name, directory ? "<dir>" : "     ",
                static_cast<unsigned long>(size), day >= 1 && day <= 31 ? day : 0,
                kMonths[month >= 1 && month <= 12 ? month - 1 : 12], DosYear(date),
                hour >= 1 && hour <= 23 ? hour : 0, minute >= 1 && minute <= 60 ? minute : 0,
                second >= 1 && second <= 60 ? second : 0);
}

// ------------------------------------------------------------- object life

uint8_t CExplorerDisplay::Create(CNetWareVolume* volume) {
  // Releases the blocks of a volume shown before and sets the sizes and cursor offsets to 0, so
  // Create can be called again on the same object.
  CleanUp();
  Volume = volume;
  CurrentTreeItem = tagTree{};
  if (Volume == nullptr) return 0;
  FillList(0);

  // The tree block gets room for one row per directory record. The product is taken in 64 bits so
  // that a large directory cannot overflow it, and the added 1 rounds up to whole KB and keeps the
  // request above zero.
  const uint32_t records = Volume->GetDirSize() / kListRowSize;
  const uint32_t kb = static_cast<uint32_t>((uint64_t{records} * kTreeRowSize) / 1024 + 1);
  if (!TreeHandle.Allocate(kb)) return 0;

  // A reference, so filling in the root also makes it the current item; no read back is needed
  // after it is written.
  tagTree& root = CurrentTreeItem;
  root.TreeLines[0] = kTreeLastBranch;
  const char* name = reinterpret_cast<const char*>(Volume->GetVolumeInfoPtr()->VolumeName);
  // At most one byte less than the field is copied, which leaves the last byte of the cleared name
  // as its terminator.
  std::memcpy(root.Name, name, strnlen(name, sizeof root.Name - 1));
  root.LastChild = 1;
  root.Expanded = 1;
  uint32_t dirs = 0, files = 0, deleted = 0, compressed = 0;
  Volume->FindChild(0, dirs, files, deleted, compressed);
  root.NoOfSubDirs = dirs;
  root.NoOfFiles = files;
  root.NoOfDeleted = deleted;
  root.NoOfCompressed = compressed;
  // The root must be stored and counted in TreeSize before its children are added, because they
  // are placed right behind it, at offset kTreeRowSize.
  WriteTreeRow(0, root);
  TreeSize = kTreeRowSize;
  Volume->FillTreeForParentID(&root, TreeHandle, kTreeRowSize, TreeSize, 1);
  RedrawTree = RedrawList = 1;
  return 1;
}

// The sizes drop to 0 together with the blocks, since the row readers and the paint loops take
// their bounds from them.
void CExplorerDisplay::CleanUp() {
  TreeHandle.Release();
  ListHandle.Release();
  ListSize = TreeSize = TreePos = ListPos = 0;
}

uint8_t CExplorerDisplay::FillList(uint32_t dirID) {
  return Volume->FillDirEntriesForParentID(dirID, ListHandle, ListSize);
}

// The pair must agree: RefreshTree finds the top row of the pane by going back paneRow rows from
// pos. Unlike the movement methods, this one also loads the row into CurrentTreeItem.
void CExplorerDisplay::SetTreeCursor(uint32_t pos, int8_t paneRow) {
  TreePos = pos;
  TreeRow = paneRow;
  RedrawTree = 1;
  ReadTreeRow(TreePos, CurrentTreeItem);
}

void CExplorerDisplay::SetListCursor(uint32_t pos, int8_t paneRow) {
  ListPos = pos;
  ListRow = paneRow;
  RedrawList = 1;
  ReadListRow(ListPos, CurrentListItem);
}

// An offset outside the rows in use or a failed move gives a cleared row and 0, so the caller does
// not go on with the contents of the row read before.
uint8_t CExplorerDisplay::ReadTreeRow(uint32_t offset, tagTree& row) {
  if (TreeHandle != 0 && offset + kTreeRowSize <= TreeSize &&
      RestoreFromXMS(TreeHandle, &row, offset, kTreeRowSize))
    return 1;
  row = tagTree{};
  return 0;
}

// Follows the same rule as ReadTreeRow: on failure the row is cleared and 0 returned.
uint8_t CExplorerDisplay::ReadListRow(uint32_t offset, tagNWDIRENTRY& row) {
  if (ListHandle != 0 && offset + kListRowSize <= ListSize &&
      RestoreFromXMS(ListHandle, &row, offset, kListRowSize))
    return 1;
  row = tagNWDIRENTRY{};
  return 0;
}

// A pane's row is its own copy of a record: a move that fails leaves the
// row as it was, which is what the pane then reads back and shows.
void CExplorerDisplay::WriteTreeRow(uint32_t offset, const tagTree& row) {
  if (TreeHandle != 0) (void)SaveToXMS(TreeHandle, &row, offset, kTreeRowSize);
}

void CExplorerDisplay::WriteListRow(uint32_t offset, const tagNWDIRENTRY& row) {
  if (ListHandle != 0) (void)SaveToXMS(ListHandle, &row, offset, kListRowSize);
}

// ----------------------------------------------------------------- painting

void CExplorerDisplay::ShowTreeItem(int8_t highlight) {
  // Paints whatever CurrentTreeItem holds at pane row TreeRow, so a caller sets both first.
  const tagTree& row = CurrentTreeItem;
  const int r = TreeRow + kPaneTop;
  uint8_t nameAttr = row.Lost ? kAttrTreeLost : kAttrTreeName;
  uint8_t linesAttr = kAttrTreeLines;
  uint8_t markAttr = kAttrTreeMark;
  if (highlight) {
    nameAttr = Highlighted(nameAttr);
    linesAttr = Highlighted(linesAttr);
    markAttr = Highlighted(markAttr);
  }
  // Everything stays inside the pane: a row deeper or longer than 26
  // columns is cut at the scroll bar.
  auto put = [&](int col, uint8_t ch, uint8_t attr) {
    if (col <= kTreeRight) ScreenPut(r, col, ch, attr);
  };
  put(1, row.Selected ? kSelectMark : ' ', nameAttr);
  const size_t lines = strnlen(reinterpret_cast<const char*>(row.TreeLines), kTreeLinesSize);
  // Column 1 holds the selection mark, so the lines start at column 2. p goes on counting when put
  // drops a cell beyond the edge; that is how the code after the name can tell that the row was
  // cut.
  int p = 1;
  for (size_t i = 0; i < lines; ++i) put(++p, row.TreeLines[i], linesAttr);
  if (row.NoOfSubDirs > 0) put(++p, row.Expanded ? kExpandedMark : kCollapsedMark, markAttr);
  const size_t name = strnlen(row.Name, sizeof row.Name);
  for (size_t i = 0; i < name; ++i) put(++p, static_cast<uint8_t>(row.Name[i]), nameAttr);
  // Without colours a lost directory says so after its name.
  if (const uint8_t letter = row.Lost ? EntryKindLetter(EntryKind::Lost) : 0) {
    put(++p, ' ', nameAttr);
    put(++p, letter, nameAttr);
  }
  // A row cut at the edge says so in its last cell.
  if (p > kTreeRight) ScreenPut(r, kTreeRight, kCutMark, nameAttr);
  while (p < kTreeRight) put(++p, 0, nameAttr);
}

// The letter goes to index 51, just behind the 51 characters of FormatListRow, and replaces the
// terminator. That is why the row is written with an explicit length of 52.
void CExplorerDisplay::ShowListItem(int8_t highlight) {
  char line[64];
  FormatListRow(CurrentListItem, line);
  const EntryKind kind = EntryKindOf(CurrentListItem);
  // Without colours the kind's letter stands in the row's last cell.
  if (const uint8_t letter = EntryKindLetter(kind)) line[51] = static_cast<char>(letter);
  uint8_t attr = EntryKindAttr(kind);
  if (highlight) attr = Highlighted(attr);
  writestrng(static_cast<int8_t>(ListRow + kPaneTop), kListLeft, attr, line, 52);
}

// Clears and repaints from the cursor's row downwards; rows above it are left as they are on
// screen. TreeRow serves as the running row because ShowTreeItem paints there, and is put back at
// the end. CurrentTreeItem is left holding the last row painted, so the cursor's row must be read
// again before it is used.
void CExplorerDisplay::DisplayTree() {
  if (!RedrawTree) return;
  RedrawTree = 0;
  clrwin(static_cast<uint8_t>(TreeRow + kPaneTop), kTreeLeft, kPaneTop + kPaneRows - 1, kTreeRight,
         kAttrPane, ' ');
  const int8_t keep = TreeRow;
  for (uint32_t o = TreePos; o < TreeSize && TreeRow < kPaneRows; o += kTreeRowSize) {
    ReadTreeRow(o, CurrentTreeItem);
    ShowTreeItem(0);
    ++TreeRow;
  }
  TreeRow = keep;
}

// Works as DisplayTree does, with ListRow as the running row; CurrentListItem likewise ends up as
// the last row painted.
void CExplorerDisplay::DisplayList() {
  if (!RedrawList) return;
  RedrawList = 0;
  clrwin(static_cast<uint8_t>(ListRow + kPaneTop), kListLeft, kPaneTop + kPaneRows - 1, kListRowEnd,
         kAttrPane, ' ');
  const int8_t keep = ListRow;
  for (uint32_t o = ListPos; o < ListSize && ListRow < kPaneRows; o += kListRowSize) {
    ReadListRow(o, CurrentListItem);
    ShowListItem(0);
    ++ListRow;
  }
  ListRow = keep;
}

// Expects the list block and ListSize to be in place already, as FillAndDisplayList leaves them.
void CExplorerDisplay::DisplayInitialList() {
  ListPos = 0;
  ListRow = 0;
  RedrawList = 1;
  DisplayList();
}

// Repaints the whole pane without moving the cursor. With the cursor on pane row 3 and TreePos at
// row 10 of the tree, painting starts at row 7. Nothing is cleared first, so it suits changes that
// keep the number of rows. The last step loads the cursor's row back into CurrentTreeItem.
void CExplorerDisplay::RefreshTree() {
  const int8_t keep = TreeRow;
  uint32_t o = TreePos - static_cast<uint32_t>(TreeRow) * kTreeRowSize;
  for (TreeRow = 0; o < TreeSize && TreeRow < kPaneRows; o += kTreeRowSize, ++TreeRow) {
    ReadTreeRow(o, CurrentTreeItem);
    ShowTreeItem(0);
  }
  TreeRow = keep;
  ReadTreeRow(TreePos, CurrentTreeItem);
}

// The counterpart of RefreshTree for the list; it too ends with the cursor's row in
// CurrentListItem.
void CExplorerDisplay::RefreshList() {
  const int8_t keep = ListRow;
  uint32_t o = ListPos - static_cast<uint32_t>(ListRow) * kListRowSize;
  for (ListRow = 0; o < ListSize && ListRow < kPaneRows; o += kListRowSize, ++ListRow) {
    ReadListRow(o, CurrentListItem);
    ShowListItem(0);
  }
  ListRow = keep;
  ReadListRow(ListPos, CurrentListItem);
}

// The counts come from CurrentTreeItem, so that must hold the cursor's row when this is called.
void CExplorerDisplay::ShowStatusNUpdateScrollBars() {
  char text[128];
  const int n = std::snprintf(
      text, sizeof text,
      "%c %c to Expand/Shrink Tree \xB3%4lu Dir(s) %4lu File(s) Compressed %-4lu Deleted %-4lu",
      0x1A, 0x1B, static_cast<unsigned long>(CurrentTreeItem.NoOfSubDirs),
      static_cast<unsigned long>(CurrentTreeItem.NoOfFiles),
      static_cast<unsigned long>(CurrentTreeItem.NoOfCompressed),
      static_cast<unsigned long>(CurrentTreeItem.NoOfDeleted));
  writestrng(kStatusRow, 1, kAttrStatus, text, static_cast<int16_t>(n < 0 ? 0 : n));
  if (TreeScrollBar != nullptr) {
    // The bar's highest value is the offset of the last row, the furthest the cursor can go, and
    // not the size of the block. An empty pane gives 0, as the subtraction would wrap.
    TreeScrollBar->SetHiVal(TreeSize ? TreeSize - kTreeRowSize : 0);
    TreeScrollBar->UpdateScrollBar(TreePos);
  }
  if (ListScrollBar != nullptr) {
    ListScrollBar->SetHiVal(ListSize ? ListSize - kListRowSize : 0);
    ListScrollBar->UpdateScrollBar(ListPos);
  }
}

void CExplorerDisplay::ShowHeading(int8_t sortColumn) {
  // All five are first written in the plain colour, which also removes the highlight of an earlier
  // sort column. The length of 4 fits each heading.
  for (int i = 0; i < 5; ++i)
    writestrng(kHeadingRow, static_cast<int8_t>(kHeadingCols[i]), kAttrStatus, kHeadings[i], 4);
  if (sortColumn < 0 || sortColumn > 2) return;
  // Type is not a sort column, so the numbers skip it: 0 is Name, 1 is Size (heading 2) and 2 is
  // Date (heading 3).
  const int i = sortColumn + (sortColumn > 0 ? 1 : 0);
  writestrng(kHeadingRow, static_cast<int8_t>(kHeadingCols[i]), kAttrSortHeading, kHeadings[i], 4);
}

void CExplorerDisplay::ShowWaitMessage(int8_t on) {
  // Both texts are 7 characters long, so switching the message off blanks exactly the cells it
  // used.
  writestrng(kStatusRow, static_cast<int8_t>(NoOfCols - 7), kAttrStatus, on ? "Wait..." : "       ",
             7);
}

// ----------------------------------------------------------------- movement

void CExplorerDisplay::ScrollTreeDown() {
  // Moves all rows but the bottom one down by one. The top row keeps its old cells until the
  // caller paints the new row there.
  movetext(kTreeLeft, kPaneTop, kTreeRight, kPaneTop + kPaneRows - 2, kTreeLeft, kPaneTop + 1);
}
void CExplorerDisplay::ScrollTreeUp() {
  movetext(kTreeLeft, kPaneTop + 1, kTreeRight, kPaneTop + kPaneRows - 1, kTreeLeft, kPaneTop);
}
void CExplorerDisplay::ScrollListDown() {
  movetext(kListLeft, kPaneTop, kListRowEnd, kPaneTop + kPaneRows - 2, kListLeft, kPaneTop + 1);
}
void CExplorerDisplay::ScrollListUp() {
  movetext(kListLeft, kPaneTop + 1, kListRowEnd, kPaneTop + kPaneRows - 1, kListLeft, kPaneTop);
}

// Changes the offset and pane row and scrolls if needed, but neither loads nor paints the new row;
// that is left to the caller. The same holds for TreeDown, ListUp and ListDown.
void CExplorerDisplay::TreeUp() {
  if (TreePos == 0) return;
  if (StepRow(TreePos, TreeRow, kTreeRowSize, -1)) ScrollTreeDown();
}

void CExplorerDisplay::TreeDown() {
  if (OnLastRow(TreePos, TreeSize, kTreeRowSize)) return;
  if (StepRow(TreePos, TreeRow, kTreeRowSize, 1)) ScrollTreeUp();
}

void CExplorerDisplay::TreePgUp() {
  if (TreePos == 0) return;
  TreePos = PageAbove(TreePos, kTreeRowSize);
  // The cursor lands on the top row of the pane, so the next DisplayTree, which paints from the
  // cursor down, covers the whole pane.
  TreeRow = 0;
  RedrawTree = 1;
}

void CExplorerDisplay::TreePgDn() {
  // Needed for more than speed: PageBelow's unsigned subtractions hold only when a row follows the
  // cursor.
  if (OnLastRow(TreePos, TreeSize, kTreeRowSize)) return;
  TreePos = PageBelow(TreePos, TreeSize, kTreeRowSize);
  TreeRow = 0;
  RedrawTree = 1;
}

void CExplorerDisplay::TreeHome() {
  TreePos = 0;
  TreeRow = 0;
  RedrawTree = 1;
}

void CExplorerDisplay::TreeEnd() {
  // The cursor goes to the first row of the last page, not to the last row, so that the page is
  // filled from the top of the pane.
  TreePos = LastPage(TreeSize, kTreeRowSize);
  TreeRow = 0;
  RedrawTree = 1;
}

void CExplorerDisplay::ListUp() {
  if (ListSize == 0 || ListPos == 0) return;
  if (StepRow(ListPos, ListRow, kListRowSize, -1)) ScrollListDown();
}

void CExplorerDisplay::ListDown() {
  // Covers the empty list as well, because a size of 0 is below one row; no separate test is
  // needed.
  if (OnLastRow(ListPos, ListSize, kListRowSize)) return;
  if (StepRow(ListPos, ListRow, kListRowSize, 1)) ScrollListUp();
}

void CExplorerDisplay::ListPgUp() {
  if (ListSize == 0 || ListPos == 0) return;
  ListPos = PageAbove(ListPos, kListRowSize);
  ListRow = 0;
  RedrawList = 1;
}

void CExplorerDisplay::ListPgDn() {
  if (OnLastRow(ListPos, ListSize, kListRowSize)) return;
  ListPos = PageBelow(ListPos, ListSize, kListRowSize);
  ListRow = 0;
  RedrawList = 1;
}

void CExplorerDisplay::ListHome() {
  // With no rows there is nothing to move to, and no redraw is asked for.
  if (ListSize == 0) return;
  ListPos = 0;
  ListRow = 0;
  RedrawList = 1;
}

void CExplorerDisplay::ListEnd() {
  if (ListSize == 0) return;
  ListPos = LastPage(ListSize, kListRowSize);
  ListRow = 0;
  RedrawList = 1;
}

// ------------------------------------------------- expanding and contracting

uint8_t CExplorerDisplay::IsOwnAncestor() {
  // The ancestors are the nearest rows above with ever smaller levels.
  uint8_t level = CurrentTreeItem.Level;
  const uint32_t id = CurrentTreeItem.DirID;
  tagTree row;
  // With the cursor at level 3 and rows of levels 3, 2, 2 and 1 going upwards, only the nearer
  // level 2 row and the level 1 row are compared; the others are siblings or belong to other
  // branches. A row that cannot be read ends the search with 0.
  for (uint32_t o = TreePos; o >= kTreeRowSize && level > 0;) {
    o -= kTreeRowSize;
    if (!ReadTreeRow(o, row)) return 0;
    if (row.Level >= level) continue;
    if (row.DirID == id) return 1;
    level = row.Level;
  }
  return 0;
}

void CExplorerDisplay::TreeRight() {
  if (CurrentTreeItem.NoOfSubDirs == 0 || CurrentTreeItem.Expanded || Volume == nullptr) return;
  // A directory that turns up again beneath itself could be expanded without end, so such a row
  // stays closed.
  if (IsOwnAncestor()) return;
  // The children go in right behind the cursor's row, so TreePos stays valid. If they cannot be
  // filled in, the row is not marked as expanded.
  if (!Volume->FillTreeForParentID(&CurrentTreeItem, TreeHandle, TreePos + kTreeRowSize, TreeSize,
                                   0))
    return;
  CurrentTreeItem.Expanded = 1;
  // An expanded row carries no selection of its own, the rule SelectAllTreeItems follows too.
  CurrentTreeItem.Selected = 0;
  // The display methods read rows from the block, so a change made only in CurrentTreeItem would
  // be lost at the next repaint.
  WriteTreeRow(TreePos, CurrentTreeItem);
  RedrawTree = 1;
}

void CExplorerDisplay::TreeLeft() {
  if (CurrentTreeItem.NoOfSubDirs == 0 || !CurrentTreeItem.Expanded || Volume == nullptr) return;
  // Contracting begins at the row after the cursor, so the directory's own row and its offset are
  // untouched.
  Volume->ContractTree(TreeHandle, TreePos + kTreeRowSize, TreeSize, CurrentTreeItem.Level);
  CurrentTreeItem.Expanded = 0;
  WriteTreeRow(TreePos, CurrentTreeItem);
  RedrawTree = 1;
}

// --------------------------------------------------- coupling and selection

void CExplorerDisplay::FillAndDisplayList(uint32_t dirID) {
  // New contents are in no chosen sort order; ShowHeading highlights no column for -1.
  SortColumn = -1;
  ListHandle.Release();
  ListSize = 0;
  if (Volume != nullptr && !FillList(dirID)) {
    // What could not be filled is not shown as a list.
    ListHandle.Release();
    ListSize = 0;
  }
  DisplayInitialList();
}

// Searches from the offset given to the end of the tree, without wrapping round. A result of 0
// means not found or a failed read, but is also the offset of the root, so the two cannot be told
// apart by the result alone.
uint32_t CExplorerDisplay::LocateTreeItemWithGivenId(uint32_t dirID, uint32_t from) {
  // Rows are read in runs, so a long search costs few block moves.
  constexpr uint32_t kRun = 64;
  tagTree rows[kRun];
  for (uint32_t o = from; o < TreeSize;) {
    // The last run is cut to the rows that remain. With less than one whole row left n is 0, which
    // must end the search, as o would no longer advance.
    const uint32_t n = std::min<uint32_t>(kRun, (TreeSize - o) / kTreeRowSize);
    if (n == 0 || !RestoreFromXMS(TreeHandle, rows, o, n * kTreeRowSize)) return 0;
    for (uint32_t i = 0; i < n; ++i)
      if (rows[i].DirID == dirID) return o + i * kTreeRowSize;
    o += n * kTreeRowSize;
  }
  return 0;
}

void CExplorerDisplay::SelectAllTreeItems(int8_t select) {
  // The count restarts and is built up again in the loop, so it does not depend on what was
  // selected before.
  NoOfSelectedTreeItems = 0;
  tagTree row;
  for (uint32_t o = 0; o + kTreeRowSize <= TreeSize; o += kTreeRowSize) {
    if (!ReadTreeRow(o, row)) break;
    // An expanded directory is left unselected even when selecting all, because its subdirectories
    // have rows of their own that take the mark.
    if (row.Expanded) {
      row.Selected = 0;
    } else {
      row.Selected = select ? 1 : 0;
      if (select) ++NoOfSelectedTreeItems;
    }
    WriteTreeRow(o, row);
  }
  // Only marks have changed, not the number of rows, so repainting in place is enough and the
  // cursor stays where it was.
  RefreshTree();
}

void CExplorerDisplay::SelectAllListItems(int8_t select) {
  NoOfSelectedListItems = 0;
  tagNWDIRENTRY row;
  for (uint32_t o = 0; o + kListRowSize <= ListSize; o += kListRowSize) {
    // A failed read ends the pass; rows already written keep their new mark and stay counted.
    if (!ReadListRow(o, row)) break;
    // Every row read takes the mark, files and directories alike; the list has no expanded rows to
    // leave out.
    row.Selected = select ? 1 : 0;
    if (select) ++NoOfSelectedListItems;
    WriteListRow(o, row);
  }
  RefreshList();
}
