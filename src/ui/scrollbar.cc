/*
 * Paints a scroll bar and moves its thumb by repainting two cells. Create fixes the geometry,
 * ShowScrollBars paints everything, and UpdateScrollBar turns a value into a track offset kept in
 * ThumbPos. UpdateScrollBar draws at once, without checking whether the bar has been shown.
 */
#include "ui/scrollbar.h"

#include "ui/paint.h"
#include "util/helpers.h"

namespace {
constexpr uint8_t kTrack = 0xB0;  // light shade, also the thumb
constexpr uint8_t kArrowLeft = 0x1B;
constexpr uint8_t kArrowRight = 0x1A;
constexpr uint8_t kArrowUp = 0x18;
constexpr uint8_t kArrowDown = 0x19;
}  // namespace

void CScrollBar::Create(uint8_t row, uint8_t column, uint8_t attribute, uint8_t length,
                        uint32_t hiVal, uint8_t horizontal) {
  if (length < 2) length = 2;
  Horizontal = horizontal ? 1 : 0;
  HiVal = hiVal;
  // A length of 10 gives TrackLength 8: nine track cells at offsets 0 to 8, which with the two
  // arrows make 11 cells.
  TrackLength = static_cast<uint8_t>(length - 2);
  ThumbPos = 0;
  Attr = attribute;
  Row = row;
  Col = column;
  if (Horizontal)
    Col = static_cast<uint8_t>(Col + 1);
  else
    Row = static_cast<uint8_t>(Row + 1);
}

void CScrollBar::PaintTrackCell(uint8_t offset, uint8_t attr) {
  if (Horizontal)
    writechar(Row, static_cast<int16_t>(Col + offset), attr, kTrack);
  else
    writechar(static_cast<int16_t>(Row + offset), Col, attr, kTrack);
}

void CScrollBar::ShowScrollBars() {
  uint8_t swapped = reversebits(Attr);
  int16_t beyond = static_cast<int16_t>(TrackLength + 1);
  if (Horizontal) {
    writechar(Row, static_cast<int16_t>(Col - 1), swapped, kArrowLeft);
    writechar(Row, static_cast<int16_t>(Col + beyond), swapped, kArrowRight);
  } else {
    writechar(static_cast<int16_t>(Row - 1), Col, swapped, kArrowUp);
    writechar(static_cast<int16_t>(Row + beyond), Col, swapped, kArrowDown);
  }
  for (int offset = 0; offset <= TrackLength; ++offset)
    PaintTrackCell(static_cast<uint8_t>(offset), Attr);
  // The thumb shares the track's character and differs only in attribute, so it goes on after the
  // track.
  PaintTrackCell(ThumbPos, swapped);
}

void CScrollBar::UpdateScrollBar(uint32_t value) {
  if (HiVal == 0 || value > HiVal) return;
  // In 64 bits: a long list (value in the millions) times the track length
  // would wrap in 32 and put the thumb anywhere.
  uint8_t offset = static_cast<uint8_t>(static_cast<uint64_t>(TrackLength) * value / HiVal);
  // With TrackLength 8 and HiVal 100, value 50 gives 4 and 99 gives 7; only 100 reaches the last
  // cell.
  if (offset == ThumbPos) return;
  PaintTrackCell(ThumbPos, Attr);
  PaintTrackCell(offset, reversebits(Attr));
  ThumbPos = offset;
}
