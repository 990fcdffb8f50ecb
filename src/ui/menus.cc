/*
 * Draws a bar of pad titles, opens one framed drop-down at a time and turns keys and mouse events
 * into a chosen entry index. Create must come first, since the painting and hit tests read the
 * tables it stores. Run calls ShowMenu for a pad, which saves the cells beneath before painting,
 * then loops on ReadKeyCode and reopens when the pad changes. A non-null SaveBuffer marks an open
 * drop-down; CurrentPad and MenuCol locate it, so they must stay unchanged until HideMenu has
 * restored the screen.
 */
#include "ui/menus.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "ui/paint.h"
#include "util/heap.h"

namespace {
constexpr uint8_t kDisabledAttr = 0x78;
constexpr uint8_t kDisabledSelectedAttr = 0x08;
constexpr uint8_t kSeparatorLeft = 0xC3;
constexpr uint8_t kSeparatorLine = 0xC4;
constexpr uint8_t kSeparatorRight = 0xB4;
constexpr int kBarRow = 1;
// Entry m sits on row m + 3, just below this frame line; EntryAt reverses that with row - 3.
constexpr int kFrameTop = 2;

uint8_t Upper(uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}
}  // namespace

void CMenus::Create(const char* const* pads, const char* const* const* items, uint8_t noOfPads,
                    const uint8_t* itemCounts, const uint8_t* itemWidths,
                    const uint8_t* const* hotPositions, const uint8_t* const* disabledFlags,
                    uint8_t normalAttr, uint8_t selectedAttr, uint8_t selectedHotAttr,
                    uint8_t hotAttr) {
  Pads = pads;
  Items = items;
  // Without any one of these four tables the menu counts as having no pads, which stops the loops
  // and range checks before they index a null table. Hot positions and disabled flags are
  // optional.
  NoOfPads = (pads && items && itemCounts && itemWidths) ? noOfPads : 0;
  ItemCounts = itemCounts;
  ItemWidths = itemWidths;
  HotPositions = hotPositions;
  DisabledFlags = disabledFlags;
  NormalAttr = normalAttr;
  SelectedAttr = selectedAttr;
  SelectedHotAttr = selectedHotAttr;
  HotAttr = hotAttr;
}

const char* CMenus::PadTitle(uint8_t pad) const {
  return Pads[pad] ? Pads[pad] : "";
}

// Each title takes its length plus a blank on either side. With "File" and "Edit", pad 0 starts at
// column 2 and pad 1 at 2 + 4 + 2 = 8.
int CMenus::PadColumn(uint8_t pad) const {
  int col = 2;
  for (uint8_t i = 0; i < pad; ++i) col += TextLength(PadTitle(i)) + 2;
  return col;
}

uint8_t CMenus::PadAt(int row, int col) const {
  if (row != kBarRow) return kNone;
  for (uint8_t p = 0; p < NoOfPads; ++p) {
    const int first = PadColumn(p);
    // The blanks around a title belong to it: "File" at column 2 answers for columns 2 to 7.
    if (col >= first && col <= first + TextLength(PadTitle(p)) + 1) return p;
  }
  return kNone;
}

int CMenus::EntryAt(int row, int col) const {
  if (!SaveBuffer || CurrentPad >= NoOfPads) return -1;
  const int entry = row - 3;
  if (entry < 0 || entry >= ItemCounts[CurrentPad]) return -1;
  // Accepts the cells strictly inside the frame, whose sides stand at MenuCol and MenuCol + width
  // + 2.
  if (col <= MenuCol || col > MenuCol + ItemWidths[CurrentPad] + 1) return -1;
  return entry;
}

void CMenus::ShowPadTitle(uint8_t pad, int8_t selected) {
  const char* title = PadTitle(pad);
  int length = TextLength(title);
  int col = PadColumn(pad);
  if (col > kScreenCols) return;
  // The count of length + 1 adds the trailing blank, and the title's first letter serves as its
  // hot letter; an empty title has none.
  ShowMenuItem(kBarRow, static_cast<uint8_t>(col), selected, title,
               static_cast<uint8_t>(length + 1 > 255 ? 255 : length + 1), length ? 0 : -1, 0);
}

int8_t CMenus::HotIndex(uint8_t pad, uint8_t entry) const {
  if (!HotPositions || !HotPositions[pad]) return -1;
  uint8_t hot = HotPositions[pad][entry];
  // Values above 127 do not fit int8_t, so they all mean no hot letter, 0xFF included.
  return hot > 127 ? -1 : static_cast<int8_t>(hot);
}

int8_t CMenus::Disabled(uint8_t pad, uint8_t entry) const {
  if (!DisabledFlags || !DisabledFlags[pad]) return 0;
  return DisabledFlags[pad][entry] ? 1 : 0;
}

void CMenus::ShowMenuItem(uint8_t row, uint8_t column, int8_t selected, const char* text,
                          uint8_t count, int8_t hotIndex, int8_t disabled) {
  uint8_t attr = selected ? SelectedAttr : NormalAttr;
  uint8_t hotAttr = selected ? SelectedHotAttr : HotAttr;
  // Giving both attributes the same value makes the hot letter of a disabled entry blend into its
  // text.
  if (disabled) attr = hotAttr = selected ? kDisabledSelectedAttr : kDisabledAttr;
  int length = TextLength(text);
  if (length > count) length = count;
  writechar(row, column, attr, ' ');
  for (int i = 0; i < length; ++i)
    writechar(row, static_cast<int16_t>(column + 1 + i), attr, static_cast<uint8_t>(text[i]));
  // Painted over the text already written, and tested against the cut length, so a hot letter
  // beyond the cut is not drawn.
  if (hotIndex >= 0 && hotIndex < length)
    writechar(row, static_cast<int16_t>(column + 1 + hotIndex), hotAttr,
              static_cast<uint8_t>(text[hotIndex]));
  for (int i = length; i < count; ++i)
    writechar(row, static_cast<int16_t>(column + 1 + i), attr, ' ');
}

void CMenus::ShowPads() {
  clrwin(kBarRow, 1, kBarRow, kScreenCols, NormalAttr, ' ');
  for (uint8_t pad = 0; pad < NoOfPads; ++pad) ShowPadTitle(pad, 0);
}

void CMenus::SavedArea(int& left, int& top, int& right, int& bottom) const {
  left = MenuCol;
  top = kFrameTop;
  // The frame ends at MenuCol + width + 2 and row count + 3; its shadow adds two columns and one
  // row.
  right = MenuCol + ItemWidths[CurrentPad] + 4;
  bottom = ItemCounts[CurrentPad] + 4;
}

void CMenus::ShowEntry(uint8_t entry, int8_t selected) {
  const char* text = CurrentItems ? CurrentItems[entry] : nullptr;
  if (!text) return;
  // Both states fill the box's inside, so the highlight leaves no trail.
  ShowMenuItem(static_cast<uint8_t>(entry + 3), static_cast<uint8_t>(MenuCol + 1), selected, text,
               ItemWidths[CurrentPad], HotIndex(CurrentPad, entry), Disabled(CurrentPad, entry));
}

uint8_t CMenus::ShowMenu(uint8_t pad) {
  // Closing comes first because the restore needs the old CurrentPad and MenuCol, and the new save
  // must not capture the old drop-down.
  HideMenu();
  if (pad >= NoOfPads) return 0;
  int col = PadColumn(pad);
  if (col > kScreenCols) return 0;
  int n = ItemCounts[pad];
  int w = ItemWidths[pad];
  // Two bytes per cell of SavedArea's rectangle, so the two must change together. With 4 entries
  // of width 10 it spans rows 2 to 8 and 15 columns: 7 * 15 * 2 = 210 bytes.
  size_t bytes = static_cast<size_t>(n + 3) * static_cast<size_t>(w + 5) * 2;
  CHeapPtr<uint8_t> buffer = HeapAllocOwned<uint8_t>(bytes);
  if (!buffer) return 0;
  MenuCol = static_cast<uint8_t>(col);
  // Set before SavedArea runs, which takes its size from CurrentPad.
  CurrentPad = pad;
  CurrentItems = Items[pad];
  SaveBuffer = std::move(buffer);
  int left, top, right, bottom;
  SavedArea(left, top, right, bottom);
  gettext(static_cast<int16_t>(left), static_cast<int16_t>(top), static_cast<int16_t>(right),
          static_cast<int16_t>(bottom), SaveBuffer.get());
  ShowPadTitle(pad, 1);
  for (int r = kFrameTop; r <= n + 2; ++r)
    for (int c = col; c <= col + w + 2; ++c) writechar(r, c, NormalAttr, ' ');
  // Drawn cell by cell where box's 8-bit corners could not reach.
  if (n + 3 <= 127 && col + w + 2 <= 127)
    box(kFrameTop, static_cast<int8_t>(col), static_cast<int8_t>(n + 3),
        static_cast<int8_t>(col + w + 2), NormalAttr, 2, 1);
  for (int m = 0; m < n; ++m) {
    const char* text = CurrentItems ? CurrentItems[m] : nullptr;
    int row = m + 3;
    if (text) {
      int length = TextLength(text);
      ShowMenuItem(static_cast<uint8_t>(row), static_cast<uint8_t>(col + 1), 0, text,
                   static_cast<uint8_t>(length < w ? length : w), HotIndex(pad, m),
                   Disabled(pad, m));
    } else {
      // The end pieces replace the frame's side cells, so this must follow the drawing of the
      // frame.
      writechar(row, col, NormalAttr, kSeparatorLeft);
      for (int c = col + 1; c <= col + w + 1; ++c) writechar(row, c, NormalAttr, kSeparatorLine);
      writechar(row, col + w + 2, NormalAttr, kSeparatorRight);
    }
  }
  return 1;
}

void CMenus::HideMenu() {
  if (!SaveBuffer) return;
  int left, top, right, bottom;
  SavedArea(left, top, right, bottom);
  puttext(static_cast<int16_t>(left), static_cast<int16_t>(top), static_cast<int16_t>(right),
          static_cast<int16_t>(bottom), SaveBuffer.get());
  // The title lies on the bar row, above the saved rectangle, so it is repainted rather than
  // restored.
  ShowPadTitle(CurrentPad, 0);
  SaveBuffer.reset();
}

uint8_t CMenus::HandleHotkey(uint8_t key) {
  if (CurrentPad >= NoOfPads || !Items[CurrentPad]) return kNone;
  const char* const* entries = Items[CurrentPad];
  for (int m = 0; m < ItemCounts[CurrentPad]; ++m) {
    const char* text = entries[m];
    int8_t hot = HotIndex(CurrentPad, static_cast<uint8_t>(m));
    // Separators and entries without a usable hot letter are skipped; when two entries share a
    // letter, the first wins.
    if (!text || hot < 0 || hot >= TextLength(text)) continue;
    if (Upper(static_cast<uint8_t>(text[hot])) == Upper(key)) return static_cast<uint8_t>(m);
  }
  return kNone;
}

uint8_t CMenus::Run(uint8_t pad) {
  if (pad >= NoOfPads) return kNone;
  for (;;) {
    if (!ShowMenu(pad)) return kNone;
    int n = ItemCounts[pad];
    int item = 0;
    bool up = false;
    bool reopen = false;
    while (!reopen) {
      // Step over separators in the direction of travel; a pad of nothing
      // but separators has no current item.
      bool found = false;
      // At most n tries, so a pad of separators ends the search. With entry 2 a separator, Down
      // from 1 lands on 3 and Up from 3 lands on 1.
      for (int tries = 0; tries < n; ++tries) {
        if (CurrentItems && CurrentItems[item]) {
          found = true;
          break;
        }
        item = up ? (item == 0 ? n - 1 : item - 1) : (item + 1) % n;
      }
      if (found) ShowEntry(static_cast<uint8_t>(item), 1);
      const uint16_t code = ReadKeyCode();
      uint8_t key = static_cast<uint8_t>(code & 0xFF);
      uint8_t scan = static_cast<uint8_t>(code >> 8);
      // The highlight is removed before the key is handled, so no path below has to remember which
      // row was lit.
      if (found) ShowEntry(static_cast<uint8_t>(item), 0);
      if (key == 0 && static_cast<uint16_t>(scan << 8) == kKeyMouse) {
        const tagMouseEvent& e = KeyboardLastMouse();
        if (e.Kind == kMouseWheelUp || e.Kind == kMouseWheelDown) {
          up = e.Kind == kMouseWheelUp;
          if (n) item = up ? (item == 0 ? n - 1 : item - 1) : (item + 1) % n;
          continue;
        }
        const uint8_t title = PadAt(e.Row, e.Col);
        if (title != kNone) {
          if (title != pad) {
            pad = title;
            reopen = true;
          }
          // A click on the title already open keeps the current item.
          continue;
        }
        const int entry = EntryAt(e.Row, e.Col);
        if (entry < 0) return kNone;                          // a click beside the menu leaves it
        if (!CurrentItems || !CurrentItems[entry]) continue;  // a separator
        item = entry;
        return Disabled(pad, static_cast<uint8_t>(item)) ? kNone : static_cast<uint8_t>(item);
      }
      if (key == 0) {
        switch (static_cast<uint16_t>(scan << 8)) {
          case kKeyUp:
            up = true;
            if (n) item = item == 0 ? n - 1 : item - 1;
            break;
          case kKeyDown:
            up = false;
            if (n) item = (item + 1) % n;
            break;
          case kKeyLeft:
            // Left from pad 0 wraps to the last pad. The check on entry guarantees at least one
            // pad, so the modulo for Right never divides by zero.
            pad = pad == 0 ? static_cast<uint8_t>(NoOfPads - 1) : static_cast<uint8_t>(pad - 1);
            reopen = true;
            break;
          case kKeyRight:
            pad = static_cast<uint8_t>((pad + 1) % NoOfPads);
            reopen = true;
            break;
          default:
            break;
        }
        continue;
      }
      if (key == kKeyEsc) return kNone;
      if (key == kKeyEnter) {
        if (!found || Disabled(pad, static_cast<uint8_t>(item))) return kNone;
        return static_cast<uint8_t>(item);
      }
      // Searches CurrentPad, which equals pad here because ShowMenu has just opened it.
      uint8_t hit = HandleHotkey(key);
      if (hit != kNone) return Disabled(pad, hit) ? kNone : hit;
    }
  }
}
