/*
 * Runs a modal text-mode window in which the user edits a list of name patterns in place. Run
 * clamps the cursor left by the last opening, builds the widgets, saves the screen and then loops:
 * Display repaints if Redraw is set, GetInput or ReadKeyCode delivers a key, and the switch acts
 * on it. The move methods may push CursorRow one row outside the window; ScrollUp and ScrollDown
 * at the end of each pass bring it back. CurrentFilter minus CursorRow is the pattern on the top
 * row, so the two must change together.
 */
#include "explorer/filters_editor.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "ui/input.h"
#include "ui/paint.h"
#include "ui/pushbutton.h"
#include "ui/radiobutton.h"
#include "ui/scrollbar.h"
#include "util/heap.h"

namespace {

constexpr uint8_t kAttrWindow = 0x70;
constexpr uint8_t kAttrModeFocus = 0x79;
constexpr uint8_t kAttrOk = 0x4F;
// Bit 7 gives a bright background here rather than blinking text, because Run calls SetBlink(0)
// before anything is drawn.
constexpr uint8_t kAttrKeyHelp = 0x8F;
constexpr uint8_t kAttrEdit = 0x0F;

// The window, its shadow included in the saved area.
constexpr uint8_t kTop = 4, kLeft = 27, kBottom = 21, kRight = 54;
// One row below and two columns to the right of the window, the cells that the shadow covers.
constexpr uint8_t kSavedBottom = 22, kSavedRight = 56;
// The pattern window: frame rows 5-12, columns 33-48; six patterns from
// row 6, column 34; the scroll bar on the right edge.
constexpr uint8_t kListFrameTop = 5, kListFrameBottom = 12;
constexpr uint8_t kListFrameLeft = 33, kListFrameRight = 48;
constexpr uint8_t kListRow = 6, kListCol = 34;
constexpr int8_t kListRows = 6;
// The edit field spans columns 34 to 46, which leaves column 47 free before the scroll bar in
// column 48.
constexpr int16_t kEditCells = 13;

constexpr const char* kTitle = " Filters ";
// The order matters: the index of a label is the value kept in the record's Exclude, 0 or 1.
constexpr const char* kModeLabels[] = {"Include ", "Exclude"};
constexpr const char* kKeyHelp[] = {"Ins      - Add Row", "Ctrl Del - Remove Row"};
constexpr uint8_t kKeyHelpRow = 19;
constexpr uint8_t kKeyHelpCol = 28, kKeyHelpRight = 53;

// While a pattern is being edited only these keys reach the switch in Run, so a key handled there
// must be listed here too. The 0 ends the list.
constexpr uint16_t kEditKeys[] = {kKeyEsc,  kKeyEnter,    kKeyTab,     kKeyIns,   kKeyUp,
                                  kKeyDown, kKeyShiftTab, kKeyCtrlDel, kKeyMouse, 0};

}  // namespace

// The range check also covers an empty record, since no index is below a Count of 0.
char* Filters::FilterString() {
  if (!FilterStrings || CurrentFilter < 0 || CurrentFilter >= FilterStrings->Count) return nullptr;
  return FilterStrings->Patterns[CurrentFilter];
}

// Out of line, where the widgets' classes are known to their owners.
Filters::Filters() = default;
// Puts the screen back if Hide was not called. The patterns stay with the record.
Filters::~Filters() {
  CleanUp();
}

// A second call does nothing, as the saved cells are gone after the first. If they could not be
// allocated, the window stays on the screen.
void Filters::Hide() {
  if (!SavedArea) return;
  puttext(kLeft, kTop, kSavedRight, kSavedBottom, SavedArea.get());
  SavedArea.reset();
}

void Filters::FreeWidgets() {
  ScrollBar.reset();
  OkButton.reset();
  ModeButtons.reset();
}

void Filters::CleanUp() {
  Hide();
  FreeWidgets();
}

// Saves the cells before the first drawing call, two bytes each (character and attribute): 19 rows
// of 30 cells make 1140 bytes. The buttons come after clrwin, which would wipe them.
void Filters::InitDisplay() {
  SavedArea.reset();
  SavedArea.reset(HeapNewArray<uint8_t>((kSavedBottom - kTop + 1) * (kSavedRight - kLeft + 1) * 2));
  if (SavedArea) gettext(kLeft, kTop, kSavedRight, kSavedBottom, SavedArea.get());
  clrwin(kTop, kLeft, kBottom, kRight, kAttrWindow, ' ');
  box(kTop, kLeft, kBottom, kRight, kAttrWindow, 1, 1);
  for (int i = 0; i < 2; ++i) {
    const uint8_t row = static_cast<uint8_t>(kKeyHelpRow + i);
    clrwin(row, kKeyHelpCol, row, kKeyHelpRight, kAttrKeyHelp, ' ');
    writestrng(static_cast<int8_t>(row), kKeyHelpCol, kAttrKeyHelp, kKeyHelp[i],
               static_cast<int16_t>(std::strlen(kKeyHelp[i])));
  }
  if (OkButton) OkButton->ShowButton();
  if (ModeButtons) ModeButtons->ShowButtons();
  // Centres the title, whose length is the 9 in the sum: 27 + (54 - 27 - 9) / 2 puts it at column
  // 36.
  writestrng(kTop, static_cast<int8_t>(kLeft + (kRight - kLeft - 9) / 2), kAttrWindow, kTitle,
             static_cast<int16_t>(std::strlen(kTitle)));
}

void Filters::Display() {
  if (!Redraw || !FilterStrings) return;
  Redraw = 0;
  // All six rows, from the pattern shown on the top one: after a new
  // opening the rows above the cursor hold patterns too.
  clrwin(kListRow, kListFrameLeft, kListRow + kListRows - 1, kListFrameRight, kAttrWindow, ' ');
  // The clearing above covers the side columns of the frame as well, so the box and later the
  // scroll bar have to be drawn again.
  box(kListFrameTop, kListFrameLeft, kListFrameBottom, kListFrameRight, kAttrWindow, 2, 0);
  // With the cursor on pattern 7 in row 5 the top row shows pattern 2.
  int first = CurrentFilter - CursorRow;
  if (first < 0) first = 0;
  for (int r = 0; r < kListRows && first + r < FilterStrings->Count; ++r) {
    const char* pattern = FilterStrings->Patterns[first + r];
    if (!pattern) continue;
    writestrng(static_cast<int8_t>(kListRow + r), kListCol, kAttrWindow, pattern,
               static_cast<int16_t>(strnlen(pattern, kFilterPatternSize)));
  }
  if (ScrollBar) ScrollBar->ShowScrollBars();
}

// Edits a copy and writes it back through MakeGoodName whichever key ended the edit, so Esc does
// not undo the change.
uint16_t Filters::GetInput() {
  if (FilterStrings->Count == 0) {
    InsEntry();
    if (FilterStrings->Count == 0) return kKeyEsc;  // no buffer to edit
    std::strcpy(FilterStrings->Patterns[0], "*.*");
  }
  char* pattern = FilterString();
  if (!pattern) return kKeyEsc;
  char text[kFilterPatternSize] = {};
  // strncpy adds no zero when it fills its limit; the zeroed buffer supplies it, provided
  // kFilterPatternTyped is less than kFilterPatternSize.
  std::strncpy(text, pattern, kFilterPatternTyped);
  const uint8_t row = static_cast<uint8_t>(CursorRow + kListRow);
  uint8_t key = 0;
  ScrollingGetEx(row, kListCol, kAttrEdit, text, static_cast<int16_t>(std::strlen(text)),
                 kEditCells, kFilterPatternTyped, key, nullptr, kEditKeys);
  for (char* c = text; *c; ++c)
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  MakeGoodName(pattern, text);

  const int16_t length = static_cast<int16_t>(strnlen(pattern, kFilterPatternSize));
  writestrng(static_cast<int8_t>(row), kListCol, kAttrWindow, pattern, length);
  // Blanks what the edit field leaves behind the pattern: after "*.*" columns 37 to 47 are
  // cleared.
  if (length < kEditCells)
    clrwin(row, static_cast<uint8_t>(kListCol + length), row, kListFrameRight - 1, kAttrWindow,
           ' ');
  // Esc, Enter and Tab are the plain keys of the list; the others are
  // extended.
  if (key == kKeyEsc || key == kKeyEnter || key == kKeyTab) return key;
  // The edit returns only the scan code, so it is moved to the high byte to match the key
  // constants: 0x48 becomes 0x4800. An extended key added to kEditKeys must not have a scan code
  // equal to one of the three plain keys above.
  return static_cast<uint16_t>(key << 8);
}

// CursorRow may become -1 here; ScrollDown must run before the row is used for drawing.
void Filters::MoveUp() {
  if (CurrentFilter > 0) {
    --CurrentFilter;
    --CursorRow;
  }
}

// CursorRow may become 6 here, which ScrollUp sets back to 5.
void Filters::MoveDown() {
  if (FilterStrings && CurrentFilter < FilterStrings->Count - 1) {
    ++CurrentFilter;
    ++CursorRow;
  }
}

void Filters::ScrollUp() {
  if (CursorRow > kListRows - 1) {
    // Rows 7 to 11 move to rows 6 to 10. The bottom row still shows its old text until GetInput
    // writes the pattern now under the cursor there.
    movetext(kListCol, kListRow + 1, kListCol + kEditCells - 1, kListRow + kListRows - 1, kListCol,
             kListRow);
    CursorRow = kListRows - 1;
  }
}

void Filters::ScrollDown() {
  if (CursorRow < 0) {
    // The mirror case: rows 6 to 10 move down by one, and GetInput fills the top row.
    movetext(kListCol, kListRow, kListCol + kEditCells - 1, kListRow + kListRows - 2, kListCol,
             kListRow + 1);
    CursorRow = 0;
  }
}

void Filters::InsEntry() {
  if (!FilterStrings || FilterStrings->Count >= kMaxFilterPatterns) return;
  char* pattern = static_cast<char*>(HeapAllocZeroed(kFilterPatternSize, 1));
  if (!pattern) return;
  FilterStrings->Patterns[FilterStrings->Count++] = pattern;
  // For the first pattern of an empty record this changes nothing, as index 0 is already the last
  // one.
  MoveDown();
}

void Filters::DeleteFilter() {
  if (!FilterStrings || FilterStrings->Count < 2) return;
  tagFilterStrings& f = *FilterStrings;
  if (CurrentFilter < 0 || CurrentFilter >= f.Count) return;
  std::free(f.Patterns[CurrentFilter]);
  // Inside the list the later patterns close the gap and the next one comes under the cursor; at
  // the end the cursor steps back instead. Deleting index 1 of 3 moves pattern 2 to index 1.
  if (CurrentFilter < f.Count - 1) {
    for (int i = CurrentFilter; i < f.Count - 1; ++i) f.Patterns[i] = f.Patterns[i + 1];
  } else {
    --CurrentFilter;
    --CursorRow;
  }
  --f.Count;
  // Clears the vacated entry, so that no buffer is listed twice and no freed one remains listed.
  f.Patterns[f.Count] = nullptr;
  Redraw = 1;
}

void Filters::Run() {
  if (!FilterStrings) return;
  // Has to come before InitDisplay: if the window is still up, saving the screen now would save
  // the window itself.
  CleanUp();
  // The record may have lost patterns since the last opening: the cursor
  // goes back to a pattern that exists, on a row of the window.
  if (CurrentFilter >= FilterStrings->Count)
    CurrentFilter = static_cast<int8_t>(FilterStrings->Count ? FilterStrings->Count - 1 : 0);
  if (CurrentFilter < 0) CurrentFilter = 0;
  // Keeps the top row's index from going negative. A cursor on pattern 7, row 5, ends on pattern
  // 2, row 2, when only three patterns are left.
  if (CursorRow > CurrentFilter) CursorRow = CurrentFilter;
  if (CursorRow > kListRows - 1) CursorRow = kListRows - 1;
  if (CursorRow < 0) CursorRow = 0;
  // Any of the three may be null when memory is short; the uses below test for that, and the keys
  // for patterns, Enter and Esc work without them.
  ScrollBar.reset(HeapNew<CScrollBar>());
  OkButton.reset(HeapNew<PushButton>(17, 36, 8, "  Ok  ", kAttrOk));
  ModeButtons.reset(HeapNew<RadioButton>(14, 30, kModeLabels, 2, kAttrWindow,
                                         FilterStrings->Exclude ? 1 : 0, nullptr, 0, 0, 0,
                                         kAttrModeFocus));
  if (ScrollBar) ScrollBar->Create(kListRow, kListFrameRight, kAttrWindow, 5, 1, 0);
  Redraw = 1;
  SetBlink(0);
  InitDisplay();

  uint16_t key = 0;
  do {
    Display();
    if (ScrollBar) {
      ScrollBar->SetHiVal(FilterStrings->Count ? FilterStrings->Count - 1u : 0u);
      ScrollBar->UpdateScrollBar(static_cast<uint32_t>(CurrentFilter < 0 ? 0 : CurrentFilter));
    }
    // ModeFocus is not reset by Run, so a new opening starts where the keyboard focus was left.
    if (ModeFocus == 0) {
      if (ModeButtons) ModeButtons->cHighLight(0);
      key = GetInput();
    } else {
      if (ModeButtons) ModeButtons->cHighLight(1);
      key = ReadKeyCode();
    }
    switch (key) {
      case kKeyTab:
      case kKeyShiftTab:
        ModeFocus = ModeFocus ? 0 : 1;
        break;
      case kKeyEnter:
        if (OkButton) OkButton->OnEnter();
        break;
      case kKeyUp:
        if (ModeFocus == 0)
          MoveUp();
        else if (ModeButtons)
          ModeButtons->Increase(1);
        break;
      case kKeyDown:
        if (ModeFocus == 0)
          MoveDown();
        else if (ModeButtons)
          ModeButtons->Increase(0);
        break;
      case kKeyIns:
        InsEntry();
        break;
      case kKeyCtrlDel:
        if (ModeFocus == 0) DeleteFilter();
        break;
      case kKeyMouse: {
        // A click on an option chooses it; one on "  Ok  " ends as Enter.
        const tagMouseEvent& e = KeyboardLastMouse();
        if (e.Kind != kMousePress && e.Kind != kMouseDouble) break;
        const int8_t option = ModeButtons ? ModeButtons->OptionAt(e.Row, e.Col) : -1;
        if (option >= 0) {
          ModeFocus = 1;
          // Called while Cursor still holds the old option; the next pass calls cHighLight(1) with
          // the new one.
          ModeButtons->cHighLight(0);
          ModeButtons->Cursor = option;
          ModeButtons->Choose(option);
        } else if (OkButton && e.Row == OkButton->Row && e.Col >= OkButton->Col &&
                   e.Col < OkButton->Col + OkButton->Width) {
          OkButton->OnEnter();
          // The switch has already been entered with the mouse key, so Enter is set by hand to end
          // the loop.
          key = kKeyEnter;
        }
        break;
      }
      default:
        break;
    }
    ScrollUp();
    ScrollDown();
  } while (key != kKeyEsc && key != kKeyEnter);

  // Stored after Esc as well as Enter, and before FreeWidgets deletes the buttons. Without buttons
  // the record keeps its mode.
  if (ModeButtons) FilterStrings->Exclude = ModeButtons->ReturnPosition() ? 1 : 0;
  FreeWidgets();
}
