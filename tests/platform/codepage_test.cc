// Code pages: the default table, pages through iconv, unknown pages and
// unmapped bytes, typed text back to bytes; the UTF-8 reader under all of
// them.
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class CodePage : public ::testing::Test {
 protected:
  void TearDown() override { SelectCodePage(kDefaultCodePage); }
};

TEST_F(CodePage, NamesUnderEachPage) {
  const std::string name = "\x9B\x9D\xD0";
  EXPECT_EQ(SelectedCodePage(), 437);
  EXPECT_EQ(CodePageToUtf8(name), "¢¥╨");
  // The table the terminal back end draws the cells through.
  EXPECT_EQ(CodePageToUnicode(0x9B), 0x00A2u);
  EXPECT_EQ(CodePageToUnicode(0xD0), 0x2568u);
  ASSERT_EQ(SelectCodePage(850), 1);
  EXPECT_EQ(SelectedCodePage(), 850);
  EXPECT_EQ(CodePageToUtf8(name), "øØð");
  EXPECT_EQ(CodePageToUnicode(0x9B), 0x00F8u);
  EXPECT_EQ(CodePageToUnicode(0x9D), 0x00D8u);
  EXPECT_EQ(CodePageToUnicode(0xD0), 0x00F0u);
  // The PC's glyphs of the control bytes stay, ASCII stays.
  EXPECT_EQ(CodePageToUnicode(0x01), 0x263Au);
  EXPECT_EQ(CodePageToUtf8("AZ.~"), "AZ.~");
  EXPECT_EQ(Utf8ToCodePage("øØð.TXT"), name + ".TXT");
  EXPECT_EQ(Utf8ToCodePage("╨"), std::string(1, '\0'));  // not in 850
  ASSERT_EQ(SelectCodePage(866), 1);
  EXPECT_EQ(CodePageToUtf8("\x80"), "А");  // Cyrillic
  ASSERT_EQ(SelectCodePage(437), 1);
  EXPECT_EQ(Utf8ToCodePage("¢¥╨"), name);
}

TEST_F(CodePage, UnknownPagesAndBytes) {
  ASSERT_EQ(SelectCodePage(850), 1);
  EXPECT_EQ(SelectCodePage(9), 0);
  EXPECT_EQ(SelectedCodePage(), 850);  // unchanged
  // CP874 (Thai) leaves some bytes unmapped: they show as "_".
  ASSERT_EQ(SelectCodePage(874), 1);
  EXPECT_EQ(CodePageToUtf8("\xDB"), "_");
  EXPECT_EQ(CodePageFromUnicode('_'), '_');

  uint16_t number = 0;
  EXPECT_EQ(ParseCodePage("850", number), 1);
  EXPECT_EQ(number, 850);
  for (const char* bad : {"", "CP850", "-1", "0", "70000", "85x", "123456"})
    EXPECT_EQ(ParseCodePage(bad, number), 0) << bad;
}

struct Utf8Case {
  const char* name;
  std::string bytes;
  uint8_t kind;
  size_t length;
  uint32_t codePoint;  // when kind is kUtf8Char
};

TEST(Utf8, CharactersBrokenAndCutSequences) {
  const Utf8Case cases[] = {
      {"ascii", "A!", kUtf8Char, 1, 'A'},
      {"nul", std::string(1, '\0'), kUtf8Char, 1, 0},
      {"two bytes, least", "\xC2\x80", kUtf8Char, 2, 0x80},
      {"two bytes, most", "\xDF\xBF", kUtf8Char, 2, 0x7FF},
      {"three bytes, least", "\xE0\xA0\x80", kUtf8Char, 3, 0x800},
      {"three bytes before surrogates", "\xED\x9F\xBF", kUtf8Char, 3, 0xD7FF},
      {"three bytes after surrogates", "\xEE\x80\x80", kUtf8Char, 3, 0xE000},
      {"four bytes, least", "\xF0\x90\x80\x80", kUtf8Char, 4, 0x10000},
      {"four bytes, most", "\xF4\x8F\xBF\xBFx", kUtf8Char, 4, 0x10FFFF},
      {"stray continuation", "\x80\x80", kUtf8Broken, 1, 0},
      {"overlong two bytes (C0, C1)", "\xC0\xAF", kUtf8Broken, 1, 0},
      {"C1 lead", "\xC1\xBF", kUtf8Broken, 1, 0},
      {"overlong three bytes", "\xE0\x80\xAF", kUtf8Broken, 3, 0},
      {"overlong three bytes, non-ascii", "\xE0\x83\xA9", kUtf8Broken, 3, 0},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", kUtf8Broken, 4, 0},
      {"high surrogate", "\xED\xA0\x80", kUtf8Broken, 3, 0},
      {"low surrogate", "\xED\xBF\xBF", kUtf8Broken, 3, 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", kUtf8Broken, 4, 0},
      {"F5 lead", "\xF5\x80\x80\x80", kUtf8Broken, 1, 0},
      {"FF", "\xFF", kUtf8Broken, 1, 0},
      {"lead then ascii",
       "\xC3"
       "A",
       kUtf8Broken, 1, 0},
      {"broken after one continuation",
       "\xE2\x94"
       "A",
       kUtf8Broken, 2, 0},
      {"broken by a new lead", "\xF0\x9F\xC3\xA9", kUtf8Broken, 2, 0},
      {"cut after the lead", "\xE2", kUtf8Cut, 1, 0},
      {"cut after a continuation", "\xE2\x94", kUtf8Cut, 2, 0},
      {"cut four bytes", "\xF0\x9F\x98", kUtf8Cut, 3, 0},
  };
  for (const Utf8Case& c : cases) {
    uint32_t cp = 0xDEAD;
    size_t length = 0;
    EXPECT_EQ(DecodeUtf8(c.bytes, cp, length), c.kind) << c.name;
    EXPECT_EQ(length, c.length) << c.name;
    EXPECT_EQ(cp, c.codePoint) << c.name;
  }
}

// Typed text keeps the bytes that are no character as they are, so an
// overlong "/" or "*" never turns into the real one.
TEST_F(CodePage, TypedTextKeepsBrokenBytes) {
  EXPECT_EQ(Utf8ToCodePage("a\xC0\xAF\xE0\x80\xAA.\xC3\xA9"), "a\xC0\xAF\xE0\x80\xAA.\x82");
  EXPECT_EQ(Utf8ToCodePage("\xED\xA0\x80\xE2\x94"), "\xED\xA0\x80\xE2\x94");
}

}  // namespace
