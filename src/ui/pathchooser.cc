/*
 * Runs a modal picker in which the user browses files, folders and drives with keys or mouse. A
 * Chooser lives for one call: Create allocates its buffers, Run saves the screen and loops over
 * key codes until a handler returns a nonzero result, and the destructor frees everything. A
 * folder change first writes both search patterns in SetFolder, then rebuilds the lists in
 * ListFolder, which raises Redraw so that the loop repaints the panes. The functions after the
 * class build, sort, search and release the linked lists and drive strings that the class owns.
 */
#include "ui/pathchooser.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "ui/msgbox.h"
#include "ui/paint.h"
#include "ui/pushbutton.h"
#include "util/heap.h"

namespace {

// Text attributes carry the background in the high nibble and the foreground in the low one: 0x1F
// is bright white on blue, 0x70 black on grey.
constexpr uint8_t kAttrWindow = 0x70;
constexpr uint8_t kAttrTitle = 0x07;
constexpr uint8_t kAttrPane = 0x1F;
constexpr uint8_t kAttrCurrent = 0x0F;
constexpr uint8_t kAttrButtonFace = 0x4F;
constexpr uint8_t kSearchAll = FA_RDONLY | FA_HIDDEN | FA_SYSTEM | FA_DIREC | FA_ARCH;

// Eight rows fill the inside of the pane frames, which run from T + 3 to T + 12, leaving rows T +
// 4 to T + 11 for entries.
constexpr int kPaneRows = 8;
constexpr int kEntryCells = 14;
constexpr int kButtonWidth = 8;
// Four buttons of 8 cells with gaps of 2 take 38 cells, which still fits the narrower window width
// of 42.
constexpr uint8_t kMaxButtons = 4;
// Results are key codes and must stay nonzero, because 0 tells the loop in Run to go on.
constexpr uint8_t kResultAccept = kKeyEnter;
constexpr uint8_t kResultCancel = kKeyEsc;

// The numbers are also the Tab order: MoveFocus steps through them by arithmetic, so they must
// stay consecutive with the buttons last.
constexpr int kViewFiles = 0;
constexpr int kViewDirs = 1;
constexpr int kViewDrives = 2;
constexpr int kViewButtons = 3;  // button i is view kViewButtons + i

const char kAllFiles[] = "*.*";
constexpr size_t kAllFilesLength = 3;
const char kSaveTitle[] = "Select Path for Saving Files";
const char kSelectError[] = "Can not select specified path";

// Only ASCII letters change; bytes of 0x80 and above, as in UTF-8 sequences, pass through.
char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Screen cells of a name or path from the file system: UTF-8 shown in the
// code page in use where it has the character, anything else (control bytes,
// invalid sequences, characters it lacks) as "?".
std::string ToCells(const char* text) {
  std::string cells;
  const std::string_view bytes(text);
  size_t at = 0;
  while (at < bytes.size()) {
    uint32_t cp = 0;
    size_t length = 0;
    uint8_t ch = '?';
    if (DecodeUtf8(bytes.substr(at), cp, length) == kUtf8Char) {
      if (cp >= 0x20 && cp < 0x7F) {
        ch = static_cast<uint8_t>(cp);
      } else if (cp >= 0x80) {
        // A result below 0x80 counts as no mapping and leaves the "?" in place.
        uint8_t mapped = CodePageFromUnicode(cp);
        if (mapped >= 0x80) ch = mapped;
      }
    }
    cells.push_back(static_cast<char>(ch));
    // Advances over the whole sequence, so a character of several bytes yields one cell. The
    // length must be nonzero for invalid input too, or the loop would not end.
    at += length;
  }
  return cells;
}

// Writes text cut or padded with blanks to exactly cells cells.
void WriteCells(int row, int col, uint8_t attr, const std::string& text, int cells) {
  // The fixed width lets a short name erase a longer one painted there before: "abc" in 14 cells
  // is followed by 11 blanks.
  std::string shown = text.substr(0, cells);
  shown.resize(cells, ' ');
  writestrng(static_cast<int8_t>(row), static_cast<int8_t>(col), attr, shown.data(),
             static_cast<int16_t>(cells));
}

// What the drives pane shows of a place: "/" for the root, "~" for the home
// folder, else the folder's own name.
std::string DriveLabel(const char* place) {
  // The root is tested first because taking the part after its last slash would give an empty
  // label.
  if (std::strcmp(place, "/") == 0) return "/";
  if (HomeFolder() == place) return "~";
  const char* slash = std::strrchr(place, '/');
  return ToCells(slash ? slash + 1 : place);
}

// Whether folder (with its trailing "/") lies in place.
size_t PlaceMatch(const char* folder, const char* place) {
  // Returns the length of the matching place, 0 for none, so callers can prefer the deepest one.
  // The "/" check after the prefix keeps "/mnt/usb" (n = 8) from matching "/mnt/usb2/", where
  // folder[8] is "2".
  size_t n = std::strlen(place);
  if (n == 1 && place[0] == '/') return folder[0] == '/' ? 1 : 0;
  if (std::strncmp(folder, place, n) != 0 || folder[n] != '/') return 0;
  return n;
}

// The state of one chooser window. It owns the lists, drive strings and buffers, but only borrows
// the file pattern and the button array, which must outlive it.
class Chooser {
 public:
  // A null or empty pattern becomes "*.*". The button count is capped to the size of Buttons, and
  // is 0 for a null array so that ButtonInfo is not read then.
  Chooser(int8_t directoriesOnly, const char* filePattern, const tagButtonInfo* buttons,
          uint8_t noOfButtons)
      : DirOnly(directoriesOnly != 0),
        FilePattern(filePattern && *filePattern ? filePattern : kAllFiles),
        ButtonInfo(buttons),
        NoOfButtons(buttons ? std::min(noOfButtons, kMaxButtons) : 0) {}
  ~Chooser() { CleanUp(); }

  uint8_t Create();
  uint8_t Run(char* path, const char* title);
  void CleanUp();

 private:
  uint8_t SetFolder(const std::string& folder);
  std::string Folder() const {
    size_t n = std::strlen(Pattern.get());
    return std::string(Pattern.get(), n >= kAllFilesLength ? n - kAllFilesLength : 0);
  }
  uint8_t ListFolder();
  void StartIn(const char* path);
  void FindCurrentDrive();
  void KeepDriveVisible();

  void PaintWindow(const char* title);
  void PaintPanes();
  void PaintListPane(int pane);
  void PaintDrivePane();
  void ShowCurrent(int pane, uint8_t attr);
  void ShowPathLine();
  void PlaceCursor(int pane);
  int EntryColumn(int pane) const;

  bool ViewUsable(int view) const;
  void SetView(int view);
  void MoveFocus(int step);
  void Move(int step);
  void TypeAhead(char ch);
  uint8_t OnEnter(char* path);
  uint8_t OnMouse(char* path);
  int CurrentRow(int pane) const;
  uint8_t Accept(char* path);
  void ChangeFolder(const std::string& folder);

  // Arguments.
  bool DirOnly = false;
  const char* FilePattern = kAllFiles;
  const tagButtonInfo* ButtonInfo = nullptr;
  uint8_t NoOfButtons = 0;

  // Work buffers: the folder with "*.*", the folder with the file pattern,
  // and the cells under the window.
  CHeapPtr<char> Pattern;
  CHeapPtr<char> FilePath;
  size_t FilePathSize = 0;
  CHeapPtr<uint8_t> Saved;

  // Files and Dirs own the lists. CurFile and CurDir point into them and must be set anew whenever
  // a list is freed.
  tagDirList* Files = nullptr;
  tagDirList* Dirs = nullptr;
  tagDirList* CurFile = nullptr;
  tagDirList* CurDir = nullptr;
  // Rows, 0 to 7, at which the current entries stand in their panes. The top entry is not stored;
  // PaintListPane finds it by walking back this many nodes.
  int FileRow = 0;
  int DirRow = 0;

  char** Drives = nullptr;
  uint8_t NoOfDrives = 0;
  int CurDrive = 0;
  int DriveTop = 0;  // first drive shown: the pane scrolls past eight

  int View = kViewFiles;
  int LastPane = kViewFiles;  // the pane focused before a button
  // Number of characters matched by typing so far, which is also the position in the name that the
  // next one is compared with.
  int Typed = 0;
  // Asks Run to repaint all panes before the next key; starts true so that the first pass paints
  // them.
  bool Redraw = true;
  PushButton Buttons[kMaxButtons];

  // W is the distance from the left to the right frame column, O the shift of the right-hand panes
  // when the files pane is shown, T and L the top row and left column.
  int W = 0, O = 0, T = 0, L = 0;
  uint8_t CursorShape[2] = {0, 0};
  int16_t CursorAt[2] = {0, 0};
};

uint8_t Chooser::Create() {
  // The extra pattern length means that any folder fitting Pattern also fits FilePath, however
  // long the file pattern is.
  FilePathSize = kPathSize + std::strlen(FilePattern);
  Pattern = HeapAllocOwned<char>(kPathSize, 1);
  FilePath = HeapAllocOwned<char>(FilePathSize, 1);
  W = DirOnly ? 42 : 60;
  O = DirOnly ? 0 : 18;
  // On a screen of 25 by 80 the window starts at row 3, and at column 10 in file mode or 19 in
  // directory mode.
  T = (NoOfRows - 18) / 2;
  L = (NoOfCols - W) / 2;
  // Two bytes per cell for W + 3 columns and 20 rows: the window plus its shadow, two columns on
  // the right and one row below. The rectangle in Run must match this size.
  Saved = HeapAllocOwned<uint8_t>(static_cast<size_t>(W + 3) * 20 * 2);
  if (!Pattern || !FilePath || !Saved) return 0;
  uint8_t count = 0;
  uint32_t mask = 0;
  NoOfDisks(count, mask);
  Drives = GetLogicalDrivesStrings(count, mask);
  // Without the strings the drives pane is merely empty; the chooser still works.
  NoOfDrives = Drives ? count : 0;
  return 1;
}

// The drive count is cleared only after FreeDrivesStrings has used it. Each pointer is emptied
// once freed, so a second call does no harm.
void Chooser::CleanUp() {
  FreeDirList(Files);
  FreeDirList(Dirs);
  Files = Dirs = CurFile = CurDir = nullptr;
  FreeDrivesStrings(Drives, NoOfDrives);
  Drives = nullptr;
  NoOfDrives = 0;
  Pattern.reset();
  FilePath.reset();
  Saved.reset();
}

uint8_t Chooser::SetFolder(const std::string& folder) {
  if (folder.empty() || folder.back() != '/') return 0;
  if (folder.size() + kAllFilesLength + 1 > kPathSize) return 0;
  if (folder.size() + std::strlen(FilePattern) + 1 > FilePathSize) return 0;
  std::memcpy(Pattern.get(), folder.data(), folder.size());
  std::memcpy(Pattern.get() + folder.size(), kAllFiles, kAllFilesLength + 1);
  std::memcpy(FilePath.get(), folder.data(), folder.size());
  std::strcpy(FilePath.get() + folder.size(), FilePattern);
  return 1;
}

// Lists the folder of the pattern; 1 when anything was found in it.
uint8_t Chooser::ListFolder() {
  FreeDirList(Files);
  FreeDirList(Dirs);
  Files = Dirs = nullptr;
  MakeDirList(Pattern.get(), Files, Dirs, 0);
  // Folders must come from the "*.*" search, since a narrower pattern would filter them too. Files
  // are therefore searched a second time with the real pattern, and the folders of that search are
  // thrown away.
  if (std::strncmp(FilePattern, kAllFiles, kAllFilesLength) != 0) {
    tagDirList* files = nullptr;
    tagDirList* dirs = nullptr;
    MakeDirList(FilePath.get(), files, dirs, 0);
    FreeDirList(dirs);
    FreeDirList(Files);
    Files = files;
  }
  // Taken before directory mode drops the files, so that a folder holding only files still counts
  // as listed.
  uint8_t found = Files || Dirs ? 1 : 0;
  if (DirOnly) {
    FreeDirList(Files);
    Files = nullptr;
  }
  FindCurrentDrive();
  SortFiles(Files);
  SortFiles(Dirs);
  // Sorting moves names and not nodes, so the heads still start the lists and now hold the lowest
  // names.
  CurFile = Files;
  CurDir = Dirs;
  FileRow = DirRow = 0;
  Redraw = true;
  return found;
}

// The folder to start in: that of the given path, else the current one; a
// folder that cannot be listed gives way to the home folder, and that to "/".
void Chooser::StartIn(const char* path) {
  // If the buffer or the current folder cannot be had, cwd stays empty and the later fallbacks
  // take over.
  std::string cwd;
  if (const CHeapPtr<char> buf = HeapAllocOwned<char>(kPathSize)) {
    if (getcurdir(0, buf.get(), kPathSize) == 0) cwd = buf.get();
  }
  if (!cwd.empty() && cwd.back() != '/') cwd.push_back('/');
  std::string first;
  size_t given = path ? strnlen(path, kPathSize - 1) : 0;
  if (given == 0) {
    first = cwd;
  } else {
    std::string p(path, given);
    // Keeps the part up to the last slash and puts the current folder before a relative one: with
    // "/srv/" current, "docs/a.txt" starts in "/srv/docs/" and a bare "a.txt" in "/srv/".
    first = p.substr(0, p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1);
    if (first.empty() || first[0] != '/') first = cwd.empty() ? std::string() : cwd + first;
  }
  std::string home = HomeFolder();
  if (home.back() != '/') home.push_back('/');
  // SetFolder refuses an empty or overlong candidate, ListFolder one in which nothing is found. If
  // "/" yields nothing either, it stays selected with empty lists.
  for (const std::string& folder : {first, home, std::string("/")})
    if (SetFolder(folder) && ListFolder()) return;
}

// The longest matching place wins, the earlier one on a tie: for "/mnt/usb/a/" the place
// "/mnt/usb" scores 8 against 1 for "/". With no match the first drive is current.
void Chooser::FindCurrentDrive() {
  size_t best = 0;
  CurDrive = 0;
  for (int i = 0; i < NoOfDrives; ++i) {
    size_t n = PlaceMatch(Pattern.get(), Drives[i]);
    if (n > best) {
      best = n;
      CurDrive = i;
    }
  }
  KeepDriveVisible();
}

// Scrolls no further than needed: with the top at 0 and drive 9 current, the top becomes 9 - 8 + 1
// = 2 and drives 2 to 9 show. Redraw is raised only if the top moved.
void Chooser::KeepDriveVisible() {
  int top = DriveTop;
  if (CurDrive < top) top = CurDrive;
  if (CurDrive >= top + kPaneRows) top = CurDrive - kPaneRows + 1;
  if (top != DriveTop) {
    DriveTop = top;
    Redraw = true;
  }
}

// The first column inside each frame. In directory mode O is 0, so the files and directories
// columns coincide and callers must not treat the files pane as present.
int Chooser::EntryColumn(int pane) const {
  switch (pane) {
    case kViewFiles:
      return L + 3;
    case kViewDirs:
      return L + O + 3;
    default:
      return L + O + 22;
  }
}

void Chooser::PaintWindow(const char* title) {
  clrwin(T, L, T + 18, L + W, kAttrWindow, ' ');
  box(T, L, T + 18, L + W, kAttrWindow, 2, 1);
  if (title) {
    int len = static_cast<int>(std::min<size_t>(std::strlen(title), W - 2));
    writestrng(T, L + (W - len) / 2, kAttrTitle, title, len);
  }
  // Centres the row of buttons: two take 8 * 2 + 2 = 18 cells, so with W = 60 the first starts at
  // L + 21. The step of 10 below is the button width plus the gap of 2.
  int span = kButtonWidth * NoOfButtons + 2 * (NoOfButtons - 1);
  for (int i = 0; i < NoOfButtons; ++i) {
    Buttons[i].Create(T + 16, L + (W - span) / 2 + 10 * i, kButtonWidth, ButtonInfo[i].Label,
                      kAttrButtonFace);
    Buttons[i].ShowButton();
  }
}

// Paints every entry in the plain pane colour; Run highlights the current one afterwards with
// ShowCurrent.
void Chooser::PaintPanes() {
  if (!DirOnly) {
    clrwin(T + 3, L + 2, T + 12, L + 18, kAttrPane, ' ');
    box(T + 3, L + 2, T + 12, L + 18, kAttrPane, 2, 0);
    writestrng(T + 2, L + 3, kAttrWindow, "Files:", 6);
  }
  clrwin(T + 3, L + O + 2, T + 12, L + O + 18, kAttrPane, ' ');
  box(T + 3, L + O + 2, T + 12, L + O + 18, kAttrPane, 2, 0);
  clrwin(T + 3, L + O + 21, T + 12, L + O + 38, kAttrPane, ' ');
  box(T + 3, L + O + 21, T + 12, L + O + 38, kAttrPane, 2, 0);
  writestrng(T + 2, L + O + 3, kAttrWindow, "Directories:", 12);
  writestrng(T + 2, L + O + 22, kAttrWindow, "Drives:", 7);
  clrwin(T + 14, L + 2, T + 14, L + W - 1, kAttrWindow, ' ');
  if (!DirOnly) PaintListPane(kViewFiles);
  PaintListPane(kViewDirs);
  PaintDrivePane();
}

// The entries of a list pane, the current one on its row.
void Chooser::PaintListPane(int pane) {
  tagDirList* node = pane == kViewFiles ? CurFile : CurDir;
  int row = pane == kViewFiles ? FileRow : DirRow;
  // Walks back from the current entry to the one on the top row, stopping early at the head of the
  // list.
  for (int r = row; r > 0 && DirPrev(node); --r) node = DirPrev(node);
  for (int r = 0; r < kPaneRows; ++r) {
    WriteCells(T + 4 + r, EntryColumn(pane), kAttrPane, node ? ToCells(node->Name) : "",
               kEntryCells);
    // DirNext of null is null, so rows past the end of the list are painted blank.
    node = DirNext(node);
  }
}

void Chooser::PaintDrivePane() {
  for (int r = 0; r < kPaneRows; ++r) {
    int i = DriveTop + r;
    WriteCells(T + 4 + r, EntryColumn(kViewDrives), kAttrPane,
               i < NoOfDrives ? DriveLabel(Drives[i]) : "", kEntryCells);
  }
}

// Repaints only the current row of one pane, to set or remove its highlight; an empty pane is left
// alone.
void Chooser::ShowCurrent(int pane, uint8_t attr) {
  if (pane == kViewFiles && CurFile)
    WriteCells(T + 4 + FileRow, EntryColumn(pane), attr, ToCells(CurFile->Name), kEntryCells);
  else if (pane == kViewDirs && CurDir)
    WriteCells(T + 4 + DirRow, EntryColumn(pane), attr, ToCells(CurDir->Name), kEntryCells);
  else if (pane == kViewDrives && CurDrive < NoOfDrives)
    WriteCells(T + 4 + CurDrive - DriveTop, EntryColumn(pane), attr, DriveLabel(Drives[CurDrive]),
               kEntryCells);
}

// The folder, its end kept when it is too long for the line.
void Chooser::ShowPathLine() {
  // The cut is made on converted cells, so no multibyte character is split. In directory mode
  // there is room for 37: a folder of 50 cells shows "..." and its last 34.
  std::string cells = ToCells(Folder().c_str());
  size_t room = static_cast<size_t>(W - 5);
  if (cells.size() > room) cells = "..." + cells.substr(cells.size() - (room - 3));
  WriteCells(T + 14, L + 2, kAttrWindow, cells, static_cast<int>(room));
}

void Chooser::PlaceCursor(int pane) {
  int row = pane == kViewFiles ? FileRow : pane == kViewDirs ? DirRow : CurDrive - DriveTop;
  // The cursor stands on the character that typing will compare next, held within the 14 cells of
  // the entry.
  gotoxy(static_cast<int16_t>(EntryColumn(pane) + std::min(Typed, kEntryCells - 1)),
         static_cast<int16_t>(T + 4 + row));
}

bool Chooser::ViewUsable(int view) const {
  switch (view) {
    case kViewFiles:
      return Files != nullptr;
    case kViewDirs:
      return Dirs != nullptr;
    case kViewDrives:
      return NoOfDrives > 0;
    default:
      return view - kViewButtons < NoOfButtons;
  }
}

// The old button is released before View changes, because View is what tells which one it was.
// Selecting the same button again leaves it active.
void Chooser::SetView(int view) {
  if (View >= kViewButtons) Buttons[View - kViewButtons].ActivateButton(0);
  View = view;
  if (view >= kViewButtons) {
    Buttons[view - kViewButtons].ActivateButton(1);
    // Bit 5 of the start line hides the text cursor while a button has the focus.
    SetCursor(0x20, 9);
  } else {
    LastPane = view;
    SetCursor(8, 9);
  }
}

// Tab and Shift-Tab: the next or previous view, past the empty panes.
void Chooser::MoveFocus(int step) {
  int views = kViewButtons + NoOfButtons;
  int v = View;
  for (int i = 0; i < views; ++i) {
    // Adding views keeps the left operand from going negative: with 5 views, Shift-Tab from 0
    // gives (0 - 1 + 5) % 5 = 4. If no view is usable the focus stays where it is.
    v = (v + step + views) % views;
    if (ViewUsable(v)) {
      SetView(v);
      return;
    }
  }
}

// Up (step -1) and Down (step 1): the cursor of the pane with the focus one
// row on; a list pane repaints when the cursor leaves its first or last row.
void Chooser::Move(int step) {
  int pane = View < kViewButtons ? View : -1;
  if (pane == kViewDrives) {
    if (step < 0 && CurDrive > 0) --CurDrive;
    if (step > 0 && CurDrive + 1 < NoOfDrives) ++CurDrive;
    // A scroll raises Redraw; painting this pane here and clearing the flag spares Run a repaint
    // of all the panes.
    KeepDriveVisible();
    if (Redraw) PaintDrivePane();
    Redraw = false;
    return;
  }
  if (pane != kViewFiles && pane != kViewDirs) return;
  tagDirList*& cur = pane == kViewFiles ? CurFile : CurDir;
  int& row = pane == kViewFiles ? FileRow : DirRow;
  tagDirList* next = step < 0 ? DirPrev(cur) : DirNext(cur);
  // At either end of the list nothing moves.
  if (!next) return;
  cur = next;
  // Inside the pane only the row changes. On the edge the row stays while the current entry has
  // already advanced, so PaintListPane finds a top one entry further on and the list scrolls by
  // one.
  if (step < 0 ? row > 0 : row < kPaneRows - 1)
    row += step;
  else
    PaintListPane(pane);
}

// Expects an upper-case character. In the lists the search begins at the current entry and so
// never goes back: among alpha, beta and bravo, "B" finds beta at position 0, then "R" finds bravo
// at position 1. A miss changes nothing.
void Chooser::TypeAhead(char ch) {
  if (View == kViewFiles || View == kViewDirs) {
    tagDirList*& cur = View == kViewFiles ? CurFile : CurDir;
    tagDirList* found = LocateChar(cur, ch, static_cast<int16_t>(Typed));
    if (!found) return;
    cur = found;
    ++Typed;
    // The found entry goes to the top row. Both rows are reset, so both lists must be painted
    // again.
    FileRow = DirRow = 0;
    Redraw = true;
  } else if (View == kViewDrives) {
    // Drives are matched by the first character of their label only, from the first drive on, and
    // Typed does not advance.
    for (int i = 0; i < NoOfDrives; ++i) {
      std::string label = DriveLabel(Drives[i]);
      if (!label.empty() && Upper(label[0]) == ch) {
        CurDrive = i;
        KeepDriveVisible();
        if (Redraw) PaintDrivePane();
        Redraw = false;
        return;
      }
    }
  }
}

// A folder too long for the buffers keeps the present listing. One in which nothing is found is
// still entered and shown empty, unlike in StartIn.
void Chooser::ChangeFolder(const std::string& folder) {
  if (!SetFolder(folder)) return;
  ListFolder();
}

// Returns 0 to stay in the window, else the result for Run to return. The files pane and the first
// button accept; Enter on a folder or drive opens it.
uint8_t Chooser::OnEnter(char* path) {
  if (View == kViewFiles || View == kViewButtons) {
    // Accept reads CurFile in file mode, so it may only be reached with a file selected. Without
    // one, the first button hands the focus to a pane instead.
    if (DirOnly || CurFile) return Accept(path);
    if (View == kViewButtons) SetView(Dirs ? kViewDirs : kViewDrives);
    return 0;
  }
  if (View > kViewButtons) return kResultCancel;
  std::string folder = Folder();
  if (View == kViewDirs && CurDir) {
    if (std::strcmp(CurDir->Name, "..") == 0) {
      // Up to the parent; "/" has none.
      if (folder == "/") return 0;
      // Without its last slash "/usr/lib/" is "/usr/lib"; erasing after the remaining last slash
      // leaves "/usr/".
      folder.pop_back();
      folder.erase(folder.rfind('/') + 1);
    } else {
      // The name is copied into the new path before ChangeFolder frees the list that holds it.
      folder += CurDir->Name;
      folder.push_back('/');
    }
    ChangeFolder(folder);
  } else if (View == kViewDrives && CurDrive < NoOfDrives) {
    folder = Drives[CurDrive];
    if (folder.back() != '/') folder.push_back('/');
    ChangeFolder(folder);
  }
  return 0;
}

// Writes path only when the whole result with its zero byte fits; otherwise it returns 0 and the
// window stays open.
uint8_t Chooser::Accept(char* path) {
  std::string chosen = Folder();
  if (!DirOnly) chosen += CurFile->Name;
  if (chosen.size() + 1 > kPathSize) return 0;
  std::memcpy(path, chosen.c_str(), chosen.size() + 1);
  return kResultAccept;
}

int Chooser::CurrentRow(int pane) const {
  return pane == kViewFiles ? FileRow : pane == kViewDirs ? DirRow : CurDrive - DriveTop;
}

// The mouse event just read: a click on an entry gives its pane the focus
// and the cursor (a double click then acts as Enter), one on a button
// presses it; the wheel moves in the pane under the pointer. The result as
// OnEnter's.
uint8_t Chooser::OnMouse(char* path) {
  const tagMouseEvent& e = KeyboardLastMouse();
  const bool wheel = e.Kind == kMouseWheelUp || e.Kind == kMouseWheelDown;
  // Buttons take clicks only. A click sets the focus first, so that OnEnter sees the same state as
  // after Tab and Enter.
  if (!wheel) {
    for (int b = 0; b < NoOfButtons; ++b) {
      const PushButton& button = Buttons[b];
      if (e.Row == button.Row && e.Col >= button.Col && e.Col < button.Col + button.Width) {
        SetView(kViewButtons + b);
        return OnEnter(path);
      }
    }
  }
  for (int pane : {kViewFiles, kViewDirs, kViewDrives}) {
    if (pane == kViewFiles && DirOnly) continue;
    const int col = EntryColumn(pane);
    if (!ViewUsable(pane) || e.Col < col || e.Col >= col + kEntryCells) continue;
    // The panes stand side by side, so once the column matches, no other pane can claim the event.
    if (e.Row < T + 4 || e.Row >= T + 4 + kPaneRows) return 0;
    // Move acts on the pane with the focus, so the focus must be set before any stepping.
    SetView(pane);
    if (wheel) {
      for (int i = 0; i < 3; ++i) Move(e.Kind == kMouseWheelUp ? -1 : 1);
      return 0;
    }
    const int target = e.Row - (T + 4);
    // A double click opens an entry only if it was current before this event; on another row it
    // merely moves the cursor.
    const int before = CurrentRow(pane);
    // Stepping with Move keeps entry and row together. The target is a visible row, so nothing
    // scrolls, and a click below the last entry ends on that entry.
    for (int r = CurrentRow(pane); r < target; r = CurrentRow(pane)) {
      Move(1);
      if (CurrentRow(pane) == r) break;  // no entry there
    }
    for (int r = CurrentRow(pane); r > target; r = CurrentRow(pane)) {
      Move(-1);
      if (CurrentRow(pane) == r) break;
    }
    if (e.Kind == kMouseDouble && before == target && CurrentRow(pane) == target)
      return OnEnter(path);
    return 0;
  }
  return 0;
}

uint8_t Chooser::Run(char* path, const char* title) {
  CursorShape[0] = CursorStart();
  CursorShape[1] = CursorEnd();
  CursorAt[0] = wherex();
  CursorAt[1] = wherey();
  // The cells must be saved before PaintWindow overwrites them. Columns come before rows in these
  // calls, unlike in the paint functions.
  gettext(L, T, L + W + 2, T + 19, Saved.get());
  // Creates the buttons as well, so it must precede SetView, which may activate one.
  PaintWindow(title);
  StartIn(path);
  // The focus starts on the list the user chooses from: the files, or in
  // directory mode the folders, so Up, Down and typing act at once.
  View = DirOnly ? kViewDirs : kViewFiles;
  // An empty starting list passes the focus to the next usable view.
  if (!ViewUsable(View)) MoveFocus(1);
  SetView(View);

  uint8_t result = 0;
  while (!result) {
    if (Redraw) {
      PaintPanes();
      Redraw = false;
    }
    // While a button has the focus, the pane used last keeps its highlight.
    int pane = View < kViewButtons ? View : LastPane;
    ShowCurrent(pane, kAttrCurrent);
    ShowPathLine();
    if (View < kViewButtons) PlaceCursor(pane);
    const uint16_t key = ReadKeyCode();
    // The highlight is removed before the key is handled, since afterwards the current entry may
    // be another one and its old row could not be found.
    ShowCurrent(pane, kAttrPane);
    // Codes above 0xFF are the extended keys and mouse events; each of them restarts typing at the
    // first character.
    if (key > 0xFF) {
      Typed = 0;
      switch (key) {
        case kKeyUp:
          Move(-1);
          break;
        case kKeyDown:
          Move(1);
          break;
        case kKeyShiftTab:
          MoveFocus(-1);
          break;
        case kKeyMouse:
          result = OnMouse(path);
          break;
      }
    } else if (key == kKeyTab) {
      Typed = 0;
      MoveFocus(1);
    } else if (key == kKeyEnter) {
      Typed = 0;
      result = OnEnter(path);
    } else if (key == kKeyEsc) {
      result = kResultCancel;
    } else if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z') ||
               (key >= 'a' && key <= 'z')) {
      TypeAhead(Upper(static_cast<char>(key)));
    }
  }

  // The same rectangle as saved above, so the shadow disappears with the window.
  puttext(L, T, L + W + 2, T + 19, Saved.get());
  SetCursor(CursorShape[0], CursorShape[1]);
  gotoxy(CursorAt[0], CursorAt[1]);
  return result;
}

}  // namespace

// Frees the name alone; the node's own memory is left to the list functions.
void DeleteFileName(void* node) {
  if (!node) return;
  auto* item = static_cast<tagDirList*>(node);
  free(item->Name);
  item->Name = nullptr;
}

tagDirList* AddItem(tagDirList* last, const ffblk& block) {
  auto* node = static_cast<tagDirList*>(AddToList(last, sizeof(tagDirList)));
  if (!node) return nullptr;
  // Bounded by the array, so a name that fills it without a zero byte is not read past its end.
  size_t len = strnlen(block.ff_name, sizeof block.ff_name - 1);
  char* name = static_cast<char*>(HeapAlloc(len + 1));
  if (!name) {
    // Takes the fresh node out again, so that every node left in a list has a name; SortFiles
    // compares names without checking for null.
    RemoveFromList(node);
    return nullptr;
  }
  std::memcpy(name, block.ff_name, len);
  name[len] = 0;
  node->Name = name;
  return node;
}

void MakeDirList(const char* pattern, tagDirList*& files, tagDirList*& directories,
                 int8_t directoriesOnly) {
  // The heads are overwritten without being freed, so a caller must release its earlier lists
  // first.
  files = directories = nullptr;
  // The tails let each entry be appended without walking the list.
  tagDirList* lastFile = nullptr;
  tagDirList* lastDir = nullptr;
  ffblk block;
  for (int16_t r = findfirst(pattern, &block, kSearchAll); r == 0; r = findnext(&block)) {
    const char* name = block.ff_name;
    tagDirList** head = nullptr;
    tagDirList** last = nullptr;
    if (block.ff_attrib & FA_DIREC) {
      // The second test lets ".." through, which OnEnter needs for going up. Files whose names
      // start with a dot are not filtered.
      if (name[0] == '.' && name[1] != '.') continue;  // "." and hidden folders
      head = &directories;
      last = &lastDir;
    } else if (!directoriesOnly) {
      head = &files;
      last = &lastFile;
    } else {
      continue;
    }
    tagDirList* node = AddItem(*last, block);
    if (!node) break;
    if (!*head) *head = node;
    *last = node;
  }
  findclose(&block);
}

void FreeDirList(tagDirList* first) {
  DeleteList(first, DeleteFileName);
}

// The names move between the nodes; the nodes keep their places.
void SortFiles(tagDirList* first) {
  size_t count = 0;
  for (tagDirList* n = first; n; n = DirNext(n)) ++count;
  if (count < 2) return;
  auto byBytes = [](const char* a, const char* b) { return std::strcmp(a, b) < 0; };
  if (const CHeapPtr<char*> index = HeapAllocOwned<char*>(count)) {
    char** names = index.get();
    size_t i = 0;
    for (tagDirList* n = first; n; n = DirNext(n)) names[i++] = n->Name;
    std::sort(names, names + count, byBytes);
    i = 0;
    for (tagDirList* n = first; n; n = DirNext(n)) n->Name = names[i++];
    return;
  }
  // Without room for the index, a selection sort in place.
  for (tagDirList* a = first; a; a = DirNext(a))
    for (tagDirList* b = DirNext(a); b; b = DirNext(b))
      if (byBytes(b->Name, a->Name)) std::swap(a->Name, b->Name);
}

tagDirList* LocateChar(tagDirList* start, char character, int16_t position) {
  if (position < 0) return nullptr;
  for (tagDirList* n = start; n; n = DirNext(n)) {
    const char* name = n->Name;
    if (!name) continue;
    // Walks to the position instead of indexing it, so a shorter name is never read past its zero
    // byte.
    int16_t i = 0;
    while (i < position && name[i]) ++i;
    if (i == position && name[i] && Upper(name[i]) == Upper(character)) return n;
  }
  return nullptr;
}

void NoOfDisks(uint8_t& count, uint32_t& mask) {
  count = 0;
  mask = 0;
  // The mask has 32 bits, so later places are left out.
  uint8_t places = std::min<uint8_t>(NoOfPlaces(), 32);
  for (uint8_t i = 0; i < places; ++i)
    if (PlaceUsable(i)) {
      mask |= 1u << i;
      ++count;
    }
}

char** GetLogicalDrivesStrings(uint8_t count, uint32_t mask) {
  if (count == 0) return nullptr;
  // Zeroed so that a partly filled array can be released with the full count; free ignores the
  // null entries.
  auto** strings = static_cast<char**>(HeapAllocZeroed(count * sizeof(char*)));
  if (!strings) return nullptr;
  uint8_t filled = 0;
  // Packs the chosen places without gaps: mask 1011 in binary with count 3 takes places 0, 1 and 3
  // into entries 0, 1 and 2.
  for (uint8_t i = 0; i < 32 && filled < count; ++i) {
    if (!(mask & (1u << i))) continue;
    const char* place = PlacePath(i);
    if (!place) break;
    size_t len = std::strlen(place);
    char* copy = static_cast<char*>(HeapAlloc(len + 1));
    if (!copy) {
      FreeDrivesStrings(strings, count);
      return nullptr;
    }
    std::memcpy(copy, place, len + 1);
    strings[filled++] = copy;
  }
  // All or nothing: users of the array read all count entries without testing them for null.
  if (filled < count) {
    FreeDrivesStrings(strings, count);
    return nullptr;
  }
  return strings;
}

// The strings go before the array that holds their pointers; count must be the one the array was
// made with.
void FreeDrivesStrings(char** strings, uint8_t count) {
  if (!strings) return;
  for (uint8_t i = 0; i < count; ++i) free(strings[i]);
  free(strings);
}

uint8_t GetFileName(char* path, const char* title, int8_t directoriesOnly, const char* filePattern,
                    const tagButtonInfo* buttons, uint8_t noOfButtons) {
  if (!path) return kResultCancel;
  // A local object, so its destructor releases everything on both returns below.
  Chooser chooser(directoriesOnly, filePattern, buttons, noOfButtons);
  if (!chooser.Create()) return kResultCancel;
  return chooser.Run(path, title);
}

uint8_t GetFileName(char* path, const char* title, int8_t directoriesOnly) {
  // "Ok" has to come first, because only the first button accepts.
  static const tagButtonInfo kButtons[2] = {{nullptr, "  Ok  "}, {nullptr, "Cancel"}};
  return GetFileName(path, title, directoriesOnly, kAllFiles, kButtons, 2);
}

uint8_t ChangeSavePath() {
  // An empty path makes the chooser start in the current folder.
  char path[kPathSize] = {};
  if (GetFileName(path, kSaveTitle, 1) == kResultCancel) return 0;
  size_t len = std::strlen(path);
  // "/" keeps its slash; a longer folder loses the trailing one.
  if (len > 1 && path[len - 1] == '/') path[len - 1] = 0;
  // Changes the current folder of the whole process, so relative paths resolve there from now on
  // and the next chooser without a path starts there.
  if (::chdir(path) != 0) {
    ErrorBox(kSelectError);
    return 0;
  }
  return 1;
}
