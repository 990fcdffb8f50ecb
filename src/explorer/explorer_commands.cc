// The explorer's commands: saving the selection, searching by name, the
// property sheet, marking compressed files, finding lost directories, the
// help index, the about box, the legend, the shell and the licence text.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "explorer/explorer.h"
#include "explorer/textviewer.h"
#include "netware/volume.h"
#include "platform/codepage.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "platform/terminal.h"
#include "ui/attributes.h"
#include "ui/input.h"
#include "ui/list.h"
#include "ui/msgbox.h"
#include "ui/paint.h"
#include "ui/pathchooser.h"
#include "ui/pushbutton.h"
#include "util/heap.h"
#include "xms/xms.h"

namespace {

constexpr const char* const kOk[1] = {"  Ok  "};

// The longest path the property sheet shows: its box, 8 wider than the
// path, then stays within 76 columns with its frame.
constexpr size_t kSheetPathChars = 64;

// 1 when the first n characters of text begin name, letter case ignored.
uint8_t StartsWith(const char* name, size_t nameSize, const char* text, size_t n) {
  // The name field may be filled to its last byte without a zero, so its length is bounded by
  // nameSize. Checking that length first keeps strncasecmp inside the field: "AB" against a
  // 3-character text fails before anything is compared. With n at 0, every name matches.
  const size_t length = strnlen(name, nameSize);
  return length >= n && strncasecmp(name, text, n) == 0;
}

// The volume path of an entry, as the batch commands show it (VOL:DIR/NAME,
// in UTF-8): name (nullptr for none) in the folder whose id is folder.
std::string VolumePath(CNetWareVolume& volume, uint32_t folder, const char* name, size_t size) {
  // The name is bounded like the other fixed-size fields, in case it fills its array and has no
  // closing zero.
  const tagNWVOLUME* info = volume.GetVolumeInfoPtr();
  std::string path(info->VolumeName, strnlen(info->VolumeName, sizeof info->VolumeName));
  path += ':';
  const CHeapPtr<uint8_t> buffer = HeapAllocOwned<uint8_t>(PATH_MAX);
  if (!buffer) return "";
  // Zeroed first, so that the copy loop below ends at once if GetPathName writes nothing.
  buffer.get()[0] = 0;
  volume.GetPathName(folder, buffer.get(), PATH_MAX);
  // Separators are changed while the text is still one byte per character; conversion to UTF-8
  // comes last, over the whole path.
  for (const uint8_t* c = buffer.get(); *c; ++c) path += *c == '\\' ? '/' : static_cast<char>(*c);
  if (name != nullptr) {
    // No separator is added here, so the folder text has to end in one itself. Folder text
    // "PUBLIC\" with name "A.TXT" gives "VOL:PUBLIC/A.TXT"; with no name the final slash is
    // dropped, giving "VOL:PUBLIC".
    path.append(name, strnlen(name, size));
  } else if (path.back() == '/') {
    path.pop_back();
  }
  return CodePageToUtf8(path);
}

}  // namespace

// Walks the rows of the active pane's block and hands the selected ones to the volume's save
// calls, which report through the volume's save log. A result of 27 means the user stopped the
// run; it ends both loops and is passed on to ShowSaveOutcome. The current folder is the save
// target while this runs.
void CExplorerDisplay::HandleF2Key() {
  if (GetSelectedItems() <= 0) {
    ErrorBox("Nothing Selected");
    return;
  }
  // Where the user was; made current again whatever happens.
  const CHeapPtr<char> previous = HeapAllocOwned<char>(PATH_MAX);
  // An empty string records that the folder is unknown, and the return at the end is then skipped.
  if (previous && getcwd(previous.get(), PATH_MAX) == nullptr) previous.get()[0] = 0;
  const uint16_t handle = ListActive ? ListHandle : TreeHandle;
  const uint32_t size = ListActive ? ListSize : TreeSize;
  const uint32_t rowSize = ListActive ? kListRowSize : kTreeRowSize;
  // One buffer serves both panes: a tree row of 78 bytes is the larger, and a list row of 40 fits
  // inside it.
  const CHeapPtr<uint8_t> buffer = HeapAllocOwned<uint8_t>(kTreeRowSize);
  uint8_t* row = buffer.get();
  // The order matters: SaveFolderWritable tests the current folder, so it has to come after
  // ChangeSavePath. If one of the three fails, nothing is saved, but the code after this block
  // still runs and returns to the old folder.
  if (row != nullptr && ChangeSavePath() && SaveFolderWritable()) {
    tagSaveLog& log = Volume->GetSaveLog();
    log.Reset();  // one saving run: each folder once, one record of free names
    // Problems name entries by their volume paths, as the batch commands
    // do: the folders the save enters are followed for that.
    std::vector<uint32_t> entered;
    // The handlers refer to the local vector entered, a stack of the folder ids the save is inside
    // at the moment: pushed on entering, popped on leaving. They must be removed from the log
    // before this block ends, or the log would keep references to a dead vector.
    log.OnFolder = [&entered](uint8_t what, const tagNWDIRENTRY* record, const std::string&) {
      // A packed member: taken as a value.
      if (what == kFolderEntered && record != nullptr) entered.push_back(uint32_t{record->EntryID});
      if (what == kFolderLeft && !entered.empty()) entered.pop_back();
    };
    log.NameOf = [this, &entered](const tagNWDIRENTRY* record) {
      if (record != nullptr)
        return VolumePath(*Volume, record->ParentID, record->Name, sizeof record->Name);
      // A problem without a record is placed in the innermost folder entered, or gets an empty
      // name when no folder has been entered yet.
      return entered.empty() ? std::string() : VolumePath(*Volume, entered.back(), nullptr, 0);
    };
    InitializeMessageWindow(70, 4, kAttrMessageWindow, nullptr);
    int16_t result = 0;
    // In the list pane live entries go first, so a live file keeps the
    // plain name and a deleted one of the same name is numbered.
    const uint8_t passes = ListActive ? 2 : 1;
    // The tree pane needs one pass. In the list pane, pass 0 takes the selected entries whose
    // Deleted is zero and pass 1 takes the others.
    for (uint8_t deleted = 0; deleted < passes && result != 27; ++deleted) {
      // The bound is on the end of the row, so a partial row at the end of the block is not read.
      for (uint32_t o = 0; o + rowSize <= size && result != 27; o += rowSize) {
        // A row that cannot be read is passed over and the run goes on with the next one.
        if (!RestoreFromXMS(handle, row, o, rowSize)) continue;
        if (ListActive) {
          tagNWDIRENTRY entry;
          std::memcpy(&entry, row, sizeof entry);
          // Both sides are reduced to true or false before they are compared, because Deleted may
          // hold a nonzero value other than 1.
          if (!entry.Selected || (entry.Deleted != 0) != (deleted != 0)) continue;
          if (entry.Attributes & kAttrDirectory) {
            // One byte longer than the field and filled with zeros, so the copy ends in a zero
            // even when the name takes up the whole field.
            uint8_t name[sizeof entry.Name + 1] = {};
            std::memcpy(name, entry.Name, strnlen(entry.Name, sizeof entry.Name));
            result = Volume->SaveTree(entry.EntryID, name);
          } else {
            result = Volume->SaveFile(&entry);
          }
        } else {
          tagTree tree;
          std::memcpy(&tree, row, sizeof tree);
          if (!tree.Selected) continue;
          uint8_t name[sizeof tree.Name + 1] = {};
          std::memcpy(name, tree.Name, strnlen(tree.Name, sizeof tree.Name));
          result = Volume->SaveTree(tree.DirID, name);
        }
      }
    }
    // Both handlers point into this call's locals and must go before the block ends.
    // ShowSaveOutcome needs just the results gathered in the log.
    log.OnFolder = nullptr;
    log.NameOf = nullptr;
    CloseWindow();
    ShowSaveOutcome(result == 27);
  }
  SetCursor(0x20, 9);
  if (previous && previous.get()[0] != 0 && chdir(previous.get()) != 0) {
    ErrorBox("Can not return to the folder");
  }
}

uint8_t CExplorerDisplay::SaveFolderWritable() {
  // Making a file in a folder takes both write and search permission on it.
  if (access(".", W_OK | X_OK) == 0) return 1;
  // Kept at once, because getcwd and later library calls may overwrite errno.
  const int why = errno;
  char here[PATH_MAX];
  if (getcwd(here, sizeof here) == nullptr) std::strcpy(here, ".");
  // The box holds 76 characters: a long folder is cut from the left.
  const std::string reason = std::strerror(why);
  std::string shown = here;
  const size_t room = reason.size() < 48 ? 59 - reason.size() : 11;
  // The end of the path is kept, since it names the folder itself. The room is 11 or more, so
  // taking off the three dots cannot wrap below zero.
  if (shown.size() > room) shown = "..." + shown.substr(shown.size() - (room - 3));
  const std::string text = "Cannot Write To " + shown + ": " + reason;
  ErrorBox(text.c_str());
  return 0;
}

namespace {

// "1 File", "2 Files": a count and its noun, singular for one.
std::string Counted(uint64_t count, const char* noun) {
  // Zero takes the plural: "0 Files".
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

// The cases are tried in order of weight: recorded problems come before a stop, so a stopped run
// that also had problems shows the problems. A run that neither saved, skipped nor failed at
// anything shows no box.
void CExplorerDisplay::ShowSaveOutcome(uint8_t stopped) {
  const tagSaveLog& log = Volume->GetSaveLog();
  std::string text;
  if (!log.Errors.empty()) {
    // The problems as extract lists them, one "PATH: MESSAGE" line each.
    if (log.NotWhole() != 0)
      text = Counted(log.NotWhole(), "File") + " Not Saved Whole";
    else
      text = Counted(log.Errors.size(), "Folder") + " Not Saved Whole";
    ErrorBox(text.c_str());
    // The list lives in an anonymous memory file, so the viewer can load it from a descriptor
    // while nothing is added to the folder just saved to. It vanishes when the descriptor is
    // closed.
    const int file = memfd_create("nwrecover-save-problems", MFD_CLOEXEC);
    if (file < 0) return;
    uint8_t written = 1;
    for (const tagSaveProblem& p : log.Errors) {
      // Saved names are UTF-8; the screen shows the code page's bytes.
      std::string line = Utf8ToCodePage(p.Path + ": " + p.Message) + "\n";
      for (char& c : line) {
        if (c == 0) c = '_';
      }
      // A short write counts as a failure, and the viewer is then not opened on an incomplete
      // list.
      if (write(file, line.data(), line.size()) != static_cast<ssize_t>(line.size())) written = 0;
    }
    CTextViewer viewer;
    if (written && viewer.LoadFile(static_cast<int16_t>(file))) {
      viewer.Run(0);
      viewer.Hide();
    }
    close(file);
  } else if (stopped) {
    text = "Saving Stopped After " + Counted(log.Files, "File");
    ErrorBox(text.c_str());
  } else if (log.Files == 0 && log.Skipped != 0) {
    ErrorBox("All Selected Files Excluded By The Filters");
  } else if (log.Files != 0 || log.Dirs != 0) {
    // What was saved where, as extract says it; a long folder is cut from
    // the left to fit the box.
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) == nullptr) std::strcpy(here, ".");
    const std::string bytes = " (" + Counted(log.Bytes, "Byte") + ")";
    std::string head = Counted(log.Files, "File") + " Saved To ";
    std::string folder = here;
    // The three parts together fill at most 76 characters here. "3 Files Saved To " is 17 and "
    // (1200 Bytes)" is 13, which leaves 46 for the folder; a longer one becomes three dots and its
    // last 43 characters. When the other parts reach 60, the folder still gets 16, so the
    // subtraction cannot wrap.
    const size_t room = head.size() + bytes.size() < 60 ? 76 - head.size() - bytes.size() : 16;
    if (folder.size() > room) folder = "..." + folder.substr(folder.size() - (room - 3));
    text = head + folder + bytes;
    MsgBox(text.c_str(), kOk, 1, kAttrDialog);
  }
}

// Searches forward from the row after the cursor to the end of the active pane's block, without
// starting again from the top. It moves the cursor fields or sets the redraw flag, and leaves the
// painting to the caller.
void CExplorerDisplay::HandleSearch(int8_t ask) {
  const uint16_t handle = ListActive ? ListHandle : TreeHandle;
  const uint32_t size = ListActive ? ListSize : TreeSize;
  const uint32_t pos = ListActive ? ListPos : TreePos;
  const uint32_t s = ListActive ? kListRowSize : kTreeRowSize;
  const int8_t paneRow = ListActive ? ListRow : TreeRow;
  // Nothing lies behind the cursor when it is on the last row or the pane is empty. The first test
  // also keeps size - s from wrapping below zero.
  if (size < s || pos >= size - s) return;
  // An empty search string forces the question even when ask is 0, so a repeat before the first
  // search still gets a text. Leaving the input with a key other than Enter ends the search.
  if (ask || SearchString[0] == 0) {
    if (GetString(10, 10, SearchString, "Enter Search String", 15, kAttrDialog) != kKeyEnter)
      return;
  }
  const size_t n = strnlen(SearchString, sizeof SearchString - 1);
  // Zero can stand for "not found" because the loop starts at pos + s, so offset 0 cannot be a
  // hit.
  uint32_t hit = 0;
  for (uint32_t g = pos + s; g + s <= size; g += s) {
    if (ListActive) {
      tagNWDIRENTRY entry;
      // A row that cannot be read ends the search, which then reports that nothing was found.
      if (!RestoreFromXMS(handle, &entry, g, s)) break;
      if (StartsWith(entry.Name, sizeof entry.Name, SearchString, n)) hit = g;
    } else {
      tagTree row;
      if (!RestoreFromXMS(handle, &row, g, s)) break;
      if (StartsWith(row.Name, sizeof row.Name, SearchString, n)) hit = g;
    }
    if (hit) break;
  }
  if (hit == 0) {
    ErrorBox("String Not Found");
    return;
  }
  int8_t newRow = 0;
  uint8_t redraw = 0;
  // Decides whether the hit is already on the screen. With 40-byte rows, pos 400 and pane row 5,
  // the last visible offset is 400 + 15 * 40 = 1000. A hit there moves the cursor to pane row 20;
  // a hit at 1040 repaints the pane with the hit on row 0.
  if (hit > pos + static_cast<uint32_t>(kPageRows - paneRow) * s) {
    redraw = 1;
  } else {
    newRow = static_cast<int8_t>(paneRow + (hit - pos) / s);
  }
  if (ListActive) {
    ListPos = hit;
    ListRow = newRow;
    // A repaint that was already pending is kept, even if this hit needs none.
    RedrawList = RedrawList || redraw;
  } else {
    TreePos = hit;
    TreeRow = newRow;
    RedrawTree = RedrawTree || redraw;
  }
}

// Shows the directory under the tree cursor, whichever pane has the keyboard. The figures are
// gathered first under the wait message, then laid out as fifteen lines whose longest counted one
// sets the box width.
void CExplorerDisplay::SeeProperties() {
  ShowWaitMessage(1);
  const tagTree row = CurrentTreeItem;
  const size_t length = strnlen(row.Name, sizeof row.Name);
  char name[sizeof row.Name + 1] = {};
  std::memcpy(name, row.Name, length);
  char lower[sizeof row.Name + 1] = {};
  char upper[sizeof row.Name + 1] = {};
  // Lower half blocks above the name and upper half blocks below it, as many as the name has
  // characters, frame it with a bar on both sides.
  std::memset(lower, 0xDC, length);
  std::memset(upper, 0xDF, length);

  uint8_t path[PATH_MAX] = {};
  Volume->GetPathName(row.DirID, path, sizeof path);
  // The root has no path of its own: the volume's name says where it is.
  if (path[0] == 0)
    std::snprintf(reinterpret_cast<char*>(path), sizeof path,
                  "%.15s:", Volume->GetVolumeInfoPtr()->VolumeName);
  const char* shown = reinterpret_cast<const char*>(path);
  size_t pathLength = std::strlen(shown);
  char cut[kSheetPathChars + 1] = {};
  // A path of 100 characters is shown from offset 39: three dots and the last 61 make up the 64
  // allowed.
  if (pathLength > kSheetPathChars) {
    // Keep the end of the path, which names the directory.
    std::snprintf(cut, sizeof cut, "...%s", shown + pathLength - (kSheetPathChars - 3));
    shown = cut;
    pathLength = kSheetPathChars;
  }
  char pathLine[kSheetPathChars + 16];
  std::snprintf(pathLine, sizeof pathLine, "Path : %.*s", static_cast<int>(kSheetPathChars), shown);
  // The path line asks for 8 columns more than the path itself, with 50 as the least: 42
  // characters give 50, 43 give 51, and the longest path shown gives 72.
  size_t widest = pathLength > 42 ? pathLength + 8 : 50;

  uint32_t compressed = 0, deleted = 0, dirs = 0, files = 0, zero = 0, nonData = 0;
  // The counters are passed by reference and filled in by this call; the result is the size in
  // bytes.
  const uint32_t total =
      Volume->GetTreeSize(row.DirID, compressed, deleted, dirs, files, zero, nonData);
  char counts[96], sizes[64], marks[64];
  std::snprintf(counts, sizeof counts, "%lu Dirs %lu Files %lu Zero Files %lu Non Data",
                static_cast<unsigned long>(dirs), static_cast<unsigned long>(files),
                static_cast<unsigned long>(zero), static_cast<unsigned long>(nonData));
  // The megabytes are rounded down by integer division, so 1500000 bytes show as 1MB; the exact
  // count stands beside them.
  std::snprintf(sizes, sizeof sizes, "Size %luMB (%lu Bytes)",
                static_cast<unsigned long>(total / 1048576), static_cast<unsigned long>(total));
  std::snprintf(marks, sizeof marks, "Compressed :- %lu Deleted :- %lu ",
                static_cast<unsigned long>(compressed), static_cast<unsigned long>(deleted));
  // The directory's own fields (none for the root; only the attributes of
  // a record loaded without them, such as a made-up directory).
  tagNWENTRYFIELDS fields;
  // The root row has DirID 0 and no record of its own. The test comes first in the next line, so
  // FieldsOfEntry is not called for it.
  const uint8_t isRecord = row.DirID != 0;
  const uint8_t recorded = isRecord && Volume->FieldsOfEntry(row.DirID, fields);
  char attributes[96], created[96], archiver[64];
  // An id of zero shows as a dash, the same as a directory whose fields were not found.
  const std::string owner = recorded && fields.Owner ? ObjectIdText(fields.Owner) : "-";
  const std::string by = recorded && fields.Archiver ? ObjectIdText(fields.Archiver) : "-";
  char bits[16] = "-";
  if (isRecord)
    std::snprintf(bits, sizeof bits, "%08lX", static_cast<unsigned long>(fields.Attributes));
  // The left value is padded to a fixed width so that the right column starts at the same place;
  // the next line does the same for its own longer values.
  std::snprintf(attributes, sizeof attributes, "Attributes : %-8s   Owner    : %s", bits,
                owner.c_str());
  // The strings made by WallStampText live until the end of this statement, so their c_str()
  // pointers hold during the call but must not be kept beyond it.
  std::snprintf(created, sizeof created, "Created    : %-19s   Archived : %s",
                recorded ? WallStampText(fields.Created).c_str() : "-",
                recorded ? WallStampText(fields.Archived).c_str() : "-");
  std::snprintf(archiver, sizeof archiver, "Archiver   : %s", by.c_str());
  ShowWaitMessage(0);
  // The box grows with its counts (a large volume has long ones); the
  // message box keeps it on the screen.
  for (const char* line : {counts, sizes, marks, attributes, created})
    widest = std::max(widest, std::strlen(line) + 2);
  // Limited before the narrowing, because a width of 260 would otherwise become 4.
  const uint8_t width = static_cast<uint8_t>(std::min<size_t>(widest, 255));
  // The count of 15 is repeated in the MsgBox call and has to change together with this table.
  const char* lines[15] = {"",    lower, name,     upper, counts,     "",      sizes,   "",
                           marks, "",    pathLine, "",    attributes, created, archiver};
  MsgBox(lines, kOk, 1, kAttrDialog, 15, width, "Property Sheet", kAlignLeft);
}

// The message window is closed before an error box opens, so the two do not overlap.
void CExplorerDisplay::MarkCompressedFiles() {
  InitializeMessageWindow(70, 4, kAttrMessageWindow, "Searching and Marking Compressed Files...");
  const uint8_t marked = Volume->MarkAllCompressed();
  CloseWindow();
  // A pass that could not start has said why already.
  if (!marked && !Volume->GetMarkFailureText().empty())
    ErrorBox(Volume->GetMarkFailureText().c_str());
}

// Runs the search for lost directories, then rebuilds the tree so that they appear in it, and puts
// the cursor on the first of them.
void CExplorerDisplay::AttachHangigEntries() {
  static const char kSearching[] = "Finding Lost Entries...";
  writestrng(static_cast<int8_t>(NoOfRows), 1, kAttrBottomLine, kSearching, sizeof kSearching - 1);
  Volume->FindHangingDirEntries(0);
  clrwin(NoOfRows, 1, NoOfRows, sizeof kSearching, kAttrBottomLine, ' ');
  ShowBottomLine();
  const uint32_t n = Volume->GetNoOfHangingEntries();
  char message[64];
  if (n > 0) {
    Create(Volume);
    // The rebuilt panes hold no selection and start at their first rows.
    NoOfSelectedTreeItems = NoOfSelectedListItems = 0;
    ListRow = 0;
    // The lost directories are taken to be the last n rows of the tree. With 20 rows (1560 bytes)
    // and 3 found, 1560 - 234 = 1326, the row at index 17. The product is made in 64 bits so a
    // large count cannot wrap, and the cursor goes to the root row if the count covers the whole
    // tree.
    const uint64_t lost = uint64_t{n} * kTreeRowSize;
    TreePos = lost < TreeSize ? TreeSize - static_cast<uint32_t>(lost) : 0;
    RedrawTree = 1;
    // Pane row 0 goes with the new TreePos: the pane is painted with the first lost directory at
    // its top.
    TreeRow = 0;
    DisplayTree();
    std::snprintf(message, sizeof message, "%lu No. of Lost Dirs found",
                  static_cast<unsigned long>(n));
  } else {
    std::snprintf(message, sizeof message, "No Lost Dirs Found");
  }
  // Comes after DisplayTree, so the box stands over a tree that already shows what was found.
  ErrorBox(message);
}

void CExplorerDisplay::HandleHelp() {
  static const char* const topics[] = {"First Option",
                                       "Second Option",
                                       "Third Option",
                                       "How to Naviagate between tree and list",
                                       "How to Recover Compressed Files",
                                       "What are compressed files",
                                       "Tree Branches",
                                       "Expandable Branches",
                                       nullptr};
  static const char* const texts[][3] = {
      {"Tab moves between the tree and the list.", "Space marks an entry, F2 saves",
       "the marked entries into a folder you choose."},
      {"F3 finds the next name that begins with", "the search text; Find... in the Tools menu",
       "asks for a new text."},
      {"F4 shows or hides deleted entries.", "The File menu's filters choose the files",
       "that are saved by their names."},
      {"Tab moves the keyboard to the list of the", "directory under the tree cursor and back.",
       "Enter on a directory opens it in the tree."},
      {"Mark Compressed Files looks for NetWare", "compressed files and marks them on disk;",
       "it needs the disk opened with --writable."},
      {"NetWare keeps some files compressed.", "They show in light red and are saved",
       "as stored, still compressed."},
      {"The tree shows every directory of the", "volume; lost directories show in yellow",
       "and hold entries whose parent is gone."},
      {"A right triangle marks a directory with", "subdirectories: Right expands it, Left",
       "contracts it again."},
  };
  // The two tables are matched by index, and topics has one element more, the closing nullptr.
  // Adding a topic without its text stops the build here.
  static_assert(sizeof texts / sizeof texts[0] == sizeof topics / sizeof topics[0] - 1);
  ShowHelpIndex(topics, texts);
}

void ShowHelpIndex(const char* const* topics, const char* const (*texts)[3]) {
  static const char* const buttons[] = {"  Ok  ", "Cancel", nullptr};
  int count = 0;
  while (topics[count]) ++count;
  uint8_t pressed = 0;
  const uint8_t choice = Dialog(topics, buttons, pressed, 0x5B, 0x1B, " Help Index ");
  // Goes on just for a real topic with pressed at 0. The first test also keeps texts from being
  // indexed past its end.
  if (choice >= count || pressed != 0) return;
  const char* lines[5] = {"", texts[choice][0], texts[choice][1], texts[choice][2], ""};
  MsgBox(lines, kOk, 1, kAttrDialog, 5, 44, topics[choice], kAlignLeft);
}

void CExplorerDisplay::AboutBox() {
  static const char* const lines[9] = {"",
                                       "Karvona Dravlin for Novell NetWare Ver 2.0",
                                       "",
                                       "Copyright (c) the nwrecover authors",
                                       "nwrecover: recovery of NetWare volumes",
                                       "Free software under the MIT licence,",
                                       "see Help - Licence Agreement.",
                                       "Reports and help: the project's",
                                       "issue tracker."};
  // The width comes from lines[1], at present the longest of the nine. A longer line added to the
  // table needs the width taken from it instead.
  MsgBox(lines, kOk, 1, kAttrDialog, 9, static_cast<uint8_t>(std::strlen(lines[1])), " About ",
         kAlignCentre);
}

// The folder the program is in, without its last slash; empty if unknown.
std::string ProgramFolder() {
  char exe[PATH_MAX] = {};
  // readlink does not add a zero, so one byte of the array is held back for it.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  exe[n] = 0;
  char* slash = std::strrchr(exe, '/');
  if (slash == nullptr) return "";
  *slash = 0;
  return exe;
}

// Candidates are written straight into the caller's buffer and tested there, so the pointer
// returned is path itself. The current folder comes first and overrides an installed copy.
const char* LicencePath(char* path, uint32_t size) {
  // A buffer of size 0 has no room even for the closing zero, so it must not be touched.
  if (size == 0) return path;
  path[0] = 0;
  if (access("licence.txt", R_OK) == 0) {
    std::snprintf(path, size, "licence.txt");
    return path;
  }
  const std::string exe = ProgramFolder();
  if (exe.empty()) return path;
  for (const char* up : {"", "/.."}) {
    std::snprintf(path, size, "%s%s/share/nwrecover/licence.txt", exe.c_str(), up);
    if (access(path, R_OK) == 0) return path;
  }
  // The last candidate tried is still in the buffer; without this the caller would take it for a
  // file that exists.
  path[0] = 0;
  return path;
}

std::string LicenceNotFoundText() {
  std::string prefix = ProgramFolder();
  const size_t slash = prefix.rfind('/');
  // Cuts the program's own folder off to name the one above it: /opt/tool/bin gives /opt/tool.
  // Without a slash, as when the folder is unknown, the relative ".." stands in.
  prefix = slash == std::string::npos ? std::string("..") : prefix.substr(0, slash);
  return "licence.txt not found (looked in ./ and " + prefix + "/share/nwrecover/)";
}

void CExplorerDisplay::ViewLicense() {
  char path[PATH_MAX];
  LicencePath(path, sizeof path);
  if (!path[0]) {
    ErrorBox(LicenceNotFoundText().c_str());
    return;
  }
  CTextViewer viewer;
  const int file = open(path, O_RDONLY);
  viewer.LoadFile(static_cast<int16_t>(file));
  // The descriptor is closed before the viewer runs, so the viewer must not need it after
  // LoadFile.
  if (file >= 0) close(file);
  viewer.Run(0);
  viewer.Hide();
}

void Legends() {
  // Holds columns 25 to 57 of rows 8 to 17, 33 by 10 cells with two bytes for each. The area is
  // two columns and one row larger than the box, so cells changed just beyond its edge come back
  // too. The size must follow the gettext and puttext coordinates, which give the column before
  // the row, while clrwin and box give the row first.
  uint8_t saved[10 * 33 * 2];
  gettext(25, 8, 57, 17, saved);
  clrwin(8, 25, 16, 55, kAttrDialog, ' ');
  box(8, 25, 16, 55, kAttrDialog, 2, 1);
  writestrng(8, 25 + (30 - 6) / 2, kAttrDialog, "Legend", 6);
  struct {
    EntryKind kind;
    const char* text;
  } const entries[4] = {{EntryKind::Deleted, "Deleted Entries"},
                        {EntryKind::Compressed, "Compressed Entries"},
                        {EntryKind::Normal, "Normal Entries"},
                        {EntryKind::Lost, "Lost Entries"}};
  for (int i = 0; i < 4; ++i) {
    // Each kind's colour on the box's grey; without colours, the letter
    // its rows carry.
    const uint8_t letter = EntryKindLetter(entries[i].kind);
    // The foreground is the low half of the kind's attribute, put on grey: 0x1A for deleted
    // entries becomes 0x7A.
    writechar(static_cast<int16_t>(9 + i), 26,
              static_cast<uint8_t>(0x70 | (EntryKindAttr(entries[i].kind) & 0x0F)),
              letter ? letter : 0xDF);
    writestrng(static_cast<int8_t>(9 + i), 29, kAttrDialog, entries[i].text,
               static_cast<int16_t>(std::strlen(entries[i].text)));
  }
  PushButton ok(14, 36, 8, "  Ok  ", kAttrButton);
  ok.ShowButton();
  ok.ActivateButton(1);
  for (;;) {
    const uint16_t key = ReadKeyCode();
    if (key == kKeyEnter || key == kKeyEsc) break;
    // The event belongs to this key just when the key is kKeyMouse, so that is tested before its
    // fields are used.
    const tagMouseEvent& e = KeyboardLastMouse();
    if (key == kKeyMouse && (e.Kind == kMousePress || e.Kind == kMouseDouble) &&
        ok.Contains(e.Row, e.Col)) {
      ok.OnEnter();
      break;
    }
  }
  puttext(25, 8, 57, 17, saved);
}

// Hands the terminal to a child shell and waits for it to end. The steps undo each other in
// reverse: screen saved, terminal suspended, signals ignored, then signals restored, terminal
// resumed, screen put back.
void DosShell() {
  const size_t cells = size_t{NoOfCols} * NoOfRows * 2;
  const CHeapPtr<uint8_t> saved = HeapAllocOwned<uint8_t>(cells);
  // Without memory for the copy the shell still runs, but the old screen is not put back
  // afterwards.
  if (saved) gettext(1, 1, NoOfCols, NoOfRows, saved.get());
  SetCursor(8, 9);
  clrwin(1, 1, NoOfRows, NoOfCols, 0x07, ' ');
  TerminalSuspend();
  std::printf("\nType Exit to Return to Karvona Dravlin for Novell NetWare . . .\n");
  // Flushed before the fork, so the hint is on the terminal before the shell writes its prompt.
  std::fflush(stdout);
  const char* shell = std::getenv("SHELL");
  if (shell == nullptr || shell[0] == 0) shell = "/bin/sh";
  // Stays -1 if no exit status is ever obtained, which the test at the end reports as a shell that
  // could not start.
  int status = -1;
  // Ctrl-C and Ctrl-\ typed in the shell reach this process too when the
  // shell shares its process group; they are the shell's, not an order to
  // leave the recovery, until the shell ends. Ignored from before the fork,
  // so a signal the shell sends at once cannot arrive first; the shell gets
  // the dispositions back.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction oldInt = {}, oldQuit = {};
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  const pid_t child = fork();
  if (child == 0) {
    // An ignored signal stays ignored across exec, so the old dispositions have to be set before
    // it, or Ctrl-C would do nothing in the shell.
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    execl(shell, shell, static_cast<char*>(nullptr));
    // Reached when execl fails. _exit leaves without running the exit handlers or flushing the
    // buffers copied from the parent; 127 tells the parent that the shell did not start.
    _exit(127);
  }
  if (child > 0) {
    while (waitpid(child, &status, 0) < 0) {
      // A signal may interrupt the wait while the shell is still running. Waiting again keeps the
      // explorer from taking the terminal back too early.
      if (errno != EINTR) {
        status = -1;
        break;
      }
    }
  }
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  TerminalResume();
  if (saved) puttext(1, 1, NoOfCols, NoOfRows, saved.get());
  SetCursor(0x20, 9);
  if (child < 0) {
    ErrorBox("Insufficient Memory");
  } else if (status == -1 || (WIFEXITED(status) && WEXITSTATUS(status) == 127)) {
    ErrorBox("Can not start the shell");
  }
}
