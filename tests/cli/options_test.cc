// The batch command line and the JSON strings of the batch output.
#include "cli/options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/json.h"
#include "support/temp_folder.h"

namespace {

// Runs ParseBatchOptions on an argument list written without the program name. The list is taken
// by value, so the insert below leaves a table row's own arguments as they were. Only the pointers
// are copied: the strings behind them must outlive the call.
uint8_t Parse(std::vector<const char*> args, tagBatchOptions& options, std::string& errorText) {
  // Fills the argv[0] slot, so the first word under test lands at index 1.
  args.insert(args.begin(), "nwrecover");
  // The count includes the program name. No null pointer follows the last argument, as it would in
  // main, so the parser has to go by the count.
  return ParseBatchOptions(static_cast<int>(args.size()), args.data(), options, errorText);
}

TEST(BatchOptions, AcceptedCommandLines) {
  // One options object serves every parse in this test, so each call must also clear what the
  // previous one set.
  tagBatchOptions o;
  std::string e;
  ASSERT_TRUE(Parse({"extract", "--json", "--deleted", "--include", "*.txt", "--include", "A*",
                     "--fat-copy", "2", "-p", "SYS:PUBLIC\\UTIL", "-o", "out", "a.img", "b.img"},
                    o, e))
      << e;
  EXPECT_EQ(o.Command, "extract");
  EXPECT_TRUE(o.Json && o.Deleted);
  EXPECT_EQ(o.Patterns, (std::vector<std::string>{"*.txt", "A*"}));
  // --include and --exclude fill the same Patterns list; this flag tells which of the two it
  // holds.
  EXPECT_EQ(o.Exclude, 0);
  EXPECT_EQ(o.FatCopy, 2);
  // Not given on the command line. 0 is distinct from both accepted values, 1 and 2.
  EXPECT_EQ(o.DirCopy, 0);
  // VOL:PATH is cut at the colon, and the path keeps its backslash until SplitVolumePath takes it
  // apart.
  EXPECT_EQ(o.Volume, "SYS");
  EXPECT_EQ(o.Path, "PUBLIC\\UTIL");
  EXPECT_EQ(o.OutDir, "out");
  EXPECT_EQ(o.Images, (std::vector<std::string>{"a.img", "b.img"}));
  EXPECT_EQ(SplitVolumePath(o.Path), (std::vector<std::string>{"PUBLIC", "UTIL"}));
  EXPECT_TRUE(SplitVolumePath("/").empty());

  // Without the "--" before it, -odd.img would be read as an option. A volume with nothing after
  // the colon is accepted and gives an empty path.
  ASSERT_TRUE(Parse({"ls", "-p", "#1:", "-R", "--", "-odd.img"}, o, e)) << e;
  EXPECT_EQ(o.Volume, "#1");
  EXPECT_EQ(o.Path, "");
  EXPECT_TRUE(o.Recursive);
  EXPECT_EQ(o.Images, (std::vector<std::string>{"-odd.img"}));

  // --disk 1 is in range only because two images are given: disks are numbered from 0.
  ASSERT_TRUE(Parse({"extract", "--search", "start", "--hit", "2", "--disk", "1", "--mapfile",
                     "b.img=b.map", "-p", "User:", "-o", "out", "a.img", "b.img"},
                    o, e))
      << e;
  EXPECT_EQ(o.SearchKind, 2);
  EXPECT_EQ(o.Hit, 2u);
  EXPECT_EQ(o.Disk, 1u);
  ASSERT_EQ(o.Mapfiles.size(), 1u);
  EXPECT_EQ(o.Mapfiles[0].Image, "b.img");
  EXPECT_EQ(o.Mapfiles[0].Mapfile, "b.map");

  // scan stores its --kind in the same field as --search, with the same numbering: table is 1,
  // start is 2. Disk must fall back to 0 from the 1 of the parse before.
  ASSERT_TRUE(Parse({"scan", "--kind", "table", "--json", "a.img"}, o, e)) << e;
  EXPECT_EQ(o.SearchKind, 1);
  EXPECT_EQ(o.Disk, 0u);
  EXPECT_TRUE(o.Json);
  ASSERT_TRUE(Parse({"ls", "-p", "V:", "--raid", "level=5,layout=right-symmetric,chunk=1M,offset=8",
                     "a.img", "missing", "c.img"},
                    o, e))
      << e;
  EXPECT_EQ(o.HaveRaid, 1);
  // The chunk is kept in 512-byte sectors: 1M is 1048576 bytes, and 1048576 / 512 = 2048. The
  // offset is in sectors already and stays 8.
  EXPECT_EQ(o.Raid, (tagRaidGeometry{kRaidLevel5, kRaidRightSymmetric, 2048, 8}));
  // The word "missing" keeps its place in the list, so c.img is still the third member.
  EXPECT_EQ(o.Images, (std::vector<std::string>{"a.img", "missing", "c.img"}));
  ASSERT_TRUE(Parse({"volumes", "a.img"}, o, e)) << e;
  // The RAID set of the previous parse must not survive into a command line without --raid.
  EXPECT_EQ(o.HaveRaid, 0);
  EXPECT_EQ(o.SearchKind, -1);

  // Help is accepted although no image is given.
  ASSERT_TRUE(Parse({"cat", "--help"}, o, e));
  EXPECT_TRUE(o.Help);
}

TEST(BatchOptions, RefusedCommandLines) {
  // A command line that is valid but for its pattern count: 17 is one above the limit of 16. The
  // patterns come after the image, where options are still read.
  std::vector<const char*> seventeen = {"extract", "-p", "V:", "-o", "o", "x.img"};
  for (int i = 0; i < 17; ++i) {
    seventeen.push_back("--exclude");
    seventeen.push_back("*.BAK");
  }
  // Messages are compared whole, so a change of wording has to be made here too. --hit 0 and
  // --disk 0 without --search are refused although 0 is a valid number, so the parser must tell a
  // given 0 from an absent option. A record path is judged after its dots are resolved:
  // out/../out/list lies in out, and ./o/sub/r.xml in o/.
  const struct {
    std::vector<const char*> Args;
    const char* Error;
  } cases[] = {
      {{"volumes"}, "no disk image given"},
      {{"ls", "x.img"}, "'ls' needs -p VOL:PATH"},
      {{"ls", "-p", "SYS", "x.img"}, "the path 'SYS' is not of the form VOL:PATH"},
      {{"ls", "-p", ":DIR", "x.img"}, "the path ':DIR' is not of the form VOL:PATH"},
      {{"extract", "-p", "V:", "x.img"}, "'extract' needs -o OUTDIR"},
      {{"extract", "-p", "V:", "-o", "o", "--include", "A", "--exclude", "B", "x.img"},
       "--include and --exclude cannot be used together"},
      {seventeen, "at most 16 patterns can be given"},
      {{"ls", "-p", "V:", "--fat-copy", "3", "x.img"}, "--fat-copy takes 1 or 2, not '3'"},
      {{"ls", "-p", "V:", "--dir-copy"}, "option --dir-copy needs a value"},
      {{"cat", "-R", "-p", "V:A", "x.img"}, "option -R is not an option of 'cat'"},
      {{"volumes", "--deleted", "x.img"}, "option --deleted is not an option of 'volumes'"},
      {{"volumes", "--search", "partition", "x.img"}, "--search needs --hit N"},
      {{"volumes", "--hit", "0", "x.img"}, "--hit needs --search"},
      {{"volumes", "--disk", "0", "x.img"}, "--disk needs --search"},
      {{"volumes", "--search", "fat", "--hit", "0", "x.img"},
       "--search takes partition, table or start, not 'fat'"},
      {{"volumes", "--search", "start", "--hit", "-1", "x.img"},
       "--hit takes a number from 0, not '-1'"},
      {{"volumes", "--search", "start", "--hit", "99999999999", "x.img"},
       "--hit takes a number from 0, not '99999999999'"},
      {{"scan", "--json", "x.img"}, "'scan' needs --kind partition|table|start"},
      {{"scan", "--kind", "table", "--hit", "0", "x.img"},
       "option --hit is not an option of 'scan'"},
      {{"scan", "--kind", "start", "--disk", "1", "x.img"},
       "there is no disk 1: 1 image(s) given, numbered from 0"},
      {{"scan", "--kind", "start", "-p", "V:", "x.img"}, "option -p is not an option of 'scan'"},
      {{"volumes", "--mapfile", "x.img", "x.img"}, "--mapfile takes IMAGE=MAPFILE, not 'x.img'"},
      {{"volumes", "--frobnicate", "x.img"}, "unknown option --frobnicate"},
      {{"report", "-p", "V:", "x.img"}, "'report' needs --format dfxml|bodyfile|hashdeep"},
      {{"report", "--format", "csv", "-p", "V:", "x.img"},
       "--format takes dfxml, bodyfile or hashdeep, not 'csv'"},
      {{"extract", "--hashes", "out/../out/list", "-p", "V:", "-o", "out", "x.img"},
       "the record out/../out/list would be written inside OUTDIR out"},
      {{"extract", "--dfxml", "./o/sub/r.xml", "-p", "V:", "-o", "o/", "x.img"},
       "the record ./o/sub/r.xml would be written inside OUTDIR o/"},
      {{"ls", "--timezone", "Nowhere/City", "-p", "V:", "x.img"},
       "unknown time zone: Nowhere/City"},
      {{"ls", "--codepage", "CP850", "-p", "V:", "x.img"}, "unknown code page: CP850"},
      {{"volumes", "--raid", "level=5", "a", "b", "c"},
       "--raid: level 5 needs chunk=SIZE (64K, ...)"},
      {{"volumes", "--raid", "level=5,chunk=64K", "a", "b"},
       "--raid: a RAID 5 set takes 3 to 32 members, not 2"},
      {{"scan", "--kind", "start", "--disk", "1", "--raid", "level=0,chunk=4K", "a", "b"},
       "there is no disk 1: the members of --raid are disk 0"},
      {{"volumes", "--mirror-half", "1", "--raid", "level=span", "a", "b"},
       "--mirror-half cannot be used with --raid: it is one disk"},
      {{"--writable", "--raid", "level=span", "a", "b"},
       "--writable cannot be used with --raid: a RAID set is read-only"},
  };
  for (const auto& c : cases) {
    // Fresh for each row, so no result depends on the row before.
    tagBatchOptions o;
    std::string e;
    EXPECT_FALSE(Parse(c.Args, o, e)) << c.Args[0];
    EXPECT_EQ(e, c.Error);
  }
}

// Every option takes --opt=VALUE as well; the same parser reads the
// full-screen start, where the first word must be a command or a file.
TEST(BatchOptions, EqualsFormAndTheFullScreenStart) {
  tagBatchOptions o;
  std::string e;
  // In --mapfile=b.img=b.map the first equals sign ends the option name and the second parts image
  // from mapfile.
  ASSERT_TRUE(Parse({"extract", "--include=*.txt", "--fat-copy=2", "--mapfile=b.img=b.map", "-p",
                     "SYS:", "-o", "out", "--json=true", "a.img", "b.img"},
                    o, e))
      << e;
  EXPECT_EQ(o.Patterns, (std::vector<std::string>{"*.txt"}));
  EXPECT_EQ(o.FatCopy, 2);
  // Stops the test here, since indexing an empty list below would be undefined.
  ASSERT_EQ(o.Mapfiles.size(), 1u);
  EXPECT_EQ(o.Mapfiles[0].Image, "b.img");
  EXPECT_EQ(o.Mapfiles[0].Mapfile, "b.map");
  EXPECT_TRUE(o.Json);

  // A word after the first is an image, whatever it is called.
  ASSERT_TRUE(Parse({"--writable", "--mapfile=a.img=a.map", "a.img", "ls"}, o, e)) << e;
  // An empty command marks the full-screen start.
  EXPECT_EQ(o.Command, "");
  EXPECT_TRUE(o.Writable);
  EXPECT_EQ(o.Images, (std::vector<std::string>{"a.img", "ls"}));
  // Still one entry: the mapfile of the previous parse is replaced, not added to.
  ASSERT_EQ(o.Mapfiles.size(), 1u);
  ASSERT_TRUE(Parse({"--no-mouse", "a.img"}, o, e)) << e;
  EXPECT_TRUE(o.NoMouse);
  // --no-mouse is allowed beside --demo; an image is refused in the table below.
  ASSERT_TRUE(Parse({"--demo", "--no-mouse"}, o, e)) << e;
  EXPECT_TRUE(o.Demo);
  EXPECT_TRUE(o.NoMouse);
  ASSERT_TRUE(Parse({"ls", "-p", "V:", "a.img", "volumes"}, o, e)) << e;
  EXPECT_EQ(o.Command, "ls");
  EXPECT_EQ(o.Images, (std::vector<std::string>{"a.img", "volumes"}));
  // As the first word, a name that is no command must be an existing file, so a real one is made
  // here.
  TempFolder temp("nwr-opt");
  const std::string file = temp.Write("disk.img", "");
  EXPECT_TRUE(Parse({file.c_str()}, o, e)) << e;
  EXPECT_EQ(o.Images, (std::vector<std::string>{file}));
  EXPECT_TRUE(Parse({"--help"}, o, e));
  EXPECT_TRUE(o.Help);
  EXPECT_NE(o.HelpText.find("extract"), std::string::npos);

  // --json is unknown here because no command precedes it. Where an option is unknown or not the
  // command's, the message repeats the word as typed, with its =VALUE; a bad value is quoted apart
  // from the option name.
  const struct {
    std::vector<const char*> Args;
    const char* Error;
  } cases[] = {
      {{"lss", "x.img"}, "unknown command or image: lss"},
      {{"/no/such/disk.img"}, "unknown command or image: /no/such/disk.img"},
      {{"--writable"}, "no disk image given"},
      {{"--json", "x.img"}, "unknown option --json"},
      {{"--demo", "x.img"}, "--demo takes no other arguments"},
      {{"ls", "--dir-copy=3", "-p", "V:", "x.img"}, "--dir-copy takes 1 or 2, not '3'"},
      {{"cat", "--deleted=1", "-p", "V:A", "x.img"},
       "option --deleted=1 is not an option of 'cat'"},
      {{"volumes", "--frobnicate=1", "x.img"}, "unknown option --frobnicate=1"},
      {{"ls", "x.img", "-p"}, "option -p needs a value"},
  };
  for (const auto& c : cases) {
    // Options and error text carry over from row to row, so each refusal must overwrite the old
    // message rather than append to it.
    EXPECT_FALSE(Parse(c.Args, o, e)) << c.Args[0];
    EXPECT_EQ(e, c.Error);
  }
}

TEST(BatchJson, StringsAreEscapedAndNamesConverted) {
  EXPECT_EQ(JsonString("plain"), "\"plain\"");
  EXPECT_EQ(JsonString("a\"b\\c\n\t\x01\x7f"), "\"a\\\"b\\\\c\\n\\t\\u0001\\u007f\"");
  EXPECT_EQ(JsonString("\xc3\xa9"), "\"\xc3\xa9\"");  // UTF-8 passes as it is
  // Code page 437: 0x82 is e acute, 0x1B the left arrow glyph, never a raw
  // control byte.
  EXPECT_EQ(JsonDiskName("CAF\x82.TXT"), "\"CAF\xc3\xa9.TXT\"");
  // The name is escaped as well as converted, so a quote in it cannot end the string early.
  EXPECT_EQ(JsonDiskName("A\"B"), "\"A\\\"B\"");
  // The bytes E2 86 90 are U+2190 in UTF-8.
  EXPECT_EQ(JsonDiskName(std::string("\x1b", 1)), "\"\xe2\x86\x90\"");
}

// A byte that is not UTF-8 (a name the code page could not convert, a
// damaged path) becomes U+FFFD; writing never throws.
TEST(BatchJson, BadBytesAreReplaced) {
  // The literal is split because B is a hex digit: written together, the escape would run on and
  // take it in.
  EXPECT_EQ(JsonString("A\xff"
                       "B"),
            "\"A\xef\xbf\xbd"
            "B\"");
  // 0xC3 opens a two-byte sequence that the end of the string cuts off, so that one byte becomes
  // EF BF BD.
  const JsonValue record = {{"path", "V:\xc3"}, {"size", 1}};
  EXPECT_EQ(JsonText(record), "{\"path\":\"V:\xef\xbf\xbd\",\"size\":1}");
}

}  // namespace
