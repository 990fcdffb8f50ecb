// The volume explorer: a two-pane browser of an open volume. The tree pane
// (columns 1-26) shows the directories as an indented tree, expanded and
// contracted row by row; the list pane (columns 28-79) shows the entries of
// the directory under the tree cursor. Both panes keep their rows in
// extended-memory blocks (tagTree rows of 78 bytes, tagNWDIRENTRY rows of
// 40) and hold only the cursor row of each as a working copy, so a key
// costs the same on a small volume and on a huge one.
//
// Use: Create(volume), Run() until the user leaves, then destroy.
#pragma once

#include <cstdint>
#include <string>

#include "explorer/explorer_menus.h"
#include "netware/dir_entry.h"
#include "netware/volume_tree.h"
#include "platform/terminal_style.h"
#include "ui/menus.h"
#include "xms/xms.h"

class CNetWareVolume;
class CScrollBar;
class Filters;

// Pane geometry: pane row k is screen row k + kPaneTop.
inline constexpr uint8_t kPaneTop = 3;
inline constexpr uint8_t kPaneRows = 21;  // pane rows 0 .. 20
inline constexpr uint8_t kPageRows = 20;  // rows one PgUp / PgDn moves
inline constexpr uint8_t kTreeLeft = 1;
inline constexpr uint8_t kTreeRight = 26;
inline constexpr uint8_t kListLeft = 28;
inline constexpr uint8_t kListRight = 78;  // 79 holds the row text's blank end
// The last column a list row paints: the blank end, or the kind's letter
// where there are no colours. Clearing and scrolling the list take it too,
// or a letter would stay behind on a row that does not hold its entry.
inline constexpr uint8_t kListRowEnd = 79;
inline constexpr uint8_t kStatusRow = 24;
inline constexpr uint8_t kHeadingRow = 2;
inline constexpr uint32_t kListRowSize = sizeof(tagNWDIRENTRY);

// Colours of the panes, normal and (cursor row of the active pane)
// highlighted: the same foreground on black.
inline constexpr uint8_t kAttrTreeName = 0x1B;
inline constexpr uint8_t kAttrTreeLost = 0x1E;
inline constexpr uint8_t kAttrTreeLines = 0x1A;
inline constexpr uint8_t kAttrTreeMark = 0x1F;
inline constexpr uint8_t kAttrListNormal = 0x1B;
inline constexpr uint8_t kAttrListDeleted = 0x1A;
inline constexpr uint8_t kAttrListCompressed = 0x1C;
inline constexpr uint8_t kAttrPane = 0x1B;    // cleared pane cells, scroll bars
inline constexpr uint8_t kAttrStatus = 0x8F;  // headings, status line
inline constexpr uint8_t kAttrSortHeading = 0x8C;
inline constexpr uint8_t kAttrBottomLine = 0x70;

inline constexpr uint8_t Highlighted(uint8_t attr) {
  return attr & 0x0F;
}

// The kinds of entries the panes tell apart, by colour and, on a terminal
// without colours, by a letter: at the end of a list row, after a name in
// the tree, and in the Legend.
enum class EntryKind : uint8_t { Normal, Deleted, Compressed, Lost };
inline constexpr uint8_t kEntryKinds = 4;
inline EntryKind EntryKindOf(const tagNWDIRENTRY& entry) {
  if (entry.Deleted) return EntryKind::Deleted;
  if (entry.Compressed) return EntryKind::Compressed;
  if (entry.Lost) return EntryKind::Lost;
  return EntryKind::Normal;
}

// The attribute of a kind's rows (not highlighted).
inline uint8_t EntryKindAttr(EntryKind kind) {
  switch (kind) {
    case EntryKind::Deleted:
      return kAttrListDeleted;
    case EntryKind::Compressed:
      return kAttrListCompressed;
    case EntryKind::Lost:
      return kAttrTreeLost;
    case EntryKind::Normal:
      break;
  }
  return kAttrListNormal;
}

// The letter of a kind on a terminal without colours, else (and for a
// normal entry) 0.
inline uint8_t EntryKindLetter(EntryKind kind) {
  if (TerminalHasColours()) return 0;
  switch (kind) {
    case EntryKind::Deleted:
      return 'D';
    case EntryKind::Compressed:
      return 'C';
    case EntryKind::Lost:
      return 'L';
    case EntryKind::Normal:
      break;
  }
  return 0;
}

// Characters of the panes (code page 437).
inline constexpr uint8_t kSelectMark = 0x04;
inline constexpr uint8_t kExpandedMark = 0x11;
inline constexpr uint8_t kCollapsedMark = 0x10;
inline constexpr uint8_t kCutMark = 0xAF;  // », the last cell of a cut tree row

// The list row text of an entry: 51 characters and the zero (line needs 64
// bytes). Out-of-range date and time fields show as 0 and the month "err".
void FormatListRow(const tagNWDIRENTRY& entry, char* line);

// Sorts the size bytes of 40-byte rows in the block handle by column (0
// name, 1 size, 2 date; any other value leaves them) with an exchange sort:
// each row is compared with every row behind it and the two exchanged when
// they are out of order, so equal keys are never exchanged but may change
// their order through other exchanges. The rows are read once and written
// once; when memory for them is short they are sorted in place in the block.
void SortDosDirectory(uint16_t handle, uint32_t size, uint8_t column, int8_t descending);

class CExplorerDisplay {
 public:
  CExplorerDisplay() = default;
  ~CExplorerDisplay() { CleanUp(); }
  CExplorerDisplay(const CExplorerDisplay&) = delete;
  CExplorerDisplay& operator=(const CExplorerDisplay&) = delete;

  // Builds the tree (the root row and the root's subdirectories) and the
  // root's list. 1, or 0 when the tree block cannot be had.
  uint8_t Create(CNetWareVolume* volume);
  void CleanUp();

  // --- Painting ----------------------------------------------------------
  void ShowTreeItem(int8_t highlight);
  void ShowListItem(int8_t highlight);
  void DisplayTree();
  void DisplayList();
  void DisplayInitialList();
  void RefreshTree();
  void RefreshList();
  void ShowStatusNUpdateScrollBars();
  void ShowHeading(int8_t sortColumn);
  void ShowWaitMessage(int8_t on);

  // --- Movement ----------------------------------------------------------
  void TreeUp();
  void TreeDown();
  void TreePgUp();
  void TreePgDn();
  void TreeHome();
  void TreeEnd();
  void ListUp();
  void ListDown();
  void ListPgUp();
  void ListPgDn();
  void ListHome();
  void ListEnd();
  void ScrollTreeDown();
  void ScrollTreeUp();
  void ScrollListDown();
  void ScrollListUp();
  // Expands / contracts the tree cursor row.
  void TreeRight();
  void TreeLeft();

  // --- Coupling and lookup -----------------------------------------------
  void FillAndDisplayList(uint32_t dirID);
  uint32_t LocateTreeItemWithGivenId(uint32_t dirID, uint32_t from);

  // --- Selection ---------------------------------------------------------
  void SelectAllTreeItems(int8_t select);
  void SelectAllListItems(int8_t select);
  int32_t GetSelectedItems() const {
    return ListActive ? NoOfSelectedListItems : NoOfSelectedTreeItems;
  }

  // --- The key loop and its commands -------------------------------------
  void Run();
  // 27 for the items that leave the explorer, else 0.
  int16_t HandleMenuOptions(int8_t item);
  void EnterKey();
  void HandleF2Key();
  // 1 when files can be made in the current folder; otherwise says why.
  uint8_t SaveFolderWritable();
  // After F2: the files not saved whole (a box, then their list in the
  // text viewer), or why nothing was saved.
  void ShowSaveOutcome(uint8_t stopped);
  void HandleSearch(int8_t ask);
  void SeeProperties();
  void MarkCompressedFiles();
  void AttachHangigEntries();
  void HandleHelp();
  void AboutBox();
  void ViewLicense();
  void ShowHelp(const char* text);
  // The whole bottom line: the pane help and the title.
  void ShowBottomLine();
  // The mouse event just read: a click on a menu title opens its pad, on a
  // pane row moves the cursor there (a double click on a list row acts as
  // Enter), the wheel moves in the pane under the pointer. 0 when a menu
  // choice leaves the explorer.
  uint8_t HandleMouse();
  // One key of the loop: 1 to go on, 0 when the loop ends.
  uint8_t HandleKey(uint16_t key);
  // Space: toggles the selection of the active pane's cursor row.
  void ToggleSelection();
  void SetSortItemsDisabled(uint8_t disabled);

  // --- The panes' state, for the key loop's callers and for tests ---------
  // 1 while the list pane has the keyboard, 0 while the tree pane has it.
  uint8_t GetListActive() const { return ListActive; }
  // The cursor of each pane: the byte offset of its row and its pane row
  // (0-20); the bytes of rows in use; the block that holds them (0: none).
  uint32_t GetTreePos() const { return TreePos; }
  int8_t GetTreeRow() const { return TreeRow; }
  uint32_t GetTreeSize() const { return TreeSize; }
  uint16_t GetTreeHandle() const { return TreeHandle; }
  uint32_t GetListPos() const { return ListPos; }
  int8_t GetListRow() const { return ListRow; }
  uint32_t GetListSize() const { return ListSize; }
  uint16_t GetListHandle() const { return ListHandle; }
  // The working copies, normally of the cursor rows.
  const tagTree& GetCurrentTreeItem() const { return CurrentTreeItem; }
  const tagNWDIRENTRY& GetCurrentListItem() const { return CurrentListItem; }
  int32_t GetNoOfSelectedTreeItems() const { return NoOfSelectedTreeItems; }
  int32_t GetNoOfSelectedListItems() const { return NoOfSelectedListItems; }
  // -1 while the list is not sorted, else the column it was sorted by.
  int8_t GetSortColumn() const { return SortColumn; }
  int8_t GetDescending() const { return Descending; }
  // The last text searched for.
  const char* GetSearchString() const { return SearchString; }
  // 1 while DisplayTree (DisplayList) has the pane to repaint.
  uint8_t GetRedrawTree() const { return RedrawTree; }
  uint8_t GetRedrawList() const { return RedrawList; }

  // For tests and benchmarks that start from a given state: the state set
  // as it stands, without the checks of the keys that set it.
  void SetListActive(uint8_t active) { ListActive = active; }
  // The cursor on the row at byte offset pos, on pane row paneRow; the
  // pane is repainted by the next Display call and the row read into the
  // working copy (a zero row when there is none).
  void SetTreeCursor(uint32_t pos, int8_t paneRow);
  void SetListCursor(uint32_t pos, int8_t paneRow);
  // The working copy that ShowTreeItem (ShowListItem) paints, on pane row
  // paneRow.
  void SetCurrentTreeItem(const tagTree& row, int8_t paneRow) {
    CurrentTreeItem = row;
    TreeRow = paneRow;
  }
  void SetCurrentListItem(const tagNWDIRENTRY& row, int8_t paneRow) {
    CurrentListItem = row;
    ListRow = paneRow;
  }
  void SetNoOfSelectedTreeItems(int32_t n) { NoOfSelectedTreeItems = n; }
  void SetNoOfSelectedListItems(int32_t n) { NoOfSelectedListItems = n; }
  void SetSortColumn(int8_t column) { SortColumn = column; }
  void SetRedrawTree(uint8_t redraw) { RedrawTree = redraw; }
  void SetRedrawList(uint8_t redraw) { RedrawList = redraw; }

 private:
  // The key loop of Run, until a key leaves the explorer.
  void RunKeys(CScrollBar& treeBar, CScrollBar& listBar);

  // Fields, in the explorer's order.
  char* SortOrderText = nullptr;
  int8_t Descending = 0;
  char SearchString[16] = {};
  int32_t NoOfSelectedTreeItems = 0;
  int32_t NoOfSelectedListItems = 0;
  int8_t SortColumn = 0;
  CScrollBar* TreeScrollBar = nullptr;
  CScrollBar* ListScrollBar = nullptr;
  uint8_t RedrawTree = 0;
  uint8_t RedrawList = 0;
  uint8_t TitleLength = 0;
  int8_t TreeRow = 0;
  int8_t ListRow = 0;
  uint8_t ListActive = 0;
  // The blocks of the rows, released by CleanUp and with the object.
  CXMSBlock TreeHandle;
  uint32_t TreePos = 0;
  uint32_t TreeSize = 0;
  CXMSBlock ListHandle;
  uint32_t ListPos = 0;
  uint32_t ListSize = 0;
  tagTree CurrentTreeItem;
  tagNWDIRENTRY CurrentListItem;
  CNetWareVolume* Volume = nullptr;
  CMenus Menus;
  Filters* FileFilters = nullptr;
  uint8_t SavedScreen[4000] = {};

  // The menu tables Menus reads (they outlive each CMenus::Run).
  CExplorerMenuTables MenuTables;
  char SortText[12] = {};

  // What a menu item does; 27 for the items that leave the explorer.
  int16_t RunMenuCommand(ExplorerCommand command);

  // Row k of the pane's block into the working copy; 0 when it cannot be
  // read (the copy is then zero).
  uint8_t ReadTreeRow(uint32_t offset, tagTree& row);
  uint8_t ReadListRow(uint32_t offset, tagNWDIRENTRY& row);
  void WriteTreeRow(uint32_t offset, const tagTree& row);
  void WriteListRow(uint32_t offset, const tagNWDIRENTRY& row);
  // 1 when a row above the cursor row on its ancestor line has its DirID:
  // damaged identifiers that make a directory its own ancestor.
  uint8_t IsOwnAncestor();
  // The entries of dirID into a new list block (ListSize its bytes); the
  // result of the volume's fill.
  uint8_t FillList(uint32_t dirID);
};

// The shell and the legend box of the explorer's menus.
void DosShell();
void Legends();
// The help index over topics (null-terminated), each with three lines of
// text: the chosen topic's text in a box, until Ok.
void ShowHelpIndex(const char* const* topics, const char* const (*texts)[3]);
// Where the licence text is: licence.txt in the current folder, else
// share/nwrecover/licence.txt beside the program (or one folder up, for an
// installed bin/). Empty when neither exists.
const char* LicencePath(char* path, uint32_t size);
// What Help says when neither exists, naming the folders looked in.
std::string LicenceNotFoundText();
