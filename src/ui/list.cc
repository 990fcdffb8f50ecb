/*
 * Draws a scrolling pick list through direct writes to text screen cells, and runs it in a modal
 * window with a row of push buttons. The list keeps the current index, the first and last index on
 * screen and the cursor's screen row in step, so that a move repaints two lines and, at an edge,
 * shifts the rest by one row. Dialog sizes the window from its texts, saves the screen under it,
 * then loops on key codes. One focus number decides whether the list or a button receives them.
 * Every way out of the loop meets at the same restore code.
 */
#include "ui/list.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "ui/attributes.h"
#include "ui/paint.h"
#include "ui/pushbutton.h"
#include "util/heap.h"
#include "util/helpers.h"

namespace {
constexpr uint8_t kFocusLeft = 0x10;
constexpr uint8_t kFocusRight = 0x11;
constexpr uint16_t kMaxItems = 128;  // Position is an 8-bit signed index
constexpr int kFrameHeight = 13;     // the window spans rows top..top + 13
constexpr int kMaxLabel = 39;        // a push button face
}  // namespace

// Widens a frame that is too small, so that at least one row and one text cell exist, and clamps
// the start position into the items. A position below the first page opens with that item on the
// bottom row: with 6 rows, 20 items and position 9, FirstVisible is 4, LastVisible 9 and CursorRow
// Top + 6.
list::list(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint16_t count,
           const char* const* items, uint8_t attribute, int8_t position) {
  Top = top;
  Left = left;
  Bottom = bottom > top + 1 ? bottom : static_cast<uint8_t>(top + 2);
  Right = right > left + 2 ? right : static_cast<uint8_t>(left + 3);
  Items = items;
  Count = items ? (count > kMaxItems ? kMaxItems : count) : 0;
  Attr = attribute;
  // Of the Right - Left - 1 cells inside the frame, the first is kept for the opening mark;
  // InnerWidth counts the others.
  InnerWidth = static_cast<uint8_t>(Right - Left - 2);
  int v = VisibleRows();
  int pos = position < 0 ? 0 : position;
  if (pos > Count - 1) pos = Count > 0 ? Count - 1 : 0;
  Position = static_cast<int8_t>(pos);
  FirstVisible = static_cast<uint8_t>(pos >= v ? pos - v + 1 : 0);
  int last = Count > v ? FirstVisible + v - 1 : Count - 1;
  LastVisible = static_cast<uint8_t>(last < 0 ? 0 : last);
  CursorRow = static_cast<uint8_t>(Top + 1 + pos - FirstVisible);
}

void list::PaintLine(int row, int index, bool on) {
  uint8_t attr = on ? reversebits(Attr) : Attr;
  // An index at or past Count leaves text null, so highlighting an empty list does not read Items.
  const char* text = index < Count ? Items[index] : nullptr;
  // The text keeps off the line's last cell, where the closing mark goes.
  int length = TextLength(text);
  if (length > InnerWidth - 1) length = InnerWidth - 1;
  int col = Left + 1;
  writechar(static_cast<int16_t>(row), static_cast<int16_t>(col), attr, on ? kFocusLeft : ' ');
  // The loop runs to the cell before the frame and blanks what the text leaves free, so a plain
  // repaint also wipes an old closing mark. That mark has to be written after it.
  for (int i = 0; i < InnerWidth; ++i)
    writechar(static_cast<int16_t>(row), static_cast<int16_t>(col + 1 + i), attr,
              i < length ? static_cast<uint8_t>(text[i]) : ' ');
  if (on)
    writechar(static_cast<int16_t>(row), static_cast<int16_t>(col + InnerWidth), attr, kFocusRight);
}

// Paints every line plain, the current one too; Highlight(1) must follow to mark it.
void list::ShowList() {
  clrwin(Top, Left, Bottom, Right, Attr, ' ');
  box(static_cast<int8_t>(Top), static_cast<int8_t>(Left), static_cast<int8_t>(Bottom),
      static_cast<int8_t>(Right), Attr, 2, 0);
  int v = VisibleRows();
  for (int i = 0; i < v && FirstVisible + i < Count; ++i)
    PaintLine(Top + 1 + i, FirstVisible + i, false);
}

// Repaints the line that CursorRow and Position name together. The two must agree, so a move
// switches the mark off before it changes either and on again once both are set.
void list::Highlight(int8_t on) {
  PaintLine(CursorRow, Position, on != 0);
}

// Overwrites just the two mark cells and leaves the text in the swapped attribute, so it expects
// the line to be highlighted already.
void list::cNormal() {
  uint8_t attr = reversebits(Attr);
  writechar(CursorRow, static_cast<int16_t>(Left + 1), attr, ' ');
  writechar(CursorRow, static_cast<int16_t>(Left + 1 + InnerWidth), attr, ' ');
}

// Stops at the last item without wrapping; there the same line is simply drawn again.
void list::Increase() {
  Highlight(0);
  if (Position < Count - 1) {
    ++Position;
    if (Position > LastVisible && Count > VisibleRows()) {
      LastVisible = static_cast<uint8_t>(Position);
      ++FirstVisible;
      // Copies the second to last rows up by one. The bottom row still holds its old text until
      // Highlight(1) paints the new item there. Had the old line not been made plain first, its
      // highlight would be copied along.
      movetext(static_cast<int16_t>(Left + 1), static_cast<int16_t>(Top + 2),
               static_cast<int16_t>(Right - 1), static_cast<int16_t>(Bottom - 1),
               static_cast<int16_t>(Left + 1), static_cast<int16_t>(Top + 1));
    }
  }
  CursorRow = static_cast<uint8_t>(Top + 1 + Position - FirstVisible);
  Highlight(1);
}

void list::Decrease() {
  Highlight(0);
  if (Position > 0) {
    --Position;
    if (Position < FirstVisible) {
      FirstVisible = static_cast<uint8_t>(Position);
      --LastVisible;
      // The mirror image of the shift in Increase: all rows but the last go down by one, and the
      // top row is then painted with the new item.
      movetext(static_cast<int16_t>(Left + 1), static_cast<int16_t>(Top + 1),
               static_cast<int16_t>(Right - 1), static_cast<int16_t>(Bottom - 2),
               static_cast<int16_t>(Left + 1), static_cast<int16_t>(Top + 2));
    }
  }
  CursorRow = static_cast<uint8_t>(Top + 1 + Position - FirstVisible);
  Highlight(1);
}

uint8_t Dialog(const char* const* items, const char* const* buttonLabels, uint8_t& pressedButton,
               uint8_t attribute, uint8_t listAttribute, const char* title) {
  pressedButton = 0;
  int n = 0, m = 0, width = 0, longestLabel = 0;
  while (items && items[n] && n < kMaxItems) {
    // The two extra cells leave room for the marks beside the longest item.
    width = std::max(width, TextLength(items[n]) + 2);
    ++n;
  }
  while (buttonLabels && buttonLabels[m] && m < 8) {
    longestLabel = std::max(longestLabel, TextLength(buttonLabels[m]));
    ++m;
  }
  width = std::max(width, longestLabel);
  int bw = std::min(longestLabel + 2, kMaxLabel);
  int span = m * bw + 2 * (m - 1);
  if (span > width) width = span;
  // The window stays on the screen; longer items are cut by the list.
  width = std::min(width, NoOfCols - 8);
  // With a longest item of 20 and labels of 2 and 6 characters, width is 22, bw 8 and span 18. On
  // 25 rows by 80 columns the window then covers rows 6 to 19 and columns 26 to 54.
  int top = (NoOfRows - kFrameHeight) / 2;
  int left = (NoOfCols - (width + 6)) / 2;
  if (top < 1) top = 1;
  if (left < 1) left = 1;
  int right = left + width + 6;
  int bottom = top + kFrameHeight;

  CHeapArray<PushButton> buttons;
  if (m > 0) {
    // Allocated before anything is drawn, so a failure can return with the screen untouched.
    buttons.reset(HeapNewArray<PushButton>(static_cast<size_t>(m)));
    if (!buttons) return 0xFF;
  }
  // The factor 28 is the 14 rows of the window times 2 bytes a cell, so it has to change with
  // kFrameHeight. If this allocation fails the window still runs, but the restore at the end is
  // skipped.
  const CHeapPtr<uint8_t> saved = HeapAllocOwned<uint8_t>(static_cast<size_t>(width + 7) * 28);
  if (saved)
    gettext(static_cast<int16_t>(left), static_cast<int16_t>(top), static_cast<int16_t>(right),
            static_cast<int16_t>(bottom), saved.get());
  int16_t cursorCol = wherex(), cursorRow = wherey();
  uint8_t cursorStart = CursorStart(), cursorEnd = CursorEnd();

  clrwin(static_cast<uint8_t>(top), static_cast<uint8_t>(left), static_cast<uint8_t>(bottom),
         static_cast<uint8_t>(right), attribute, ' ');
  box(static_cast<int8_t>(top), static_cast<int8_t>(left), static_cast<int8_t>(bottom),
      static_cast<int8_t>(right), attribute, 2, 0);
  int titleLength = std::min(TextLength(title), width + 5);
  if (titleLength > 0)
    writestrng(static_cast<int8_t>(top), static_cast<int8_t>(left + (width + 6 - titleLength) / 2),
               reversebits(attribute), title, static_cast<int16_t>(titleLength));

  // Centred: for two buttons this is (width + 6 - (2 bw + 0)) / 2.
  int gap = (width + 8 - span) / 2;
  for (int i = 0; i < m; ++i) {
    buttons[i].Create(static_cast<int8_t>(top + 11), static_cast<int8_t>(left + gap + i * (bw + 2)),
                      static_cast<int8_t>(bw), buttonLabels[i], kAttrButton);
    buttons[i].ShowButton();
  }

  // This frame gives the list six visible rows and an InnerWidth equal to width.
  list pick(static_cast<uint8_t>(top + 2), static_cast<uint8_t>(left + 2),
            static_cast<uint8_t>(top + 9), static_cast<uint8_t>(left + width + 4),
            static_cast<uint16_t>(n), items, listAttribute, 0);
  pick.ShowList();
  pick.Highlight(1);
  SetCursor(0x20, 9);

  // The focus: 0 is the list, and 1 to m stand for buttons[view - 1].
  int view = 0;
  bool escaped = false;
  // The focus to the list (from a button), as a click or the wheel puts it.
  auto focusList = [&] {
    if (view == 0) return;
    buttons[view - 1].ActivateButton(0);
    view = 0;
    pick.Highlight(1);
  };
  for (;;) {
    const uint16_t code = ReadKeyCode();
    if (code == kKeyMouse) {
      // A click on an item makes it current (a double click takes it), one
      // on a button presses it; the wheel over the window moves the list.
      const tagMouseEvent& e = KeyboardLastMouse();
      const bool inside = e.Row >= top && e.Row <= bottom && e.Col >= left && e.Col <= right;
      if ((e.Kind == kMouseWheelUp || e.Kind == kMouseWheelDown) && inside) {
        focusList();
        // One wheel event moves three items, fewer at either end because the moves stop there.
        for (int i = 0; i < 3; ++i) e.Kind == kMouseWheelUp ? pick.Decrease() : pick.Increase();
        continue;
      }
      if (e.Kind != kMousePress && e.Kind != kMouseDouble) continue;
      const int item = pick.ItemAt(e.Row, e.Col);
      // A clicked item is already on the screen, so stepping to it one by one does not scroll the
      // list.
      if (item >= 0) {
        focusList();
        while (pick.CurrentPosition() < item) pick.Increase();
        while (pick.CurrentPosition() > item) pick.Decrease();
        if (e.Kind == kMouseDouble) break;
        continue;
      }
      int pressed = -1;
      for (int i = 0; i < m; ++i)
        if (buttons[i].Contains(e.Row, e.Col)) pressed = i;
      if (pressed < 0) continue;
      // The old focus is taken away before the new button gets it, even when both are the same
      // button.
      if (view == 0)
        pick.cNormal();
      else
        buttons[view - 1].ActivateButton(0);
      view = pressed + 1;
      buttons[pressed].ActivateButton(1);
      buttons[pressed].OnEnter();
      break;
    }
    // Tab and Shift-Tab go round the m + 1 stops: with two buttons, Tab gives 0, 1, 2, 0 and
    // Shift-Tab 0, 2, 1, 0.
    if (code == kKeyTab || code == kKeyShiftTab) {
      if (m == 0) continue;
      if (view == 0)
        pick.cNormal();
      else
        buttons[view - 1].ActivateButton(0);
      if (code == kKeyTab)
        view = view == m ? 0 : view + 1;
      else
        view = view == 0 ? m : view - 1;
      if (view == 0)
        pick.Highlight(1);
      else
        buttons[view - 1].ActivateButton(1);
    } else if (code == kKeyUp) {
      // The arrow keys are ignored while a button has the focus, whereas the wheel first takes the
      // focus back to the list.
      if (view == 0) pick.Decrease();
    } else if (code == kKeyDown) {
      if (view == 0) pick.Increase();
    } else if (code == kKeyEnter) {
      if (view > 0) buttons[view - 1].OnEnter();
      break;
    } else if (code == kKeyEsc) {
      escaped = true;
      break;
    }
  }

  // The first button and the list both give 0 here. After Esc this still names the focused button,
  // so a caller has to look at the returned value first.
  pressedButton = static_cast<uint8_t>(view > 0 ? view - 1 : 0);
  // Positions end at 127, so 0xFF cannot be mistaken for an item.
  uint8_t result = (escaped || n == 0) ? 0xFF : static_cast<uint8_t>(pick.CurrentPosition());
  if (saved) {
    puttext(static_cast<int16_t>(left), static_cast<int16_t>(top), static_cast<int16_t>(right),
            static_cast<int16_t>(bottom), saved.get());
  }
  SetCursor(cursorStart, cursorEnd);
  gotoxy(cursorCol, cursorRow);
  return result;
}
