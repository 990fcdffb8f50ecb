#include "ui/paint.h"

#include <cstdlib>
#include <cstring>

#include "platform/bios_data.h"
#include "platform/screen.h"
#include "ui/attributes.h"
#include "util/heap.h"
#include "util/run_state.h"

uint32_t VidAddr = 0xB8000000u;
uint16_t wBytesPerRow = static_cast<uint16_t>(2 * BiosDataWord(kBdaColumns));
uint8_t NoOfRows = static_cast<uint8_t>(BiosDataByte(kBdaRowsMinus1) + 1);
uint8_t NoOfCols = static_cast<uint8_t>(BiosDataWord(kBdaColumns) & 0xFF);

CHeapPtr<uint8_t> MessageWindowBuff;
const char* InitMessage = nullptr;
uint8_t MessageWindowRow = 0;
uint8_t MessageWindowCol = 0;
uint8_t MessageWindowWidth = 0;
uint8_t MessageWindowHeight = 0;

namespace {

// The screen's size as the BIOS gives it, and no message window.
const CRunStateReset kResetPaint([] {
  wBytesPerRow = static_cast<uint16_t>(2 * BiosDataWord(kBdaColumns));
  NoOfRows = static_cast<uint8_t>(BiosDataByte(kBdaRowsMinus1) + 1);
  NoOfCols = static_cast<uint8_t>(BiosDataWord(kBdaColumns) & 0xFF);
  MessageWindowBuff.reset();
  InitMessage = nullptr;
  MessageWindowRow = MessageWindowCol = MessageWindowWidth = MessageWindowHeight = 0;
});

struct FrameChars {
  uint8_t topLeft, bottomLeft, topRight, bottomRight, side, top, bottom;
};

constexpr FrameChars kFrames[3] = {
    {0xC9, 0xC8, 0xBB, 0xBC, 0xBA, 0xCD, 0xCD},  // 1: double
    {0xDA, 0xC0, 0xBF, 0xD9, 0xB3, 0xC4, 0xC4},  // 2: single
    {0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDF, 0xDC},  // 3: block
};

// Keeps a cell's character and darkens it to the shadow attribute.
void Darken(int row, int col) {
  uint8_t ch, attr;
  ScreenGet(row, col, ch, attr);
  ScreenPut(row, col, ch, kAttrShadow);
}

// Writes length characters of text in attr from col on, row by row as
// ScreenPutSpan takes them.
void PutText(int row, int col, uint8_t attr, const char* text, int length) {
  uint8_t cells[2 * kScreenCols];
  while (length > 0) {
    const int n = length < kScreenCols ? length : kScreenCols;
    for (int i = 0; i < n; ++i) {
      cells[2 * i] = static_cast<uint8_t>(text[i]);
      cells[2 * i + 1] = attr;
    }
    ScreenPutSpan(row, col, cells, n);
    text += n;
    col += n;
    length -= n;
  }
}

// Writes up to limit characters of text (a negative limit writes nothing).
void WriteCut(int row, int col, uint8_t attr, const char* text, size_t length, int limit) {
  if (limit <= 0) return;
  if (length > static_cast<size_t>(limit)) length = static_cast<size_t>(limit);
  PutText(row, col, attr, text, static_cast<int>(length));
}

}  // namespace

void writechar(int16_t row, int16_t col, uint8_t attr, uint8_t ch) {
  ScreenPut(row, col, ch, attr);
}

void writestrng(int8_t row, int8_t col, uint8_t attr, const char* text, int16_t length) {
  if (!text) return;
  PutText(row, col, attr, text, length);
}

void clrwin(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t attr, uint8_t ch) {
  for (int r = top; r <= bottom; ++r) ScreenFillSpan(r, left, right - left + 1, ch, attr);
}

void box(int8_t top, int8_t left, int8_t bottom, int8_t right, uint8_t attr, int8_t style,
         int8_t shadow) {
  // Only styles 1 to 3 exist; anything else draws the single frame.
  const FrameChars& f = kFrames[(style >= 1 && style <= 3) ? style - 1 : 1];
  ScreenPut(top, left, f.topLeft, attr);
  ScreenPut(bottom, left, f.bottomLeft, attr);
  ScreenPut(top, right, f.topRight, attr);
  ScreenPut(bottom, right, f.bottomRight, attr);
  for (int k = top + 1; k <= bottom - 1; ++k) {
    ScreenPut(k, left, f.side, attr);
    ScreenPut(k, right, f.side, attr);
    if (shadow) {
      Darken(k, right + 1);
      Darken(k, right + 2);
    }
  }
  if (shadow)
    for (int k = bottom; k <= bottom + 1; ++k) {
      Darken(k, right + 1);
      Darken(k, right + 2);
    }
  for (int k = left + 1; k <= right - 1; ++k) {
    ScreenPut(top, k, f.top, attr);
    ScreenPut(bottom, k, f.bottom, attr);
    if (shadow) Darken(bottom + 1, k + 1);
  }
}

char* replicate(char ch, int16_t count) {
  if (count < 0) return nullptr;
  char* text = static_cast<char*>(HeapAlloc(static_cast<size_t>(count) + 1));
  if (!text) return nullptr;
  std::memset(text, ch, static_cast<size_t>(count));
  text[count] = 0;
  return text;
}

void SetBlink(uint8_t value) {
  BiosSetBlink(value);
}

void SetCursor(uint8_t start, uint8_t end) {
  BiosSetCursorShape(start, end);
}

void InitializeMessageWindow(uint8_t width, uint8_t height, uint8_t attr,
                             const char* initialMessage) {
  if (MessageWindowBuff) return;
  SetCursor(9, 0x20);
  size_t bytes = static_cast<size_t>(width + 2) * static_cast<size_t>(height + 1) * 2;
  MessageWindowBuff.reset(static_cast<uint8_t*>(HeapAllocZeroed(bytes)));
  if (!MessageWindowBuff) return;
  uint8_t row = static_cast<uint8_t>((NoOfRows - height) / 2);
  uint8_t col = static_cast<uint8_t>((NoOfCols - width) / 2);
  MessageWindowRow = row;
  MessageWindowCol = col;
  MessageWindowWidth = width;
  MessageWindowHeight = height;
  gettext(col, row, static_cast<int16_t>(col + width + 1), static_cast<int16_t>(row + height),
          MessageWindowBuff.get());
  clrwin(static_cast<uint8_t>(row + 1), static_cast<uint8_t>(col + 1),
         static_cast<uint8_t>(row + height - 1), static_cast<uint8_t>(col + width - 1), attr, ' ');
  box(static_cast<int8_t>(row), static_cast<int8_t>(col), static_cast<int8_t>(row + height),
      static_cast<int8_t>(col + width), attr, 2, 0);
  if (initialMessage) {
    InitMessage = initialMessage;
    // Cut at the frame: a longer line would paint cells that closing does
    // not put back.
    WriteCut(row + 1, col + 1, attr, initialMessage, std::strlen(initialMessage), width - 1);
  }
}

void PrintMessage(const char* message, uint8_t attr, uint8_t clear, uint8_t line) {
  if (!MessageWindowBuff) return;
  int row = MessageWindowRow;
  int col = MessageWindowCol;
  int inner = MessageWindowWidth - 2;
  int lastRow = row + MessageWindowHeight - 1;
  if (clear) {
    clrwin(static_cast<uint8_t>(row + 1), static_cast<uint8_t>(col + 1),
           static_cast<uint8_t>(lastRow), static_cast<uint8_t>(col + MessageWindowWidth - 1), attr,
           ' ');
    if (InitMessage) WriteCut(row + 1, col + 1, attr, InitMessage, std::strlen(InitMessage), inner);
  }
  if (!message) return;
  // Both rows stay inside the frame, so closing restores every cell painted.
  size_t length = std::strlen(message);
  if (line >= 1 && row + line <= lastRow)
    WriteCut(row + line, col + 1, attr, message, length, inner);
  if (inner > 0 && length > static_cast<size_t>(inner) && line >= 1 && row + line + 1 <= lastRow)
    WriteCut(row + line + 1, col + 1, attr, message + inner, length - inner, inner);
}

void CloseWindow() {
  if (!MessageWindowBuff) return;
  puttext(MessageWindowCol, MessageWindowRow,
          static_cast<int16_t>(MessageWindowCol + MessageWindowWidth + 1),
          static_cast<int16_t>(MessageWindowRow + MessageWindowHeight), MessageWindowBuff.get());
  MessageWindowBuff.reset();
  InitMessage = nullptr;
  MessageWindowRow = 0;
  MessageWindowCol = 0;
  MessageWindowWidth = 0;
  MessageWindowHeight = 0;
}

uint8_t MessageWindowOpen() {
  return MessageWindowBuff ? 1 : 0;
}

void PrintChar(uint8_t row, uint8_t col, uint8_t attr, const tagBIGCHAR& glyph) {
  for (int i = 0; i < 3; ++i) {
    uint8_t bits = glyph.Rows[2 - i];
    for (int j = 0; j < 5; ++j)
      if (bits & (1u << j)) ScreenPut(row + i, col + j, 0xDB, attr);
  }
}

namespace {

// The letters stand on their left side, so the word reads upwards: byte k of
// a glyph is column k of the upright letter (from its left), and bit j is
// row j of that letter (from its top). The upright letters are 5 rows high
// and 3 columns wide; "a" and "r" are 2 wide, so their glyphs' top rows are
// empty and serve as the gap to the next letter.
constexpr tagBIGCHAR kGlyphK = {{0x1F, 0x04, 0x1B}};
constexpr tagBIGCHAR kGlyphA = {{0x1A, 0x1E, 0x00}};
constexpr tagBIGCHAR kGlyphR = {{0x1E, 0x02, 0x00}};
constexpr tagBIGCHAR kGlyphV = {{0x0E, 0x10, 0x0E}};
constexpr tagBIGCHAR kGlyphO = {{0x0C, 0x12, 0x0C}};
constexpr tagBIGCHAR kGlyphN = {{0x1E, 0x02, 0x1C}};

constexpr const tagBIGCHAR* kLogoWord[] = {&kGlyphK, &kGlyphA, &kGlyphR, &kGlyphV,
                                           &kGlyphO, &kGlyphN, &kGlyphA};
constexpr int kLogoCol = 72;
constexpr int kLogoFirstTop = 22;

}  // namespace

void PrintKarvona() {
  int top = kLogoFirstTop;
  for (const tagBIGCHAR* glyph : kLogoWord) {
    // The last glyph's empty top row falls on row 0, which the screen drops.
    PrintChar(static_cast<uint8_t>(top), kLogoCol, kAttrLogo, *glyph);
    top -= (glyph->Rows[2] & 0x1F) ? 4 : 3;
  }
}
