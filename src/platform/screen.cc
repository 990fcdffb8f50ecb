/*
 * Keeps a text screen in memory as pairs of character and attribute bytes, with the cursor and a
 * blink flag beside it. Writes compare each cell with what it holds, store the difference and
 * widen the row's span of changed columns. TakeDirtySpan hands that span out once and clears it,
 * so whoever shows the screen can redraw only what changed. Rows and columns count from 1.
 */
#include "platform/screen.h"

#include <cstring>

namespace {

// A row's dirtyFirst of 0 means that nothing changed there, which works because columns start at
// 1. dirtyLast must be 0 then too, since MarkDirty only raises it.
struct Screen {
  uint8_t cells[kScreenRows * kScreenCols * 2] = {};
  int16_t dirtyFirst[kScreenRows] = {};
  int16_t dirtyLast[kScreenRows] = {};
  int16_t cursorCol = 1;
  int16_t cursorRow = 1;
  uint8_t cursorStart = 8;
  uint8_t cursorEnd = 9;
  uint8_t blink = 1;
  constexpr Screen() {
    for (int i = 0; i < kScreenRows * kScreenCols; ++i) {
      cells[2 * i] = ' ';
      cells[2 * i + 1] = 0x07;
    }
    for (int r = 0; r < kScreenRows; ++r) {
      dirtyFirst[r] = 1;
      dirtyLast[r] = kScreenCols;
    }
  }
};

// Made when the program is compiled: every cell's access reaches it
// straight, without the check a static made at first use costs each call
// (the cell loops call this for each cell).
constinit Screen g_screen;

Screen& S() {
  return g_screen;
}

bool Inside(int row, int col) {
  return row >= 1 && row <= kScreenRows && col >= 1 && col <= kScreenCols;
}

// Keeps one span a row: a change at column 40 after one at 10 gives 10 to 40, unchanged cells
// between included. Row and columns are not checked here.
void MarkDirty(int row, int first, int last) {
  Screen& s = S();
  int r = row - 1;
  if (s.dirtyFirst[r] == 0 || first < s.dirtyFirst[r])
    s.dirtyFirst[r] = static_cast<int16_t>(first);
  if (last > s.dirtyLast[r]) s.dirtyLast[r] = static_cast<int16_t>(last);
}

// No bounds check: callers clip or test Inside first. With 80 columns, row 2, column 3 is byte (80
// + 2) * 2 = 164.
uint8_t* Cell(int row, int col) {
  return &S().cells[((row - 1) * kScreenCols + (col - 1)) * 2];
}

// A rectangle must start at 1 or above and not be inverted; the part of it
// that lies beyond the screen reads as blanks and is dropped on writing.
bool RectOk(int left, int top, int right, int bottom) {
  return left >= 1 && top >= 1 && right >= left && bottom >= top;
}

}  // namespace

void ScreenPut(int row, int col, uint8_t ch, uint8_t attr) {
  if (!Inside(row, col)) return;
  uint8_t* c = Cell(row, col);
  if (c[0] == ch && c[1] == attr) return;
  c[0] = ch;
  c[1] = attr;
  MarkDirty(row, col, col);
}

void ScreenPutSpan(int row, int col, const uint8_t* cells, int count) {
  if (row < 1 || row > kScreenRows || !cells) return;
  // Skips the cells left of the screen: for col -2, from is 3, and col + from is column 1.
  int from = col < 1 ? 1 - col : 0;
  // With 80 columns, col 78 and count 10 leave 3 cells; for a col past the edge the limit is 0 or
  // less and the loop never runs.
  const int to = count < kScreenCols + 1 - col ? count : kScreenCols + 1 - col;
  int first = 0, last = 0;
  for (; from < to; ++from) {
    uint8_t* c = Cell(row, col + from);
    const uint8_t* in = cells + 2 * from;
    if (c[0] == in[0] && c[1] == in[1]) continue;
    c[0] = in[0];
    c[1] = in[1];
    if (!first) first = col + from;
    last = col + from;
  }
  if (first) MarkDirty(row, first, last);
}

void ScreenFillSpan(int row, int col, int count, uint8_t ch, uint8_t attr) {
  if (row < 1 || row > kScreenRows) return;
  int from = col < 1 ? 1 : col;
  // Here from and to are screen columns, to being one past the last: col -2 with count 5 fills
  // columns 1 and 2.
  const int to = count < kScreenCols + 1 - col ? col + count : kScreenCols + 1;
  int first = 0, last = 0;
  for (; from < to; ++from) {
    uint8_t* c = Cell(row, from);
    if (c[0] == ch && c[1] == attr) continue;
    c[0] = ch;
    c[1] = attr;
    if (!first) first = from;
    last = from;
  }
  if (first) MarkDirty(row, first, last);
}

// ScreenChar and ScreenAttr ignore the result and rely on the blank set here for a place off the
// screen.
uint8_t ScreenGet(int row, int col, uint8_t& ch, uint8_t& attr) {
  if (!Inside(row, col)) {
    ch = ' ';
    attr = 0x07;
    return 0;
  }
  const uint8_t* c = Cell(row, col);
  ch = c[0];
  attr = c[1];
  return 1;
}

uint8_t ScreenChar(int row, int col) {
  uint8_t ch, attr;
  ScreenGet(row, col, ch, attr);
  return ch;
}

uint8_t ScreenAttr(int row, int col) {
  uint8_t ch, attr;
  ScreenGet(row, col, ch, attr);
  return attr;
}

void ScreenFill(uint8_t ch, uint8_t attr) {
  for (int r = 1; r <= kScreenRows; ++r) ScreenFillSpan(r, 1, kScreenCols, ch, attr);
}

int16_t gettext(int16_t left, int16_t top, int16_t right, int16_t bottom, void* buffer) {
  if (!buffer || !RectOk(left, top, right, bottom)) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const int width = right - left + 1;
  for (int r = top; r <= bottom; ++r, out += 2 * width) {
    // The part on the screen is copied; the rest reads as blanks.
    const int on = r <= kScreenRows && left <= kScreenCols
                       ? (right < kScreenCols ? right : kScreenCols) - left + 1
                       : 0;
    if (on > 0) std::memcpy(out, Cell(r, left), 2 * static_cast<size_t>(on));
    for (int c = on > 0 ? on : 0; c < width; ++c) {
      out[2 * c] = ' ';
      out[2 * c + 1] = 0x07;
    }
  }
  return 1;
}

int16_t puttext(int16_t left, int16_t top, int16_t right, int16_t bottom, const void* buffer) {
  if (!buffer || !RectOk(left, top, right, bottom)) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  const int width = right - left + 1;
  // The input moves by the full width even where ScreenPutSpan clips, which keeps it in step with
  // the rows gettext stored.
  for (int r = top; r <= bottom; ++r, in += 2 * width) ScreenPutSpan(r, left, in, width);
  return 1;
}

int16_t movetext(int16_t left, int16_t top, int16_t right, int16_t bottom, int16_t destLeft,
                 int16_t destTop) {
  int16_t destRight = static_cast<int16_t>(destLeft + (right - left));
  int16_t destBottom = static_cast<int16_t>(destTop + (bottom - top));
  if (!RectOk(left, top, right, bottom) || !RectOk(destLeft, destTop, destRight, destBottom))
    return 0;
  if (right > kScreenCols || bottom > kScreenRows || destRight > kScreenCols ||
      destBottom > kScreenRows)
    return 0;
  // Going through a copy lets the two rectangles overlap; the checks above keep the source within
  // the screen, so it fits.
  uint8_t copy[kScreenRows * kScreenCols * 2];
  gettext(left, top, right, bottom, copy);
  return puttext(destLeft, destTop, destRight, destBottom, copy);
}

void gotoxy(int16_t col, int16_t row) {
  if (!Inside(row, col)) return;
  S().cursorCol = col;
  S().cursorRow = row;
}
int16_t wherex() {
  return S().cursorCol;
}
int16_t wherey() {
  return S().cursorRow;
}

void BiosSetCursorShape(uint8_t start, uint8_t end) {
  S().cursorStart = start;
  S().cursorEnd = end;
}
uint8_t CursorStart() {
  return S().cursorStart;
}
uint8_t CursorEnd() {
  return S().cursorEnd;
}
uint8_t CursorVisible() {
  // Bit 5 of the start line hides the cursor; so does a start below the end
  // line when the end has bit 5 set, the form (9, 0x20) the program uses.
  if (S().cursorStart & 0x20) return 0;
  if (S().cursorEnd & 0x20) return 0;
  return 1;
}

void BiosSetBlink(uint8_t value) {
  S().blink = value ? 1 : 0;
}
uint8_t BlinkEnabled() {
  return S().blink;
}

// A caller that takes a span must show it, as the row then counts as unchanged. With result 0 the
// two columns are not set.
uint8_t TakeDirtySpan(int row, int& firstCol, int& lastCol) {
  if (row < 1 || row > kScreenRows) return 0;
  Screen& s = S();
  int r = row - 1;
  if (s.dirtyFirst[r] == 0) return 0;
  firstCol = s.dirtyFirst[r];
  lastCol = s.dirtyLast[r];
  s.dirtyFirst[r] = 0;
  s.dirtyLast[r] = 0;
  return 1;
}

// Forces a full redraw without touching a cell; writing the same contents again would mark
// nothing.
void MarkAllDirty() {
  for (int r = 1; r <= kScreenRows; ++r) MarkDirty(r, 1, kScreenCols);
}

std::string ScreenText(int row, int fromCol, int toCol) {
  std::string text;
  for (int c = fromCol; c <= toCol; ++c) text.push_back(static_cast<char>(ScreenChar(row, c)));
  return text;
}

namespace {
void (*ShowHook)(void*) = nullptr;
void* ShowHookContext = nullptr;
}  // namespace

// The context is kept as a bare pointer, so it must stay valid until the hook is replaced or set
// to null.
void ScreenSetShowHook(void (*hook)(void*), void* context) {
  ShowHook = hook;
  ShowHookContext = hook ? context : nullptr;
}

void ScreenRunShowHook() {
  if (ShowHook) ShowHook(ShowHookContext);
}
