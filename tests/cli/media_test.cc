// Failing media through the real program: disks whose sectors fail (a
// ddrescue mapfile marks them), read as a user would with ls, cat and
// extract; what is lost is told and ends in status 1, what another copy
// gives is not lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "cli/json.h"
#include "imagebuilder/ewf_writer.h"
#include "imagebuilder/image_builder.h"
#include "platform/disk_source.h"
#include "support/temp_folder.h"

namespace {

// A mapfile of a disk of total sectors whose sectors in bad failed.
std::string Mapfile(uint64_t total, const std::set<uint64_t>& bad) {
  std::string text = "# Mapfile. Created by GNU ddrescue version 1.27\n";
  char line[96];
  std::snprintf(line, sizeof line, "0x%llX + 1\n", static_cast<unsigned long long>(total * 512));
  text += line;
  uint64_t at = 0;
  for (uint64_t s : bad) {
    if (s > at) {
      std::snprintf(line, sizeof line, "0x%llX 0x%llX +\n",
                    static_cast<unsigned long long>(at * 512),
                    static_cast<unsigned long long>((s - at) * 512));
      text += line;
    }
    std::snprintf(line, sizeof line, "0x%llX 0x200 -\n", static_cast<unsigned long long>(s * 512));
    text += line;
    at = s + 1;
  }
  if (at < total) {
    std::snprintf(line, sizeof line, "0x%llX 0x%llX +\n", static_cast<unsigned long long>(at * 512),
                  static_cast<unsigned long long>((total - at) * 512));
    text += line;
  }
  return text;
}

class Media : public ::testing::Test {
 protected:
  // SYS: blocks of 4 KB, files whose chains run through the FAT's second
  // and third sectors (entries 64 to 191), and a directory of several
  // blocks.
  void SetUp() override {
    tagNwImageSpec spec;
    spec.Disks = {{}};
    tagNwVolumeSpec sys;
    sys.Name = "SYS";
    sys.Segments = {{0, 1400}};
    for (int i = 0; i < 60; ++i)
      sys.Root.push_back(
          NwFile("F" + std::to_string(i) + ".DAT", Bytes(1000 + 4096u * (i % 5), 100 + i)));
    spec.Volumes = {sys};
    std::string errorText;
    ASSERT_TRUE(BuildNwImages(spec, images, errorText)) << errorText;
    ASSERT_TRUE(temp.Made());
    folder = temp.Path();
    ASSERT_TRUE(WriteNwImages(images, folder, errorText)) << errorText;
  }

  uint64_t Sector(uint32_t block, uint32_t sector) {
    uint8_t disk = 0;
    uint64_t absolute = 0;
    EXPECT_TRUE(LocateNwSector(images, 0, block, sector, disk, absolute));
    return absolute;
  }

  // The command on the disk, with the sectors in bad failing.
  tagRun Run(const std::string& args, const std::set<uint64_t>& bad = {}) {
    const std::string raw = images.DiskInfo[0].Path;
    std::string withMap = args;
    if (!bad.empty()) {
      const std::string map = folder + "/disk0.map";
      WriteAll(map, Mapfile(images.DiskInfo[0].Sectors, bad));
      const size_t word = args.find(' ');
      withMap = args.substr(0, word) + " --mapfile " + Quote(raw + "=" + map) + args.substr(word);
    }
    return RunProgram(withMap + " " + Quote(raw), folder);
  }

  // extract of the whole volume: how many files came out whole.
  size_t ExtractedWhole(const tagRun& r, const std::string& out) {
    size_t whole = 0;
    for (const tagNwManifestEntry& e : images.Volumes[0].Entries) {
      if (e.Directory || e.NameSpace != 0) continue;
      const std::string got = ReadAll(out + "/" + e.Path);
      if (got == std::string(e.Data.begin(), e.Data.end())) ++whole;
    }
    return whole + 0 * r.Status;
  }

  tagNwImages images;
  TempFolder temp{"nwr-media"};
  std::string folder;
};

// Each FAT and directory copy fails in another sector of the same block:
// every byte is readable in one copy, so everything comes out whole and
// the run succeeds. The same sector failing in both copies is told and
// ends in status 1.
TEST_F(Media, CopiesStandInForEachOtherSectorBySector) {
  const tagNwManifestVolume& m = images.Volumes[0];
  const size_t files = 60;
  std::set<uint64_t> bad = {Sector(m.Fat1[0], 1), Sector(m.Fat2[0], 2), Sector(m.Dir1[0], 3),
                            Sector(m.Dir2[0], 4)};
  tagRun r = Run("extract -p SYS: -o " + Quote(folder + "/a"), bad);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(ExtractedWhole(r, folder + "/a"), files) << r.Err;
  r = Run("ls -p SYS:", bad);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), static_cast<long>(files)) << r.Out;

  bad.insert(Sector(m.Fat2[0], 1));
  r = Run("ls -p SYS:", bad);
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("1 FAT sector(s) could not be read from either copy"), std::string::npos)
      << r.Err;
  bad.erase(Sector(m.Fat2[0], 1));
  bad.insert(Sector(m.Dir2[0], 3));
  r = Run("ls -p SYS:", bad);
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("1 directory sector(s) could not be read from either copy"),
            std::string::npos)
      << r.Err;
}

// --dir-copy 2 reads the sub-allocated pieces through directory copy 2's
// own node, not through the node of the copy that was not chosen.
TEST_F(Media, DirCopyTwoReadsPiecesThroughItsOwnNode) {
  const tagNwManifestVolume& m = images.Volumes[0];
  const tagNwManifestEntry* f0 = nullptr;
  for (const tagNwManifestEntry& e : m.Entries)
    if (e.Name == "F0.DAT") f0 = &e;
  ASSERT_NE(f0, nullptr);
  ASSERT_NE(f0->Piece, 0u) << "F0.DAT ends in a piece";
  // Copy 1's node sends every piece size to another chain.
  for (uint32_t k = 0; k < 7; ++k) {
    const uint32_t wrong = m.SubAllocFirst[k] == kNwEndOfChain ? kNwEndOfChain : 1;
    ASSERT_TRUE(
        PatchNwDirEntry(images, 0, m.SubAllocEntry, 0x14 + 4 * k,
                        {static_cast<uint8_t>(wrong), static_cast<uint8_t>(wrong >> 8),
                         static_cast<uint8_t>(wrong >> 16), static_cast<uint8_t>(wrong >> 24)},
                        1));
  }
  std::string errorText;
  ASSERT_TRUE(WriteNwImages(images, folder, errorText)) << errorText;
  const tagRun r = Run("cat --dir-copy 2 -p SYS:F0.DAT");
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(r.Out == std::string(f0->Data.begin(), f0->Data.end()))
      << "the piece came through the other copy's node";
}

// Sectors that fail are told at the end of every command (in extract's
// JSON too), a scan over them ends in status 1, and --bad-sectors-out
// writes them as a ddrescue mapfile that ddrescuelog accepts, that
// --mapfile reads back, and that a resumed ddrescue follows: it copies the
// failed sectors and nothing else.
TEST_F(Media, UnreadableSectorsAreReportedAndWrittenAsAMapfile) {
  const tagNwManifestVolume& m = images.Volumes[0];
  const tagNwManifestEntry* f1 = nullptr;
  for (const tagNwManifestEntry& e : m.Entries)
    if (e.Name == "F1.DAT") f1 = &e;
  ASSERT_NE(f1, nullptr);
  ASSERT_FALSE(f1->Blocks.empty());
  const uint64_t a = Sector(f1->Blocks[0], 2), b = Sector(f1->Blocks[0], 3);
  const std::set<uint64_t> bad = {a, b, images.DiskInfo[0].Sectors - 1};
  const std::string range = std::to_string(a) + "-" + std::to_string(b);
  tagRun r = Run("extract --json -p SYS:F1.DAT -o " + Quote(folder + "/x"), bad);
  EXPECT_EQ(r.Status, 1) << r.Err;
  const JsonValue json = JsonValue::parse(r.Out, nullptr, false);
  EXPECT_EQ(json["unreadable"],
            JsonValue::parse("[{\"disk\":0,\"first\":" + std::to_string(a) + ",\"count\":2}]"))
      << r.Out;
  EXPECT_NE(r.Err.find("nwrecover: disk 0: 2 sector(s) could not be read: " + range + "\n"),
            std::string::npos)
      << r.Err;

  r = Run("scan --kind partition", bad);
  EXPECT_EQ(r.Status, 1) << r.Err;
  EXPECT_NE(r.Err.find("sector(s) could not be read: " + range + ", " +
                       std::to_string(images.DiskInfo[0].Sectors - 1)),
            std::string::npos)
      << r.Err;
  r = Run("scan --kind partition");
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");

  const std::string raw = images.DiskInfo[0].Path;
  const std::string out = folder + "/bad.map";
  r = Run("ls --bad-sectors-out " + Quote(raw + "=" + out) + " -p SYS:F1.DAT", bad);
  EXPECT_EQ(r.Status, 0) << r.Err;
  ASSERT_EQ(std::system(("ddrescuelog -t " + Quote(out) + " >/dev/null").c_str()), 0)
      << ReadAll(out);
  // Read back: the same sectors fail, nothing else.
  r = RunProgram("ls --mapfile " + Quote(raw + "=" + out) + " -p SYS:F1.DAT " + Quote(raw), folder);
  EXPECT_EQ(r.Status, 0) << r.Err;
  r = RunProgram("cat --mapfile " + Quote(raw + "=" + out) + " -p SYS:F1.DAT " + Quote(raw),
                 folder);
  EXPECT_EQ(r.Status, 1) << r.Err;
  // ddrescue -r1 resumed with it copies the '-' sectors only (here the
  // bytes read from the image file, where they are readable after all).
  const std::string copy = folder + "/copy.img";
  ASSERT_EQ(std::system(("ddrescue -q -r1 " + Quote(raw) + " " + Quote(copy) + " " + Quote(out) +
                         " >/dev/null 2>&1")
                            .c_str()),
            0);
  const std::string original = ReadAll(raw), copied = ReadAll(copy);
  ASSERT_EQ(copied.size(), original.size());
  for (uint64_t s = 0; s < original.size() / 512; ++s) {
    const std::string want = bad.count(s) ? original.substr(s * 512, 512) : std::string(512, 0);
    ASSERT_TRUE(copied.compare(s * 512, 512, want) == 0) << "sector " << s;
  }
}

// What discovery cannot read is told and ends in status 1: the partition
// table, or every copy of the hot-fix header; a copy that another stands in
// for is not lost.
TEST_F(Media, VolumesFailsWhenDiscoveryCannotRead) {
  const uint64_t p = images.DiskInfo[0].PartitionStart;
  const struct {
    const char* Name;
    std::set<uint64_t> Bad;
    int Status;
    const char* Told;
  } cases[] = {
      {"the partition table",
       {0},
       1,
       "nwrecover: warning: disk 0: its partition table could not be read\n"},
      {"every hot-fix copy",
       {p + 32, p + 64, p + 96, p + 128},
       1,
       "disk 0, partition 1: its hot-fix header and volume table could not be read"},
      {"one hot-fix copy", {p + 32}, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const tagRun r = Run("volumes ", c.Bad);
    EXPECT_EQ(r.Status, c.Status) << r.Err;
    if (c.Told) {
      EXPECT_NE(r.Err.find(c.Told), std::string::npos) << r.Err;
      EXPECT_EQ(r.Out, "no NetWare volume found\n");
      // A volume that could not be found there was not read.
      EXPECT_EQ(Run("ls -p SYS:", c.Bad).Status, 1);
    } else {
      EXPECT_NE(r.Out.find("SYS"), std::string::npos) << r.Out;
    }
  }
}

// Disks of 2 TiB and more, sparse: the partition past 1 GiB is found
// through the partition table and by a scan (which skips the holes, in
// seconds), and the sectors past 2 TiB are named once as out of reach.
TEST_F(Media, DisksOfTwoTebibytesAndMore) {
  const uint64_t shift = (1ull << 21) + 4096;  // the partition moves past 1 GiB
  const std::vector<uint8_t>& disk = images.Disks[0];
  const uint32_t start = images.DiskInfo[0].PartitionStart;
  struct {
    const char* Name;
    uint64_t Bytes;
    uint8_t Warned;
  } cases[] = {{"2 TiB + 1 GiB", (2ull << 40) + (1ull << 30), 1},
               {"exactly 2 TiB", 2ull << 40, 1},
               {"3 GiB", 3ull << 30, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string big = folder + "/big.img";
    const int fd = open(big.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(c.Bytes)), 0);
    std::vector<uint8_t> mbr(disk.begin(), disk.begin() + 512);
    const uint32_t moved = static_cast<uint32_t>(start + shift);
    for (int i = 0; i < 4; ++i) mbr[0x1BE + 8 + i] = static_cast<uint8_t>(moved >> (8 * i));
    ASSERT_EQ(pwrite(fd, mbr.data(), 512, 0), 512);
    const size_t rest = disk.size() - start * 512ull;
    ASSERT_EQ(pwrite(fd, disk.data() + start * 512ull, rest, static_cast<off_t>(moved * 512ull)),
              static_cast<ssize_t>(rest));
    close(fd);
    const std::string warning =
        "nwrecover: warning: disk 0: sectors past 2 TiB cannot be reached\n";
    tagRun r = RunProgram("volumes " + Quote(big), folder);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Out.find("SYS"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Err, c.Warned ? warning : "");
    r = RunProgram("scan --kind partition --json " + Quote(big), folder, "timeout 60 ");
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Out.find("\"start_sector\":" + std::to_string(moved)), std::string::npos) << r.Out;
    r = RunProgram("cat -p SYS:F3.DAT " + Quote(big), folder);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out.size(), 1000u + 3 * 4096u);
    unlink(big.c_str());
  }
  // A partition that starts where BIOS sector numbers end is named as such.
  const std::string big = folder + "/far.img";
  const int fd = open(big.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(3ull << 40)), 0);
  std::vector<uint8_t> mbr(disk.begin(), disk.begin() + 512);
  for (int i = 0; i < 4; ++i) mbr[0x1BE + 8 + i] = 0xFF;
  ASSERT_EQ(pwrite(fd, mbr.data(), 512, 0), 512);
  close(fd);
  const tagRun r = RunProgram("volumes " + Quote(big), folder);
  EXPECT_EQ(r.Status, 1) << r.Err;
  EXPECT_NE(r.Err.find("disk 0, partition 1 at sector 4294967295 lies past the 2 TiB limit: it "
                       "cannot be read\n"),
            std::string::npos)
      << r.Err;
  EXPECT_EQ(r.Err.find("Invalid"), std::string::npos) << r.Err;
  unlink(big.c_str());
}

// An E01 acquired from a failing disk records the sectors it could not
// read (zeros in the set): they read as failures, never as data. A set
// with a segment file missing, or one that ends early, is refused.
TEST_F(Media, ExpertWitnessSetsTellWhatTheyLack) {
  if (std::system("command -v ewfinfo >/dev/null 2>&1") != 0 || !EwfSupported())
    GTEST_SKIP() << "E01 support was not built in";
  const tagNwManifestVolume& m = images.Volumes[0];
  const tagNwManifestEntry* f1 = nullptr;
  for (const tagNwManifestEntry& e : m.Entries)
    if (e.Name == "F1.DAT") f1 = &e;
  ASSERT_NE(f1, nullptr);
  const uint64_t a = Sector(f1->Blocks[0], 0);
  const std::vector<uint8_t>& disk = images.Disks[0];
  std::string errorText;
  const std::string base = folder + "/failing";
  ASSERT_TRUE(WriteEwfImage(base, disk.data(), disk.size(), 0, 1, errorText, {{a, 8}}))
      << errorText;
  tagRun r = RunProgram(
      "extract --json -p SYS: -o " + Quote(folder + "/e") + " " + Quote(base + ".E01"), folder);
  EXPECT_EQ(r.Status, 1) << r.Err;
  EXPECT_NE(r.Out.find("\"path\":\"SYS:F1.DAT\""), std::string::npos) << r.Out;
  EXPECT_NE(
      r.Out.find("\"unreadable\":[{\"disk\":0,\"first\":" + std::to_string(a) + ",\"count\":8}]"),
      std::string::npos)
      << r.Out;

  // --bad-sectors-out marks what the acquisition could not read as bad
  // even where the run never read it (ls reads no file's data): ddrescuelog
  // lists just those sectors, and the set exported to a raw image (zeros
  // there) and read with that mapfile fails them again.
  const std::string map = folder + "/failing.map";
  r = RunProgram(
      "ls -p SYS: --bad-sectors-out " + Quote(base + ".E01=" + map) + " " + Quote(base + ".E01"),
      folder);
  EXPECT_EQ(r.Status, 0) << r.Err;
  const std::string listed = folder + "/failing.list";
  ASSERT_EQ(std::system(("ddrescuelog -b512 -l- " + Quote(map) + " >" + Quote(listed)).c_str()), 0)
      << ReadAll(map);
  std::string want;
  for (uint64_t s = a; s < a + 8; ++s) want += std::to_string(s) + "\n";
  EXPECT_EQ(ReadAll(listed), want) << ReadAll(map);
  if (std::system(("ewfexport -q -u -f raw -t " + Quote(folder + "/exported") + " " +
                   Quote(base + ".E01") + " >/dev/null 2>&1")
                      .c_str()) == 0) {
    const std::string exported = folder + "/exported.raw";
    r = RunProgram(
        "cat --mapfile " + Quote(exported + "=" + map) + " -p SYS:F1.DAT " + Quote(exported),
        folder);
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_NE(r.Err.find("8 Unreadable Sectors"), std::string::npos) << r.Err;
  } else {
    ADD_FAILURE() << "ewfexport could not export the set";
  }

  // A set of several segment files; the third removed, then the last.
  const std::string set = folder + "/set";
  ASSERT_TRUE(WriteEwfImage(set, disk.data(), disk.size(), 1200 * 1024, 0, errorText)) << errorText;
  auto name = [&](int n) {
    char ext[16];
    std::snprintf(ext, sizeof ext, ".E%02d", n);
    return set + ext;
  };
  struct stat st;
  int files = 0;
  while (stat(name(files + 1).c_str(), &st) == 0) ++files;
  ASSERT_GE(files, 4);
  ASSERT_EQ(std::rename(name(3).c_str(), (folder + "/away").c_str()), 0);
  r = RunProgram("volumes " + Quote(set + ".E01"), folder);
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Err, "nwrecover: cannot open '" + set + ".E01': set.E03 is missing\n");
  ASSERT_EQ(std::rename((folder + "/away").c_str(), name(3).c_str()), 0);
  ASSERT_EQ(std::remove(name(files).c_str()), 0);
  r = RunProgram("scan --kind partition " + Quote(set + ".E01"), folder);
  EXPECT_EQ(r.Status, 2);
  char last[32];
  std::snprintf(last, sizeof last, "set.E%02d", files - 1);
  EXPECT_EQ(r.Err,
            "nwrecover: cannot open '" + set + ".E01': the set ends early after " + last + "\n");
  // Cut inside the third file, the later ones still there: the set ends in
  // the third.
  ASSERT_EQ(truncate(name(3).c_str(), 500000), 0);
  r = RunProgram("volumes " + Quote(set + ".E01"), folder);
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Err, "nwrecover: cannot open '" + set + ".E01': the set ends early after set.E03\n");
}

// A failing block device: a loop device over a FUSE file whose sectors
// fail one by one. The page cache fails the whole 4 KiB page around a bad
// sector; each failed sector is read again on its own past the cache, so
// only the sectors that really fail are lost. Here each directory copy has
// one bad sector whose page holds the other copy's bad sector's place:
// everything is recovered, and only bad sectors are reported.
TEST_F(Media, AFailingBlockDeviceLosesOnlyItsBadSectors) {
#ifndef NWR_FAILING_FS
  GTEST_SKIP() << "fuse3 was not found at build time";
#else
  if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "the kernel has no /dev/fuse";
  if (access("/dev/loop-control", R_OK | W_OK) != 0)
    GTEST_SKIP() << "the kernel has no loop devices";
  const tagNwManifestVolume& m = images.Volumes[0];
  const uint64_t a = Sector(m.Dir1[0], 3), b = Sector(m.Dir2[0], 4);
  ASSERT_EQ(a / 8, Sector(m.Dir1[0], 4) / 8) << "the page of one holds the other's place";
  // The save, and a scan of the whole disk (its first failure inside one
  // of its long reads), each in a run of its own on a device mounted anew.
  for (const bool scan : {false, true}) {
    SCOPED_TRACE(scan ? "scan" : "extract");
    const std::string mount = folder + (scan ? "/mnt-scan" : "/mnt");
    ASSERT_EQ(mkdir(mount.c_str(), 0700), 0);
    const std::string counts = mount + "-counts";
    const std::string fs = "FAILING_FS_COUNTS=" + Quote(counts) + " " +
                           std::string(NWR_FAILING_FS) + " " + Quote(mount) + " " +
                           Quote(images.DiskInfo[0].Path) + " " + std::to_string(a) + " " +
                           std::to_string(b) + " >/dev/null 2>&1 &";
    ASSERT_EQ(std::system(fs.c_str()), 0);
    struct stat st;
    for (int i = 0; i < 100 && stat((mount + "/disk").c_str(), &st) != 0; ++i) usleep(50000);
    ASSERT_EQ(stat((mount + "/disk").c_str(), &st), 0) << "the FUSE file system did not start";
    const std::string loopFile = folder + "/loop";
    const int made = std::system(
        ("losetup -f --show " + Quote(mount + "/disk") + " >" + Quote(loopFile)).c_str());
    std::string loop = ReadAll(loopFile);
    while (!loop.empty() && loop.back() == '\n') loop.pop_back();
    if (made != 0 || loop.empty()) {
      std::system(("fusermount3 -u " + Quote(mount)).c_str());
      GTEST_SKIP() << "no loop device could be set up";
    }
    const tagRun r =
        RunProgram(scan ? "scan --kind partition " + loop
                        : "extract -p SYS: -o " + Quote(folder + "/saved") + " " + loop,
                   folder, "timeout 120 ");
    std::system(("losetup -d " + loop).c_str());
    std::system(("fusermount3 -u " + Quote(mount)).c_str());
    if (scan) {
      EXPECT_NE(r.Out.find("Partition"), std::string::npos) << r.Out << r.Err;
    } else {
      EXPECT_EQ(r.Status, 0) << r.Err;
      EXPECT_EQ(ExtractedWhole(r, folder + "/saved"), 60u) << r.Err;
      // The bad sectors asked for, and none of their neighbours.
      const std::string one = "disk 0: 1 sector(s) could not be read: " + std::to_string(a) + "\n";
      const std::string two = "disk 0: 2 sector(s) could not be read: " + std::to_string(a) + ", " +
                              std::to_string(b) + "\n";
      EXPECT_TRUE(r.Err.find(one) != std::string::npos || r.Err.find(two) != std::string::npos)
          << r.Err;
    }
    // What the device received: no bad sector in more than three reads (a
    // read through the page cache after a failure would read its page
    // again).
    for (int i = 0; i < 100 && stat(counts.c_str(), &st) != 0; ++i) usleep(50000);
    std::istringstream received(ReadAll(counts));
    std::string word;
    uint64_t sector = 0, reads = 0;
    int sectors = 0;
    while (received >> word)
      if (word == "sector" && received >> sector >> reads) {
        ++sectors;
        EXPECT_LE(reads, 3u) << "sector " << sector;
      }
    EXPECT_GE(sectors, 1) << "failing_fs gave no counts";
  }
#endif
}

// A sector of the hot-fix redirection table that no copy gives: the rest
// of the table still counts, but the units it redirected are unknown, so
// the run ends in status 1.
TEST_F(Media, ALostRedirectionTableSectorEndsInStatusOne) {
  const tagNwManifestDisk& d = images.DiskInfo[0];
  const tagRun r = Run("volumes --json", {d.PartitionStart + d.RedirectionSector});
  EXPECT_EQ(r.Status, 1) << r.Err;
  EXPECT_NE(r.Err.find("1 Sectors Of The Redirection Table Could Not Be Read"), std::string::npos)
      << r.Err;
}

// A FIFO named as the mapfile is refused at once instead of waiting for a
// writer.
TEST_F(Media, AFifoIsNoMapfile) {
  const std::string fifo = folder + "/map.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string raw = images.DiskInfo[0].Path;
  const tagRun r = RunProgram("volumes --mapfile " + Quote(raw + "=" + fifo) + " " + Quote(raw),
                              folder, "timeout 20 ");
  EXPECT_EQ(r.Status, 2) << "124: it hung";
  EXPECT_NE(r.Err.find("'" + fifo + "' is not a mapfile"), std::string::npos) << r.Err;
}

}  // namespace
