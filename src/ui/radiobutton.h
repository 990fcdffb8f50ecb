// A group of mutually exclusive options, one per row: "( )" and a label,
// the choice marked inside the parentheses of the chosen option.
#pragma once

#include <cstdint>

#include "util/heap.h"

class RadioButton {
 public:
  RadioButton() = default;
  // A focusAttribute of 0 is the bright version of attribute.
  RadioButton(int8_t row, int8_t column, const char* const* labels, uint8_t count,
              uint8_t attribute, int8_t selected, const char* fieldText, uint8_t fieldLength,
              uint8_t fieldOption, uint8_t spacing, uint8_t focusAttribute);
  ~RadioButton() { CleanUp(); }
  RadioButton(const RadioButton&) = delete;
  RadioButton& operator=(const RadioButton&) = delete;

  // 0 when the attached field's buffer cannot be allocated; the group then
  // works without the field.
  uint8_t Create(int8_t row, int8_t column, const char* const* labels, uint8_t count,
                 uint8_t attribute, int8_t selected, const char* fieldText, uint8_t fieldLength,
                 uint8_t fieldOption, uint8_t spacing, uint8_t focusAttribute);
  void CleanUp();

  void ShowButtons();
  // Moves the choice to the next (forward) or previous option, wrapping.
  void Increase(int8_t forward);
  // The focused option's parentheses in FocusAttr (on) or Attr (off).
  void cHighLight(int8_t on);
  // The choice mark on (on) or off.
  void HighLight(int8_t on);
  int8_t ReturnPosition() const { return Selected; }
  // The attached field's text, or null without a field.
  char* GetFieldBuffer() const { return FieldBuffer.get(); }
  // The option whose row holds a cell from its parentheses to its label's
  // end, or -1 (the mouse).
  int8_t OptionAt(int row, int col) const;
  // Moves the choice to an option.
  void Choose(int8_t option);

  int8_t Row = 0;
  int8_t Col = 0;
  const char* const* Labels = nullptr;
  uint8_t FieldOption = 0;
  CHeapPtr<char> FieldBuffer;
  uint8_t FieldLength = 0;
  uint8_t Count = 0;
  uint8_t Attr = 0;
  int8_t Selected = 0;
  int8_t Cursor = 0;
  uint8_t Spacing = 0;
  uint8_t FocusAttr = 0;

 private:
  int OptionRow(int option) const { return Row + option * (Spacing + 1); }
};
