// Progress indicators: a one-line percentage bar drawn in half-cell steps,
// and the same bar in a framed box with a title and message lines. Neither
// reads the keyboard; callers poll for Esc between units of work.
#pragma once

#include <cstdint>

#include "util/heap.h"

// The bar. It saves the cells under it (Width + 1 of them) while it is on the
// screen and puts them back when hidden or destroyed. A count of p percent
// shows p / 2 full blocks from Col, then a left half block when p is odd.
class CProgressEx {
 public:
  CProgressEx() = default;
  ~CProgressEx() { DestroyObject(); }
  CProgressEx(const CProgressEx&) = delete;
  CProgressEx& operator=(const CProgressEx&) = delete;

  // 0 without effect when the bar is already initialised (until
  // DestroyObject) or its save buffer cannot be allocated; else shows the
  // bar at count 0 and returns 1.
  uint8_t Init(uint32_t total, uint8_t attribute, uint8_t row, uint8_t col, uint8_t width);
  void Show();
  void Hide();
  // One unit of work done: counts up and draws the steps it brings. Past
  // the total, or with a total of 0, nothing happens.
  void Update();
  // Nothing is drawn; a count below the current one hides the bar first,
  // and the following Show draws the new state.
  void SetCurrentCount(uint32_t count);
  void SetTotalCount(uint32_t total);
  void ShowTab();
  void ShowAllTabs();
  uint8_t GetRow() const { return Row; }
  uint8_t GetCol() const { return Col; }
  uint8_t GetAttb() const { return Attribute; }
  void DestroyObject();

 private:
  uint8_t Percent() const;

  uint8_t HalfDrawn = 0;
  uint8_t Width = 0;
  uint32_t TotalCount = 0;
  uint32_t CurrentCount = 0;
  uint8_t Col = 0;
  uint8_t CurrentCol = 0;
  uint8_t Row = 0;
  CHeapArray<uint8_t> SaveBuffer;
  uint8_t Visible = 0;
  uint8_t Attribute = 0;
  uint8_t PercentDrawn = 0;
  // Update works out the percentage again from this count on (0: at once).
  uint32_t NextStepCount = 0;
};

// The bar in a double frame 54 cells wide: the title on the first inner row,
// the bar in a single frame below it, then one row per message line.
class CBoxedProgress {
 public:
  CBoxedProgress() = default;
  ~CBoxedProgress() {
    Hide();
    Progress.DestroyObject();
  }
  CBoxedProgress(const CBoxedProgress&) = delete;
  CBoxedProgress& operator=(const CBoxedProgress&) = delete;

  // messages[0] is the title, the others are message lines; count includes
  // the title. The array stays the caller's. Call before Init.
  void SetMessages(const char* const* messages, uint8_t count);
  // 1, or 0 when the cells under the box cannot be saved.
  uint8_t Init(uint32_t total, uint8_t attribute, uint8_t row, uint8_t col);
  // Writes text on the title row from col + 1 + offset in the bar's attribute.
  void ShowMessage(const char* text, uint8_t offset);
  void Update() { Progress.Update(); }
  void Hide();

 private:
  uint8_t NoOfMessages = 0;
  CHeapArray<uint8_t> BoxBuffer;
  CProgressEx Progress;
  const char* const* Messages = nullptr;
  uint8_t BoxWidth = 0;
};
