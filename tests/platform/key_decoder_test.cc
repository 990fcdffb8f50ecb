/*
 * Feeds byte strings as a terminal sends them to DecodeKeys and compares the 16-bit key codes and
 * mouse events that come out. DecodeKeys takes bytes from the front of a queue, appends what it
 * recognises to the caller's vectors and leaves an unfinished ending in the queue. Most cases sit
 * in arrays and go through a waiting pass and then a final one, mostly by way of DecodeAll. Tests
 * about split input call DecodeKeys directly, because there the queue and the return value matter
 * as well as the keys.
 */
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include "platform/keys.h"

namespace {

struct Case {
  const char* name;
  // A std::string can hold a NUL byte, provided the case passes a length, as "nul" does; built
  // from a bare literal, it would end at the first NUL.
  std::string bytes;
  std::vector<uint16_t> keys;
};

// Printable form of a byte string for failure messages.
std::string Shown(const std::string& bytes) {
  std::string out;
  // Unsigned, since where char is signed a byte such as 0xE9 would be negative and print as
  // FFFFFFE9.
  for (unsigned char c : bytes) {
    if (c == 0x1B) {
      out += "ESC ";
    } else if (c < 0x20 || c >= 0x7F) {
      // Five characters and the terminating NUL are written, as in "\xE9 ", so eight are enough.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X ", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
      out += ' ';
    }
  }
  return out;
}

// Runs both passes over a copy of the bytes. The waiting pass (0) keeps an ending that might still
// grow, and the final pass (1) settles it. Both append to the same vector: "a\x1b[1;5" yields 'a'
// in the first and nothing more in the second.
std::vector<uint16_t> DecodeAll(const std::string& bytes, const std::vector<KeySequence>& table,
                                uint8_t textInput = 0) {
  std::string queue = bytes;
  std::vector<uint16_t> keys;
  DecodeKeys(queue, table, 0, keys, textInput);
  DecodeKeys(queue, table, 1, keys, textInput);
  // The final pass must use up even bytes that make no key, or they would stand in front of the
  // next input.
  EXPECT_TRUE(queue.empty());
  return keys;
}

// With an empty table, the decoder's built-in grammar alone decides the result.
const std::vector<KeySequence> kNoTable;

TEST(KeyDecoder, DecodesTerminalBytesToDosKeys) {
  // Some literals are split because a hex escape takes in every hex digit after it: "\x1bf" would
  // be one escape, not ESC and f. Expected values above 0xFF carry a DOS scan code in the high
  // byte. In "\x1b[12;2~" 12 is F2 and 2 is Shift, giving 0x5500; modifier 5 is Ctrl and 3 is Alt.
  const Case cases[] = {
      {"plain text", "aZ 9~", {'a', 'Z', ' ', '9', '~'}},
      {"backspace both forms", "\x7f\x08", {kKeyBackspace, kKeyBackspace}},
      {"enter both forms", "\r\n", {kKeyEnter, kKeyEnter}},
      {"tab and ctrl letters", "\t\x01\x1a", {kKeyTab, 1, 26}},
      {"lone esc", "\x1b", {kKeyEsc}},
      {"esc esc", "\x1b\x1b", {kKeyEsc, kKeyEsc}},
      {"alt enter, space, tab, backspace as esc and the key",
       "\x1b\r\x1b\n\x1b \x1b\t\x1b\x7f\x1b\x08",
       {kKeyAltEnter, kKeyAltEnter, kKeyAltSpace, kKeyAltTab, kKeyAltBackspace, kKeyAltBackspace}},
      {"alt enter, space, tab, backspace with the eighth bit",
       "\x8d\xa0\x89\xff",
       {kKeyAltEnter, kKeyAltSpace, kKeyAltTab, kKeyAltBackspace}},
      {"alt with a ctrl key is dropped", "\x1b\x01x", {'x'}},
      {"arrows normal mode", "\x1b[A\x1b[B\x1b[C\x1b[D", {kKeyUp, kKeyDown, kKeyRight, kKeyLeft}},
      {"arrows application mode",
       "\x1bOA\x1bOB\x1bOC\x1bOD",
       {kKeyUp, kKeyDown, kKeyRight, kKeyLeft}},
      {"home end xterm", "\x1b[H\x1b[F\x1bOH\x1bOF", {kKeyHome, kKeyEnd, kKeyHome, kKeyEnd}},
      {"home end vt220 and rxvt",
       "\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       {kKeyHome, kKeyEnd, kKeyHome, kKeyEnd}},
      {"editing keys", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {kKeyIns, kKeyDel, kKeyPgUp, kKeyPgDn}},
      {"f1-f4 both forms", "\x1bOP\x1bOQ\x1b[13~\x1b[14~", {kKeyF1, kKeyF2, kKeyF3, kKeyF4}},
      {"f5 f10 f12", "\x1b[15~\x1b[21~\x1b[24~", {kKeyF5, kKeyF10, 0x8600}},
      {"linux console f2 f5", "\x1b[[B\x1b[[E", {kKeyF2, kKeyF5}},
      {"shift tab", "\x1b[Z", {kKeyShiftTab}},
      {"ctrl home end del xterm",
       "\x1b[1;5H\x1b[1;5F\x1b[3;5~",
       {kKeyCtrlHome, kKeyCtrlEnd, kKeyCtrlDel}},
      {"ctrl home end del rxvt", "\x1b[7^\x1b[8^\x1b[3^", {kKeyCtrlHome, kKeyCtrlEnd, kKeyCtrlDel}},
      {"shifted cursor keys are plain", "\x1b[1;2A\x1b[a\x1b[6;2~", {kKeyUp, kKeyUp, kKeyPgDn}},
      {"modified function keys", "\x1b[12;2~\x1b[1;5Q\x1b[21;3~", {0x5500, 0x5F00, 0x7100}},
      {"alt letters either case",
       "\x1b"
       "f\x1b"
       "H\x1bs\x1bt",
       {kKeyAltF, kKeyAltH, kKeyAltS, kKeyAltT}},
      {"alt o alone", "\x1bO", {AltKey('O')}},
      {"keypad application mode", "\x1bOM\x1bOq\x1bOk", {kKeyEnter, '1', '+'}},
      {"utf-8 of code page 437 beyond latin-1", "\xe2\x94\x80\xe2\x96\x88", {0xC4, 0xDB}},
      {"ascii stays ascii",
       "A\x1b[A"
       "B",
       {'A', kKeyUp, 'B'}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.keys, DecodeAll(c.bytes, kNoTable)) << c.name << ": " << Shown(c.bytes);
  }
}

TEST(KeyDecoder, DropsWhatIsNoKeyWithoutLeakingText) {
  // The ordinary character after most bad sequences shows where decoding picks up again: the whole
  // sequence must vanish, but not the byte behind it. A control byte inside a CSI ends it and
  // still counts, so "\x1b[12\ra" gives Enter and 'a'.
  const Case cases[] = {
      {"unknown csi", "\x1b[99~x", {'x'}},
      {"mouse-like csi with private marker", "\x1b[?1;2cq", {'q'}},
      {"csi cut by a control byte", "\x1b[12\ra", {kKeyEnter, 'a'}},
      {"endless csi", "\x1b[" + std::string(40, '1') + "~z", {'z'}},
      {"unfinished csi at the end", "a\x1b[1;5", {'a'}},
      {"unknown ss3",
       "\x1bOz"
       "b",
       {'b'}},
      {"nul", std::string("a\0b", 3), {'a', 'b'}},
      {"character outside code page 437",
       "\xe2\x82\xac"
       "c",
       {'c'}},
      {"stray continuation and invalid leads",
       "\x80\xc0\x9f"
       "d",
       {'d'}},
      {"utf-8 cut by ascii",
       "\xe2\x94"
       "e",
       {'e'}},
      {"overlong nul",
       "\xc0\x80\xe0\x80\x80"
       "f",
       {'f'}},
      {"utf-8 cut at the end", "g\xe2\x94", {'g'}},
      {"esc bracket alone", "\x1b[", {}},
  };
  // In an edit field as well as outside: a byte with the eighth bit set is
  // text there, and what is no character is dropped either way.
  for (const Case& c : cases) {
    EXPECT_EQ(c.keys, DecodeAll(c.bytes, kNoTable, 1)) << c.name << ": " << Shown(c.bytes);
  }
}

// Alt + key as terminals send it: ESC and the key, the byte 0x80 | key, or
// the UTF-8 of U+0080 | key. Outside text input each is the Alt key; in an
// edit field the last two are the character they are in Latin-1.
TEST(KeyDecoder, AltAsTerminalsSendIt) {
  // 'i' is 0x69, so with the eighth bit it is 0xE9. In Latin-1 that is e acute, which code page
  // 437 has at 0x82, the value expected in an edit field.
  const uint16_t kAltI = AltKey('i');
  // 0xDD is Alt+] outside text input, but as a Latin-1 character it has no place in code page 437,
  // so the text column lacks it. '1' and '!' share a key and therefore both give 0x7800.
  const struct {
    const char* name;
    std::string bytes;
    std::vector<uint16_t> outside, text;
  } cases[] = {
      {"esc prefix letters", "\x1bt\x1bS", {kKeyAltT, kKeyAltS}, {kKeyAltT, kKeyAltS}},
      {"esc prefix digit and punctuation",
       "\x1b"
       "1\x1b]\x1b-\x1b/\x1b!",
       {0x7800, 0x1B00, 0x8200, 0x3500, 0x7800},
       {0x7800, 0x1B00, 0x8200, 0x3500, 0x7800}},
      {"eight-bit bytes", "\xe9\xf4\xdd", {kAltI, kKeyAltT, 0x1B00}, {0x82, 0x93}},
      {"eight-bit byte then ascii", "\xe9x", {kAltI, 'x'}, {0x82, 'x'}},
      {"utf-8 of U+0080 | key",
       "\xc3\xa9\xc3\xb4\xc3\x87",
       {kAltI, kKeyAltT, AltKey('G')},
       {0x82, 0x93, 0x80}},
      {"utf-8 of U+00B1 (alt 1)", "\xc2\xb1", {0x7800}, {0xF1}},
      {"eight-bit controls are no key", "\x81\x9b", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.outside, DecodeAll(c.bytes, kNoTable, 0)) << c.name << ": " << Shown(c.bytes);
    EXPECT_EQ(c.text, DecodeAll(c.bytes, kNoTable, 1)) << c.name << " (text): " << Shown(c.bytes);
  }
}

// Mouse reports in both forms: what each becomes.
TEST(KeyDecoder, MouseReports) {
  // X10 reports add 32 to the button and to each coordinate, column before row. x10(0, 5, 3) ends
  // in the bytes 32, 37 and 35; column 120 becomes 152, which is beyond ASCII.
  auto x10 = [](int b, int x, int y) {
    return std::string("\x1b[M") + static_cast<char>(32 + b) + static_cast<char>(32 + x) +
           static_cast<char>(32 + y);
  };
  // In the button number 3 is a release, 4 is added for Shift, 32 for motion, and 64 and 65 are
  // the wheel. A byte that breaks off an SGR report is a key itself, like the x after
  // "\x1b[<0;12".
  const struct {
    const char* name;
    std::string bytes;
    // Row stands before column here, the reverse of the reports: x10(0, 5, 3) is expected as
    // {kMousePress, 0, 3, 5}.
    std::vector<tagMouseEvent> events;  // Kind, Button, Row, Col
    std::vector<uint16_t> keys;         // the keys besides
  } cases[] = {
      {"x10 left press", x10(0, 5, 3), {{kMousePress, 0, 3, 5}}, {}},
      {"x10 right press, far corner", x10(2, 80, 25), {{kMousePress, 2, 25, 80}}, {}},
      {"x10 release is no event", x10(3, 5, 3) + "a", {}, {'a'}},
      {"x10 wheel",
       x10(64, 1, 2) + x10(65, 1, 2),
       {{kMouseWheelUp, 0, 2, 1}, {kMouseWheelDown, 0, 2, 1}},
       {}},
      {"x10 with shift still a press", x10(4, 7, 7), {{kMousePress, 0, 7, 7}}, {}},
      {"x10 motion is no event", x10(32, 7, 7), {}, {}},
      {"x10 beyond column 95 (bytes of 128 up)", x10(0, 120, 4), {{kMousePress, 0, 4, 120}}, {}},
      {"sgr press and release", "\x1b[<0;12;4M\x1b[<0;12;4m", {{kMousePress, 0, 4, 12}}, {}},
      {"sgr middle and wheel",
       "\x1b[<1;300;2M\x1b[<65;3;9M",
       {{kMousePress, 1, 2, 300}, {kMouseWheelDown, 0, 9, 3}},
       {}},
      {"sgr cut short is dropped", "\x1b[<0;12x", {}, {'x'}},
      {"sgr with too many fields is dropped", "\x1b[<0;1;2;3Mq", {}, {'q'}},
      {"between keys", "a" + x10(0, 1, 1) + "b", {{kMousePress, 0, 1, 1}}, {'a', 'b'}},
  };
  for (const auto& c : cases) {
    std::string queue = c.bytes;
    std::vector<uint16_t> keys;
    std::vector<tagMouseEvent> mice;
    DecodeKeys(queue, kNoTable, 0, keys, 0, &mice);
    DecodeKeys(queue, kNoTable, 1, keys, 0, &mice);
    // Each mouse event also puts one kKeyMouse among the keys. These are taken out before
    // comparing, and their number must match the events.
    std::vector<uint16_t> plain;
    for (uint16_t k : keys)
      if (k != kKeyMouse) plain.push_back(k);
    EXPECT_EQ(keys.size() - plain.size(), mice.size()) << c.name;
    EXPECT_EQ(c.keys, plain) << c.name;
    // ASSERT leaves the test on a mismatch; going on, the loop below could index past the end of
    // c.events.
    ASSERT_EQ(c.events.size(), mice.size()) << c.name;
    for (size_t i = 0; i < mice.size(); ++i) {
      EXPECT_EQ(c.events[i].Kind, mice[i].Kind) << c.name << " " << i;
      EXPECT_EQ(c.events[i].Button, mice[i].Button) << c.name << " " << i;
      EXPECT_EQ(c.events[i].Row, mice[i].Row) << c.name << " " << i;
      EXPECT_EQ(c.events[i].Col, mice[i].Col) << c.name << " " << i;
    }
  }
  // A report split anywhere waits for its rest.
  const std::string whole = x10(0, 9, 9) + "\x1b[<2;40;20M";
  // Both calls are waiting passes, so no report may depend on the final one. Split after three
  // bytes, the head is "\x1b[M", which must wait for its three data bytes instead of passing for a
  // complete CSI.
  for (size_t split = 1; split < whole.size(); ++split) {
    std::string queue = whole.substr(0, split);
    std::vector<uint16_t> keys;
    std::vector<tagMouseEvent> mice;
    DecodeKeys(queue, kNoTable, 0, keys, 0, &mice);
    queue += whole.substr(split);
    DecodeKeys(queue, kNoTable, 0, keys, 0, &mice);
    EXPECT_EQ(2u, mice.size()) << "split at " << split;
    EXPECT_TRUE(queue.empty()) << "split at " << split;
  }
}

TEST(KeyDecoder, WaitsForTheRestOfASequenceUntilFinal) {
  // Split anywhere, a sequence still decodes once; its head waits.
  const std::string whole = "\x1b[1;5Hx\xc3\xa9\x1bOA";
  const std::vector<uint16_t> expected = {kKeyCtrlHome, 'x', AltKey('i'), kKeyUp};
  // The bounds include an empty head and the whole string at once. At split 8 the head ends in
  // 0xC3, which must wait for 0xA9 and not be taken as an eight-bit Alt key.
  for (size_t split = 0; split <= whole.size(); ++split) {
    std::string queue = whole.substr(0, split);
    std::vector<uint16_t> keys;
    DecodeKeys(queue, kNoTable, 0, keys);
    queue += whole.substr(split);
    // A return of 0 means nothing is held back. The first call's result goes unchecked because it
    // depends on the split.
    EXPECT_EQ(0, DecodeKeys(queue, kNoTable, 0, keys)) << "split at " << split;
    EXPECT_EQ(expected, keys) << "split at " << split;
  }
  // A lone Esc and Esc O are held back until the caller gives up waiting.
  for (const std::string& head : {std::string("\x1b"), std::string("\x1bO"), std::string("\xe2")}) {
    std::string queue = head;
    std::vector<uint16_t> keys;
    // The 1 says that input is waiting; it is not a byte count, as the two bytes of Esc O give 1
    // too.
    EXPECT_EQ(1, DecodeKeys(queue, kNoTable, 0, keys)) << Shown(head);
    EXPECT_TRUE(keys.empty()) << Shown(head);
    // The held bytes must stay unchanged, so that the caller can append the rest and decode again.
    EXPECT_EQ(head, queue);
  }
}

TEST(KeyDecoder, TerminalTableComesFirstAndLongestWins) {
  // A terminal whose entry has its own forms, one of which the grammar
  // would read differently, and one that extends another.
  const std::vector<KeySequence> table = {
      {"\x1b[11~", kKeyF5},  // this terminal's F5, where xterm's F1 would be
      {"\x1b[E", kKeyDel},
      {"\x1b[E"
       "x",
       kKeyCtrlDel},
      {"\x7f", kKeyDel},  // single bytes are never taken from a table
  };
  // The first "\x1b[E" is followed by ESC, so the longer entry can't match and it is Del; the
  // second has its x and is Ctrl+Del. 0x7F stays Backspace despite its entry, and "\x1b[12~",
  // absent from the table, falls to the grammar as F2.
  EXPECT_EQ((std::vector<uint16_t>{kKeyF5, kKeyDel, kKeyCtrlDel, kKeyBackspace, kKeyF2}),
            DecodeAll("\x1b[11~\x1b[E\x1b[Ex\x7f\x1b[12~", table));
  // \E[E waits: it may still become \E[Ex.
  std::string queue = "\x1b[E";
  std::vector<uint16_t> keys;
  EXPECT_EQ(1, DecodeKeys(queue, table, 0, keys));
  EXPECT_TRUE(keys.empty());
}

TEST(KeyDecoder, DosBytesOfAKey) {
  // The return value is the number of bytes written: one for a character, two for an extended key,
  // which is a zero followed by the code's high byte.
  uint8_t out[2] = {};
  EXPECT_EQ(1u, KeyToDosBytes('a', out));
  EXPECT_EQ('a', out[0]);
  EXPECT_EQ(2u, KeyToDosBytes(kKeyCtrlDel, out));
  // out[0] still held 'a' from the first call, so this shows that the zero is really written.
  EXPECT_EQ(0, out[0]);
  EXPECT_EQ(0x93, out[1]);
}

}  // namespace
