/*
 * These tests build small NetWare images, save their trees or lists to a temporary folder and
 * compare the result with what the builder recorded. Most of them run in one order: describe the
 * volume, build it, damage the image if the test needs that, open the volume, then save. The
 * outcome is read in two places, the files on disk and the volume's save log, whose counters and
 * errors are cleared by Reset. The first tests call the naming and date helpers directly, without
 * a volume. The last one saves the same tree to disk and to memory and expects equal counts.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include "netware/fat.h"
#include "netware/file_filter.h"
#include "netware/file_runs.h"
#include "netware/save_names.h"
#include "platform/keyboard.h"
#include "platform/save_files.h"
#include "platform/stop_signals.h"
#include "support/headless.h"
#include "support/nw_disks.h"
#include "xms/xms.h"

namespace {

namespace fs = std::filesystem;

// The term i >> 9 adds the sector number. Without it i * 7 repeats every 256 bytes, so all sectors
// of a file would be equal and one read from the wrong place would go unnoticed. With seed 1, byte
// 0 is 1 and byte 512 is 2.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
  return bytes;
}

tagNwEntrySpec File(const std::string& name, size_t size, uint8_t seed = 1) {
  return NwFile(name, Pattern(size, seed));
}

// Describes one disk with one volume in a single segment. The block size is 512 << shift, so the
// default 3 gives 4 KB blocks and 400 of them hold about 1.6 MB; a larger shift needs fewer blocks
// to keep the image small.
tagNwImageSpec OneVolume(std::vector<tagNwEntrySpec> root, uint8_t shift = 3,
                         uint32_t blocks = 400) {
  tagNwImageSpec spec;
  spec.Disks.resize(1);
  tagNwVolumeSpec v;
  v.Name = "SYS";
  v.BlockShift = shift;
  v.Segments = {{0, blocks}};
  v.Root = std::move(root);
  spec.Volumes.push_back(v);
  return spec;
}

// Takes the calendar year and month and shifts them to what struct tm counts from, 1900 and 0.
// tm_isdst = -1 lets mktime decide from the TZ in force whether summer time applies, so the result
// depends on the zone that SetUp chose.
time_t Local(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// Whole seconds are enough here, since DOS times advance in steps of two seconds.
time_t ModifiedTime(const fs::path& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mtime;
}

// Puts the screen, the XMS driver and the time zone into a known state before each test. DOS dates
// carry no zone, so expected times hold only under a fixed one, and this one has summer time. The
// date test further down leaves TZ at UTC, which is why it is set anew for each test. TearDown
// drops unread keys and detaches the drives, so that neither reaches the next test.
class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetHeadless();
    QueryXMSDriver();
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  void TearDown() override {
    KeyboardClear();
    BiosDetachAll();
  }
};

// Slashes, backslashes and control bytes, 0x7F included, each become one underscore. A name that
// is empty or consists of one or two dots is replaced as a whole, as it would name no new entry in
// the folder; three dots are an ordinary name.
TEST(SavedName, KeepsNamesInsideTheFolder) {
  struct Case {
    const char* disk;
    const char* saved;
  } cases[] = {
      {"README.TXT", "README.TXT"},
      {"", "_"},
      {".", "_"},
      {"..", "_"},
      {"../../ETC", ".._.._ETC"},
      {"A/B", "A_B"},
      {"A\\B", "A_B"},
      {"\x01X\x1F\x7F", "_X__"},
      {"...", "..."},
      {"\x8E\x99.\xE1", "\xC3\x84\xC3\x96.\xC3\x9F"},  // code page 437 to UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(SavedName(c.disk), c.saved) << c.disk;
}

// The number goes before the last dot, so A.B.C becomes A.B~3.C. A dot at the very start begins no
// extension, so .PROFILE gets its number at the end.
TEST(SavedName, NumbersATakenName) {
  EXPECT_EQ(NumberedName("README.TXT", 1), "README~1.TXT");
  EXPECT_EQ(NumberedName("README", 12), "README~12");
  EXPECT_EQ(NumberedName(".PROFILE", 2), ".PROFILE~2");
  EXPECT_EQ(NumberedName("A.B.C", 3), "A.B~3.C");

  tagSaveFolder temp;
  std::ofstream("README.TXT") << "kept";
  std::string used;
  // No record is passed, so the free name is found from what the folder holds: the first call
  // finds README.TXT taken, the second README~1.TXT as well.
  for (const char* expected : {"README~1.TXT", "README~2.TXT"}) {
    int fd = CreateSavedFile(AT_FDCWD, "README.TXT", used);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(used, expected);
  }
  fs::create_symlink("/tmp/nowhere", "LINK");  // a dangling link is taken too
  // A check that followed the link would find no target and take the name for free.
  int fd = CreateSavedFolder(AT_FDCWD, "LINK", used);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(used, "LINK~1");
  EXPECT_EQ(ReadWholeFile("README.TXT"), std::vector<uint8_t>({'k', 'e', 'p', 't'}));
}

// K equal names cost K tries with the folder's record, not K * K / 2.
TEST(SavedName, ARecordOfFreeNamesTriesEachNumberOnce) {
  tagSaveFolder temp;
  // Maps a wanted name to the next number to try for it. One record belongs to one folder and must
  // be passed to each create there.
  tagFreeNames names;
  std::string used;
  auto create = [&](const std::string& name) {
    const int fd = CreateSavedFile(AT_FDCWD, name, used, &names);
    EXPECT_GE(fd, 0) << name;
    if (fd >= 0) close(fd);
    return used;
  };
  EXPECT_EQ(create("A.TXT"), "A.TXT");
  EXPECT_EQ(create("A.TXT"), "A~1.TXT");
  EXPECT_EQ(create("A.TXT"), "A~2.TXT");
  // The freed number 1 is not used again because the record already stands at 3.
  fs::remove("A~1.TXT");
  EXPECT_EQ(create("A.TXT"), "A~3.TXT") << "the numbers below are not tried again";
  // This file was made behind the record's back. The record alone would offer B~1.TXT, so the
  // create still has to find it taken and move on to 2.
  std::ofstream("B~1.TXT") << "there before";
  EXPECT_EQ(create("B.TXT"), "B.TXT");
  EXPECT_EQ(create("B.TXT"), "B~2.TXT");
  // B~2.TXT is now asked for as a name of its own. It is taken, and its numbering starts at 1
  // again with the whole stem B~2 kept.
  EXPECT_EQ(create("B~2.TXT"), "B~2~1.TXT");
  // Numbers 1 to 3 were given out, so 4 is the next.
  EXPECT_EQ(names["A.TXT"], 4u);
}

TEST(DosDateTimeToLocal, RefusesFieldsOutOfRange) {
  setenv("TZ", "UTC", 1);
  tzset();
  // Packs the fields as DOS does: the date as year since 1980, month and day in 7, 4 and 5 bits,
  // the time as hour, minute and half seconds in 5, 6 and 5 bits. 1997-03-04 gives 17 << 9 | 3 <<
  // 5 | 4 = 8804. The last argument counts two-second steps, so 10 means 20 seconds.
  auto dos = [](int y, int mo, int d, int h, int mi, int s2) {
    return std::pair<uint16_t, uint16_t>((y - 1980) << 9 | mo << 5 | d, h << 11 | mi << 5 | s2);
  };
  time_t t = 0;
  auto [date, time] = dos(1997, 3, 4, 9, 25, 10);
  ASSERT_EQ(DosDateTimeToLocal(date, time, t), 1);
  EXPECT_EQ(t, 857467520);  // 1997-03-04 09:25:20 UTC
  // These values all fit their bit fields, so a damaged entry can hold them: month 13, hour 24,
  // minute 60, or 30 half seconds, which is second 60. The days have to be checked against the
  // month and the leap year too.
  std::pair<uint16_t, uint16_t> bad[] = {
      dos(1997, 0, 4, 9, 0, 0),  dos(1997, 13, 4, 9, 0, 0), dos(1997, 3, 0, 9, 0, 0),
      dos(1997, 2, 29, 9, 0, 0), dos(1997, 4, 31, 9, 0, 0), dos(1997, 3, 4, 24, 0, 0),
      dos(1997, 3, 4, 9, 60, 0), dos(1997, 3, 4, 9, 0, 30),
  };
  for (auto [d, tm] : bad) EXPECT_EQ(DosDateTimeToLocal(d, tm, t), 0) << d << " " << tm;
  // 2000 is divisible by 400 and therefore a leap year, unlike 1997 above.
  auto [leap, noon] = dos(2000, 2, 29, 12, 0, 0);
  EXPECT_EQ(DosDateTimeToLocal(leap, noon, t), 1);
}

// Files of every shape of data, in 4 KB and 64 KB blocks: pieces of several
// sizes, a block and a piece, whole blocks, an exact block, an empty file;
// the block lists start small so that the long chains grow them.
TEST_F(SaveTest, SavesEveryFileByteForByteWithItsTime) {
  for (uint8_t shift : {3, 7}) {
    SCOPED_TRACE(shift);
    // 4096 or 65536 bytes. The sizes below follow it: block - 600 is 3496 bytes, a piece of 7
    // sectors, in the small case and 64936 bytes, 127 sectors, in the large one.
    const size_t block = 512u << shift;
    tagNwEntrySpec whole = File("WHOLE.BIN", 3 * block + 100, 9);
    whole.WholeBlocks = 1;
    tagNwEntrySpec dated = File("DATED.TXT", 1100, 4);
    dated.Date = (2001 - 1980) << 9 | 7 << 5 | 15;  // 2001-07-15 (summer time)
    dated.Time = 13 << 11 | 45 << 5 | 5;            // 13:45:10
    tagOpenVolume v;
    ASSERT_TRUE(v.Build(
        OneVolume({File("ONE.BIN", 1, 2), dated, File("SEVEN.BIN", block - 600, 3),
                   NwDir("SUB", {File("MIXED.BIN", block + 904, 5), File("EXACT.BIN", block, 6),
                                 whole, File("EMPTY.TXT", 0)})},
                  shift, shift == 3 ? 400 : 60)));
    ASSERT_TRUE(v.Open(2));
    tagSaveFolder temp;
    v.Volume.GetSaveLog().Reset();
    EXPECT_EQ(v.Volume.SaveTree(0, reinterpret_cast<const uint8_t*>("SYS")), 0);
    // The text after << is evaluated only when the check fails, so Errors[0] is not touched while
    // the list is empty.
    EXPECT_TRUE(v.Volume.GetSaveLog().Errors.empty()) << v.Volume.GetSaveLog().Errors[0].Message;

    uint32_t files = 0;
    for (const tagNwManifestEntry& e : v.Images.Volumes[0].Entries) {
      if (e.Directory) continue;
      ++files;
      const fs::path saved = temp.Out() / "SYS" / e.Path;
      EXPECT_EQ(ReadWholeFile(saved), e.Data) << e.Path;
      // The saved time must equal the entry's DOS fields read as local time; the seconds field is
      // doubled.
      EXPECT_EQ(ModifiedTime(saved), Local(1980 + (e.Date >> 9), (e.Date >> 5) & 15, e.Date & 31,
                                           e.Time >> 11, (e.Time >> 5) & 63, (e.Time & 31) * 2))
          << e.Path;
    }
    EXPECT_EQ(ModifiedTime(temp.Out() / "SYS/DATED.TXT"), Local(2001, 7, 15, 13, 45, 10));
    EXPECT_EQ(v.Volume.GetSaveLog().Files, files);
    // The folder made for the tree itself counts, so these are SYS and SUB.
    EXPECT_EQ(v.Volume.GetSaveLog().Dirs, 2u);
  }
}

TEST_F(SaveTest, ReadsSectorsOfAPieceAlongItsChain) {
  // Pieces of 2 sectors: index 5 starts at chain sector 10, sector 2 of the
  // chain's second block with 8-sector blocks.
  std::vector<tagNwEntrySpec> root;
  // 700 bytes need 2 sectors, so the seven files take pieces 0 to 6 of the same size, and P5.BIN
  // is the one that crosses into the second block.
  for (int i = 0; i < 7; ++i) root.push_back(File("P" + std::to_string(i) + ".BIN", 700, 10 + i));
  tagOpenVolume v;
  ASSERT_TRUE(v.Build(OneVolume(root)));
  ASSERT_TRUE(v.Open());
  const tagNwManifestEntry* e = v.Entry("P5.BIN");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->FirstBlock, NwPieceAddress(2, 5));

  uint8_t buffer[1024] = {};
  EXPECT_NE(v.Volume.SubBlockIO(e->FirstBlock, 0, 2, buffer, 0), 0);
  EXPECT_EQ(std::memcmp(buffer, e->Data.data(), 700), 0);
  EXPECT_EQ(v.Volume.SubBlockIO(0xFFFFFFFF, 0, 1, buffer, 0), 0);
  EXPECT_EQ(v.Volume.SubBlockIO(0x80000005, 0, 1, buffer, 0), 0);     // size 0
  // The piece has sectors 0 and 1. Sector 2 exists in the chain but belongs to the next piece, so
  // it must be refused.
  EXPECT_EQ(v.Volume.SubBlockIO(e->FirstBlock, 2, 1, buffer, 0), 0);  // past the piece
}

TEST_F(SaveTest, ReportsAFileThatCannotBeReadWholeAndSavesTheRest) {
  tagNwEntrySpec big = File("BIG.BIN", 3 * 4096, 7);
  big.WholeBlocks = 1;
  tagOpenVolume v;
  ASSERT_TRUE(
      v.Build(OneVolume({NwDir("D", {big, File("PIECE.BIN", 1100, 8), File("OK.BIN", 10)})})));
  ASSERT_TRUE(v.Open());
  const tagNwManifestEntry* b = v.Entry("BIG.BIN");
  const tagNwManifestEntry* p = v.Entry("PIECE.BIN");
  // Sectors 3 and 4 of the file's second block: 4096 + 3 * 512 = 5632 is the first byte lost, and
  // 1024 bytes are lost up to 6655.
  ASSERT_TRUE(MakeNwSectorsUnreadable(v.Images, 0, b->Blocks[1], 3, 2));
  // The chains are indexed by piece size less one: 1100 bytes need 3 sectors, which selects entry
  // 2.
  const uint32_t chain = v.Images.Volumes[0].SubAllocFirst[PieceSectors(p->FirstBlock) - 1];
  ASSERT_EQ(p->FirstBlock & 0xFFFFFF, 0u);  // the first piece: sectors 0-2 of the chain
  // The piece starts at sector 0 of its chain, so chain sector 1 is bytes 512 to 1023 of the file.
  ASSERT_TRUE(MakeNwSectorsUnreadable(v.Images, 0, chain, 1, 1));

  tagSaveFolder temp;
  std::vector<tagSaveOutcome> outcomes;
  v.Volume.GetSaveLog().OnFile = [&](const tagSaveOutcome& o) { outcomes.push_back(o); };
  v.Volume.GetSaveLog().Reset();  // keeps the listener
  EXPECT_EQ(v.Volume.SaveTree(v.Entry("D")->EntryNo, reinterpret_cast<const uint8_t*>("D")), 0);
  const std::vector<tagSaveProblem>& errors = v.Volume.GetSaveLog().Errors;
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].Path, "D/BIG.BIN");
  EXPECT_EQ(errors[0].Message, "Read Error: 2 Unreadable Sectors Saved As Zeros, Bytes 5632-6655");
  EXPECT_EQ(errors[1].Path, "D/PIECE.BIN");
  EXPECT_EQ(errors[1].Message, "Read Error: 1 Unreadable Sectors Saved As Zeros, Bytes 512-1023");

  // Every file's outcome, in the order saved; only the whole one has its time.
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].Path, "D/BIG.BIN");
  EXPECT_EQ(outcomes[0].Status, kSavedPartly);
  EXPECT_EQ(outcomes[0].Reason, errors[0].Message);
  ASSERT_EQ(outcomes[0].Zeroed.size(), 1u);
  EXPECT_EQ(outcomes[0].Zeroed[0].Offset, 5632u);
  EXPECT_EQ(outcomes[0].Zeroed[0].Length, 1024u);
  // Zeroed bytes count as saved, as the file keeps its full length and all later data stays at its
  // offset.
  EXPECT_EQ(outcomes[0].Bytes, b->Data.size());
  EXPECT_EQ(outcomes[0].TimeSet, 0);
  EXPECT_EQ(outcomes[1].Status, kSavedPartly);
  EXPECT_EQ(outcomes[2].Path, "D/OK.BIN");
  EXPECT_EQ(outcomes[2].Status, kSavedWhole);
  EXPECT_EQ(outcomes[2].Reason, "");
  EXPECT_EQ(outcomes[2].TimeSet, 1);
  EXPECT_EQ(v.Volume.GetSaveLog().Whole, 1u);
  EXPECT_EQ(v.Volume.GetSaveLog().Partly, 2u);
  // The damaged file keeps the time at which it was written, while the whole one carries the time
  // from the disk entry.
  EXPECT_NE(ModifiedTime(temp.Out() / "D/BIG.BIN"), ModifiedTime(temp.Out() / "D/OK.BIN"));

  std::vector<uint8_t> expected = b->Data;
  // The same range as in the message. The sectors before and after it must still match the
  // original data.
  std::fill_n(expected.begin() + 4096 + 3 * 512, 2 * 512, 0);
  EXPECT_EQ(ReadWholeFile(temp.Out() / "D/BIG.BIN"), expected);
  expected = p->Data;
  std::fill_n(expected.begin() + 512, 512, 0);
  EXPECT_EQ(ReadWholeFile(temp.Out() / "D/PIECE.BIN"), expected);
  EXPECT_EQ(ReadWholeFile(temp.Out() / "D/OK.BIN"), v.Entry("OK.BIN")->Data);
  // The last problem stays in the message window.
}

TEST_F(SaveTest, KeepsDiskNamesInsideTheFolderAndNeverOverwrites) {
  tagNwEntrySpec deleted = File("SAME.TXT", 20, 1);
  deleted.Deleted = 1;
  tagOpenVolume v;
  ASSERT_TRUE(v.Build(OneVolume(
      {NwDir("D", {deleted, File("../../X", 5, 2), File("A/B", 6, 3), File("\x01\x02", 7, 4),
                   File("..", 8, 5), File("", 9, 6), File("SAME.TXT", 10, 7),
                   File("KEEP.TXT", 11, 8), NwDir("..", {})})})));
  ASSERT_TRUE(v.Open());
  // Without this the deleted SAME.TXT would not be among the entries to save, and the clash of
  // names would not arise.
  v.Volume.ShowDeletedEntries(1);
  tagSaveFolder temp;
  fs::create_directory("D");
  std::ofstream(temp.Out() / "D/KEEP.TXT") << "mine";
  fs::create_directory("D~1");  // already there: the tree goes to D~2

  EXPECT_EQ(v.Volume.SaveTree(v.Entry("D")->EntryNo, reinterpret_cast<const uint8_t*>("D")), 0);
  EXPECT_TRUE(v.Volume.GetSaveLog().Errors.empty());
  // The file "..", the file without a name and the folder ".." all turn into an underscore, which
  // gives _, _~1 and _~2. KEEP.TXT has its plain name in D~2 because the tree is not merged into
  // the D that was there.
  EXPECT_EQ(ListTree(temp.Path),
            (std::vector<std::string>{"out", "out/D", "out/D/KEEP.TXT", "out/D~1", "out/D~2",
                                      "out/D~2/.._.._X", "out/D~2/A_B", "out/D~2/KEEP.TXT",
                                      "out/D~2/SAME.TXT", "out/D~2/SAME~1.TXT", "out/D~2/_",
                                      "out/D~2/__", "out/D~2/_~1", "out/D~2/_~2"}));
  // The live SAME.TXT keeps the plain name though the deleted one comes first.
  EXPECT_EQ(ReadWholeFile(temp.Out() / "D~2/SAME.TXT"), Pattern(10, 7));
  EXPECT_EQ(ReadWholeFile(temp.Out() / "D~2/SAME~1.TXT"), Pattern(20, 1));
  EXPECT_EQ(ReadWholeFile(temp.Out() / "D/KEEP.TXT"), std::vector<uint8_t>({'m', 'i', 'n', 'e'}));
}

TEST_F(SaveTest, EndsOnFoldersThatLoopAndChainsThatCycle) {
  tagNwEntrySpec cyclic = File("CYCLE.BIN", 5 * 4096, 3);
  cyclic.WholeBlocks = 1;
  tagOpenVolume v;
  ASSERT_TRUE(v.Build(OneVolume({NwDir("A", {NwDir("B", {File("F.TXT", 10)}), cyclic})})));
  // A's parent becomes B: A is its own grandparent.
  const tagNwManifestEntry* a = v.Entry("A");
  const tagNwManifestEntry* b = v.Entry("B");
  uint8_t id[4];
  WriteLE32(id, b->EntryNo);
  // The parent's number is the little-endian value at offset 0 of the entry. B already lies in A,
  // so the walk now goes A, B, A.
  ASSERT_TRUE(PatchNwDirEntry(v.Images, 0, a->EntryNo, 0, {id[0], id[1], id[2], id[3]}, 3));
  const tagNwManifestEntry* c = v.Entry("CYCLE.BIN");
  // The third block now points back to the first. The chain yields three different blocks, 3 *
  // 4096 = 12288 bytes, before it repeats, out of the 5 * 4096 = 20480 that the entry claims.
  ASSERT_TRUE(PatchNwFatEntry(v.Images, 0, c->Blocks[2], 2, c->Blocks[0], 3));
  ASSERT_TRUE(AttachNwImages(v.Images, 0));
  ASSERT_TRUE(v.Open());

  tagSaveFolder temp;
  EXPECT_EQ(v.Volume.SaveTree(a->EntryNo, reinterpret_cast<const uint8_t*>("A")), 0);
  EXPECT_EQ(ListTree(temp.Out()),
            (std::vector<std::string>{"A", "A/B", "A/B/F.TXT", "A/CYCLE.BIN"}));
  const std::vector<tagSaveProblem>& errors = v.Volume.GetSaveLog().Errors;
  ASSERT_EQ(errors.size(), 2u);
  // The file in A is reported before the loop below A/B, although B comes first in A.
  EXPECT_EQ(errors[0].Path, "A/CYCLE.BIN");
  EXPECT_EQ(errors[0].Message, "Its Block Chain Loops: 12288 Of 20480 Bytes Saved");
  EXPECT_EQ(errors[1].Path, "A/B/A");
  EXPECT_EQ(errors[1].Message, "The Folder Loops Back To Itself: Not Saved Again");
}

TEST_F(SaveTest, AppliesTheFileFiltersToFilesOnly) {
  tagOpenVolume v;
  ASSERT_TRUE(v.Build(
      OneVolume({File("A.TXT", 3), File("B.DOC", 4), NwDir("SUB.DOC", {File("C.TXT", 5)})})));
  ASSERT_TRUE(v.Open());
  tagFilterStrings filters;
  // The lower-case pattern has to match the upper-case names on the disk.
  ASSERT_EQ(AddFilterPattern(&filters, "*.txt"), 1);
  v.Volume.SetFileFilters(&filters);
  tagSaveFolder temp;
  CXMSBlock list;
  uint32_t size = 0;
  ASSERT_EQ(v.Volume.FillDirEntriesForParentID(0, list, size), 1);
  // Saving a list makes no folder around it: its entries land directly in the output folder.
  // SUB.DOC does not match the pattern but is entered all the same, and the filter applies again
  // to the files inside.
  EXPECT_EQ(v.Volume.SaveFiles(list, size), 0);
  EXPECT_EQ(ListTree(temp.Out()), (std::vector<std::string>{"A.TXT", "SUB.DOC", "SUB.DOC/C.TXT"}));
  // B.DOC alone; the folder that fails the pattern is not counted.
  EXPECT_EQ(v.Volume.GetSaveLog().Skipped, 1u);
}

// One descriptor per level would end a deep tree at the open-file limit.
TEST_F(SaveTest, SavesATreeDeeperThanTheOpenFileLimit) {
  tagNwEntrySpec deepest = NwDir("D", {File("LAST.TXT", 7, 2)});
  // Wraps the innermost folder 199 times, which gives 200 nested folders with one file in each.
  for (int level = 0; level < 199; ++level) deepest = NwDir("D", {deepest, File("F.TXT", 3, 1)});
  tagOpenVolume v;
  ASSERT_TRUE(v.Build(OneVolume({deepest}, 3, 600)));
  ASSERT_TRUE(v.Open());
  tagSaveFolder temp;
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  struct rlimit low = before;
  // Only the soft limit is lowered. The hard one stays, so the old value can be put back without
  // privileges.
  low.rlim_cur = 40;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  v.Volume.GetSaveLog().Reset();
  const int16_t result =
      v.Volume.SaveTree(v.Entry("D")->EntryNo, reinterpret_cast<const uint8_t*>("D"));
  // Put back before the checks, so that neither the checks nor later tests run under the low
  // limit. That is also why the result is kept in a variable first.
  setrlimit(RLIMIT_NOFILE, &before);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(v.Volume.GetSaveLog().Errors.empty())
      << v.Volume.GetSaveLog().Errors[0].Path << ": " << v.Volume.GetSaveLog().Errors[0].Message;
  EXPECT_EQ(v.Volume.GetSaveLog().Dirs, 200u);
  EXPECT_EQ(v.Volume.GetSaveLog().Whole, 200u);
  std::string path = "D";
  for (int level = 0; level < 199; ++level) path += "/D";
  EXPECT_EQ(ReadWholeFile(temp.Out() / path / "LAST.TXT"), Pattern(7, 2));
}

TEST_F(SaveTest, StopsOnEsc) {
  tagOpenVolume v;
  ASSERT_TRUE(v.Build(OneVolume({NwDir("D", {File("A.TXT", 3), File("B.TXT", 4)})})));
  ASSERT_TRUE(v.Open());
  tagSaveFolder temp;
  // The key is waiting before the save begins, yet A.TXT is still created: the save ends between
  // the two files and returns the key's code.
  KeyboardPush(27);
  EXPECT_EQ(v.Volume.SaveTree(v.Entry("D")->EntryNo, reinterpret_cast<const uint8_t*>("D")), 27);
  EXPECT_EQ(ListTree(temp.Out()), (std::vector<std::string>{"D", "D/A.TXT"}));
}

// A signal that asks the run to end stops the save as Esc does, at the next
// block: the file being written keeps what was written before, is reported
// stopped and gets no time; nothing after it is begun. While the handlers
// are in, a file-size limit is a write error, not the end of the program.
TEST_F(SaveTest, StopsAtTheNextBlockOnASignal) {
  tagOpenVolume v;
  // Two and a half runs, 2621440 bytes or 40 blocks of 64 KB, so that much of the file is still to
  // come when the signal arrives. The literal sizes below depend on kFileRunBytes.
  tagNwEntrySpec big = File("BIG.BIN", 5 * kFileRunBytes / 2, 3);
  big.WholeBlocks = 1;
  big.Date = (2001 - 1980) << 9 | 1 << 5 | 1;
  ASSERT_TRUE(v.Build(OneVolume({NwDir("D", {big, File("AFTER.TXT", 10)})}, 7, 60)));
  ASSERT_TRUE(v.Open());
  tagSaveFolder temp;
  struct sigaction before {};
  // Only reads the present action, to compare it once the handlers are gone.
  ASSERT_EQ(sigaction(SIGTERM, nullptr, &before), 0);
  {
    CStopSignals stop;
    ASSERT_TRUE(stop.Create());
    struct sigaction xfsz {};
    ASSERT_EQ(sigaction(SIGXFSZ, nullptr, &xfsz), 0);
    EXPECT_EQ(xfsz.sa_handler, SIG_IGN);
    tagSaveLog& log = v.Volume.GetSaveLog();
    log.Reset();
    // raise returns after the handler has run, so the stop request is in place while the save is
    // still busy with this data.
    log.OnData = [](const uint8_t*, size_t) { raise(SIGTERM); };
    EXPECT_EQ(v.Volume.SaveTree(v.Entry("D")->EntryNo, reinterpret_cast<const uint8_t*>("D")), 27);
    // Once stop leaves its scope, SIGTERM has its former action again, and another raise from this
    // listener could end the test program.
    log.OnData = nullptr;
    EXPECT_EQ(StopSignal(), SIGTERM);
    // What the file holds: the blocks written before the signal came.
    const uint64_t held = fs::file_size(temp.Out() / "D/BIG.BIN");
    // Where exactly the save stops is left open; the file must be neither empty nor complete, and
    // the log has to agree with its real size.
    EXPECT_GT(held, 0u);
    EXPECT_LT(held, 2621440u);
    ASSERT_EQ(log.Errors.size(), 1u);
    EXPECT_EQ(log.Errors[0].Path + ": " + log.Errors[0].Message,
              "D/BIG.BIN: Stopped: " + std::to_string(held) + " Of 2621440 Bytes Saved");
    EXPECT_TRUE(log.LastStopped);
    EXPECT_EQ(log.Bytes, held);
    EXPECT_EQ(log.Partly, 1u);
  }
  struct sigaction after {};
  ASSERT_EQ(sigaction(SIGTERM, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler) << "the actions are put back";
  EXPECT_EQ(ListTree(temp.Out()), (std::vector<std::string>{"D", "D/BIG.BIN"}));
  EXPECT_NE(ModifiedTime(temp.Out() / "D/BIG.BIN"), Local(2001, 1, 1, 0, 0, 0));
}

}  // namespace

// The folder tree in memory that the fuzz targets save into answers the
// saver as the file system does: the same files, folders, numbered names and
// bytes; past its limits a create or a write fails and the save goes on.
TEST_F(SaveTest, TheFolderTreeInMemoryTakesWhatTheFileSystemTakes) {
  tagOpenVolume v;
  ASSERT_TRUE(
      v.Build(OneVolume({File("A.TXT", 1100, 2), File("A.TXT", 300, 3),
                         NwDir("SUB", {File("B.BIN", 9000, 5), NwDir("DEEP", {File("C", 10)})}),
                         NwDir("SUB", {File("D", 1)})})));
  ASSERT_TRUE(v.Open());
  // Kept outside the block, as the folder on disk is needed no longer when the memory run is
  // compared with these counts.
  uint32_t files = 0, dirs = 0;
  uint64_t bytes = 0;
  {
    tagSaveFolder temp;
    v.Volume.GetSaveLog().Reset();
    EXPECT_EQ(v.Volume.SaveTree(0, reinterpret_cast<const uint8_t*>("SYS")), 0);
    EXPECT_TRUE(v.Volume.GetSaveLog().Errors.empty());
    files = v.Volume.GetSaveLog().Files;
    dirs = v.Volume.GetSaveLog().Dirs;
    bytes = v.Volume.GetSaveLog().Bytes;
    // Five files and four folders, the top SYS included. The second A.TXT and the second SUB get
    // numbered names, so nothing is merged and the tree has nine entries.
    EXPECT_EQ(ListTree(temp.Out()).size(), files + dirs);
  }
  SaveFilesUseMemory(100, 1 << 20);
  v.Volume.GetSaveLog().Reset();
  EXPECT_EQ(v.Volume.SaveTree(0, reinterpret_cast<const uint8_t*>("SYS")), 0);
  EXPECT_TRUE(v.Volume.GetSaveLog().Errors.empty());
  EXPECT_EQ(v.Volume.GetSaveLog().Files, files);
  EXPECT_EQ(v.Volume.GetSaveLog().Dirs, dirs);
  EXPECT_EQ(v.Volume.GetSaveLog().Bytes, bytes);
  EXPECT_EQ(SaveFilesMemoryEntries(), files + dirs);
  EXPECT_EQ(SaveFilesMemoryBytes(), bytes);

  // Room for 3 entries and 1200 bytes. SYS and the two A.TXT files use up the entries, and the
  // first file's 1100 bytes leave 100 for the second, which needs 300. The save still returns 0
  // and reports the failures in its log.
  SaveFilesUseMemory(3, 1200);
  v.Volume.GetSaveLog().Reset();
  EXPECT_EQ(v.Volume.SaveTree(0, reinterpret_cast<const uint8_t*>("SYS")), 0);
  // Switches back before the checks, so that a failing ASSERT cannot leave later tests saving to
  // memory. The memory counters can still be read afterwards.
  SaveFilesUseDisk();
  EXPECT_EQ(SaveFilesMemoryEntries(), 3u);
  EXPECT_EQ(SaveFilesMemoryBytes(), 1200u);
  ASSERT_FALSE(v.Volume.GetSaveLog().Errors.empty());
  EXPECT_NE(v.Volume.GetSaveLog().Errors[0].Message.find(std::strerror(ENOSPC)), std::string::npos)
      << v.Volume.GetSaveLog().Errors[0].Message;
}
