#include "platform/key_decoder.h"

#include "platform/codepage.h"
#include "platform/keys.h"

namespace {

constexpr uint8_t kEsc = 0x1B;
// Longest control sequence waited for; a longer one is broken and dropped.
constexpr size_t kMaxSequence = 64;

// Modifier bits of the xterm parameter (parameter - 1).
constexpr int kShift = 1;
constexpr int kAlt = 2;
constexpr int kCtrl = 4;

// A key that can carry modifiers: its DOS scan codes plain, with Ctrl, with
// Alt and with Shift (0 = as plain; the PC gives the cursor keys no Shift
// code of their own).
struct ModifiedKey {
  uint8_t plain, ctrl, alt, shift;
};

constexpr ModifiedKey kUp = {0x48, 0x8D, 0x98, 0};
constexpr ModifiedKey kDown = {0x50, 0x91, 0xA0, 0};
constexpr ModifiedKey kRight = {0x4D, 0x74, 0x9D, 0};
constexpr ModifiedKey kLeft = {0x4B, 0x73, 0x9B, 0};
constexpr ModifiedKey kHome = {0x47, 0x77, 0x97, 0};
constexpr ModifiedKey kEnd = {0x4F, 0x75, 0x9F, 0};
constexpr ModifiedKey kIns = {0x52, 0x92, 0xA2, 0};
constexpr ModifiedKey kDel = {0x53, 0x93, 0xA3, 0};
constexpr ModifiedKey kPgUp = {0x49, 0x84, 0x99, 0};
constexpr ModifiedKey kPgDn = {0x51, 0x76, 0xA1, 0};
constexpr ModifiedKey kFunction[12] = {
    {0x3B, 0x5E, 0x68, 0x54}, {0x3C, 0x5F, 0x69, 0x55}, {0x3D, 0x60, 0x6A, 0x56},
    {0x3E, 0x61, 0x6B, 0x57}, {0x3F, 0x62, 0x6C, 0x58}, {0x40, 0x63, 0x6D, 0x59},
    {0x41, 0x64, 0x6E, 0x5A}, {0x42, 0x65, 0x6F, 0x5B}, {0x43, 0x66, 0x70, 0x5C},
    {0x44, 0x67, 0x71, 0x5D}, {0x85, 0x89, 0x8B, 0x87}, {0x86, 0x8A, 0x8C, 0x88}};

uint16_t Apply(const ModifiedKey& k, int mods) {
  uint8_t scan = k.plain;
  if (mods & kCtrl) {
    scan = k.ctrl;
  } else if (mods & kAlt) {
    scan = k.alt;
  } else if ((mods & kShift) && k.shift) {
    scan = k.shift;
  }
  return static_cast<uint16_t>(scan << 8);
}

// The key of a letter-final sequence (ESC [ A, ESC O P ...), null if none.
const ModifiedKey* LetterKey(uint8_t final) {
  switch (final) {
    case 'A':
      return &kUp;
    case 'B':
      return &kDown;
    case 'C':
      return &kRight;
    case 'D':
      return &kLeft;
    case 'H':
      return &kHome;
    case 'F':
      return &kEnd;
    case 'P':
      return &kFunction[0];
    case 'Q':
      return &kFunction[1];
    case 'R':
      return &kFunction[2];
    case 'S':
      return &kFunction[3];
  }
  return nullptr;
}

// The key of ESC [ code ~ (VT220 and xterm numbering), null if none.
const ModifiedKey* TildeKey(int code) {
  switch (code) {
    case 1:
    case 7:
      return &kHome;
    case 2:
      return &kIns;
    case 3:
      return &kDel;
    case 4:
    case 8:
      return &kEnd;
    case 5:
      return &kPgUp;
    case 6:
      return &kPgDn;
  }
  if (code >= 11 && code <= 15) return &kFunction[code - 11];
  if (code >= 17 && code <= 21) return &kFunction[code - 12];
  if (code == 23 || code == 24) return &kFunction[code - 13];
  return nullptr;
}

// Parameters of a sequence: numbers separated by ';'. Only the first two
// matter; 0 when a parameter is missing. 0 when the text holds anything
// but digits and ';'.
uint8_t ParseParams(std::string_view text, int& first, int& second) {
  int values[2] = {0, 0};
  int index = 0;
  for (char c : text) {
    if (c == ';') {
      ++index;
    } else if (c >= '0' && c <= '9') {
      if (index < 2 && values[index] < 1000) values[index] = values[index] * 10 + (c - '0');
    } else {
      return 0;
    }
  }
  first = values[0];
  second = values[1];
  return 1;
}

int ModifierBits(int param) {
  return param >= 2 ? (param - 1) : 0;
}

// ESC [ params intermediates final. params is the text between the
// introducer and the final byte.
uint16_t CsiKey(std::string_view params, uint8_t final) {
  int first = 0, second = 0;
  if (!ParseParams(params, first, second)) return 0;
  if (final == 'Z') return kKeyShiftTab;
  if (const ModifiedKey* k = LetterKey(final)) {
    // ESC [ 1;5H, and the older ESC [ 5H that puts the modifier first.
    int mods = ModifierBits(second ? second : (first > 1 ? first : 0));
    return Apply(*k, mods);
  }
  if (final >= 'a' && final <= 'd') {  // rxvt: Shift + arrow
    const ModifiedKey* arrows[4] = {&kUp, &kDown, &kRight, &kLeft};
    return Apply(*arrows[final - 'a'], kShift);
  }
  const ModifiedKey* k = TildeKey(first);
  if (!k) return 0;
  switch (final) {
    case '~':
      return Apply(*k, ModifierBits(second));
    case '^':
      return Apply(*k, kCtrl);  // rxvt suffixes
    case '$':
      return Apply(*k, kShift);
    case '@':
      return Apply(*k, kCtrl | kShift);
  }
  return 0;
}

// ESC O params final: cursor and function keys in application mode, and
// the keypad.
uint16_t Ss3Key(std::string_view params, uint8_t final) {
  int first = 0, second = 0;
  if (!ParseParams(params, first, second)) return 0;
  if (const ModifiedKey* k = LetterKey(final)) {
    return Apply(*k, ModifierBits(second ? second : first));
  }
  if (final >= 'a' && final <= 'd') {  // rxvt: Ctrl + arrow
    const ModifiedKey* arrows[4] = {&kUp, &kDown, &kRight, &kLeft};
    return Apply(*arrows[final - 'a'], kCtrl);
  }
  if (final == 'M') return kKeyEnter;
  if (final >= 'p' && final <= 'y') return static_cast<uint16_t>('0' + (final - 'p'));
  switch (final) {
    case 'j':
      return '*';
    case 'k':
      return '+';
    case 'l':
      return ',';
    case 'm':
      return '-';
    case 'n':
      return '.';
    case 'o':
      return '/';
  }
  return 0;
}

// Longest table sequence at the front of bytes. Sets wait when bytes are
// the beginning of a longer sequence of the table.
size_t MatchTable(std::string_view bytes, const std::vector<KeySequence>& table, uint16_t& key,
                  bool& wait) {
  size_t best = 0;
  for (const KeySequence& seq : table) {
    const std::string& s = seq.bytes;
    if (s.size() < 2 || static_cast<uint8_t>(s[0]) != kEsc) continue;
    if (bytes.size() >= s.size()) {
      if (bytes.substr(0, s.size()) == s && s.size() > best) {
        best = s.size();
        key = seq.key;
      }
    } else if (std::string_view(s).substr(0, bytes.size()) == bytes) {
      wait = true;
    }
  }
  return best;
}

// A control sequence after its two-byte introducer: parameter bytes
// 0x30-0x3F, intermediate bytes 0x20-0x2F, one final byte 0x40-0x7E.
// Result as DecodeKey's; key 0 drops it.
size_t DecodeSequence(std::string_view bytes, uint8_t final, uint16_t& key, bool ss3) {
  size_t i = 2;
  while (i < bytes.size() && i < kMaxSequence) {
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (b >= 0x40 && b <= 0x7E) {
      std::string_view params = bytes.substr(2, i - 2);
      key = ss3 ? Ss3Key(params, b) : CsiKey(params, b);
      return i + 1;
    }
    if (b < 0x20 || b > 0x3F) {
      key = 0;  // broken: drop it, and decode the odd byte on its own
      return i;
    }
    ++i;
  }
  if (i >= kMaxSequence) {
    key = 0;
    return i;
  }
  if (!final) return 0;
  key = 0;
  return bytes.size();
}

// The event of a mouse button code (the X10 and SGR bits: 0-2 the button,
// 3 a release in X10, +32 motion, +64 the wheel); 0 when it is none.
uint8_t MouseEventOf(int code, uint8_t release, int col, int row, tagMouseEvent* mouse) {
  if (release || (code & 32) || col < 1 || row < 1) return 0;
  tagMouseEvent e;
  if (code & 64) {
    if ((code & 3) > 1) return 0;  // sideways wheels
    e.Kind = (code & 3) == 0 ? kMouseWheelUp : kMouseWheelDown;
  } else {
    if ((code & 3) == 3) return 0;  // X10's release
    e.Kind = kMousePress;
    e.Button = static_cast<uint8_t>(code & 3);
  }
  e.Row = static_cast<int16_t>(row > 9999 ? 9999 : row);
  e.Col = static_cast<int16_t>(col > 9999 ? 9999 : col);
  if (mouse) *mouse = e;
  return 1;
}

// ESC [ M b x y: three bytes of 32 + value after the introducer.
size_t DecodeX10Mouse(std::string_view bytes, uint8_t final, uint16_t& key, tagMouseEvent* mouse) {
  if (bytes.size() < 6) return final ? bytes.size() : 0;
  const int b = static_cast<uint8_t>(bytes[3]) - 32;
  const int x = static_cast<uint8_t>(bytes[4]) - 32;
  const int y = static_cast<uint8_t>(bytes[5]) - 32;
  if (b >= 0 && MouseEventOf(b, 0, x, y, mouse)) key = kKeyMouse;
  return 6;
}

// ESC [ < b ; x ; y M (a press) or m (a release).
size_t DecodeSgrMouse(std::string_view bytes, uint8_t final, uint16_t& key, tagMouseEvent* mouse) {
  int values[3] = {0, 0, 0};
  int index = 0;
  for (size_t i = 3; i < bytes.size() && i < kMaxSequence; ++i) {
    const char c = bytes[i];
    if (c >= '0' && c <= '9') {
      if (index <= 2 && values[index] < 100000) values[index] = values[index] * 10 + (c - '0');
    } else if (c == ';') {
      if (index < 3) ++index;  // a fourth field makes the report broken
    } else if (c == 'M' || c == 'm') {
      if (index == 2 && MouseEventOf(values[0], c == 'm', values[1], values[2], mouse))
        key = kKeyMouse;
      return i + 1;
    } else {
      return i;  // broken: dropped, the odd byte decoded on its own
    }
  }
  if (bytes.size() >= kMaxSequence) return kMaxSequence;
  return final ? bytes.size() : 0;
}

// Alt with a key that has no printable character (Enter, Space, Tab,
// Backspace); 0 for the others (Alt with a Ctrl key), which are dropped.
uint16_t AltControlKey(uint8_t byte) {
  switch (byte) {
    case '\r':
    case '\n':
      return kKeyAltEnter;
    case ' ':
      return kKeyAltSpace;
    case '\t':
      return kKeyAltTab;
    case 0x7F:
    case 0x08:
      return kKeyAltBackspace;
  }
  return 0;
}

size_t DecodeEscape(std::string_view bytes, const std::vector<KeySequence>& table, uint8_t final,
                    uint16_t& key, tagMouseEvent* mouse) {
  bool wait = false;
  size_t matched = MatchTable(bytes, table, key, wait);
  if (wait && !final) return 0;
  if (matched) return matched;
  key = 0;
  if (bytes.size() == 1) {
    if (!final) return 0;
    key = kKeyEsc;
    return 1;
  }
  uint8_t next = static_cast<uint8_t>(bytes[1]);
  if (next == '[') {
    // The Linux console's F1-F5: ESC [ [ A to ESC [ [ E.
    if (bytes.size() >= 3 && bytes[2] == '[') {
      if (bytes.size() == 3) {
        if (!final) return 0;
        return 3;
      }
      uint8_t letter = static_cast<uint8_t>(bytes[3]);
      if (letter >= 'A' && letter <= 'E') key = static_cast<uint16_t>((0x3B + letter - 'A') << 8);
      return 4;
    }
    if (bytes.size() >= 3 && bytes[2] == 'M') return DecodeX10Mouse(bytes, final, key, mouse);
    if (bytes.size() >= 3 && bytes[2] == '<') return DecodeSgrMouse(bytes, final, key, mouse);
    return DecodeSequence(bytes, final, key, false);
  }
  if (next == 'O') {
    if (bytes.size() == 2) {
      if (!final) return 0;
      key = AltKey('O');
      return 2;
    }
    uint8_t third = static_cast<uint8_t>(bytes[2]);
    if (third >= 0x20 && third <= 0x7E) return DecodeSequence(bytes, final, key, true);
    key = AltKey('O');
    return 2;
  }
  if (AltScanCode(static_cast<char>(next))) {
    key = AltKey(static_cast<char>(next));
    return 2;
  }
  // Esc and another Esc: the first alone (two Escs typed quickly arrive
  // together).
  if (next == kEsc) {
    key = kKeyEsc;
    return 1;
  }
  // Alt with Enter, Space, Tab or Backspace, or with a Ctrl key: an Alt
  // key, never Esc then the key (Esc then Enter would leave a screen).
  key = AltControlKey(next);
  return 2;
}

// A character of 0x80 to 0xFF: what Alt + key sends in terminals that set
// the eighth bit (as a byte, or as the UTF-8 of U+0080 | key). Outside text
// input it is that Alt key (0 when the key has none); in text input it is
// the Latin-1 character, as its code page 437 byte.
uint16_t HighCharacter(uint32_t cp, uint8_t textInput) {
  if (textInput) return CodePageFromUnicode(cp);
  const char c = static_cast<char>(cp & 0x7F);
  return AltScanCode(c) ? AltKey(c) : AltControlKey(static_cast<uint8_t>(c));
}

size_t DecodeHighByte(std::string_view bytes, uint8_t final, uint8_t textInput, uint16_t& key) {
  key = 0;
  const uint8_t lead = static_cast<uint8_t>(bytes[0]);
  uint32_t cp = 0;
  size_t length = 0;
  switch (DecodeUtf8(bytes, cp, length)) {
    case kUtf8Char:
      key = cp <= 0xFF ? HighCharacter(cp, textInput) : CodePageFromUnicode(cp);
      return length;
    case kUtf8Cut:
      if (!final) return 0;
      break;
  }
  // A byte that begins no character, or a lead byte followed by no
  // continuation, is a byte of its own; a sequence broken or cut later is
  // dropped whole.
  if (length == 1) key = HighCharacter(lead, textInput);
  return length;
}

}  // namespace

size_t DecodeKey(std::string_view bytes, const std::vector<KeySequence>& table, uint8_t final,
                 uint16_t& key, uint8_t textInput, tagMouseEvent* mouse) {
  key = 0;
  if (bytes.empty()) return 0;
  uint8_t b = static_cast<uint8_t>(bytes[0]);
  if (b == kEsc) return DecodeEscape(bytes, table, final, key, mouse);
  if (b >= 0x80) return DecodeHighByte(bytes, final, textInput, key);
  switch (b) {
    case 0x00:  // would read as the prefix of an extended key
      return 1;
    case 0x7F:
    case 0x08:
      key = kKeyBackspace;
      return 1;
    case '\r':
    case '\n':
      key = kKeyEnter;
      return 1;
  }
  key = b;
  return 1;
}

uint8_t DecodeKeys(std::string& queue, const std::vector<KeySequence>& table, uint8_t final,
                   std::vector<uint16_t>& keys, uint8_t textInput,
                   std::vector<tagMouseEvent>* mice) {
  size_t at = 0;
  while (at < queue.size()) {
    uint16_t key = 0;
    tagMouseEvent mouse;
    size_t taken =
        DecodeKey(std::string_view(queue).substr(at), table, final, key, textInput, &mouse);
    if (!taken) break;
    if (key == kKeyMouse && !mice) key = 0;  // nobody takes the event
    if (key == kKeyMouse) mice->push_back(mouse);
    if (key) keys.push_back(key);
    at += taken;
  }
  queue.erase(0, at);
  return queue.empty() ? 0 : 1;
}

size_t KeyToDosBytes(uint16_t key, uint8_t out[2]) {
  if (key < 256) {
    out[0] = static_cast<uint8_t>(key);
    return 1;
  }
  out[0] = 0;
  out[1] = static_cast<uint8_t>(key >> 8);
  return 2;
}
