/*
 * Lets the user edit one line of text in place through a sideways scrolling view, and finds a
 * character in a list of labels. The public edit functions wrap their key list in a Terminators
 * value and pass it through TextInput, which switches the keyboard mode, to EditField, which runs
 * the key loop. Edits are made in a heap copy and reach the caller's buffer only when the loop
 * ends, so Esc needs no undo. The boxed prompt saves the screen, runs the same field and puts the
 * screen back.
 */
#include "ui/input.h"

#include <cstring>
#include <new>

#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "ui/paint.h"
#include "util/heap.h"
#include "util/helpers.h"

namespace {

constexpr uint8_t kScanHome = kKeyHome >> 8;
constexpr uint8_t kScanEnd = kKeyEnd >> 8;
constexpr uint8_t kScanLeft = kKeyLeft >> 8;
constexpr uint8_t kScanRight = kKeyRight >> 8;
constexpr uint8_t kScanDel = kKeyDel >> 8;

// The keys that end an input, in either of the two forms. With neither
// list given, Enter and Esc end it, so a field can always be left.
struct Terminators {
  const char* bytes = nullptr;      // plain keys and scan codes, as bytes
  const uint16_t* codes = nullptr;  // plain keys, extended keys as scan x 256
};

bool InBytes(const char* list, uint8_t value) {
  if (value == 0) return false;
  for (; *list; ++list)
    if (static_cast<uint8_t>(*list) == value) return true;
  return false;
}

// A codes list wins over a bytes list. In the code form scan code 0x47 is looked up as 0x4700,
// apart from the plain 'G' (0x47); in the byte form both are looked up as 0x47.
bool Ends(const Terminators& t, bool extended, uint8_t code) {
  if (t.codes) return SearchArray(t.codes, extended ? static_cast<uint16_t>(code << 8) : code);
  if (t.bytes) return InBytes(t.bytes, code);
  return !extended && (code == kKeyEnter || code == kKeyEsc);
}

int16_t EditField(uint8_t row, uint8_t column, uint8_t attribute, char* text, int16_t length,
                  int16_t width, int16_t maxLength, uint8_t& key, const char* allowed,
                  const Terminators& terminators) {
  key = 0;
  if (!text) return length;
  int maxLen = maxLength < 0 ? 0 : maxLength;
  int cells = width < 0 ? 0 : width;
  int lastCell = cells > 0 ? cells - 1 : 0;  // greatest cursor offset in the field

  const CHeapArray<char> buffer(HeapNewArray<char>(maxLen + 1));
  if (!buffer) return length;
  char* work = buffer.get();
  int len = length < 0 ? 0 : (length > maxLen ? maxLen : length);
  // The text may be shorter than length says: "abc" passed with length 10 is edited as 3
  // characters.
  len = static_cast<int>(strnlen(text, len));
  memcpy(work, text, len);

  int right = column + cells;
  SetCursor(8, 9);
  clrwin(row, column, row, static_cast<uint8_t>(right > 255 ? 255 : right), attribute, ' ');
  writestrng(row, column, attribute, work, static_cast<int16_t>(len < cells ? len : cells));
  gotoxy(column, row);

  // Throughout the loop 0 <= offset <= pos <= len holds, and offset stays within lastCell; pos -
  // offset is the first character shown.
  int pos = 0;     // cursor position in the text
  int offset = 0;  // cursor cell in the field; never more than pos
  // True for the first key only, so a cursor key or a refused character typed first keeps the
  // proposed text for editing.
  bool first = true;
  bool changed = false;
  bool escaped = false;
  for (;;) {
    // An extended key gives its scan code in code (0 is one, of scan code 0).
    const uint16_t value = ReadKeyCode();
    const bool extended = value == 0 || value > 0xFF;
    const uint8_t code = static_cast<uint8_t>(extended ? value >> 8 : value);
    key = code;
    // Tested before any editing, so a terminator never changes the text, and a cursor key on the
    // list ends the input instead of moving.
    if (Ends(terminators, extended, code)) {
      escaped = !extended && code == kKeyEsc;
      break;
    }

    auto removeAtPos = [&] {
      if (pos < 0 || pos >= len) return;
      memmove(work + pos, work + pos + 1, len - pos - 1);
      --len;
      work[len] = 0;
      changed = true;
    };

    if (extended) {
      switch (code) {
        case kScanHome:
          pos = 0;
          offset = 0;
          break;
        case kScanEnd:
          pos = len;
          // A text of 20 in 10 cells puts the cursor in cell 9, so the view starts at character 11
          // and leaves a blank cell after the text.
          offset = len < cells ? len : lastCell;
          break;
        case kScanLeft:
          if (pos > 0) {
            --pos;
            if (offset > 0) --offset;
          }
          break;
        case kScanRight:
          if (pos < len) {
            ++pos;
            if (offset < lastCell) ++offset;
          }
          break;
        case kScanDel:
          removeAtPos();
          break;
        default:
          break;
      }
    } else if (code == kKeyBackspace) {
      if (len > 0) {
        // Stepping back first makes the removal hit the character before the cursor; at position 0
        // it takes the one under it.
        if (pos > 0) --pos;
        if (offset > 0) --offset;
        removeAtPos();
      }
    } else if (code != kKeyTab && code != kKeyEnter && code != kKeyEsc) {
      // Typing at position maxLen is refused, which keeps the buffer's last byte for the
      // terminator.
      bool refused = (allowed && !InBytes(allowed, code)) || pos >= maxLen;
      if (!refused) {
        if (first) {
          memset(work, 0, maxLen + 1);
          len = 0;
        }
        work[pos] = static_cast<char>(code);
        ++pos;
        if (offset < lastCell) ++offset;
        if (pos > len) ++len;
        changed = true;
      }
    }

    // The shown part keeps the cursor's character in view; bytes past the
    // text are zero and show blank.
    int start = pos - offset;
    int shown = cells < maxLen ? cells : maxLen;
    // Keeps the write within the buffer's maxLen + 1 bytes: with maxLen 40 and 32 cells, a start
    // of 9 reads just to the end.
    if (start + shown > maxLen + 1) shown = maxLen + 1 - start;
    writestrng(row, column, attribute, work + start, static_cast<int16_t>(shown));
    gotoxy(column + offset, row);
    first = false;
  }

  int16_t result = length;
  if (!escaped && changed) {
    memcpy(text, work, len);
    text[len] = 0;
    result = static_cast<int16_t>(len);
  }
  SetCursor(9, 0x20);
  return result;
}

// The edit field with the keyboard in text input, so that characters a
// terminal also sends for Alt keys are typed as text.
int16_t TextInput(uint8_t row, uint8_t column, uint8_t attribute, char* text, int16_t length,
                  int16_t width, int16_t maxLength, uint8_t& key, const char* allowed,
                  const Terminators& t) {
  // The mode found on entry is put back, so a caller already in text input stays in it.
  const uint8_t wasTextInput = KeyboardTextInput();
  KeyboardSetTextInput(1);
  const int16_t result =
      EditField(row, column, attribute, text, length, width, maxLength, key, allowed, t);
  KeyboardSetTextInput(wasTextInput);
  return result;
}

}  // namespace

int16_t ScrollingGet(uint8_t row, uint8_t column, uint8_t attribute, char* text, int16_t length,
                     int16_t width, int16_t maxLength, uint8_t& key, const char* allowed,
                     const char* terminators) {
  Terminators t;
  t.bytes = terminators;
  return TextInput(row, column, attribute, text, length, width, maxLength, key, allowed, t);
}

int16_t ScrollingGetEx(uint8_t row, uint8_t column, uint8_t attribute, char* text, int16_t length,
                       int16_t width, int16_t maxLength, uint8_t& key, const char* allowed,
                       const uint16_t* terminators) {
  Terminators t;
  t.codes = terminators;
  return TextInput(row, column, attribute, text, length, width, maxLength, key, allowed, t);
}

uint8_t GetString(uint8_t row, uint8_t column, char* text, const char* prompt, int8_t maxLength,
                  uint8_t attribute) {
  int maxLen = maxLength < 0 ? 0 : maxLength;
  int promptLength = prompt ? static_cast<int>(strlen(prompt)) : 0;
  int fieldWidth = maxLen < 32 ? maxLen : 32;
  int boxWidth = promptLength + 4 > fieldWidth ? promptLength + 4 : fieldWidth;
  if (row == 0) row = 10;
  // With a prompt of 10 characters and maxLength 12 the box is 14 wide, and column becomes (80 -
  // 14) / 2 = 33.
  if (column == 0) column = static_cast<uint8_t>(boxWidth < 78 ? (80 - boxWidth) / 2 : 1);

  // The frame and its shadow: two columns right of it, one row below.
  int right = column + boxWidth + 4;
  int bottom = row + 4;
  // Five rows of boxWidth + 5 cells, two bytes a cell, cover the frame and its shadow; for a
  // boxWidth of 14 that is 190 bytes.
  const CHeapArray<uint8_t> saved(HeapNewArray<uint8_t>((boxWidth + 5) * 5 * 2));
  if (!saved) return 0;
  gettext(column, row, right, bottom, saved.get());

  uint8_t lineAttr = reversebits(attribute);
  clrwin(row, column, row + 3, column + boxWidth + 2, attribute, ' ');
  clrwin(row + 2, column + 1, row + 2, column + boxWidth, lineAttr, ' ');
  box(row, column, row + 3, column + boxWidth + 2, attribute, 2, 1);
  if (prompt)
    writestrng(row + 1, column + 1, attribute, prompt, static_cast<int16_t>(promptLength));

  // One more cell, where the box has room, holds the cursor after the last character, so a text of
  // 12 fits in 13 cells without scrolling.
  if (fieldWidth < boxWidth) ++fieldWidth;
  uint8_t key = 0;
  if (text) {
    int16_t length = static_cast<int16_t>(strnlen(text, maxLen));
    const char terminators[] = {static_cast<char>(kKeyEsc), static_cast<char>(kKeyEnter), 0};
    ScrollingGet(row + 2, column + 1, lineAttr, text, length, static_cast<int16_t>(fieldWidth),
                 static_cast<int16_t>(maxLen), key, nullptr, terminators);
  }

  puttext(column, row, right, bottom, saved.get());
  return key;
}

uint8_t SearchCharInStringList(const char* const* labels, uint8_t character, uint8_t index,
                               uint8_t count) {
  if (!labels) return 0xFF;
  for (int i = 0; i < count; ++i) {
    const char* label = labels[i];
    // Reads at most index + 1 characters of a label. What passes has a nonzero character at index,
    // so a character of 0 finds nothing.
    if (!label || strnlen(label, index + 1) <= index) continue;
    if (static_cast<uint8_t>(label[index]) == character) return static_cast<uint8_t>(i);
  }
  return 0xFF;
}
