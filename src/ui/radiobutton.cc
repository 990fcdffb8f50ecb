/*
 * Keeps one choice among rows of labelled options and paints it straight to the screen. Create
 * stores the settings, ShowButtons paints the rows, and Choose and Increase then move Selected,
 * erasing the old mark and drawing the new one. Cursor starts on the chosen option and places the
 * focus parentheses; Choose and Increase leave it alone. The label array is kept by pointer, so it
 * must stay valid while the group is in use.
 */
#include "ui/radiobutton.h"

#include <cstdlib>
#include <cstring>

#include "ui/paint.h"
#include "util/heap.h"

namespace {
constexpr uint8_t kMark = 0x04;  // diamond
constexpr uint8_t kMaxOptions = 127;
}  // namespace

RadioButton::RadioButton(int8_t row, int8_t column, const char* const* labels, uint8_t count,
                         uint8_t attribute, int8_t selected, const char* fieldText,
                         uint8_t fieldLength, uint8_t fieldOption, uint8_t spacing,
                         uint8_t focusAttribute) {
  Create(row, column, labels, count, attribute, selected, fieldText, fieldLength, fieldOption,
         spacing, focusAttribute);
}

uint8_t RadioButton::Create(int8_t row, int8_t column, const char* const* labels, uint8_t count,
                            uint8_t attribute, int8_t selected, const char* fieldText,
                            uint8_t fieldLength, uint8_t fieldOption, uint8_t spacing,
                            uint8_t focusAttribute) {
  CleanUp();
  Row = row;
  Col = column;
  Labels = labels;
  // Null labels give a Count of 0, which turns the drawing and moving methods into no-ops; the cap
  // keeps every option index within int8_t.
  Count = labels ? (count > kMaxOptions ? kMaxOptions : count) : 0;
  Attr = attribute;
  Selected = (selected >= 0 && selected < Count) ? selected : 0;
  Cursor = Selected;
  Spacing = spacing;
  FocusAttr = focusAttribute ? focusAttribute : static_cast<uint8_t>(attribute | 0x08);
  FieldOption = fieldOption;
  if (fieldLength == 0) return 1;
  // The zeroed extra byte ends the text: strncpy writes no terminator when fieldText fills all
  // fieldLength characters.
  FieldBuffer = HeapAllocOwned<char>(static_cast<size_t>(fieldLength) + 1, 1);
  if (!FieldBuffer) return 0;
  FieldLength = fieldLength;
  if (fieldText) std::strncpy(FieldBuffer.get(), fieldText, fieldLength);
  return 1;
}

void RadioButton::CleanUp() {
  FieldBuffer.reset();
  FieldLength = 0;
}

void RadioButton::ShowButtons() {
  for (int i = 0; i < Count; ++i) {
    int8_t row = static_cast<int8_t>(OptionRow(i));
    writestrng(row, Col, Attr, "( )", 3);
    const char* label = Labels[i] ? Labels[i] : "";
    writestrng(row, static_cast<int8_t>(Col + 4), Attr, label,
               static_cast<int16_t>(std::strlen(label)));
  }
  HighLight(1);
}

void RadioButton::HighLight(int8_t on) {
  if (Count == 0) return;
  writechar(static_cast<int16_t>(OptionRow(Selected)), static_cast<int16_t>(Col + 1), Attr,
            on ? kMark : ' ');
}

int8_t RadioButton::OptionAt(int row, int col) const {
  for (int i = 0; i < Count; ++i) {
    const char* label = Labels && Labels[i] ? Labels[i] : "";
    // A 5-letter label covers Col + 4 to Col + 8, so the last column that counts is Col + 3 + 5.
    if (row == OptionRow(i) && col >= Col && col <= Col + 3 + static_cast<int>(std::strlen(label)))
      return static_cast<int8_t>(i);
  }
  return -1;
}

void RadioButton::Choose(int8_t option) {
  if (option < 0 || option >= Count) return;
  // HighLight works on Selected, so the old mark must go before Selected changes.
  HighLight(0);
  Selected = option;
  HighLight(1);
}

void RadioButton::Increase(int8_t forward) {
  if (Count == 0) return;
  HighLight(0);
  if (forward)
    Selected = static_cast<int8_t>(Selected + 1 >= Count ? 0 : Selected + 1);
  else
    Selected = static_cast<int8_t>(Selected == 0 ? Count - 1 : Selected - 1);
  HighLight(1);
}

void RadioButton::cHighLight(int8_t on) {
  if (Count == 0) return;
  uint8_t attr = on ? FocusAttr : Attr;
  int16_t row = static_cast<int16_t>(OptionRow(Cursor));
  // The cell between the parentheses is left alone, so a choice mark there survives.
  writechar(row, Col, attr, '(');
  writechar(row, static_cast<int16_t>(Col + 2), attr, ')');
}
