// The record writers checked by their consumers: a DFXML document with
// awkward names validates against the schema; names never break a line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "forensic/dfxml_writer.h"
#include "forensic/text_records.h"
#include "platform/time_zone.h"
#include "support/temp_folder.h"

namespace {

// Directories get no runs, no hashes and size 0, so the writers' output for absent data can be
// checked too.
tagFileRecord Sample(const std::string& path, uint8_t directory) {
  tagFileRecord r;
  r.Path = path;
  r.EntryId = 7;
  r.Directory = directory;
  r.Size = directory ? 0 : 1234;
  r.Recovered = r.Size;
  r.Owner = 1;
  // DOS date and time: 0x2464 is 4 March 1998 and 0x5A3C is 11:17:56, which in UTC is 889010276 in
  // the body line below.
  r.Modified = RecordStamp(0x24645A3Cu);
  r.Created = RecordStamp(0x24640000u);
  r.Accessed = RecordDate(0x2465);
  if (!directory) {
    r.Runs.push_back({0, 1048576, 1234, 0});
    r.Md5 = "0123456789abcdef0123456789abcdef";
    r.Sha1 = std::string(40, 'a');
    r.Sha256 = std::string(64, 'b');
  }
  return r;
}

TEST(Dfxml, AwkwardNamesValidate) {
  ASSERT_EQ(SelectTimeZone("UTC"), 1);
  TempFolder temp("nwr-writers");
  const std::string path = temp / "report.xml";
  FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  CDfxmlWriter writer;
  ASSERT_EQ(writer.Create(out, "0.1", "nwrecover report --format dfxml <&>\x01"), 1);
  ASSERT_EQ(writer.WriteImage("disk \"0\".img", 4194304), 1);
  ASSERT_EQ(writer.StartVolume("S\x02YS", 4096, 1024), 1);
  ASSERT_EQ(writer.WriteFile(Sample("SYS:DOCS", 1)), 1);
  // 0xff never occurs in UTF-8, and 0xc3 needs a continuation byte where "(" follows, so the name
  // mixes invalid bytes with markup and a control character.
  tagFileRecord bad = Sample("SYS:DOCS/A<\x1b>\xff\xc3(&.TXT", 0);
  bad.Deleted = 1;
  bad.Lost = 1;
  bad.ReadWhole = 0;
  bad.Error = "Read Error: 2 Unreadable Sectors Read As Zeros";
  bad.SavedAs = "./DOCS/A.TXT";
  ASSERT_EQ(writer.WriteFile(bad), 1);
  ASSERT_EQ(writer.EndVolume(), 1);
  ASSERT_EQ(writer.Finish(), 1);
  // Closing flushes the buffered output; xmllint opens the file by path and would otherwise see a
  // truncated document.
  std::fclose(out);
  const std::string cmd = "xmllint --noout --schema '" NWR_SOURCE_DIR
                          "/tests/data/dfxml/dfxml.xsd' '" +
                          path + "' 2>&1";
  FILE* lint = popen(cmd.c_str(), "r");
  ASSERT_NE(lint, nullptr);
  std::string said;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, lint)) said.append(buffer, n);
  // The loop has read to end of file by now, so xmllint's messages are complete when a nonzero
  // status prints them.
  EXPECT_EQ(pclose(lint), 0) << said;
}

// Invalid sequences are escaped byte by byte. The first literal is split because "c" is a hex
// digit and would extend the \x01 escape.
TEST(Dfxml, SafeTextEscapesWhatXmlCannotCarry) {
  const struct {
    std::string In, Out;
  } cases[] = {
      {"ab\x01"
       "c",
       "ab\\x01c"},                                      // a control character
      {"\xC3\xB8\xE2\x95\xA8", "\xC3\xB8\xE2\x95\xA8"},  // kept
      {"\xC0\xAF", "\\xc0\\xaf"},                        // overlong
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},               // a surrogate
      {"A\xE2\x82", "A\\xe2\\x82"},                      // cut short
      {"\x9B\x9D.TXT", "\\x9b\\x9d.TXT"},                // code page bytes
  };
  for (const auto& c : cases) EXPECT_EQ(XmlSafeText(c.In), c.Out) << c.In;
}

TEST(TextRecords, LinesStayWhole) {
  // The expected seconds below hold only in UTC, as DOS stamps carry no zone.
  ASSERT_EQ(SelectTimeZone("UTC"), 1);
  tagFileRecord r = Sample("SYS:A|B\nC.TXT", 0);
  r.Deleted = 1;
  // The four times are accessed, modified, a constant 0 and created. Both "|" and the newline
  // become "_", since either would break the fields.
  EXPECT_EQ(BodyFileLine(r),
            "0123456789abcdef0123456789abcdef|SYS:A_B_C.TXT (deleted)|7|r/rrwxrwxrwx|1|0|1234|"
            "889056000|889010276|0|888969600\n");
  // Md5 stays set, so the "0" below comes from ReadWhole alone.
  r.ReadWhole = 0;
  r.Error = "Its Block Chain Ends Early";
  EXPECT_EQ(BodyFileLine(r).substr(0, 2), "0|");
  EXPECT_EQ(HashdeepLines(r, "./A\nB.TXT"),
            "## not read whole: ./A_B.TXT: Its Block Chain Ends Early\n1234," + r.Md5 + "," +
                r.Sha256 + ",./A_B.TXT\n");
  // With no hash the first field is "0", and the mode changes to d/d.
  EXPECT_EQ(BodyFileLine(Sample("SYS:DOCS", 1)),
            "0|SYS:DOCS|7|d/drwxrwxrwx|1|0|0|889056000|889010276|0|888969600\n");
}

}  // namespace
