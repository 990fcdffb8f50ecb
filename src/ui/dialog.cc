/*
 * Runs a modal list box with an optional row of push buttons, driven by keyboard and mouse. Create
 * stores the geometry and builds the scroll bars and buttons; Run shows the box, turns each key or
 * mouse event into a move, and hides the box when a choice or Esc ends it. The list position is
 * two numbers: Selection is the index in Strings and CursorLine its line in the window, so
 * Selection - CursorLine is the string on the top line. CurrentView holds the focus: 0 for the
 * list, n for button n - 1. The strings are not copied, so the caller's array must outlive its use
 * here.
 */
#include "ui/dialog.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "ui/attributes.h"
#include "ui/paint.h"
#include "util/heap.h"

namespace {
constexpr int8_t kButtonWidth = 8;
constexpr int kButtonStep = 10;  // width and the two cells between buttons
// CurrentView is an int8_t that runs up to the number of buttons, so 127 is the highest count it
// can hold.
constexpr uint8_t kMaxButtons = 127;

}  // namespace

// Returns 0 on bad sizes or when memory runs out. Earlier contents are gone by then in either
// case, because the clean-up comes first.
uint8_t CDialog::Create(const char* const* strings, const char* const* buttonLabels,
                        int16_t noOfStrings, uint8_t noOfButtons, const char* title, uint8_t row,
                        uint8_t column, uint8_t listAttr, uint8_t selectAttr, uint8_t width,
                        uint8_t height, uint8_t flag) {
  // Must run before the new geometry is stored: a dialog still on screen is put back with the old
  // Row, Col, Width and Height.
  CleanUp();
  // The smallest box still has a list: height 6 leaves the single line row + 3, and width 8 leaves
  // the three cells column + 3 to column + 5.
  if (height < 6 || width < 8 || row + height + 2 > 255 || column + width > 255) return 0;
  if (!buttonLabels) noOfButtons = 0;
  if (noOfButtons > kMaxButtons) return 0;
  Strings = strings;
  ButtonLabels = buttonLabels;
  NoOfStrings = (strings && noOfStrings > 0) ? noOfStrings : 0;
  NoOfButtons = noOfButtons;
  Title = title;
  Row = row;
  Col = column;
  ListAttr = listAttr;
  SelectAttr = selectAttr;
  Width = width;
  Height = height;
  HorzRange = flag ? 0 : width;
  CurrentView = 0;
  CurrentButton = 0;
  CursorLine = 0;
  Selection = 0;
  std::memset(BlankLine, ' ', sizeof(BlankLine));

  // VertBar also tells the other methods that Create succeeded; Show, Refresh, LineAt and Run do
  // nothing useful while it is null.
  VertBar.reset(HeapNew<CScrollBar>());
  HorzBar.reset(HeapNew<CScrollBar>());
  if (!VertBar || !HorzBar) {
    CleanUp();
    return 0;
  }
  // The bar's range ends at the last index, not the count, so that Selection can be passed to it
  // directly as the thumb's value.
  VertBar->Create(static_cast<uint8_t>(row + 3), static_cast<uint8_t>(column + width - 2), listAttr,
                  static_cast<uint8_t>(height - 6),
                  static_cast<uint32_t>(NoOfStrings > 0 ? NoOfStrings - 1 : 0), 0);
  HorzBar->Create(static_cast<uint8_t>(row + height - 2), static_cast<uint8_t>(column + 3),
                  listAttr, static_cast<uint8_t>(width - 6), HorzRange, 1);
  if (NoOfButtons) {
    if (!Buttons.Allocate(NoOfButtons)) {
      CleanUp();
      return 0;
    }
    // Centres the row of buttons. Two buttons span 8 * 2 + 2 = 18 cells; in a box 40 wide at
    // column 10 the first starts at 10 + 11 = 21 and the second at 31.
    int span = kButtonWidth * NoOfButtons + 2 * (NoOfButtons - 1);
    int first = column + (width - span) / 2;
    for (int i = 0; i < NoOfButtons; ++i) {
      Buttons[i] = HeapNew<PushButton>();
      if (!Buttons[i]) {
        CleanUp();
        return 0;
      }
      Buttons[i]->Create(static_cast<int8_t>(row + height),
                         static_cast<int8_t>(first + kButtonStep * i), kButtonWidth,
                         buttonLabels[i], kAttrButton);
    }
  }
  return 1;
}

void CDialog::CleanUp() {
  Hide();
  VertBar.reset();
  HorzBar.reset();
  Buttons.Reset();
  NoOfButtons = 0;
  ButtonLabels = nullptr;
  Strings = nullptr;
  NoOfStrings = 0;
  CurrentView = 0;
  CurrentButton = 0;
  CursorLine = 0;
  Selection = 0;
}

// Restores the rules the painting relies on: Selection lies in the list, or is 0 when the list is
// empty, and CursorLine lies in the window and is not above Selection. The last one keeps
// Selection - CursorLine, the top string's index, from going negative. The upper limits come
// first, since an empty list makes Selection -1 for a moment.
void CDialog::KeepInBounds() {
  if (Selection >= NoOfStrings) Selection = static_cast<int16_t>(NoOfStrings - 1);
  if (Selection < 0) Selection = 0;
  if (CursorLine > Height - 6) CursorLine = static_cast<int8_t>(Height - 6);
  if (CursorLine > Selection) CursorLine = static_cast<int8_t>(Selection);
  if (CursorLine < 0) CursorLine = 0;
}

void CDialog::MoveThumb() {
  if (VertBar) VertBar->UpdateScrollBar(static_cast<uint32_t>(Selection));
}

// Swaps the list without rebuilding the dialog. A shorter list starts again at its top, while one
// as long or longer keeps the selection. A null array counts as an empty list.
void CDialog::SetListStrings(const char* const* strings, int16_t count, uint8_t show) {
  if (!strings || count < 0) count = 0;
  if (count < NoOfStrings) {
    Selection = 0;
    CursorLine = 0;
  }
  Strings = strings;
  NoOfStrings = count;
  KeepInBounds();
  if (VertBar) {
    VertBar->SetHiVal(static_cast<uint32_t>(count > 0 ? count - 1 : 0));
    // The thumb is put where the selection is in the new list, not left
    // where the old list had it.
    VertBar->ThumbPos = 0;
  }
  if (!show) return;
  Show();
  MoveThumb();
}

void CDialog::Show() {
  if (!VertBar) return;
  // Puts the old screen back first; otherwise a second Show would save the dialog's own picture as
  // the background.
  Hide();
  int x = Col, y = Row, w = Width, h = Height;
  // Both edges are included, so the frame covers h + 3 rows and w + 1 columns at two bytes a cell:
  // 13 * 41 * 2 = 1066 bytes for height 10 and width 40. If the allocation fails the box is still
  // drawn, but Hide then has nothing to restore.
  SaveBuffer = HeapAllocOwned<uint8_t>(static_cast<size_t>(h + 3) * (w + 1) * 2);
  if (SaveBuffer)
    gettext(static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(x + w),
            static_cast<int16_t>(y + h + 2), SaveBuffer.get());
  clrwin(static_cast<uint8_t>(y), static_cast<uint8_t>(x), static_cast<uint8_t>(y + h + 2),
         static_cast<uint8_t>(x + w), kAttrDialog, ' ');
  box(static_cast<int8_t>(y), static_cast<int8_t>(x), static_cast<int8_t>(y + h + 2),
      static_cast<int8_t>(x + w), kAttrDialog, 2, 0);
  int titleLength = TextLength(Title);
  if (titleLength > 0) {
    // A title wider than the frame is cut to its inside.
    int titleCol = x + (w - titleLength) / 2;
    if (titleLength > w - 1) {
      titleLength = w - 1;
      titleCol = x + 1;
    }
    writestrng(static_cast<int8_t>(y), static_cast<int8_t>(titleCol), kAttrDialog, Title,
               static_cast<int16_t>(titleLength));
  }
  box(static_cast<int8_t>(y + 2), static_cast<int8_t>(x + 2), static_cast<int8_t>(y + h - 2),
      static_cast<int8_t>(x + w - 2), ListAttr, 2, 0);
  VertBar->ShowScrollBars();
  HorzBar->ShowScrollBars();
  for (int i = 0; i < NoOfButtons; ++i) Buttons[i]->ShowButton();
  // A button that holds the focus keeps showing it after a repaint.
  if (CurrentView > 0) Buttons[CurrentView - 1]->ActivateButton(1);
  Refresh();
}

// SaveBuffer doubles as the mark that the box is on screen, so a repeated call does nothing. The
// rectangle must match the one Show saved.
void CDialog::Hide() {
  if (!SaveBuffer) return;
  puttext(Col, Row, static_cast<int16_t>(Col + Width), static_cast<int16_t>(Row + Height + 2),
          SaveBuffer.get());
  SaveBuffer.reset();
}

void CDialog::ShowLine(uint8_t row, uint8_t column, const char* text, int8_t selected) {
  if (!Strings) return;
  uint8_t attr = selected ? SelectAttr : ListAttr;
  int cells = LineCells();
  int length = TextLength(text);
  if (length > cells) length = cells;
  if (length > 0)
    writestrng(static_cast<int8_t>(row), static_cast<int8_t>(column), attr, text,
               static_cast<int16_t>(length));
  // Padding to the full width wipes what a longer string left there and carries the highlight
  // across the whole line.
  if (cells > length)
    writestrng(static_cast<int8_t>(row), static_cast<int8_t>(column + length), attr, BlankLine,
               static_cast<int16_t>(cells - length));
}

// Repaints the window from Selection and CursorLine: with Selection 7 and CursorLine 2, string 5
// goes on the top line. Rows below the last string are cleared. No line is highlighted; Run does
// that.
void CDialog::Refresh() {
  if (!VertBar) return;
  int first = Selection - CursorLine;
  int painted = 0;
  if (Strings)
    for (; painted < VisibleLines() && first + painted < NoOfStrings; ++painted)
      ShowLine(static_cast<uint8_t>(FirstLineRow() + painted), static_cast<uint8_t>(Col + 3),
               Strings[first + painted], 0);
  int top = FirstLineRow() + painted;
  int bottom = Row + Height - 3;
  if (top <= bottom)
    clrwin(static_cast<uint8_t>(top), static_cast<uint8_t>(Col + 3), static_cast<uint8_t>(bottom),
           static_cast<uint8_t>(Col + Width - 3), ListAttr, ' ');
}

void CDialog::ShowCurrentLine(int8_t selected) {
  if (!Strings || !VertBar || Selection >= NoOfStrings) return;
  ShowLine(static_cast<uint8_t>(FirstLineRow() + CursorLine), static_cast<uint8_t>(Col + 3),
           Strings[Selection], selected);
}

// Called by MoveDown once Selection already names the string coming into view. The rows move up by
// one on the screen itself, so only the bottom line has to be written.
void CDialog::ScrollUp() {
  int left = Col + 3, right = Col + Width - 3;
  movetext(static_cast<int16_t>(left), static_cast<int16_t>(Row + 4), static_cast<int16_t>(right),
           static_cast<int16_t>(Row + Height - 3), static_cast<int16_t>(left),
           static_cast<int16_t>(Row + 3));
  CursorLine = static_cast<int8_t>(Height - 6);
  if (Strings && Selection < NoOfStrings)
    ShowLine(static_cast<uint8_t>(Row + Height - 3), static_cast<uint8_t>(left), Strings[Selection],
             0);
}

void CDialog::ScrollDown() {
  int left = Col + 3, right = Col + Width - 3;
  movetext(static_cast<int16_t>(left), static_cast<int16_t>(Row + 3), static_cast<int16_t>(right),
           static_cast<int16_t>(Row + Height - 4), static_cast<int16_t>(left),
           static_cast<int16_t>(Row + 4));
  CursorLine = 0;
  if (Strings && Selection < NoOfStrings)
    ShowLine(static_cast<uint8_t>(Row + 3), static_cast<uint8_t>(left), Strings[Selection], 0);
}

// Moves the selection without touching the highlight: the caller must have removed it, and Run
// draws it again before the next key.
void CDialog::MoveDown() {
  if (Selection >= NoOfStrings - 1) return;
  ++Selection;
  ++CursorLine;
  if (CursorLine > Height - 6) ScrollUp();
  MoveThumb();
}

void CDialog::MoveUp() {
  if (Selection <= 0) return;
  --Selection;
  --CursorLine;
  if (CursorLine < 0) ScrollDown();
  MoveThumb();
}

void CDialog::OnHome() {
  Selection = 0;
  CursorLine = 0;
  Refresh();
  MoveThumb();
}

void CDialog::OnEnd() {
  if (NoOfStrings <= 0) return;
  Selection = static_cast<int16_t>(NoOfStrings - 1);
  // Aims for the bottom line, which KeepInBounds corrects for short lists: with 3 strings and
  // height 10, CursorLine goes from 4 down to 2, so string 0 stays on top.
  CursorLine = static_cast<int8_t>(Height - 6);
  KeepInBounds();
  Refresh();
  MoveThumb();
}

void CDialog::OnPgUp() {
  int target = Selection - (Height - 3);
  Selection = static_cast<int16_t>(target < 0 ? 0 : target);
  CursorLine = 0;
  Refresh();
  MoveThumb();
}

void CDialog::OnPgDn() {
  // An empty list would make the target -1 below, so it is turned away here.
  if (NoOfStrings <= 0) return;
  // Height - 5 is the number of list lines. With height 10 the selection goes from 3 to 8 and
  // becomes the top line; near the end it stops at the last string, with blank lines under it.
  int target = Selection + (Height - 5);
  Selection = static_cast<int16_t>(target > NoOfStrings - 1 ? NoOfStrings - 1 : target);
  CursorLine = 0;
  Refresh();
  MoveThumb();
}

void CDialog::ActivateButton(int8_t focused) {
  if (Buttons && CurrentButton < NoOfButtons) Buttons[CurrentButton]->ActivateButton(focused);
}

// Moves the focus round a ring of the list and the buttons. With two buttons, forward goes 0, 1,
// 2, 0 and backward 0, 2, 1, 0. CurrentButton keeps the last focused button when the focus returns
// to the list.
void CDialog::SwitchView(int8_t backward) {
  if (!ButtonLabels || !Buttons || NoOfButtons == 0) return;
  if (CurrentView == 0)
    ShowCurrentLine(0);
  else
    Buttons[CurrentView - 1]->ActivateButton(0);
  if (backward)
    CurrentView = static_cast<int8_t>(CurrentView == 0 ? NoOfButtons : CurrentView - 1);
  else
    CurrentView = static_cast<int8_t>(CurrentView == NoOfButtons ? 0 : CurrentView + 1);
  if (CurrentView == 0) {
    ShowCurrentLine(1);
  } else {
    CurrentButton = static_cast<uint8_t>(CurrentView - 1);
    Buttons[CurrentButton]->ActivateButton(1);
  }
}

// Turns a screen cell into an index in Strings, or -1 when it lies outside the list lines or on a
// blank line below the last string.
int16_t CDialog::LineAt(int row, int col) const {
  if (!Strings || !VertBar) return -1;
  const int line = row - FirstLineRow();
  if (line < 0 || line >= VisibleLines() || col < Col + 3 || col > Col + Width - 3) return -1;
  const int index = Selection - CursorLine + line;
  return index >= 0 && index < NoOfStrings ? static_cast<int16_t>(index) : -1;
}

int8_t CDialog::ButtonAt(int row, int col) const {
  for (uint8_t i = 0; Buttons && i < NoOfButtons; ++i) {
    const PushButton* b = Buttons[i];
    if (b && row == b->Row && col >= b->Col && col < b->Col + b->Width)
      return static_cast<int8_t>(i);
  }
  return -1;
}

// Gives the focus back to the list and walks to the index one step at a time, so that window and
// thumb follow as they do for the arrow keys. The bounds in both loops end the walk even for an
// index outside the list.
void CDialog::SelectLine(int16_t index) {
  if (CurrentView != 0 && Buttons && Buttons[CurrentView - 1])
    Buttons[CurrentView - 1]->ActivateButton(0);
  CurrentView = 0;
  while (Selection < index && Selection < NoOfStrings - 1) MoveDown();
  while (Selection > index && Selection > 0) MoveUp();
}

// Returns 1 when the event ends the dialog as Enter would: a double click on a line or a click on
// a button. The wheel moves three lines and counts only over the box; another click on a line just
// selects it.
uint8_t CDialog::HandleMouse() {
  const tagMouseEvent& e = KeyboardLastMouse();
  const bool inside =
      e.Row >= Row && e.Row <= Row + Height + 2 && e.Col >= Col && e.Col <= Col + Width;
  if (e.Kind == kMouseWheelUp || e.Kind == kMouseWheelDown) {
    if (!inside) return 0;
    for (int i = 0; i < 3; ++i) e.Kind == kMouseWheelUp ? MoveUp() : MoveDown();
    return 0;
  }
  const int16_t line = LineAt(e.Row, e.Col);
  if (line >= 0) {
    SelectLine(line);
    return e.Kind == kMouseDouble ? 1 : 0;
  }
  const int8_t button = ButtonAt(e.Row, e.Col);
  if (button < 0) return 0;
  if (CurrentView == 0)
    ShowCurrentLine(0);
  else if (Buttons[CurrentView - 1])
    Buttons[CurrentView - 1]->ActivateButton(0);
  CurrentView = static_cast<int8_t>(button + 1);
  CurrentButton = static_cast<uint8_t>(button);
  Buttons[button]->ActivateButton(1);
  return 1;
}

// Returns Selection on Enter or a closing click, and -1 on Esc or when Create has not succeeded.
// The index comes back even if a button had the focus, so the caller must look at CurrentView or
// CurrentButton to learn which button it was. An empty list gives 0.
int16_t CDialog::Run() {
  if (!VertBar) return -1;
  Show();
  for (;;) {
    if (CurrentView == 0) ShowCurrentLine(1);
    const uint16_t code = ReadKeyCode();
    uint8_t key = static_cast<uint8_t>(code & 0xFF);
    uint8_t scan = static_cast<uint8_t>(code >> 8);
    // The highlight goes before the key is handled, because scrolling copies screen cells with
    // their colours and would drag a highlighted line along.
    ShowCurrentLine(0);
    int16_t result = 0;
    bool done = false;
    if (key == 0) {
      // A zero low byte marks a key without a character; the scan code is moved back to the high
      // byte, where the key constants hold it.
      switch (static_cast<uint16_t>(scan << 8)) {
        case kKeyShiftTab:
          SwitchView(1);
          break;
        case kKeyHome:
          OnHome();
          break;
        case kKeyUp:
          MoveUp();
          break;
        case kKeyPgUp:
          OnPgUp();
          break;
        case kKeyEnd:
          OnEnd();
          break;
        case kKeyDown:
          MoveDown();
          break;
        case kKeyPgDn:
          OnPgDn();
          break;
        case kKeyMouse:
          if (HandleMouse()) {
            result = Selection;
            done = true;
          }
          break;
        default:
          break;
      }
    } else if (key == kKeyTab) {
      SwitchView(0);
    } else if (key == kKeyEnter) {
      result = Selection;
      done = true;
    } else if (key == kKeyEsc) {
      result = -1;
      done = true;
    }
    if (done) {
      Hide();
      return result;
    }
  }
}
