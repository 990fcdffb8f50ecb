#include "ui/progress.h"

#include <cstring>
#include <new>
#include <utility>

#include "platform/screen.h"
#include "ui/paint.h"
#include "util/heap.h"

namespace {
constexpr uint8_t kFullBlock = 0xDB;
constexpr uint8_t kLeftHalfBlock = 0xDD;

// The box around a boxed bar: 54 cells wide, its shadow reaching two
// columns further; the save area is one cell wider and one row taller.
constexpr uint8_t kBoxWidth = 54;
constexpr int kBoxSaveCols = 57;
constexpr int kBarWidth = 50;
constexpr int kMessageRoom = 52;  // inner width of the box
}  // namespace

// The percentage reached. The product is taken in 64 bits, so a count
// above 42949672 does not wrap; callers keep CurrentCount <= TotalCount.
uint8_t CProgressEx::Percent() const {
  if (TotalCount == 0) return 0;
  uint64_t p = static_cast<uint64_t>(CurrentCount) * 100 / TotalCount;
  return static_cast<uint8_t>(p > 100 ? 100 : p);
}

uint8_t CProgressEx::Init(uint32_t total, uint8_t attribute, uint8_t row, uint8_t col,
                          uint8_t width) {
  if (SaveBuffer) return 0;
  CHeapArray<uint8_t> buffer(HeapNewArray<uint8_t>((width + 1) * 2));
  if (!buffer) return 0;
  SetCursor(0x20, 9);
  SaveBuffer = std::move(buffer);
  Col = CurrentCol = col;
  Row = row;
  Width = width;
  TotalCount = total;
  CurrentCount = 0;
  Attribute = attribute;
  HalfDrawn = 0;
  PercentDrawn = 0;
  NextStepCount = 0;
  Visible = 0;
  Show();
  return 1;
}

void CProgressEx::Show() {
  if (Visible) return;
  Visible = 1;
  if (SaveBuffer) gettext(Col, Row, Col + Width, Row, SaveBuffer.get());
  if (Width > 0) clrwin(Row, Col, Row, static_cast<uint8_t>(Col + Width - 1), Attribute, ' ');
  ShowAllTabs();
}

void CProgressEx::Hide() {
  if (!Visible) return;
  if (SaveBuffer) puttext(Col, Row, Col + Width, Row, SaveBuffer.get());
  Visible = 0;
}

// While the bar is hidden the count still advances but nothing is drawn:
// the cells under it belong to the screen again, and Show redraws the bar
// from the count.
void CProgressEx::Update() {
  if (TotalCount == 0 || CurrentCount >= TotalCount) return;
  ++CurrentCount;
  // A scan counts every sector: the percentage is worked out only when the
  // count reaches the next step.
  if (!Visible || CurrentCount < NextStepCount) return;
  uint8_t p = Percent();
  while (PercentDrawn < p) {
    ShowTab();
    ++PercentDrawn;
  }
  // The first count c with c * 100 / TotalCount > PercentDrawn.
  NextStepCount =
      PercentDrawn >= 100
          ? UINT32_MAX
          : static_cast<uint32_t>((uint64_t{PercentDrawn + 1u} * TotalCount + 99) / 100);
}

void CProgressEx::SetCurrentCount(uint32_t count) {
  if (count < CurrentCount) Hide();
  CurrentCount = count;
  NextStepCount = 0;
}

void CProgressEx::SetTotalCount(uint32_t total) {
  TotalCount = total;
  NextStepCount = 0;
}

// A step beyond the bar's own cells is counted but not drawn, so a bar
// narrower than 50 cells never paints over cells it did not save.
void CProgressEx::ShowTab() {
  bool inside = CurrentCol < Col + Width;
  if (!HalfDrawn) {
    if (inside) writechar(Row, CurrentCol, Attribute, kLeftHalfBlock);
    HalfDrawn = 1;
  } else {
    if (inside) writechar(Row, CurrentCol, Attribute, kFullBlock);
    ++CurrentCol;
    HalfDrawn = 0;
  }
}

void CProgressEx::ShowAllTabs() {
  if (TotalCount == 0 || CurrentCount >= TotalCount) return;
  uint8_t p = Percent();
  int full = p / 2;
  int end = Col + Width;
  for (int i = 0; i < full && Col + i < end; ++i) writechar(Row, Col + i, Attribute, kFullBlock);
  if ((p & 1) && Col + full < end) writechar(Row, Col + full, Attribute, kLeftHalfBlock);
  CurrentCol = static_cast<uint8_t>(Col + full);
  HalfDrawn = p & 1;
  PercentDrawn = p;
  NextStepCount = 0;
}

void CProgressEx::DestroyObject() {
  Hide();
  SaveBuffer.reset();
}

void CBoxedProgress::SetMessages(const char* const* messages, uint8_t count) {
  Messages = messages;
  NoOfMessages = count;
}

uint8_t CBoxedProgress::Init(uint32_t total, uint8_t attribute, uint8_t row, uint8_t col) {
  Hide();
  SetCursor(0x20, 9);
  BoxWidth = kBoxWidth;
  int n = NoOfMessages;
  int h = n + 6;
  CHeapArray<uint8_t> buffer(HeapNewArray<uint8_t>((h + 1) * kBoxSaveCols * 2));
  if (!buffer) return 0;
  BoxBuffer = std::move(buffer);
  gettext(col, row, col + kBoxSaveCols - 1, row + h, BoxBuffer.get());

  clrwin(row, col, row + n + 4, col + BoxWidth - 1, attribute, ' ');
  box(row, col, row + n + 4, col + BoxWidth - 1, attribute, 1, 1);
  clrwin(row + 2, col + 1, row + 4, col + BoxWidth - 2, attribute, ' ');
  box(row + 2, col + 1, row + 4, col + BoxWidth - 2, attribute, 2, 0);

  if (!Progress.Init(total, attribute, row + 3, col + 2, kBarWidth)) {
    puttext(col, row, col + kBoxSaveCols - 1, row + h, BoxBuffer.get());
    BoxBuffer.reset();
    return 0;
  }

  if (Messages) {
    for (int i = 0; i < n; ++i) {
      const char* text = Messages[i];
      if (!text) continue;
      int length = static_cast<int>(strnlen(text, kMessageRoom));
      if (i == 0)
        writestrng(row + 1, col + 1, attribute, text, length);
      else
        writestrng(row + 4 + i, col + (BoxWidth - length) / 2, attribute, text, length);
    }
  }
  return 1;
}

void CBoxedProgress::ShowMessage(const char* text, uint8_t offset) {
  if (!BoxBuffer || !text || offset >= kMessageRoom) return;
  int length = static_cast<int>(strnlen(text, kMessageRoom - offset));
  writestrng(Progress.GetRow() - 2, Progress.GetCol() - 1 + offset, Progress.GetAttb(), text,
             length);
}

// The bar is destroyed with the box, so a later Init starts a fresh one.
void CBoxedProgress::Hide() {
  if (!BoxBuffer) return;
  int row = Progress.GetRow() - 3;
  int col = Progress.GetCol() - 2;
  Progress.DestroyObject();
  puttext(col, row, col + kBoxSaveCols - 1, row + NoOfMessages + 6, BoxBuffer.get());
  BoxBuffer.reset();
}
