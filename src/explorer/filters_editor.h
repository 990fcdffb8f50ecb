// The file filter editor: a small window with the list of name patterns
// (scrolling, six rows shown), the Include/Exclude choice and an Ok button.
// It edits a tagFilterStrings record it does not own; the patterns it
// appends are heap buffers that go with the record. The editor lives as
// long as the explorer, so its cursor and the record's mode survive from
// one opening to the next.
//
// Use: Create(record) once; then for every opening Run(), Hide(), and hand
// GetFilterStrings() to the volume.
#pragma once

#include <cstdint>
#include <memory>

#include "netware/file_filter.h"

class CScrollBar;
class PushButton;
class RadioButton;

class Filters {
 public:
  Filters();
  ~Filters();
  Filters(const Filters&) = delete;
  Filters& operator=(const Filters&) = delete;

  void Create(tagFilterStrings* filters) { FilterStrings = filters; }
  tagFilterStrings* GetFilterStrings() { return FilterStrings; }

  // The key loop, until Enter or Esc; both keep the patterns as edited. The
  // window stays on the screen until Hide. Does nothing without a record.
  void Run();
  // Puts back the screen under the window and frees the saved cells.
  void Hide();
  // Hide, and the widgets of an interrupted Run.
  void CleanUp();

  // The steps of Run.
  void InitDisplay();
  void Display();
  // Edits the pattern under the cursor; the key that ended the edit in the
  // codes of keys.h (plain keys as themselves, extended ones as scan x 256).
  uint16_t GetInput();
  void MoveUp();
  void MoveDown();
  // Appends an empty pattern and moves the cursor down one row. Nothing
  // happens when the record holds kMaxFilterPatterns patterns already or
  // no buffer can be had.
  void InsEntry();
  // Removes the pattern under the cursor; the last one always stays.
  void DeleteFilter();
  void ScrollUp();
  void ScrollDown();
  // The pattern under the cursor, or null when there is none.
  char* FilterString();

  int8_t CursorRow = 0;      // row of the cursor in the pattern window, 0..5
  int8_t CurrentFilter = 0;  // index of the pattern under the cursor
  std::unique_ptr<CScrollBar> ScrollBar;
  tagFilterStrings* FilterStrings = nullptr;
  uint8_t Redraw = 0;     // repaint the pattern window from the cursor row down
  uint8_t ModeFocus = 0;  // 1 while Include/Exclude have the keyboard
  std::unique_ptr<PushButton> OkButton;
  std::unique_ptr<RadioButton> ModeButtons;
  std::unique_ptr<uint8_t[]> SavedArea;  // the cells under the window, or null

 private:
  // Deletes the scroll bar and the buttons a Run made.
  void FreeWidgets();
};
