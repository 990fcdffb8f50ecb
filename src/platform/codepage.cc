/*
 * Converts between single-byte text and Unicode through one process-wide table of 256 code points.
 * The table starts as code page 437 on first use; SelectCodePage builds a replacement aside and
 * installs it once complete. Lookups in both directions read the table installed at that moment,
 * so text decoded under one page must be encoded under the same one. The UTF-8 coder and decoder
 * below do not depend on the table.
 */
#include "platform/codepage.h"

#include <iconv.h>

#include <string>

#include "platform/cp437.h"

namespace {

struct tagCodePageTable {
  uint16_t Number = 0;
  uint32_t ToUnicode[256] = {};
};

tagCodePageTable& Table() {
  static tagCodePageTable table = [] {
    tagCodePageTable t;
    t.Number = kDefaultCodePage;
    for (int ch = 0; ch < 256; ++ch) t.ToUnicode[ch] = Cp437ToUnicode(static_cast<uint8_t>(ch));
    return t;
  }();
  return table;
}

// The code point iconv gives for one byte, 0 when it maps none.
uint32_t Decode(iconv_t cd, uint8_t byte) {
  // Resets the conversion state, so a byte that failed earlier cannot affect this one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char in[1] = {static_cast<char>(byte)};
  unsigned char out[8] = {};
  char* inPtr = in;
  char* outPtr = reinterpret_cast<char*>(out);
  size_t inLeft = 1, outLeft = sizeof out;
  // Demands exactly one code point (4 bytes); a lead byte of a double-byte page is incomplete
  // input and yields 0.
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0 ||
      sizeof out - outLeft != 4)
    return 0;
  return static_cast<uint32_t>(out[0]) | (static_cast<uint32_t>(out[1]) << 8) |
         (static_cast<uint32_t>(out[2]) << 16) | (static_cast<uint32_t>(out[3]) << 24);
}

}  // namespace

uint8_t SelectCodePage(uint16_t number) {
  tagCodePageTable next;
  next.Number = number;
  // Bytes below 0x80 keep these values on every page, since the loop below starts at 0x80.
  for (int ch = 0; ch < 256; ++ch) next.ToUnicode[ch] = Cp437ToUnicode(static_cast<uint8_t>(ch));
  if (number != kDefaultCodePage) {
    const std::string name = "CP" + std::to_string(number);
    // Naming the byte order keeps a byte order mark out of the output, which would upset Decode's
    // 4-byte check.
    iconv_t cd = iconv_open("UTF-32LE", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
    for (int ch = 0x80; ch < 256; ++ch) {
      const uint32_t cp = Decode(cd, static_cast<uint8_t>(ch));
      // A control character or nothing at all cannot be shown or saved.
      next.ToUnicode[ch] = cp < 0xA0 || (cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF ? '_' : cp;
    }
    iconv_close(cd);
  }
  Table() = next;
  return 1;
}

uint16_t SelectedCodePage() {
  return Table().Number;
}

uint8_t ParseCodePage(const std::string& text, uint16_t& number) {
  // Five digits keep value at 99999 or less, so it cannot overflow; leading zeros pass, "00850"
  // giving 850.
  if (text.empty() || text.size() > 5) return 0;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value == 0 || value > 0xFFFF) return 0;
  number = static_cast<uint16_t>(value);
  return 1;
}

uint32_t CodePageToUnicode(uint8_t ch) {
  return Table().ToUnicode[ch];
}

// Searches from 0x80 up, so the lowest byte wins when two share a code point; the glyphs of
// 0x01-0x1F are not found and give 0.
uint8_t CodePageFromUnicode(uint32_t codePoint) {
  if (codePoint < 0x80) return static_cast<uint8_t>(codePoint);
  const tagCodePageTable& t = Table();
  for (int ch = 0x80; ch < 256; ++ch)
    if (t.ToUnicode[ch] == codePoint && codePoint != '_') return static_cast<uint8_t>(ch);
  return 0;
}

// For example, U+00E9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
size_t EncodeUtf8(uint32_t cp, char out[4]) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

size_t CodePageToUtf8(uint8_t ch, char out[4]) {
  return EncodeUtf8(Table().ToUnicode[ch], out);
}

std::string CodePageToUtf8(std::string_view text) {
  std::string utf8;
  utf8.reserve(text.size());
  char bytes[4];
  // The inner call fills bytes before append reads them.
  for (unsigned char ch : text) utf8.append(bytes, CodePageToUtf8(ch, bytes));
  return utf8;
}

std::string Utf8ToCodePage(std::string_view text) {
  std::string bytes;
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp = 0;
    size_t length = 0;
    if (DecodeUtf8(text.substr(i), cp, length) == kUtf8Char)
      bytes.push_back(static_cast<char>(CodePageFromUnicode(cp)));
    else
      bytes.append(text, i, length);
    // DecodeUtf8 sets length to at least 1 even on failure, so the loop always advances.
    i += length;
  }
  return bytes;
}

uint8_t DecodeUtf8(std::string_view bytes, uint32_t& codePoint, size_t& length) {
  codePoint = 0;
  length = 1;
  const uint8_t lead = static_cast<uint8_t>(bytes[0]);
  if (lead < 0x80) {
    codePoint = lead;
    return kUtf8Char;
  }
  const size_t need = lead >= 0xC2 && lead <= 0xDF   ? 2
                      : lead >= 0xE0 && lead <= 0xEF ? 3
                      : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                     : 0;
  if (!need) return kUtf8Broken;
  // Keeps the payload bits of the lead byte: masks 0x1F, 0x0F and 0x07 for 2, 3 and 4 bytes.
  uint32_t cp = lead & (0x7F >> need);
  for (; length < need; ++length) {
    if (length >= bytes.size()) return kUtf8Cut;
    const uint8_t next = static_cast<uint8_t>(bytes[length]);
    // The offending byte is not counted in length, so the caller tries it next as a new lead.
    if ((next & 0xC0) != 0x80) return kUtf8Broken;
    cp = (cp << 6) | (next & 0x3F);
  }
  static constexpr uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  // E0 80 80 decodes to 0, below the 0x800 that three bytes require, and is refused with length 3.
  if (cp < kLeast[need] || (cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF) return kUtf8Broken;
  codePoint = cp;
  return kUtf8Char;
}
