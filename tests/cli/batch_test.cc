// The batch commands run as the real program on image files written by the
// image builder: what they list, what they save, and how they fail.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "cli/json.h"
#include "imagebuilder/image_builder.h"
#include "support/temp_folder.h"

namespace {

// The two disk images are built and written once and then shared by the suite's tests through the
// static members. The tests do not change the images, and those that extract write into folders of
// their own under the shared one (x-all, x-del, x-filter, x-none, x-full), so they do not depend
// on the order they run in.
class Batch : public ::testing::Test {
 protected:
  // The names, sizes, dates and order set here reappear as literal values in the expected JSON.
  // Entry ids follow the order of the tree, depth first (README.TXT is 2, BIG.EXE 5, GONE.TXT 6,
  // UTIL 7), so inserting an entry shifts the ids of those after it and usually their first blocks
  // as well.
  static void SetUpTestSuite() {
    tagNwImageSpec spec;
    spec.Disks = {{}, {}};
    tagNwVolumeSpec sys;
    sys.Name = "SYS";
    // A segment is given as disk index and length in blocks. The listing shows these 512 blocks
    // with 8 sectors each: 4096 sectors, or 2 MB.
    sys.Segments = {{0, 512}};
    tagNwEntrySpec gone = NwFile("GONE.TXT", Bytes(700, 9));
    gone.Deleted = 1;
    tagNwEntrySpec orphan = NwDir("ORPHAN", {NwFile("O1.DAT", Bytes(100, 10))});
    // Cuts the folder off from its parent, although it is declared inside UTIL. The program then
    // lists it under KARV0000, and Shown() has to add that name to the manifest path.
    orphan.LostParent = 1;
    sys.Root = {
        NwFile("README.TXT", Bytes(1100, 1), 0x2A21, 0x6000),  // 2001-01-01 12:00:00
        NwFile("EMPTY.DAT", {}),
        NwDir("PUBLIC", {NwFile("BIG.EXE", Bytes(3 * 4096 + 5, 2)), gone,
                         NwDir("UTIL", {NwFile("TOOL.COM", Bytes(4096, 3)), orphan})}),
    };
    tagNwVolumeSpec data;
    data.Name = "DATA";
    data.BlockShift = 7;  // 64 KB blocks
    // One segment on each disk, so that DATA is incomplete when the second image is not given. 64
    // blocks of 128 sectors make 8192 sectors per segment, and both together make the 8 MB of the
    // listing.
    data.Segments = {{0, 64}, {1, 64}};
    data.Root = {NwFile("LEDGER.CSV", Bytes(200000, 4)), NwFile("NOTE.TXT", Bytes(3000, 5))};
    // The manifest keeps this order, so Volumes[0] is SYS and Volumes[1] is DATA. The program
    // sorts by name and numbers them the other way round: #0 is DATA and #1 is SYS.
    spec.Volumes = {sys, data};
    std::string errorText;
    images = new tagNwImages;
    ASSERT_TRUE(BuildNwImages(spec, *images, errorText)) << errorText;
    temp = new TempFolder("nwr-batch");
    ASSERT_TRUE(temp->Made());
    folder = temp->Path();
    ASSERT_TRUE(WriteNwImages(*images, folder, errorText)) << errorText;
  }
  // Deleting a null pointer does nothing, so this also holds when the set-up stopped at an
  // assertion before the temporary folder was made.
  static void TearDownTestSuite() {
    delete temp;
    temp = nullptr;
    delete images;
    images = nullptr;
  }

  // The program with args and the images; stdout and stderr kept apart.
  tagRun Run(const std::string& args) {
    // The images follow the arguments in disk order, and that order gives the disk numbers 0 and 1
    // seen in the output. Each path brings its own leading space and quotes, so args needs no
    // trailing space.
    std::string withImages = args;
    for (const tagNwManifestDisk& d : images->DiskInfo) withImages += " " + Quote(d.Path);
    // Each run overwrites the files out and err in the folder; their contents are copied into the
    // returned tagRun, so earlier results stay valid after a later run.
    return RunProgram(withImages, folder);
  }

  // Looks an entry up by its manifest path, without volume name or KARV0000. The volume is the
  // index in the spec, not the number the program shows. Returns null when nothing matches, so
  // callers assert before they use it; the pointer is valid until TearDownTestSuite deletes the
  // images.
  static const tagNwManifestEntry* Entry(int volume, const std::string& path) {
    for (const tagNwManifestEntry& e : images->Volumes[volume].Entries)
      if (e.Path == path) return &e;
    return nullptr;
  }
  // The path the batch commands show: lost entries under KARV0000.
  static std::string Shown(const tagNwManifestEntry& e) {
    // The manifest's Lost is not the "lost" field of the JSON: there the flag is true for KARV0000
    // itself and false for ORPHAN and O1.DAT below it.
    return e.Lost ? "KARV0000/" + e.Path : e.Path;
  }

  static tagNwImages* images;
  static TempFolder* temp;
  static std::string folder;
};

tagNwImages* Batch::images = nullptr;
TempFolder* Batch::temp = nullptr;
std::string Batch::folder;

// The output as parsed JSON, fields in the order written; a document that
// does not parse, or text after it, fails the test.
JsonValue Parsed(const std::string& out) {
  EXPECT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
  // fails the caller's comparison instead of throwing out of the test.
  return JsonValue::parse(out, nullptr, false);
}

// An ls listing without the fields of the forensic record (attributes and
// after), which the forensic tests check.
JsonValue EntryBasics(JsonValue listing) {
  // The listing is taken by value, so the removal does not touch the caller's document. Erasing a
  // key that an entry lacks has no effect.
  for (JsonValue& entry : listing)
    for (const char* key : {"attributes", "created", "archived", "deleted_at", "accessed", "owner",
                            "archiver", "modifier", "deleter"})
      entry.erase(key);
  return listing;
}

// The expected sectors follow from the spec. On disk 0 the SYS segment starts at 160 and takes
// 4096 sectors, so DATA starts at 4256. The second DATA segment starts at block 64, after the 64
// blocks of the first.
TEST_F(Batch, VolumesJsonDescribesEverySegment) {
  const tagRun r = Run("volumes --json");
  ASSERT_EQ(r.Status, 0) << r.Err;
  // Volumes in list order: sorted by name.
  EXPECT_EQ(Parsed(r.Out), JsonValue::parse(R"([
    {"index": 0, "name": "DATA", "size_mb": 8, "blocks": 128, "sectors_per_block": 128,
     "segments_found": 2, "segments_expected": 2, "segments": [
       {"disk": 0, "partition_start": 63, "start_sector": 4256, "sectors": 8192, "first_block": 0,
        "mirrors": []},
       {"disk": 1, "partition_start": 63, "start_sector": 160, "sectors": 8192, "first_block": 64,
        "mirrors": []}]},
    {"index": 1, "name": "SYS", "size_mb": 2, "blocks": 512, "sectors_per_block": 8,
     "segments_found": 1, "segments_expected": 1, "segments": [
       {"disk": 0, "partition_start": 63, "start_sector": 160, "sectors": 4096, "first_block": 0,
        "mirrors": []}]}
  ])"))
      << r.Out;
  // Parsing ignores white space, so compactness needs a check on the raw text. It works because no
  // name or value in these volumes contains a space.
  EXPECT_EQ(r.Out.find(' '), std::string::npos) << "compact: " << r.Out;
  EXPECT_EQ(r.Err, "");
}

// A volume whose second disk was left off the command line is listed with
// the segments found, told on stderr, and every command on it ends in 1.
TEST_F(Batch, AVolumeWithADiskLeftOutIsNamed) {
  // Disk 0 holds all of SYS and the first half of DATA, so one image gives a whole volume and an
  // incomplete one.
  const std::string disk0 = Quote(images->DiskInfo[0].Path);
  tagRun r = RunProgram("volumes " + disk0, folder);
  EXPECT_EQ(r.Status, 1);
  // The size stays at the full 8MB although half of the segments are absent.
  EXPECT_NE(r.Out.find("#0   DATA                  8MB  1 of 2 segment(s) found\n"),
            std::string::npos)
      << r.Out;
  // The search is case-sensitive: volumes writes this message with capitals, while ls below words
  // it in lower case.
  EXPECT_NE(r.Err.find("Volume DATA: 1 Of Its 2 Segments Found"), std::string::npos) << r.Err;
  r = RunProgram("volumes --json " + disk0, folder);
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(Parsed(r.Out)[0]["segments_found"], 1) << r.Out;
  EXPECT_EQ(Parsed(r.Out)[0]["segments_expected"], 2) << r.Out;
  r = RunProgram("ls -p DATA: " + disk0, folder);
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("volume DATA: 1 of its 2 segments found"), std::string::npos) << r.Err;
  // The exit status depends on the volume asked for: SYS is complete on this disk, so the absent
  // half of DATA does not turn the result into 1.
  r = RunProgram("ls -p SYS: " + disk0, folder);
  EXPECT_EQ(r.Status, 0) << r.Err;
}

TEST_F(Batch, LsRecursiveJsonListsLiveEntriesAndLostOnes) {
  // The expected blocks can be worked out: BIG.EXE has 12293 bytes and needs four blocks of 4096,
  // so from its first block 3 it reaches 6 and TOOL.COM starts at 7. EMPTY.DAT has no data and
  // shows 4294967295, which is 0xFFFFFFFF.
  const tagRun r = Run("ls -R --json -p SYS:");
  ASSERT_EQ(r.Status, 0) << r.Err;
  // A directory's entries, then each subdirectory's; the deleted GONE.TXT
  // is left out; the lost folder shows under KARV0000.
  EXPECT_EQ(EntryBasics(Parsed(r.Out)), JsonValue::parse(R"([
    {"path": "SYS:README.TXT", "name": "README.TXT", "type": "file", "size": 1100,
     "date": "2001-01-01", "time": "12:00:00", "deleted": false, "compressed": false,
     "lost": false, "first_block": 2197815296, "entry_id": 2, "parent_id": 0},
    {"path": "SYS:EMPTY.DAT", "name": "EMPTY.DAT", "type": "file", "size": 0,
     "date": "1997-03-04", "time": "09:25:00", "deleted": false, "compressed": false,
     "lost": false, "first_block": 4294967295, "entry_id": 3, "parent_id": 0},
    {"path": "SYS:PUBLIC", "name": "PUBLIC", "type": "dir", "size": 0,
     "date": "1997-03-04", "time": "09:25:00", "deleted": false, "compressed": false,
     "lost": false, "first_block": 0, "entry_id": 4, "parent_id": 0},
    {"path": "SYS:KARV0000", "name": "KARV0000", "type": "dir", "size": 0,
     "date": "1980-00-00", "time": "00:00:00", "deleted": false, "compressed": false,
     "lost": true, "first_block": 0, "entry_id": 9, "parent_id": 0},
    {"path": "SYS:PUBLIC/BIG.EXE", "name": "BIG.EXE", "type": "file", "size": 12293,
     "date": "1997-03-04", "time": "09:25:00", "deleted": false, "compressed": false,
     "lost": false, "first_block": 3, "entry_id": 5, "parent_id": 4},
    {"path": "SYS:PUBLIC/UTIL", "name": "UTIL", "type": "dir", "size": 0,
     "date": "1997-03-04", "time": "09:25:00", "deleted": false, "compressed": false,
     "lost": false, "first_block": 0, "entry_id": 7, "parent_id": 4},
    {"path": "SYS:PUBLIC/UTIL/TOOL.COM", "name": "TOOL.COM", "type": "file", "size": 4096,
     "date": "1997-03-04", "time": "09:25:00", "deleted": false, "compressed": false,
     "lost": false, "first_block": 7, "entry_id": 8, "parent_id": 7},
    {"path": "SYS:KARV0000/ORPHAN", "name": "ORPHAN", "type": "dir", "size": 0,
     "date": "1997-03-04", "time": "09:25:00", "deleted": false, "compressed": false,
     "lost": false, "first_block": 0, "entry_id": 10, "parent_id": 9},
    {"path": "SYS:KARV0000/ORPHAN/O1.DAT", "name": "O1.DAT", "type": "file", "size": 100,
     "date": "1997-03-04", "time": "09:25:00", "deleted": false, "compressed": false,
     "lost": false, "first_block": 2164260865, "entry_id": 11, "parent_id": 10}
  ])"))
      << r.Out;

  // With --deleted the deleted file is listed, flagged.
  const tagRun d = Run("ls --json --deleted -p SYS:PUBLIC");
  ASSERT_EQ(d.Status, 0) << d.Err;
  const JsonValue listed = EntryBasics(Parsed(d.Out));
  // Stops here unless there are exactly three entries (BIG.EXE, GONE.TXT and UTIL), since the next
  // check takes the second one by index.
  ASSERT_TRUE(listed.is_array() && listed.size() == 3u) << d.Out;
  EXPECT_EQ(listed[1], JsonValue::parse(R"(
    {"path": "SYS:PUBLIC/GONE.TXT", "name": "GONE.TXT", "type": "file", "size": 700,
     "date": "1997-03-04", "time": "09:25:00", "deleted": true, "compressed": false,
     "lost": false, "first_block": 2181038080, "entry_id": 6, "parent_id": 4})"));
}

TEST_F(Batch, ExtractReproducesEveryFileWithItsTime) {
  const std::string out = folder + "/x-all";
  for (const char* volume : {"SYS", "DATA"}) {
    // Neither x-all nor the volume's folder exists yet; extract has to make both levels.
    const std::string dest = out + "/" + volume;
    const tagRun r = Run(std::string("extract -p ") + volume + ": -o " + Quote(dest));
    ASSERT_EQ(r.Status, 0) << r.Err;
    // Turns the name into the manifest index, which follows the spec: SYS is 0, DATA is 1.
    const int v = volume[0] == 'S' ? 0 : 1;
    for (const tagNwManifestEntry& e : images->Volumes[v].Entries) {
      // Entries of other name spaces are left out of the comparison.
      if (e.NameSpace != 0) continue;
      const std::string path = dest + "/" + Shown(e);
      struct stat st;
      if (e.Deleted) {
        EXPECT_NE(stat(path.c_str(), &st), 0) << path << " saved without --deleted";
        continue;
      }
      ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
      // For folders just their existence is checked; contents and times are compared for files.
      if (e.Directory) {
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
        continue;
      }
      EXPECT_EQ(ReadAll(path), std::string(e.Data.begin(), e.Data.end())) << path;
      std::tm tm = {};
      // Unpacks the DOS date and time of the entry. For README.TXT, 0x2A21 >> 9 is 21 years after
      // 1980, and tm_year counts from 1900, so it becomes 101 (2001). The month field is 1 and
      // tm_mon counts from 0, hence the subtraction; the day is 1.
      tm.tm_year = 80 + (e.Date >> 9);
      tm.tm_mon = ((e.Date >> 5) & 15) - 1;
      tm.tm_mday = e.Date & 31;
      tm.tm_hour = e.Time >> 11;
      tm.tm_min = (e.Time >> 5) & 63;
      // DOS time stores seconds in steps of two, in five bits.
      tm.tm_sec = (e.Time & 31) * 2;
      // timegm reads the fields as UTC, which matches the TZ=UTC that RunProgramWith sets for the
      // program. With mktime the result would depend on the time zone of the machine.
      EXPECT_EQ(st.st_mtime, timegm(&tm)) << path;
    }
  }
  // One file, and one folder saved under its own name.
  const tagRun f = Run("extract --json -p 'sys:public\\util\\tool.com' -o " + Quote(out + "/one"));
  // The path was given in lower case and with backslashes, so this also shows that names match
  // without regard to case and that both separators work. The single quotes keep the shell from
  // eating the backslashes.
  ASSERT_EQ(f.Status, 0) << f.Err;
  EXPECT_EQ(Parsed(f.Out),
            JsonValue::parse(
                R"({"files": 1, "dirs": 0, "bytes": 4096, "errors": [], "unreadable": []})"));
  const tagNwManifestEntry* tool = Entry(0, "PUBLIC/UTIL/TOOL.COM");
  ASSERT_NE(tool, nullptr);
  // A single file lands directly in the output folder, without PUBLIC/UTIL, and under its stored
  // upper-case name.
  EXPECT_EQ(ReadAll(out + "/one/TOOL.COM"), std::string(tool->Data.begin(), tool->Data.end()));
  const tagRun t = Run("extract -p SYS:PUBLIC/UTIL -o " + Quote(out + "/tree"));
  ASSERT_EQ(t.Status, 0) << t.Err;
  EXPECT_EQ(ReadAll(out + "/tree/UTIL/TOOL.COM").size(), 4096u);
}

TEST_F(Batch, DeletedFilesAreSavedOnlyWithDeleted) {
  const std::string out = folder + "/x-del";
  const tagRun r = Run("extract --deleted -p SYS:PUBLIC -o " + Quote(out));
  ASSERT_EQ(r.Status, 0) << r.Err;
  const tagNwManifestEntry* gone = Entry(0, "PUBLIC/GONE.TXT");
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(ReadAll(out + "/PUBLIC/GONE.TXT"), std::string(gone->Data.begin(), gone->Data.end()));
  // Named explicitly, a deleted file is found without --deleted.
  const tagRun c = Run("cat -p SYS:PUBLIC/GONE.TXT");
  ASSERT_EQ(c.Status, 0) << c.Err;
  EXPECT_EQ(c.Out, std::string(gone->Data.begin(), gone->Data.end()));
}

TEST_F(Batch, FiltersChooseTheFilesSaved) {
  const std::string out = folder + "/x-filter";
  // The pattern is quoted so that the shell passes the asterisk on instead of expanding it.
  const tagRun r = Run("extract --json --include '*.TXT' -p SYS: -o " + Quote(out));
  ASSERT_EQ(r.Status, 0) << r.Err;
  struct stat st;
  EXPECT_EQ(stat((out + "/README.TXT").c_str(), &st), 0);
  EXPECT_NE(stat((out + "/EMPTY.DAT").c_str(), &st), 0);
  EXPECT_NE(stat((out + "/PUBLIC/BIG.EXE").c_str(), &st), 0);
  // UTIL is made even though nothing in it matches *.TXT.
  EXPECT_EQ(stat((out + "/PUBLIC/UTIL").c_str(), &st), 0);  // folders are always descended
}

TEST_F(Batch, CatWritesTheFileAndVolumesGoByNumberToo) {
  // The quotes are needed: an unquoted # at the start of a word begins a shell comment and would
  // also drop the image paths.
  const tagRun r = Run("cat -p '#0:NOTE.TXT'");  // DATA is volume 0 of the list
  ASSERT_EQ(r.Status, 0) << r.Err;
  const tagNwManifestEntry* note = Entry(1, "NOTE.TXT");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(r.Out, std::string(note->Data.begin(), note->Data.end()));
}

TEST_F(Batch, MissingVolumeOrPathIsAUsageError) {
  // Messages are compared whole, so an added warning on stderr fails the case. Status 2 sets these
  // errors apart from the 1 that an incomplete volume gives.
  const struct {
    std::string Args;
    std::string Message;
  } cases[] = {
      {"ls -p NOPE:", "nwrecover: no volume 'NOPE' (see nwrecover volumes)\n"},
      {"ls -p '#7:'", "nwrecover: no volume '#7' (see nwrecover volumes)\n"},
      {"ls -p SYS:PUBLIC/NOPE", "nwrecover: no such file or directory: SYS:PUBLIC/NOPE\n"},
      {"ls -p SYS:README.TXT/X", "nwrecover: no such file or directory: SYS:README.TXT/X\n"},
      {"cat -p SYS:PUBLIC", "nwrecover: SYS:PUBLIC is a directory\n"},
      {"extract -p SYS:NOPE -o " + Quote(folder + "/x-none"),
       "nwrecover: no such file or directory: SYS:NOPE\n"},
  };
  for (const auto& c : cases) {
    const tagRun r = Run(c.Args);
    EXPECT_EQ(r.Status, 2) << c.Args;
    EXPECT_EQ(r.Err, c.Message) << c.Args;
    EXPECT_EQ(r.Out, "") << c.Args;
  }
  // The scan finds one hit on disk 0, so 2 is the first number past the end.
  const tagRun s = Run("ls -p SYS: --search partition --hit 2");
  EXPECT_EQ(s.Status, 2);
  EXPECT_EQ(s.Err,
            "nwrecover: no hit 2: the partition scan of disk 0 found 1 hit (see nwrecover scan)\n");
  const tagRun h = Run("extract --help");
  EXPECT_EQ(h.Status, 0);
  // rfind with position 0 can match at the start alone, so this tests for a prefix.
  EXPECT_EQ(h.Out.rfind("usage: nwrecover extract", 0), 0u);
}

// Usage errors exit 2 whichever entry point meets them; --opt=VALUE is the
// same as --opt VALUE.
TEST_F(Batch, UsageErrorsExitTwoAndOptionsTakeTheEqualsForm) {
  const struct {
    std::string Args;
    std::string FirstLine;
  } cases[] = {
      {"lss", "nwrecover: unknown command or image: lss\n"},
      {"ls --frobnicate -p SYS:", "nwrecover: unknown option --frobnicate\n"},
      {"extract -p SYS:", "nwrecover: 'extract' needs -o OUTDIR\n"},
  };
  for (const auto& c : cases) {
    const tagRun r = Run(c.Args);
    EXPECT_EQ(r.Status, 2) << c.Args;
    // Compares the first line with its newline, whatever follows it. Without a newline, find gives
    // npos, npos + 1 wraps to 0, and the empty string fails the comparison.
    EXPECT_EQ(r.Err.substr(0, r.Err.find('\n') + 1), c.FirstLine) << c.Args;
    EXPECT_EQ(r.Out, "") << c.Args;
  }
  const tagRun spaced = Run("ls --fat-copy 1 -p SYS:PUBLIC");
  const tagRun equals = Run("ls --fat-copy=1 -p SYS:PUBLIC");
  ASSERT_EQ(equals.Status, 0) << equals.Err;
  EXPECT_EQ(equals.Out, spaced.Out);
  // Equal output alone would also hold for two empty listings, so a known entry is looked for.
  EXPECT_NE(equals.Out.find("SYS:PUBLIC/BIG.EXE"), std::string::npos) << equals.Out;
}

// Output that does not reach stdout is a failure with a message, never
// success; cat streams the file itself, with no folder of its own.
TEST_F(Batch, LostOutputIsAFailureAndCatNeedsNoTemporaryFolder) {
  std::string disks;
  // RunProgramWith is called directly to redirect stdout, so the images that Run would add are
  // appended here.
  for (const tagNwManifestDisk& d : images->DiskInfo) disks += " " + Quote(d.Path);
  const std::string commands[] = {
      "volumes",
      "volumes --json",
      "ls -R -p SYS:",
      "ls -R --json -p SYS:",
      "cat -p SYS:PUBLIC/BIG.EXE",
      "cat -p DATA:LEDGER.CSV",
      "scan --kind partition",
      "extract --json -p SYS:README.TXT -o " + Quote(folder + "/x-full"),
  };
  for (const std::string& c : commands) {
    // Writes to /dev/full fail with ENOSPC. Short output may sit in a buffer until it is flushed,
    // so the program has to notice a failure at the end as well as during writing. For extract it
    // is the JSON summary that is lost, not the saved file.
    const tagRun r = RunProgramWith("", c + disks, folder, "/dev/full");
    EXPECT_EQ(r.Status, 1) << c;
    EXPECT_NE(r.Err.find("No space left on device"), std::string::npos) << c << ": " << r.Err;
  }
  // TMPDIR names a folder that does not exist, so an attempt to make a temporary file there would
  // fail and show up in the status or on stderr.
  const tagRun cat = RunProgramWith("TMPDIR=" + Quote(folder + "/no-such-folder") + " ",
                                    "cat -p DATA:LEDGER.CSV" + disks, folder);
  ASSERT_EQ(cat.Status, 0) << cat.Err;
  const tagNwManifestEntry* ledger = Entry(1, "LEDGER.CSV");
  ASSERT_NE(ledger, nullptr);
  EXPECT_EQ(cat.Out, std::string(ledger->Data.begin(), ledger->Data.end()));
  EXPECT_EQ(cat.Err, "");
}

// Builds an image of its own, because it changes directory data that the Batch tests share.
TEST(BatchCopies, DifferingCopiesLoadCopyOneWithAWarning) {
  tagNwImageSpec spec;
  spec.Disks = {{}};
  tagNwVolumeSpec v;
  v.Name = "SYS";
  v.Segments = {{0, 256}};
  v.Root = {NwFile("FIRST.TXT", Bytes(10, 1))};
  spec.Volumes = {v};
  tagNwImages images;
  std::string errorText;
  ASSERT_TRUE(BuildNwImages(spec, images, errorText)) << errorText;
  // The patch needs the entry's number. Its five letters replace FIRST and leave .TXT standing, so
  // copy 2 reads OTHER.TXT. It has to come before WriteNwImages, or the file on disk would not
  // contain it.
  const uint32_t entry = images.Volumes[0].Entries[0].EntryNo;
  // Directory copy 2 names the file differently.
  ASSERT_TRUE(PatchNwDirEntry(images, 0, entry, 0x0C, {'O', 'T', 'H', 'E', 'R'}, 2));
  TempFolder temp("nwr-copies");
  ASSERT_TRUE(temp.Made());
  const std::string folder = temp.Path();
  ASSERT_TRUE(WriteNwImages(images, folder, errorText)) << errorText;
  // Returns the exit status and replaces out and err, so the checks after each call refer to that
  // run alone.
  auto run = [&](const std::string& args, std::string& out, std::string& err) {
    const tagRun r = RunProgram(args + " " + Quote(images.DiskInfo[0].Path), folder);
    out = r.Out;
    err = r.Err;
    return r.Status;
  };
  std::string out, err;
  EXPECT_EQ(run("ls -p SYS:", out, err), 0);
  EXPECT_NE(out.find("SYS:FIRST.TXT"), std::string::npos) << out;
  EXPECT_EQ(err,
            "nwrecover: warning: the directory copies of the volume differ: copy 1 is used "
            "(--dir-copy 2 for the other)\n");
  EXPECT_EQ(run("ls --dir-copy 2 -p SYS:", out, err), 0);
  EXPECT_NE(out.find("SYS:OTHER.TXT"), std::string::npos) << out;
  // Choosing a copy explicitly silences the warning.
  EXPECT_EQ(err, "");
}

}  // namespace

// Entries of one name (a live file and two deleted ones, a deleted copy in
// a folder) are each taken by their entry id, in decimal or hex, by every
// command that takes -p.
TEST(BatchIds, EveryEntryOfOneNameIsTakenByItsId) {
  TempFolder temp{"nwr-ids"};
  ASSERT_TRUE(temp.Made());
  tagNwImageSpec spec;
  spec.Disks = {{}};
  tagNwVolumeSpec sys;
  sys.Name = "SYS";
  sys.Segments = {{0, 512}};
  // The five files have different sizes (300, 900, 5000, 40 and 70 bytes) and seeds, so taking the
  // wrong entry shows in the data and in the size of the report.
  tagNwEntrySpec old1 = NwFile("NOTE.TXT", Bytes(900, 2)),
                 old2 = NwFile("NOTE.TXT", Bytes(5000, 3));
  old1.Deleted = old2.Deleted = 1;
  tagNwEntrySpec inner = NwFile("NOTE.TXT", Bytes(70, 5));
  inner.Deleted = 1;
  sys.Root = {NwFile("NOTE.TXT", Bytes(300, 1)), old1, old2,
              NwDir("SUB", {NwFile("NOTE.TXT", Bytes(40, 4)), inner})};
  spec.Volumes = {sys};
  tagNwImages images;
  std::string error;
  ASSERT_TRUE(BuildNwImages(spec, images, error)) << error;
  ASSERT_TRUE(WriteNwImages(images, temp.Path(), error)) << error;
  const std::string image = Quote(images.DiskInfo[0].Path);
  const tagRun ls = RunProgram("ls --json -R --deleted -p SYS: " + image, temp.Path());
  ASSERT_EQ(ls.Status, 0) << ls.Err;
  const JsonValue listing = JsonValue::parse(ls.Out, nullptr, false);
  size_t files = 0;
  for (const JsonValue& e : listing) {
    // Skips SUB, the one folder in the listing.
    if (e["type"] != "file") continue;
    ++files;
    const uint32_t id = e["entry_id"].get<uint32_t>();
    const std::string path = e["path"].get<std::string>();
    const tagNwManifestEntry* m = nullptr;
    for (const tagNwManifestEntry& x : images.Volumes[0].Entries)
      if (x.EntryNo == id) m = &x;
    ASSERT_NE(m, nullptr) << id;
    const std::string data(m->Data.begin(), m->Data.end());
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", id);
    SCOPED_TRACE(path + " @" + std::to_string(id));
    for (const std::string& name : {std::to_string(id), std::string(hex)}) {
      const tagRun c = RunProgram("cat -p SYS:@" + name + " " + image, temp.Path());
      EXPECT_EQ(c.Status, 0) << c.Err;
      EXPECT_TRUE(c.Out == data) << name;
    }
    const tagRun one =
        RunProgram("ls --json -p SYS:@" + std::to_string(id) + " " + image, temp.Path());
    EXPECT_EQ(one.Status, 0) << one.Err;
    // Asking by id gives the same object as the full listing, path included, and nothing else.
    // Deleted entries are found this way without --deleted.
    EXPECT_EQ(JsonValue::parse(one.Out, nullptr, false), JsonValue::array({e})) << one.Out;
    // One folder per id, since the files are all saved as NOTE.TXT and would overwrite each other.
    const std::string out = temp.Path() + "/x" + std::to_string(id);
    const tagRun x = RunProgram(
        "extract -p SYS:@" + std::to_string(id) + " -o " + Quote(out) + " " + image, temp.Path());
    EXPECT_EQ(x.Status, 0) << x.Err;
    EXPECT_TRUE(ReadAll(out + "/NOTE.TXT") == data);
    const tagRun h = RunProgram(
        "report --format hashdeep -p SYS:@" + std::string(hex) + " " + image, temp.Path());
    EXPECT_EQ(h.Status, 0) << h.Err;
    // A hashdeep record begins with the size and a comma. The newline in front keeps a size from
    // matching the tail of a longer number, such as 70 within 170.
    EXPECT_NE(h.Out.find("\n" + std::to_string(data.size()) + ","), std::string::npos) << h.Out;
  }
  // Shows that the loop met all five files; an empty listing would otherwise pass.
  EXPECT_EQ(files, 5u);
  // @0 is the root; an id that no entry has, or a number that is not
  // one, is no such entry.
  const tagRun root = RunProgram("ls -p SYS:@0 " + image, temp.Path());
  EXPECT_EQ(root.Status, 0) << root.Err;
  EXPECT_EQ(root.Out, RunProgram("ls -p SYS: " + image, temp.Path()).Out);
  // The first id is unused. The second would be taken as 1 if reading stopped at the G. The third
  // is 2 to the power of 32, which cut to 32 bits would become 0, the root.
  for (const char* bad : {"@999999", "@0x1G", "@4294967296"}) {
    const tagRun r = RunProgram(std::string("cat -p SYS:") + bad + " " + image, temp.Path());
    EXPECT_EQ(r.Status, 2) << bad;
    // The status alone would not be enough: cat on a folder also ends in 2, but with a different
    // message.
    EXPECT_NE(r.Err.find("no such file"), std::string::npos) << r.Err;
  }
}
