// The pick list: a framed column of items with a highlighted current item,
// and Dialog, the centred modal window that puts one over a row of buttons
// (the help index).
#pragma once

#include <cstdint>

class list {
 public:
  // The frame spans rows top..bottom and columns left..right; the rows
  // between show the items from Items[0]. At most 128 items are reachable.
  list(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint16_t count,
       const char* const* items, uint8_t attribute, int8_t position);
  ~list() = default;

  // Clears and frames the rectangle and paints the items that fit.
  void ShowList();
  // The current line between focus triangles in the swapped attribute (on),
  // or plain (off).
  void Highlight(int8_t on);
  // Keeps the current line marked but drops its triangles: the focus is on
  // a button.
  void cNormal();
  void Increase();
  void Decrease();
  int8_t CurrentPosition() const { return Position; }
  // The item shown on a screen cell inside the frame, or -1 (the mouse).
  int ItemAt(int row, int col) const {
    if (row <= Top || row >= Bottom || col <= Left || col >= Right) return -1;
    const int index = FirstVisible + (row - Top - 1);
    return index < Count ? index : -1;
  }

  uint8_t Top = 0;
  uint8_t Left = 0;
  uint8_t Bottom = 0;
  uint8_t Right = 0;
  const char* const* Items = nullptr;
  int8_t Position = 0;
  uint8_t FirstVisible = 0;
  uint8_t LastVisible = 0;
  uint8_t CursorRow = 0;
  uint16_t Count = 0;
  uint8_t Attr = 0;
  uint8_t InnerWidth = 0;

 private:
  int VisibleRows() const { return Bottom - Top - 1; }
  void PaintLine(int row, int index, bool on);
};

// Runs the centred pick list over items (null-terminated) with buttons of
// buttonLabels (null-terminated). pressedButton receives the index of the
// button that had the focus at the end, 0 when the list had it. Returns the
// current item, or 0xFF after Esc, when there is no item, or when memory is
// short (nothing is shown then).
uint8_t Dialog(const char* const* items, const char* const* buttonLabels, uint8_t& pressedButton,
               uint8_t attribute, uint8_t listAttribute, const char* title);
