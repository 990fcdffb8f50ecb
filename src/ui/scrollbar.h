// A scroll bar: an arrow, a track of shaded cells with a thumb, an arrow,
// along one row or one column. The thumb's place on the track stands for a
// value between 0 and HiVal.
#pragma once

#include <cstdint>

class CScrollBar {
 public:
  CScrollBar() = default;
  ~CScrollBar() = default;

  // The bar covers length + 1 cells from (row, column) along its axis; Row
  // or Col then names the first track cell. A length below 2 is taken as 2
  // (one track cell between the arrows).
  void Create(uint8_t row, uint8_t column, uint8_t attribute, uint8_t length, uint32_t hiVal,
              uint8_t horizontal);
  void SetHiVal(uint32_t value) { HiVal = value; }
  // Arrows and thumb in the swapped attribute, the track in Attr.
  void ShowScrollBars();
  // Moves the thumb to TrackLength x value / HiVal. Nothing happens while
  // HiVal is 0 or for a value above HiVal.
  void UpdateScrollBar(uint32_t value);

  uint8_t Horizontal = 0;
  uint32_t HiVal = 0;
  uint8_t TrackLength = 0;  // the track has TrackLength + 1 cells
  uint8_t ThumbPos = 0;     // 0 .. TrackLength
  uint8_t Row = 0;
  uint8_t Col = 0;
  uint8_t Attr = 0;

 private:
  void PaintTrackCell(uint8_t offset, uint8_t attr);
};
