// The explorer's key loop: the screen set-up, the menu bar and the states
// of its items, the key map, and the dispatch of menu choices.
#include <cstdio>
#include <cstring>
#include <new>

#include "explorer/explorer.h"
#include "explorer/filters_editor.h"
#include "explorer/hexview.h"
#include "netware/file_filter.h"
#include "netware/volume.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "ui/msgbox.h"
#include "ui/paint.h"
#include "ui/scrollbar.h"
#include "xms/xms.h"

namespace {

constexpr const char* kShowDeleted = "Show Deleted Entries  F4";
constexpr const char* kHideDeleted = "Hide Deleted Entries  F4";
constexpr const char* kTitle = "\xB3Karvona Dravlin for Novell Netware(Ver 2.0)";
constexpr const char* kPaneHelp = "Tab-Change View\xB3\x1A Expand \x1B Contract";
// The literal is split after \xB3 because the C of CtrlDel is a hex digit and would otherwise be
// read as part of the escape.
constexpr const char* kFilterHelp =
    "Ins-Add Entry\xB3"
    "CtrlDel-Del Entry";

}  // namespace

// A null text just clears the area. TitleLength must be set before the call, as it decides where
// the area ends.
void CExplorerDisplay::ShowHelp(const char* text) {
  // The key-help area shows the help of what has the keyboard, cut where
  // the title begins.
  const int last = NoOfCols - TitleLength - 1;
  if (last < 1) return;
  clrwin(NoOfRows, 1, NoOfRows, static_cast<uint8_t>(last), kAttrBottomLine, ' ');
  if (text == nullptr) return;
  // From column 2, or from column 1 when only that way the whole text fits.
  int length = static_cast<int>(std::strlen(text));
  // With 80 columns and the 44-character title, last is 35. kPaneHelp is 35 characters long, so it
  // starts at column 1 and fits exactly; a text of 34 would start at column 2.
  const int col = length >= last ? 1 : 2;
  if (length > last - col + 1) length = last - col + 1;
  if (length > 0)
    writestrng(static_cast<int8_t>(NoOfRows), static_cast<int8_t>(col), kAttrBottomLine, text,
               static_cast<int16_t>(length));
}

void CExplorerDisplay::ShowBottomLine() {
  clrwin(NoOfRows, 1, NoOfRows, 80, kAttrBottomLine, ' ');
  // Set before ShowHelp below, which measures its area by it.
  TitleLength = static_cast<uint8_t>(std::strlen(kTitle));
  writestrng(static_cast<int8_t>(NoOfRows), static_cast<int8_t>(NoOfCols - TitleLength),
             kAttrBottomLine, kTitle, TitleLength);
  // Paints the version inside the title again in another attribute. The title starts 44 columns
  // before NoOfCols and its "2.0" is 40 characters in, which gives NoOfCols - 4.
  writestrng(static_cast<int8_t>(NoOfRows), static_cast<int8_t>(NoOfCols - 4), 0x74, "2.0", 3);
  ShowHelp(kPaneHelp);
}

void CExplorerDisplay::SetSortItemsDisabled(uint8_t disabled) {
  MenuTables.SetPadDisabled(kExplorerPadSort, disabled);
}

void CExplorerDisplay::Run() {
  gettext(1, 1, 80, 25, SavedScreen);

  tagFilterStrings filterStrings;
  Filters editor;
  editor.Create(&filterStrings);
  FileFilters = &editor;

  CScrollBar treeBar, listBar;
  treeBar.Create(kPaneTop, 27, kAttrPane, kPageRows, TreeSize, 0);
  listBar.Create(kPaneTop, 80, kAttrPane, kPageRows, ListSize, 0);
  treeBar.ShowScrollBars();
  listBar.ShowScrollBars();
  TreeScrollBar = &treeBar;
  ListScrollBar = &listBar;

  SetBlink(0);
  SetCursor(0x20, 9);
  DisplayInitialList();

  // The texts of the deleted-entries and sort-order items change with the
  // settings they name.
  SortOrderText = SortText;
  std::strcpy(SortText, "Ascending");
  MenuTables.SetText(ExplorerCommand::SortOrder, SortOrderText);
  SetSortItemsDisabled(1);
  MenuTables.Create(Menus);
  Menus.ShowPads();

  clrwin(kHeadingRow, 1, kHeadingRow, 80, kAttrStatus, ' ');
  clrwin(static_cast<uint8_t>(NoOfRows - 1), 1, static_cast<uint8_t>(NoOfRows - 1), 80, kAttrStatus,
         ' ');
  ShowBottomLine();
  writestrng(kHeadingRow, 1, kAttrStatus, "Directory Tree", 14);
  SortColumn = -1;

  // The standard containers below the explorer throw std::bad_alloc when
  // memory runs out: the explorer says so and gives the screen back to the
  // one it was started from.
  try {
    RunKeys(treeBar, listBar);
  } catch (const std::bad_alloc&) {
    ErrorBox("Out Of Memory");
  }

  // The volume keeps a pointer to the filter record, which goes now.
  Volume->SetFileFilters(nullptr);
  editor.CleanUp();
  FileFilters = nullptr;
  TreeScrollBar = ListScrollBar = nullptr;
  puttext(1, 1, 80, 25, SavedScreen);
}

void CExplorerDisplay::RunKeys(CScrollBar& treeBar, CScrollBar& listBar) {
  for (;;) {
    MenuTables.SetText(ExplorerCommand::ToggleDeleted,
                       Volume->DeletedEntriesDisplayed() ? kHideDeleted : kShowDeleted);
    std::strcpy(SortText, Descending ? "Descending" : "Ascending");
    ShowHeading(SortColumn);
    treeBar.UpdateScrollBar(TreePos);
    listBar.UpdateScrollBar(ListPos);
    const uint8_t noneSelected = GetSelectedItems() == 0;
    MenuTables.SetDisabled(ExplorerCommand::Save, noneSelected);
    MenuTables.SetDisabled(ExplorerCommand::MarkCompressed, noneSelected);
    if (noneSelected)
      MenuTables.SetDisabled(ExplorerCommand::FindLost, Volume->FoundAllHangingEntries());

    uint16_t key = 0;
    if (!ListActive) {
      MenuTables.SetDisabled(ExplorerCommand::Properties, 0);
      MenuTables.SetDisabled(ExplorerCommand::ViewContents, 1);
      DisplayTree();
      ReadTreeRow(TreePos, CurrentTreeItem);
      ShowTreeItem(1);
      if (ListSize == 0 || CurrentListItem.ParentID != CurrentTreeItem.DirID)
        FillAndDisplayList(CurrentTreeItem.DirID);
      ShowStatusNUpdateScrollBars();
      key = ReadKeyCode();
      ShowTreeItem(0);
    } else {
      MenuTables.SetDisabled(ExplorerCommand::Properties, 1);
      MenuTables.SetDisabled(ExplorerCommand::ViewContents, 0);
      DisplayList();
      if (ListSize != 0) {
        ReadListRow(ListPos, CurrentListItem);
        ShowListItem(1);
      }
      ShowStatusNUpdateScrollBars();
      key = ReadKeyCode();
      if (ListSize != 0) ShowListItem(0);
    }
    if (!HandleKey(key)) return;
  }
}

// Returns 0 to end the loop in Run and 1 to go on; keys without a case are ignored.
uint8_t CExplorerDisplay::HandleKey(uint16_t key) {
  switch (key) {
    case kKeyTab:
      if (ListActive) {
        ListActive = 0;
        SetSortItemsDisabled(1);
      } else if (CurrentTreeItem.NoOfSubDirs + CurrentTreeItem.NoOfFiles > 0) {
        // The list gets the keyboard only if the current directory counts at least one
        // subdirectory or file; otherwise Tab leaves the tree active.
        ListActive = 1;
        SetSortItemsDisabled(0);
      }
      return 1;
    case kKeyEnter:
      if (ListActive) EnterKey();
      return 1;
    case kKeyEsc: {
      static const char* const buttons[2] = {"  Ok  ", "Cancel"};
      // Answer 0, the first button, ends the loop; other answers go on.
      return MsgBox("Are You Sure to Exit", buttons, 2, 0x70) == 0 ? 0 : 1;
    }
    case kKeySpace:
      ToggleSelection();
      return 1;
    case kKeyF9:  // the first pad, as in other DOS programs
    case kKeyAltF:
    case kKeyAltT:
    case kKeyAltS:
    case kKeyAltH: {
      // The numbers follow the order of kExplorerPads, with Alt-H left over for 3.
      const uint8_t pad = key == kKeyF9 || key == kKeyAltF ? 0
                          : key == kKeyAltT                ? 1
                          : key == kKeyAltS                ? 2
                                                           : 3;
      const uint8_t item = Menus.Run(pad);
      // HandleMenuOptions takes a negative number as no choice, so kNone becomes -1. It returns 27
      // for the Leave command, which ends the loop.
      return HandleMenuOptions(item == CMenus::kNone ? -1 : static_cast<int8_t>(item)) == 27 ? 0
                                                                                             : 1;
    }
    case kKeyMouse:
      return HandleMouse();
    case kKeyF2:
      HandleF2Key();
      return 1;
    case kKeyF3:
      HandleSearch(0);
      return 1;
    case kKeyF4:
      // The list is refilled because the setting changes which entries it holds; the next pass of
      // Run changes the menu text.
      Volume->ShowDeletedEntries(!Volume->DeletedEntriesDisplayed());
      FillAndDisplayList(CurrentTreeItem.DirID);
      return 1;
    case kKeyF10:
      SeeProperties();
      return 1;
    case kKeyHome:
      ListActive ? ListHome() : TreeHome();
      return 1;
    case kKeyUp:
      ListActive ? ListUp() : TreeUp();
      return 1;
    case kKeyPgUp:
      ListActive ? ListPgUp() : TreePgUp();
      return 1;
    case kKeyEnd:
      ListActive ? ListEnd() : TreeEnd();
      return 1;
    case kKeyDown:
      ListActive ? ListDown() : TreeDown();
      return 1;
    case kKeyPgDn:
      ListActive ? ListPgDn() : TreePgDn();
      return 1;
    case kKeyLeft:
      if (!ListActive) TreeLeft();
      return 1;
    case kKeyRight:
      if (!ListActive) TreeRight();
      return 1;
    default:
      return 1;
  }
}

// Returns 0 to end the loop, as HandleKey does. Clicks on the bar open that pad; clicks in a pane
// become the row moves that the arrow keys make.
uint8_t CExplorerDisplay::HandleMouse() {
  const tagMouseEvent& e = KeyboardLastMouse();
  const bool press = e.Kind == kMousePress || e.Kind == kMouseDouble;
  const uint8_t pad = Menus.PadAt(e.Row, e.Col);
  if (press && pad != CMenus::kNone) {
    const uint8_t item = Menus.Run(pad);
    return HandleMenuOptions(item == CMenus::kNone ? -1 : static_cast<int8_t>(item)) == 27 ? 0 : 1;
  }
  // Counted from 0 at the top of the pane, like TreeRow and ListRow, which it is compared with
  // below.
  const int row = e.Row - kPaneTop;
  if (row < 0 || row >= kPaneRows) return 1;
  const bool inTree = e.Col >= kTreeLeft && e.Col <= kTreeRight;
  const bool inList = e.Col >= kListLeft && e.Col <= kListRight;
  if (!inTree && !inList) return 1;
  // The pane under the pointer takes the keyboard, as Tab would give it.
  if (inTree && ListActive) {
    ListActive = 0;
    SetSortItemsDisabled(1);
  } else if (inList && !ListActive) {
    // The same condition as for Tab: with nothing in the directory, the tree keeps the keyboard
    // and the click is dropped.
    if (CurrentTreeItem.NoOfSubDirs + CurrentTreeItem.NoOfFiles == 0) return 1;
    ListActive = 1;
    SetSortItemsDisabled(0);
  }
  if (e.Kind == kMouseWheelUp || e.Kind == kMouseWheelDown) {
    // Three rows, through the keys, so each step is painted as a key's.
    for (int i = 0; i < 3; ++i) KeyboardPush(e.Kind == kMouseWheelUp ? kKeyUp : kKeyDown);
    return 1;
  }
  if (!press) return 1;
  if (inTree) {
    // The number of steps is fixed by the starting row: from TreeRow 2, a click on row 5 calls
    // TreeDown three times.
    for (int r = TreeRow; r < row; ++r) TreeDown();
    for (int r = TreeRow; r > row; --r) TreeUp();
    return 1;
  }
  if (ListSize == 0) return 1;
  // Kept from before the walk, so that a double click acts only on a row that was already current.
  // Comparing ListRow with row afterwards also rules out a walk that stopped short of the pointer.
  const int before = ListRow;
  for (int r = ListRow; r < row; ++r) ListDown();
  for (int r = ListRow; r > row; --r) ListUp();
  // A double click on a row acts as Enter.
  if (e.Kind == kMouseDouble && ListRow == row && before == row) {
    // EnterKey works on CurrentListItem, so the row is loaded first.
    ReadListRow(ListPos, CurrentListItem);
    EnterKey();
  }
  return 1;
}

void CExplorerDisplay::ToggleSelection() {
  if (!ListActive) {
    // An expanded directory can't be selected or unselected with this key.
    if (CurrentTreeItem.Expanded) return;
    CurrentTreeItem.Selected = !CurrentTreeItem.Selected;
    // CurrentTreeItem is a working copy, so the changed flag is written back to its row before
    // TreeDown moves on.
    WriteTreeRow(TreePos, CurrentTreeItem);
    ShowTreeItem(0);
    TreeDown();
    NoOfSelectedTreeItems += CurrentTreeItem.Selected ? 1 : -1;
    if (NoOfSelectedTreeItems < 0) NoOfSelectedTreeItems = 0;
  } else {
    if (ListSize == 0) return;
    CurrentListItem.Selected = !CurrentListItem.Selected;
    WriteListRow(ListPos, CurrentListItem);
    ShowListItem(0);
    ListDown();
    NoOfSelectedListItems += CurrentListItem.Selected ? 1 : -1;
    if (NoOfSelectedListItems < 0) NoOfSelectedListItems = 0;
  }
}

// Returns 27 when the explorer is to be left, otherwise 0. The menu is hidden first, so that the
// command paints on an uncovered screen.
int16_t CExplorerDisplay::HandleMenuOptions(int8_t item) {
  Menus.HideMenu();
  if (item < 0) return 0;
  // The pad is asked of Menus because Run returns just the entry number, which means nothing
  // without its pad.
  return RunMenuCommand(
      CExplorerMenuTables::CommandAt(Menus.GetCurrentPad(), static_cast<uint8_t>(item)));
}

int16_t CExplorerDisplay::RunMenuCommand(ExplorerCommand command) {
  using C = ExplorerCommand;
  switch (command) {
    case C::None:
      break;
    case C::Save:
      HandleF2Key();
      break;
    case C::Filters:
      if (FileFilters != nullptr) {
        // The bottom line shows the editor's keys while it runs, then the pane keys again.
        ShowHelp(kFilterHelp);
        FileFilters->Run();
        FileFilters->Hide();
        // The volume is given the record that lives in Run, which is why Run detaches it at the
        // end.
        Volume->SetFileFilters(FileFilters->GetFilterStrings());
        ShowHelp(kPaneHelp);
      }
      break;
    case C::SelectAll:
    case C::UnselectAll:
      if (ListActive) {
        SelectAllListItems(command == C::SelectAll);
      } else {
        SelectAllTreeItems(command == C::SelectAll);
      }
      break;
    case C::MarkCompressed:
      MarkCompressedFiles();
      break;
    case C::ToggleDeleted:
      // Goes through the key's own case, so that the menu and F4 do the same.
      HandleKey(kKeyF4);
      break;
    case C::Shell:
      DosShell();
      break;
    case C::Leave:
      return 27;
    case C::Find:
      HandleSearch(1);
      break;
    case C::FindNext:
      HandleSearch(0);
      break;
    case C::Properties:
      SeeProperties();
      break;
    case C::ViewContents:
      EnterKey();
      break;
    case C::FindLost:
      AttachHangigEntries();
      break;
    case C::SortOrder:
    case C::SortByName:
    case C::SortBySize:
    case C::SortByDate:
      if (command == C::SortOrder) {
        // Reversing the order before a column was chosen sorts by column 0, the name. Choosing a
        // column keeps the current direction.
        Descending = !Descending;
        if (SortColumn == -1) SortColumn = 0;
      } else {
        SortColumn = command == C::SortByName ? 0 : command == C::SortBySize ? 1 : 2;
      }
      ShowWaitMessage(1);
      SortDosDirectory(ListHandle, ListSize, static_cast<uint8_t>(SortColumn), Descending);
      // The sort rearranges the stored rows, so the list is shown anew from them.
      RefreshList();
      ShowWaitMessage(0);
      break;
    case C::HelpIndex:
      HandleHelp();
      break;
    case C::Licence:
      ViewLicense();
      break;
    case C::About:
      AboutBox();
      break;
    case C::Legend:
      Legends();
      break;
  }
  return 0;
}

// Shows the contents of a file, or opens a directory by expanding the tree, moving the tree
// position to that directory and filling the list with its entries.
void CExplorerDisplay::EnterKey() {
  if (!ListActive || ListSize == 0) return;
  // A copy, because the tree moves and the refill below can change CurrentListItem while the
  // entry's ID is still needed.
  const tagNWDIRENTRY entry = CurrentListItem;
  if (!(entry.Attributes & kAttrDirectory)) {
    HandleFileDisplay(Volume, entry);
    return;
  }
  // The current directory is expanded first so that its subdirectories have rows to search.
  // TreeDown then steps past the parent, and the search starts from there.
  TreeRight();
  DisplayTree();
  ReadTreeRow(TreePos, CurrentTreeItem);
  TreeDown();
  const uint32_t a = LocateTreeItemWithGivenId(entry.EntryID, TreePos);
  if (a > TreePos) {
    // Positions are offsets that grow by kTreeRowSize per row. If the target is more than
    // kPageRows - TreeRow rows down, it becomes the top row and the tree is redrawn.
    if (a > TreePos + static_cast<uint32_t>(kPageRows - TreeRow) * kTreeRowSize) {
      RedrawTree = 1;
      TreeRow = 0;
    } else {
      // With TreeRow 4 and a target three rows further, the difference divided by kTreeRowSize is
      // 3, so TreeRow becomes 7.
      TreeRow = static_cast<int8_t>(TreeRow + (a - TreePos) / kTreeRowSize);
    }
    // Assigned last, as the row calculation above needs the old position.
    TreePos = a;
  }
  FillAndDisplayList(entry.EntryID);
  ReadTreeRow(TreePos, CurrentTreeItem);
  // A directory without subdirectories and files leaves nothing to move through in the list, so
  // the tree takes the keyboard.
  if (CurrentTreeItem.NoOfSubDirs + CurrentTreeItem.NoOfFiles == 0) ListActive = 0;
}
