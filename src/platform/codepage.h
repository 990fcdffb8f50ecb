// The code page of the names on the disk and of the screen cells. Names
// are bytes of the server's DOS code page (437 unless chosen otherwise);
// batch output, typed paths and filters, and saved names go through the
// chosen page's table, and the terminal back end draws every cell through
// it, as DOS drew the whole screen in its code page.
//
// The table: bytes 0x00-0x1F and 0x7F are the PC's glyphs of every DOS
// code page (cp437.h), 0x20-0x7E ASCII, 0x80-0xFF what iconv's "CP<n>"
// gives for the byte; a byte the page does not map is shown as "_".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr uint16_t kDefaultCodePage = 437;

// Makes code page number the one in use; 437 needs no iconv. 0 when iconv
// does not know "CP<number>" (the page in use is then unchanged).
uint8_t SelectCodePage(uint16_t number);
uint16_t SelectedCodePage();
// Reads a code page number as typed ("850"); 0 when it is not one.
uint8_t ParseCodePage(const std::string& text, uint16_t& number);

// The code point shown for a byte of the page in use.
uint32_t CodePageToUnicode(uint8_t ch);
// The byte of the page in use for a typed code point: ASCII as itself,
// another character as its byte, anything else 0.
uint8_t CodePageFromUnicode(uint32_t codePoint);
// UTF-8 of one byte into out (1 to 4 bytes); the count.
size_t CodePageToUtf8(uint8_t ch, char out[4]);
// UTF-8 of one code point below 0x110000 into out (1 to 4 bytes); the count.
size_t EncodeUtf8(uint32_t codePoint, char out[4]);
std::string CodePageToUtf8(std::string_view text);
// UTF-8 text as bytes of the page in use; a character the page lacks
// becomes 0 (matches nothing on a disk). Bytes that are no UTF-8
// character (DecodeUtf8) are kept as they are.
std::string Utf8ToCodePage(std::string_view text);

// What the front of UTF-8 bytes holds.
enum : uint8_t {
  kUtf8Char = 0,  // a whole character, codePoint, of length bytes
  // No character, length bytes to pass over: a byte that cannot begin one
  // (a continuation, C0, C1, F5-FF) alone; a lead byte and the continuation
  // bytes before the one that is missing; a whole sequence that is an
  // overlong form, a surrogate or past U+10FFFF.
  kUtf8Broken = 1,
  // The bytes end inside a character (length bytes so far) that more
  // bytes could complete.
  kUtf8Cut = 2,
};
// Reads the character at the front of bytes (which holds at least one).
uint8_t DecodeUtf8(std::string_view bytes, uint32_t& codePoint, size_t& length);
