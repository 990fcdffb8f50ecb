// Code pages: the default table, pages through iconv, unknown pages and
// unmapped bytes, typed text back to bytes.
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

}  // namespace
