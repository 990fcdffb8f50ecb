// A framed list of text lines with a vertical scroll bar and a row of push
// buttons under it; the volume list, the disk choice and the search hits.
// The focus cycles over the list and the buttons; the list moves whatever
// has the focus.
#pragma once

#include <cstdint>
#include <memory>

#include "ui/pushbutton.h"
#include "ui/scrollbar.h"
#include "util/heap.h"

class CDialog {
 public:
  CDialog() = default;
  ~CDialog() { CleanUp(); }
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;

  // Keeps the caller's strings, labels and title. The outer frame spans
  // rows row .. row + height + 2 and columns column .. column + width;
  // height - 5 lines show. 0 when an allocation fails (nothing is kept) or
  // when the frame is too small for one line (height < 6, width < 8).
  uint8_t Create(const char* const* strings, const char* const* buttonLabels, int16_t noOfStrings,
                 uint8_t noOfButtons, const char* title, uint8_t row, uint8_t column,
                 uint8_t listAttr, uint8_t selectAttr, uint8_t width, uint8_t height, uint8_t flag);
  // New lines; fewer than before put the selection back on the first line.
  // Shows the dialog, unless show is 0 (for a dialog not on the screen,
  // which then shows them when it is next shown).
  void SetListStrings(const char* const* strings, int16_t count, uint8_t show = 1);

  void Show();
  void Hide();
  void Refresh();
  void ShowLine(uint8_t row, uint8_t column, const char* text, int8_t selected);
  void ShowCurrentLine(int8_t selected);

  void MoveUp();
  void MoveDown();
  void OnHome();
  // Selects the last line and shows it on the bottom row of a full window
  // (or on its own row when every line fits).
  void OnEnd();
  void OnPgUp();
  void OnPgDn();
  void ScrollUp();
  void ScrollDown();

  void SwitchView(int8_t backward);
  void ActivateButton(int8_t focused);
  // Modal: the selection on Enter (whatever has the focus), -1 on Esc.
  int16_t Run();

  // The mouse. The line of the list shown on a cell (its index), or -1;
  // the button whose face holds a cell, or -1.
  int16_t LineAt(int row, int col) const;
  int8_t ButtonAt(int row, int col) const;
  // Gives the list the focus and moves the selection to a line.
  void SelectLine(int16_t index);
  // Acts on the mouse event just read: a click on a line selects it (and
  // gives the list the focus), on a button focuses it; the wheel over the
  // dialog moves the selection. 1 when a double click on a line or a click
  // on a button asks for what Enter does.
  uint8_t HandleMouse();

  int8_t GetCurrentView() const { return CurrentView; }
  uint8_t GetCurrentButton() const { return CurrentButton; }
  int16_t GetCurrentSelection() const { return Selection; }

  void CleanUp();

  uint8_t Row = 0;
  uint8_t Col = 0;
  uint8_t ListAttr = 0;
  uint8_t SelectAttr = 0;
  uint8_t Width = 0;
  uint8_t Height = 0;
  uint8_t HorzRange = 0;
  int16_t NoOfStrings = 0;
  uint8_t NoOfButtons = 0;
  const char* const* Strings = nullptr;
  const char* const* ButtonLabels = nullptr;
  const char* Title = nullptr;
  std::unique_ptr<CScrollBar> VertBar;
  std::unique_ptr<CScrollBar> HorzBar;
  COwnedArray<PushButton> Buttons;
  int8_t CurrentView = 0;
  uint8_t CurrentButton = 0;
  int8_t CursorLine = 0;
  int16_t Selection = 0;
  char BlankLine[80] = {};
  CHeapPtr<uint8_t> SaveBuffer;

 private:
  int VisibleLines() const { return Height - 5; }
  int LineCells() const { return Width - 5; }
  int FirstLineRow() const { return Row + 3; }
  void KeepInBounds();
  void MoveThumb();
};
