#include "ui/msgbox.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "ui/attributes.h"
#include "ui/paint.h"
#include "ui/pushbutton.h"
#include "util/heap.h"
#include "util/helpers.h"

namespace {

// The widest text a box offers, so that a centred box with its shadow still
// fits 80 columns; longer lines are cut on the screen (not on stderr).
constexpr int kMaxTextWidth = 73;
// More buttons than this cannot stand side by side on 80 columns.
constexpr int kMaxButtons = 20;

const char* Text(const char* text) {
  return text ? text : "";
}

struct Layout {
  int w = 0;             // inner width plus 4: the frame's right column is column + w
  int h = 0;             // the bottom frame line is row + h
  int buttonWidth = 0;   // every button's face
  int buttonSpan = 0;    // the row of buttons with their gaps
  uint8_t lineAttr = 0;  // attribute of the text lines
};

Layout Measure(const char* const* lines, const char* const* buttons, int nButtons,
               uint8_t attribute, int nLines, int width) {
  Layout l;
  l.lineAttr = attribute;
  int w = width;
  if (nLines == 1) {
    w = TextLength(lines ? lines[0] : nullptr);
    l.lineAttr = reversebits(attribute);
  }
  if (w > kMaxTextWidth) w = kMaxTextWidth;
  int longest = 0;
  for (int i = 0; i < nButtons; ++i)
    if (TextLength(buttons[i]) > longest) longest = TextLength(buttons[i]);
  l.buttonWidth = longest + 2;
  if (l.buttonWidth > PushButton::kMaxWidth) l.buttonWidth = PushButton::kMaxWidth;
  l.buttonSpan = nButtons * l.buttonWidth + 2 * (nButtons > 0 ? nButtons - 1 : 0);
  // The second test keeps a row of four or more buttons off the frame when
  // the text is only a little narrower than the buttons.
  if (nButtons * l.buttonWidth + 2 > w || l.buttonSpan > w + 2) w = l.buttonSpan;
  l.w = w + 4;
  l.h = nLines + 5;
  return l;
}

// Writes text inside the frame at column + offset, cut so that it neither
// starts on nor runs over the frame (the box is as wide as its caller asked,
// which a long line may not respect).
void WriteInside(int row, int column, int w, int offset, uint8_t attr, const char* text) {
  int length = TextLength(text);
  if (offset < 1) offset = 1;
  if (offset + length > w) length = w - offset;
  if (length <= 0) return;
  writestrng(static_cast<int8_t>(row), static_cast<int8_t>(column + offset), attr, text,
             static_cast<int16_t>(length));
}

// Batch mode has nobody to read the screen: the box's text goes to stderr.
void Warn(const char* const* lines, int nLines, const char* title) {
  if (KeyboardSource() != KeySource::Batch) return;
  std::string text;
  auto add = [&text](const char* part) {
    std::string s = Text(part);
    size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) return;
    s = s.substr(first, s.find_last_not_of(' ') - first + 1);
    if (!text.empty()) text += ' ';
    text += s;
  };
  if (title) {
    add(title);
    if (!text.empty()) text += ':';
  }
  for (int i = 0; lines && i < nLines; ++i) add(lines[i]);
  std::fprintf(stderr, "nwrecover: warning: %s\n", text.c_str());
}

}  // namespace

uint8_t MsgBox(uint8_t row, uint8_t column, const char* const* lines, const char* const* buttons,
               uint8_t nButtons, uint8_t attribute, uint8_t nLines, uint8_t width,
               const char* title, uint8_t align) {
  int count = buttons ? nButtons : 0;
  if (count > kMaxButtons) count = kMaxButtons;
  Layout l = Measure(lines, buttons, count, attribute, nLines, width);
  Warn(lines, nLines, title);

  // The frame and its shadow: two columns right of it, one row below.
  int right = column + l.w + 2;
  int bottom = row + l.h + 1;
  CHeapPtr<uint8_t> saved =
      HeapAllocOwned<uint8_t>(static_cast<size_t>(l.h + 2) * static_cast<size_t>(l.w + 3) * 2);
  // Without the buffer the box still works; the caller's repaint covers it.
  if (saved && !gettext(column, row, right, bottom, saved.get())) saved.reset();

  clrwin(row, column, row + l.h, column + l.w, attribute, ' ');
  box(row, column, row + l.h, column + l.w, attribute, 2, 1);
  if (title) {
    WriteInside(row, column, l.w, (l.w - TextLength(title)) / 2, reversebits(attribute), title);
  }
  for (int j = 0; lines && j < nLines; ++j) {
    int length = TextLength(lines[j]);
    int offset = align == kAlignCentre  ? (l.w - length) / 2
                 : align == kAlignRight ? l.w - length
                                        : 2;
    WriteInside(row + 1 + j, column, l.w, offset, l.lineAttr, lines[j]);
  }

  PushButton pushButtons[kMaxButtons];
  int gap = (l.w - l.buttonSpan) / 2;
  for (int i = 0; i < count; ++i) {
    pushButtons[i].Create(static_cast<int8_t>(row + nLines + 3),
                          static_cast<int8_t>(column + gap + i * (l.buttonWidth + 2)),
                          static_cast<int8_t>(l.buttonWidth), Text(buttons[i]), kAttrButton);
    pushButtons[i].ShowButton();
  }

  int focus = 0;
  if (count > 0) pushButtons[0].ActivateButton(1);
  uint8_t result = kMsgBoxEscape;
  for (;;) {
    const uint16_t key = ReadKeyCode();
    int step = 0;
    if (key > 0xFF) {
      if (key == kKeyRight) step = 1;
      if (key == kKeyShiftTab || key == kKeyLeft) step = -1;
      // A click on a button presses it, as Enter with the focus on it.
      const tagMouseEvent& e = KeyboardLastMouse();
      int clicked = -1;
      if (key == kKeyMouse && (e.Kind == kMousePress || e.Kind == kMouseDouble))
        for (int i = 0; i < count; ++i)
          if (e.Row == pushButtons[i].Row && e.Col >= pushButtons[i].Col &&
              e.Col < pushButtons[i].Col + pushButtons[i].Width)
            clicked = i;
      if (clicked >= 0) {
        pushButtons[focus].ActivateButton(0);
        focus = clicked;
        pushButtons[focus].ActivateButton(1);
        pushButtons[focus].OnEnter();
        result = static_cast<uint8_t>(focus);
        break;
      }
    } else if (key == kKeyTab) {
      step = 1;
    } else if (key == kKeyEnter) {
      if (count > 0) pushButtons[focus].OnEnter();
      result = static_cast<uint8_t>(focus);
      break;
    } else if (key == kKeyEsc) {
      break;
    }
    if (step == 0 || count == 0) continue;
    pushButtons[focus].ActivateButton(0);
    focus = (focus + step + count) % count;
    pushButtons[focus].ActivateButton(1);
  }

  if (saved) puttext(column, row, right, bottom, saved.get());
  return result;
}

uint8_t MsgBox(const char* const* lines, const char* const* buttons, uint8_t nButtons,
               uint8_t attribute, uint8_t nLines, uint8_t width, const char* title, uint8_t align) {
  int count = buttons ? nButtons : 0;
  if (count > kMaxButtons) count = kMaxButtons;
  Layout l = Measure(lines, buttons, count, attribute, nLines, width);
  // Placed on the fixed 25 x 80 screen; a box taller than it starts on row 1.
  int row = (25 - l.h) / 2 + 1;
  int column = (80 - l.w) / 2;
  if (row < 1) row = 1;
  if (column < 1) column = 1;
  return MsgBox(static_cast<uint8_t>(row), static_cast<uint8_t>(column), lines, buttons, nButtons,
                attribute, nLines, width, title, align);
}

uint8_t MsgBox(uint8_t row, uint8_t column, const char* text, const char* const* buttons,
               uint8_t nButtons, uint8_t attribute) {
  const char* lines[] = {Text(text)};
  int length = TextLength(text);
  return MsgBox(row, column, lines, buttons, nButtons, attribute, 1,
                static_cast<uint8_t>(length > 255 ? 255 : length), nullptr, kAlignCentre);
}

uint8_t MsgBox(const char* text, const char* const* buttons, uint8_t nButtons, uint8_t attribute) {
  const char* lines[] = {Text(text)};
  int length = TextLength(text);
  return MsgBox(lines, buttons, nButtons, attribute, 1,
                static_cast<uint8_t>(length > 255 ? 255 : length), nullptr, kAlignCentre);
}

uint8_t ErrorBox(const char* text) {
  const char* buttons[] = {"  Ok  "};
  return MsgBox(text, buttons, 1, kAttrDialog);
}
