#include "netware/file_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "util/heap.h"

namespace {

std::string Normalised(const char* typed) {
  char out[kFilterPatternSize];
  std::memset(out, 0x55, sizeof out);
  MakeGoodName(out, typed);
  return out;
}

TEST(MakeGoodName, NormalisesTypedPatterns) {
  struct Case {
    const char* typed;
    const char* stored;
  } cases[] = {
      {"*.*", "????????.???"},
      {"*.TXT", "????????.TXT"},
      {".TXT", "????????.TXT"},
      {"A*", "A???????"},
      {"README", "README"},
      {"RE*.D*", "RE??????.D??"},
      {"ABCDEFGHIJ", "ABCDEFGH"},
      // The run of dots behind the first is dropped.
      {"A..TXT", "A.TXT"},
      // An empty extension leaves no dot.
      {"README.", "README"},
      // Text after the star sits at the end; a run of stars is one star.
      {"*T.*T", "???????T.??T"},
      {"A**B", "A??????B"},
      // The extension is cut to 3.
      {"ABC.TXTX", "ABC.TXT"},
      // No room for the star: it stands for nothing.
      {"ABCDEFGH*XYZ", "ABCDEFGH"},
      {"*ABCDEFGHI", "ABCDEFGH"},
      {"AB*.X*YZW", "AB??????.XYZ"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Normalised(c.typed), c.stored) << c.typed;
}

TEST(Compare, MatchesNamesAgainstOnePattern) {
  struct Case {
    const char* pattern;
    const char* name;
    uint8_t match;
  } cases[] = {
      {"????????.???", "README.TXT", 1},
      {"????????.???", "NOEXT", 1},
      {"????????.?XT", "A.TXT", 1},
      {"????????.?XT", "A.BXT", 1},
      {"????????.?XT", "A.XT", 0},
      {"????????.?XT", "ABCDEFGH.XT", 0},
      {"RE??????.D??", "README.DOC", 1},
      {"RE??????.D??", "REPORT.TXT", 0},
      {"ABC?????", "ABCD", 1},  // a name without an extension
      {"ABC?????", "ABXD", 0},
      {"ABC?????.TXT", "ABCD", 0},
      {"README", "README.TXT", 1},  // the base is a prefix of the whole name
      {"README", "READMEXX.DOC", 1},
      {"AB.TXT", "ABC.TXT", 1},
      {"README", "READ", 0},  // the name ends before the pattern
      {"A???????", "AB.C", 1},
      {"readme", "README", 0},  // case counts
      {"", "README", 0},        // an empty pattern matches nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Compare(c.name, c.pattern), c.match) << c.name << " against " << c.pattern;
  }
}

TEST(Compare, AppliesIncludeAndExcludeLists) {
  EXPECT_EQ(Compare("ANY.DOC", static_cast<const tagFilterStrings*>(nullptr)), 1);

  tagFilterStrings filters;
  EXPECT_EQ(Compare("ANY.DOC", &filters), 0);  // an empty include list passes nothing
  filters.Exclude = 1;
  EXPECT_EQ(Compare("ANY.DOC", &filters), 1);  // an empty exclude list passes everything

  ASSERT_EQ(AddFilterPattern(&filters, "*.bak"), 1);  // typed in lower case
  ASSERT_EQ(AddFilterPattern(&filters, "OLD*"), 1);
  EXPECT_STREQ(filters.Patterns[0], "????????.BAK");
  EXPECT_EQ(Compare("DATA.DOC", &filters), 1);
  EXPECT_EQ(Compare("DATA.BAK", &filters), 0);
  EXPECT_EQ(Compare("OLDLOG.TXT", &filters), 0);

  filters.Exclude = 0;
  EXPECT_EQ(Compare("DATA.DOC", &filters), 0);
  EXPECT_EQ(Compare("DATA.BAK", &filters), 1);
  EXPECT_EQ(Compare("OLDLOG.TXT", &filters), 1);
  FreeFilterPatterns(&filters);
  EXPECT_EQ(filters.Count, 0);
  EXPECT_EQ(filters.Patterns[0], nullptr);
}

TEST(AddFilterPattern, RefusesASeventeenthPatternAndAFailedAllocation) {
  tagFilterStrings filters;
  for (int i = 0; i < kMaxFilterPatterns; ++i) ASSERT_EQ(AddFilterPattern(&filters, "A*"), 1);
  EXPECT_EQ(AddFilterPattern(&filters, "B*"), 0);
  EXPECT_EQ(filters.Count, kMaxFilterPatterns);
  FreeFilterPatterns(&filters);

  HeapFailAfter(0);
  EXPECT_EQ(AddFilterPattern(&filters, "B*"), 0);
  HeapFailAfter(-1);
  EXPECT_EQ(filters.Count, 0);
}

TEST(AddFilterPattern, CutsAnOverlongTypedPatternBeforeNormalising) {
  tagFilterStrings filters;
  // Only the first 12 characters count, as in the editor's field.
  ASSERT_EQ(AddFilterPattern(&filters, "abcdefgh.txtEXTRA.MORE"), 1);
  EXPECT_STREQ(filters.Patterns[0], "ABCDEFGH.TXT");
}

}  // namespace
