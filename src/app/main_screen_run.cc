// The main screen: heading, menu bar, logo and the volume list, and the key
// loop that opens volumes, starts the searches and shows the Help items.
#include <cstring>
#include <new>
#include <string>

#include "app/disk_map.h"
#include "app/main_screen.h"
#include "explorer/explorer.h"
#include "platform/bios_disk.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "search/search_disk.h"
#include "ui/dialog.h"
#include "ui/msgbox.h"
#include "ui/paint.h"
#include "xms/xms.h"

namespace {

// Colours of the main screen.
constexpr uint8_t kAttrBackground = 0x1B;
// The panel's attributes (0x9F, 0x94, 0x90) have bit 7 set, which PC text mode takes either as
// blinking or as a bright background. Run calls SetBlink(0) for the second meaning.
constexpr uint8_t kAttrPanel = 0x9F;
constexpr uint8_t kAttrHeading = 0x94;
constexpr uint8_t kAttrRights = 0x90;
constexpr uint8_t kAttrVersion = 0x1E;
constexpr uint8_t kAttrVersionNumber = 0x1C;

constexpr char kHeading[] = "Karvona Dravlin For Novell NetWare";
constexpr char kRights[] = "(c) the nwrecover authors - free software, see Help";
constexpr char kVersion[] = "Version 2.0";
constexpr char kVersionNumber[] = "2.0";

// The menu bar.
const char* const kPads[] = {"Tools", "Help"};
const char* const kToolsItems[] = {"Search Netware Partition",
                                   "Search Volume Table",
                                   "Search For Volume",
                                   "Use Partition Info",
                                   "Disk Map",
                                   "Search RAID Layout"};
// The null entry is the separator line. It takes up an index like any other item, so "About..." is
// item 3 and the count for this pad is 4.
const char* const kHelpItems[] = {"Index...", "Licence Agreement", nullptr, "About..."};
const char* const* const kItems[] = {kToolsItems, kHelpItems};
const uint8_t kItemCounts[] = {6, 4};
const uint8_t kItemWidths[] = {26, 20};
// Zero-based offsets of the highlighted letter in each item: 7 in "Search Netware Partition" is
// the N, 14 in "Search Volume Table" the T, 11 in "Search For Volume" the V. Rewording an item
// means recounting its offset.
const uint8_t kToolsHot[] = {7, 14, 11, 0, 0, 7};
const uint8_t kHelpHot[] = {0, 0, 0, 0};
const uint8_t* const kHotPositions[] = {kToolsHot, kHelpHot};
constexpr uint8_t kMenuNormal = 0x17;
constexpr uint8_t kMenuSelected = 0x71;
constexpr uint8_t kMenuSelectedHot = 0x7E;
constexpr uint8_t kMenuHot = 0x1E;

constexpr uint8_t kPadTools = 0;
constexpr uint8_t kPadHelp = 1;
// The values are indexes into kToolsItems, so both lists must keep the same order. The Help items
// below follow the same rule.
enum : uint8_t {
  kItemSearchPartition,
  kItemSearchTable,
  kItemSearchStart,
  kItemPartitionInfo,
  kItemDiskMap,
  kItemSearchRaid
};
enum : uint8_t { kItemIndex, kItemLicence, kItemSeparator, kItemAbout };

// The one-based column that centres text on the panel. The heading has 34 characters, so it starts
// at (64 - 34) / 2 + 1 = 16. Text wider than the panel would start left of column 1.
int8_t Centred(const char* text) {
  return static_cast<int8_t>((kPanelWidth - static_cast<int>(std::strlen(text))) / 2 + 1);
}

void Write(int row, int col, uint8_t attr, const char* text) {
  writestrng(static_cast<int8_t>(row), static_cast<int8_t>(col), attr, text,
             static_cast<int16_t>(std::strlen(text)));
}

}  // namespace

void CMainScreen::Show() {
  // The background goes first because the panel is painted over its left 65 columns, and the
  // volume list comes last to lie on top of both. Row 1 is not touched here.
  clrwin(2, 1, 25, 80, kAttrBackground, ' ');
  clrwin(2, 1, 24, 65, kAttrPanel, ' ');
  Write(3, Centred(kHeading), kAttrHeading, kHeading);
  Write(4, Centred(kRights), kAttrRights, kRights);
  Write(25, NoOfCols - static_cast<int>(std::strlen(kVersion)), kAttrVersion, kVersion);
  // Repaints the last three characters of the version line in another colour. With 80 columns the
  // line covers 69 to 79 and the number 77 to 79, so kVersionNumber must stay the three-character
  // tail of kVersion.
  Write(25, NoOfCols - 3, kAttrVersionNumber, kVersionNumber);
  ShowVolumes();
}

void CMainScreen::DisplayVolume(int8_t show) {
  if (NoOfVolumes != 0 && VolumesDialog) VolumesDialog->ShowCurrentLine(show);
}

void CMainScreen::MoveUp() {
  if (VolumesDialog) VolumesDialog->MoveUp();
}

void CMainScreen::MoveDown() {
  if (VolumesDialog) VolumesDialog->MoveDown();
}

// The screen is painted before discovery so that the boxes discovery may raise appear over it. The
// menus must be created before the key loop, since HandleKey runs them.
int16_t CMainScreen::Run() {
  Show();
  Menus.Create(kPads, kItems, 2, kItemCounts, kItemWidths, kHotPositions, nullptr, kMenuNormal,
               kMenuSelected, kMenuSelectedHot, kMenuHot);
  Menus.ShowPads();
  SetBlink(0);
  PrintKarvona();
  // What opening the disks gave to say comes before what reading them finds.
  ShowDiskNotes();
  CreateVolumesFromPartitions();
  ShowForeignPartitions();
  ShowUnreachableSectors();
  if (NoOfVolumes == 0) {
    const char* lines[] = {"Bad Partition Table", "Search for NetWare Partition ?"};
    const char* buttons[] = {" Yes ", " No "};
    // Taken from the second line because it is the longer one: 30 characters, which puts the box
    // text at column 18.
    const uint8_t width = static_cast<uint8_t>(std::strlen(lines[1]));
    if (MsgBox(8, static_cast<uint8_t>((kPanelWidth - width) / 2 + 1), lines, buttons, 2,
               kAttrQuestion, 2, width, nullptr, kAlignCentre) == 0)
      HandleSearches(PartitionSearch.get());
  }
  for (;;) {
    // The current line is marked only while the program waits for a key and the focus is on view
    // 0. The mark is removed before the key is handled, so a move never leaves the old line
    // marked.
    if (VolumesDialog && VolumesDialog->GetCurrentView() == 0) DisplayVolume(1);
    const uint16_t key = ReadKeyCode();
    DisplayVolume(0);
    if (key == kKeyEsc) return kKeyEsc;
    // The standard containers below throw std::bad_alloc when memory runs
    // out: what the key started ends, the screen is put back as it stood
    // before it, and the main screen says so and goes on.
    uint8_t saved[2 * kScreenCols * kScreenRows];
    // Two bytes per cell, character and attribute. The copy is taken after the line mark is
    // removed; the next pass of the loop draws the mark again.
    gettext(1, 1, kScreenCols, kScreenRows, saved);
    try {
      HandleKey(key);
    } catch (const std::bad_alloc&) {
      puttext(1, 1, kScreenCols, kScreenRows, saved);
      ErrorBox("Out Of Memory");
    }
  }
}

void CMainScreen::HandleKey(uint16_t key) {
  switch (key) {
    case kKeyTab:
      if (NoOfVolumes != 0 && VolumesDialog) VolumesDialog->SwitchView(0);
      break;
    case kKeyEnter:
      // Enter passes the selection on whatever has the focus; SelectVolume itself does nothing
      // when that is "Cancel".
      if (VolumesDialog) SelectVolume(static_cast<int8_t>(VolumesDialog->GetCurrentSelection()));
      break;
    case kKeyShiftTab:
      if (NoOfVolumes != 0 && VolumesDialog) VolumesDialog->SwitchView(1);
      break;
    case kKeyAltT:
    case kKeyF9:  // the first pad, as in other DOS programs
      HandleMenuOptions(Menus.Run(kPadTools));
      break;
    case kKeyAltH:
      HandleMenuOptions(Menus.Run(kPadHelp));
      break;
    case kKeyUp:
      MoveUp();
      break;
    case kKeyDown:
      MoveDown();
      break;
    case kKeyMouse:
      HandleMouse();
      break;
    default:
      break;
  }
}

void CMainScreen::HandleMouse() {
  const tagMouseEvent& e = KeyboardLastMouse();
  const uint8_t pad = Menus.PadAt(e.Row, e.Col);
  // Only a press or double click opens a menu. Other events over a pad, such as a release, fall
  // through to the volume list.
  if (pad != CMenus::kNone && (e.Kind == kMousePress || e.Kind == kMouseDouble)) {
    HandleMenuOptions(Menus.Run(pad));
    return;
  }
  // A double click on a volume, or a click on " Ok ", opens it.
  if (NoOfVolumes != 0 && VolumesDialog && VolumesDialog->HandleMouse())
    SelectVolume(static_cast<int8_t>(VolumesDialog->GetCurrentSelection()));
}

// What the partition tables gave when they gave no volume.
const char* CMainScreen::NoPartitionVolumesText() const {
  // A disk without a NetWare partition has a null entry, so one non-null entry is enough to tell
  // "partition without volume" from "no partition at all".
  for (uint8_t i = 0; Partitions && i < NoOfHardDisks; ++i)
    if (Partitions[i]) return "No Volume Found In The NetWare Partitions";
  return "No NetWare Partition Found In The Partition Tables";
}

void CMainScreen::HandleMenuOptions(uint8_t item) {
  Menus.HideMenu();
  // Item numbers start at 0 in each pad, so the pad must be tested first: item 0 is a partition
  // search under Tools and the index under Help. The pad is read from Menus, not from the caller,
  // and CMenus::kNone matches no item.
  if (Menus.GetCurrentPad() == kPadTools) {
    switch (item) {
      case kItemSearchPartition:
        HandleSearches(PartitionSearch.get());
        break;
      case kItemSearchTable:
        HandleSearches(VolumeTableSearch.get());
        break;
      case kItemSearchStart:
        HandleSearches(VolumeStartSearch.get());
        break;
      case kItemPartitionInfo:
        // This replaces the current list, including volumes that came from a search, with what the
        // partition tables give.
        CreateVolumesFromPartitions();
        if (NoOfVolumes == 0) ErrorBox(NoPartitionVolumesText());
        break;
      case kItemDiskMap:
        ShowDiskMap(*this);
        break;
      case kItemSearchRaid:
        SearchRaidLayout();
        break;
      default:
        break;
    }
    return;
  }
  if (Menus.GetCurrentPad() == kPadHelp && item == kItemIndex) {
    static const char* const topics[] = {"The Volumes List",
                                         "Differing Copies",
                                         "Searching a Damaged Disk",
                                         "The Disk Map",
                                         "The Mouse",
                                         "Leaving",
                                         nullptr};
    static const char* const texts[][3] = {
        {"Up and Down choose a volume, Tab and", "Shift-Tab move to the buttons, Enter",
         "opens the volume in the explorer."},
        {"When the two FAT or directory copies",
         "differ, the program asks which to use:", "Up and Down choose, Enter takes it."},
        {"Alt-T opens Tools: searches for a lost", "partition, volume table or volume start;",
         "each hit becomes a volume list of its own."},
        {"Tools - Disk Map shows what lies where on", "each disk; the arrows, Home, End, PgUp",
         "and PgDn move the cursor, Esc leaves."},
        {"A click chooses menus, rows and buttons,", "a double click acts as Enter, the wheel",
         "scrolls; --no-mouse leaves the mouse alone."},
        {"Esc leaves the program, as Ctrl-C does", "whatever it is doing; the terminal is",
         "given back as it was."},
    };
    // Topics end with a null and texts do not, hence the minus one: 7 entries against 6 texts of
    // three lines.
    static_assert(sizeof texts / sizeof texts[0] == sizeof topics / sizeof topics[0] - 1);
    ShowHelpIndex(topics, texts);
    return;
  }
  if (Menus.GetCurrentPad() == kPadHelp && (item == kItemLicence || item == kItemAbout)) {
    // Neither needs an open volume: an empty explorer shows them.
    CExplorerDisplay explorer;
    if (item == kItemLicence)
      explorer.ViewLicense();
    else
      explorer.AboutBox();
  }
}

namespace {

// A box with the sectors of a disk or member that could not be read, when
// there are any.
void ShowUnreadable(const std::string& what,
                    const std::vector<std::pair<uint64_t, uint64_t>>& runs) {
  // Each run is a first sector and a count. Runs {100, 8} and {200, 1} give "9 Sector(s)" and the
  // list "100-107, 200".
  if (runs.empty()) return;
  uint64_t sectors = 0;
  for (const auto& run : runs) sectors += run.second;
  std::string text = what + ": " + std::to_string(sectors) + " Sector(s) Could Not Be Read: ";
  size_t shown = 0;
  for (const auto& [first, count] : runs) {
    std::string part = std::to_string(first);
    if (count > 1) part += "-" + std::to_string(first + count - 1);
    // The 5 is the length of ", ...", which replaces the remaining runs once the text gets near 70
    // characters. The total was summed beforehand, so it still covers the runs left out.
    if (text.size() + part.size() + 5 > 70) {
      text += ", ...";
      break;
    }
    text += (shown++ ? ", " : "") + part;
  }
  ErrorBox(text.c_str());
}

// Before the program ends: the sectors each disk (and each member of a
// RAID set) could not read in this run, in a box each.
void ShowUnreadableSectors() {
  for (uint8_t i = 0; i < BiosDriveCount(); ++i) {
    // Messages number disks from 0, while the BIOS functions take drive numbers starting at
    // kFirstHardDisk.
    const uint8_t drive = static_cast<uint8_t>(kFirstHardDisk + i);
    ShowUnreadable("Disk " + std::to_string(i), BiosDriveUnreadable(drive));
    const std::vector<tagBiosDriveMember> members = BiosDriveMembers(drive);
    for (size_t m = 0; m < members.size(); ++m)
      ShowUnreadable("Member " + std::to_string(m) + " (" + members[m].Name + ")",
                     members[m].Unreadable);
  }
}

}  // namespace

int RunMainScreen() {
  if (!QueryXMSDriver()) {
    ErrorBox("Sorry! Can not run without loading HIMEM.SYS");
    return 1;
  }
  // Cleared however the screen ends (memory running out throws).
  struct tagWaitHandler {
    // The handler is set before the screen exists and removed when the function is left, so notes
    // are also shown while the unreadable sectors are reported.
    tagWaitHandler() { KeyboardSetWaitHandler(ShowDiskNotes); }
    ~tagWaitHandler() { KeyboardSetWaitHandler(nullptr); }
  } notes;
  {
    CMainScreen screen;
    if (!screen.Create()) return 1;
    // The last key is not needed. The inner block destroys the screen, and with it the volumes and
    // disks it owns, before the closing reports.
    screen.Run();
  }
  ShowUnreadableSectors();
  // Shows notes that arrived after the last wait for a key; it must come before the screen is
  // cleared.
  ShowDiskNotes();
  clrwin(1, 1, NoOfRows, NoOfCols, 0x07, ' ');
  SetCursor(8, 9);
  return 0;
}
