// The disk scan and the --search source, run as the real program on damaged
// disks from the image builder; and the disk sources on the command line:
// E01 images and ddrescue mapfiles.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "imagebuilder/ewf_writer.h"
#include "imagebuilder/image_builder.h"
#include "platform/disk_source.h"
#include "platform/disk_sources.h"
#include "support/temp_folder.h"

namespace {

void ZeroSectors(std::vector<uint8_t>& disk, uint64_t sector, uint64_t count) {
  std::fill(disk.begin() + sector * 512, disk.begin() + (sector + count) * 512, 0);
}

// Disk 0 holds an intact volume OTHER; disk 1 the volume SYS of two
// segments, a tree of files with sub-allocated tails and a file through
// both segments, far enough for the FAT to tell where the second begins.
class Scan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tagNwImageSpec spec;
    spec.Disks = {{}, {}};
    tagNwVolumeSpec other;
    other.Name = "OTHER";
    other.Segments = {{0, 256}};
    other.Root = {NwFile("X.TXT", Bytes(100, 9))};
    tagNwVolumeSpec sys;
    sys.Name = "SYS";
    sys.Segments = {{1, 600}, {1, 700}};
    sys.Root = {
        NwFile("README.TXT", Bytes(1100, 1)),
        NwFile("EMPTY.DAT", {}),
        NwDir("PUBLIC", {NwFile("BIG.EXE", Bytes(1100 * 4096 + 5, 2)),
                         NwDir("UTIL", {NwFile("TOOL.COM", Bytes(4096, 3)),
                                        NwFile("NOTES.TXT", Bytes(9000, 4))})}),
    };
    spec.Volumes = {other, sys};
    images = new tagNwImages;
    std::string errorText;
    ASSERT_TRUE(BuildNwImages(spec, *images, errorText)) << errorText;
    temp = new TempFolder("nwr-scan");
    ASSERT_TRUE(temp->Made());
    folder = temp->Path();
    ASSERT_TRUE(WriteNwImages(*images, folder, errorText)) << errorText;
  }
  static void TearDownTestSuite() {
    delete temp;
    temp = nullptr;
    delete images;
    images = nullptr;
  }

  // Writes disk 1 with the damage, as folder/name.
  static std::string Damaged(const std::string& name, uint8_t hotFix, uint8_t volumeTables) {
    std::vector<uint8_t> disk = images->Disks[1];
    const tagNwManifestDisk& info = images->DiskInfo[1];
    ZeroSectors(disk, 0, 1);
    for (uint32_t copy = 32; copy <= 128; copy += 32) {
      if (hotFix) ZeroSectors(disk, info.PartitionStart + copy, 1);
      if (volumeTables) ZeroSectors(disk, info.PartitionStart + info.DataAreaOffset + copy, 1);
    }
    const std::string path = folder + "/" + name;
    WriteAll(path, std::string(disk.begin(), disk.end()));
    return path;
  }

  static tagRun Run(const std::string& args) { return RunProgram(args, folder); }

  // Every file of SYS is in outDir (the root's entries at its top) with
  // the same bytes; badPath, when given, must not be.
  static void ExpectAllFiles(const std::string& outDir, const std::string& badPath = "") {
    size_t files = 0;
    for (const tagNwManifestEntry& e : images->Volumes[1].Entries) {
      if (e.Directory || e.NameSpace != 0) continue;
      const std::string saved = ReadAll(outDir + "/" + e.Path);
      if (e.Path == badPath) {
        EXPECT_NE(saved, std::string(e.Data.begin(), e.Data.end())) << e.Path;
        continue;
      }
      EXPECT_EQ(saved, std::string(e.Data.begin(), e.Data.end())) << e.Path;
      ++files;
    }
    EXPECT_GE(files, 4u);
  }

  static std::string Disk0() { return Quote(images->DiskInfo[0].Path); }

  static tagNwImages* images;
  static TempFolder* temp;
  static std::string folder;
};

tagNwImages* Scan::images = nullptr;
TempFolder* Scan::temp = nullptr;
std::string Scan::folder;

// Each kind finds what its damage leaves, on the disk --disk names, as the
// hits dialog lines it and as JSON; a scan that finds nothing says so.
TEST_F(Scan, ListsTheHitsOfEachKind) {
  const tagNwManifestDisk& info = images->DiskInfo[1];
  const uint64_t dataArea = info.PartitionStart + info.DataAreaOffset;
  const uint64_t volumeStart = images->Segments[images->Volumes[1].Segments[0]].AbsoluteStart;
  const std::string table = Damaged("no-table.img", 0, 0);
  const std::string hotfix = Damaged("no-hotfix.img", 1, 0);
  const std::string wiped = Damaged("wiped.img", 1, 1);
  const struct {
    std::string Image;
    const char* Kind;
    std::string Line;  // empty: no hit
    uint64_t Sector;
  } cases[] = {
      {table, "partition", "Netware Partition at ", info.PartitionStart},
      {hotfix, "partition", "", 0},
      {hotfix, "table", "Volume Table at ", dataArea},
      {wiped, "table", "", 0},
      {wiped, "start", "Volume Start at ", volumeStart},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Image + " " + c.Kind);
    const std::string args =
        std::string("--kind ") + c.Kind + " --disk 1 " + Disk0() + " " + Quote(c.Image);
    tagRun r = Run("scan " + args);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    static const char* const names[] = {"Netware Partition", "Volume Table", "Volume Start"};
    const int kind = c.Kind[0] == 'p' ? 0 : c.Kind[0] == 't' ? 1 : 2;
    EXPECT_EQ(r.Out, c.Line.empty() ? std::string("no ") + names[kind] + " found\n"
                                    : c.Line + std::to_string(c.Sector) + "\n");
    r = Run("scan --json " + args);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, c.Line.empty()
                         ? "[]\n"
                         : "[{\"hit\":0,\"disk\":1,\"start_sector\":" + std::to_string(c.Sector) +
                               ",\"kind\":\"" + c.Kind + "\"}]\n");
  }
}

// With partition table and volume tables zeroed, the volume start hit gives
// back every file byte for byte, through the volume "User".
TEST_F(Scan, ExtractFromAVolumeStartHitGivesBackEveryFile) {
  const std::string wiped = Quote(Damaged("wiped.img", 0, 1));
  const std::string source = "--search start --hit 0 --disk 1 " + Disk0() + " " + wiped;
  tagRun r = Run("volumes --json " + source);
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out.rfind("[{\"index\":0,\"name\":\"User\",", 0), 0u) << r.Out;
  EXPECT_EQ(r.Out.find("\"index\":1"), std::string::npos) << r.Out;
  size_t segments = 0;
  for (size_t p = r.Out.find("{\"disk\":1,"); p != std::string::npos;
       p = r.Out.find("{\"disk\":1,", p + 1))
    ++segments;
  EXPECT_EQ(segments, 2u) << r.Out;

  const std::string out = folder + "/from-hit";
  r = Run("extract --json -p User: -o " + Quote(out) + " " + source);
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("\"errors\":[]"), std::string::npos) << r.Out;
  ExpectAllFiles(out);

  r = Run("cat -p User:PUBLIC/UTIL/NOTES.TXT " + source);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, ReadAll(out + "/PUBLIC/UTIL/NOTES.TXT"));
  EXPECT_EQ(r.Out.size(), 9000u);
}

TEST_F(Scan, RefusesAHitThatTheScanDidNotFind) {
  const std::string wiped = Quote(Damaged("wiped.img", 0, 1));
  const tagRun r = Run("ls -p User: --search start --hit 1 --disk 1 " + Disk0() + " " + wiped);
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Err,
            "nwrecover: no hit 1: the start scan of disk 1 found 1 hit (see nwrecover scan)\n");
  EXPECT_EQ(r.Out, "");
}

// An E01 set (one file and split into several) gives the same listings and
// bytes as the raw disk.
TEST_F(Scan, AnE01ImageReadsAsTheRawDisk) {
  if (!EwfSupported()) GTEST_SKIP() << "E01 support was not built in";
  const std::string raw = images->DiskInfo[1].Path;
  const std::vector<uint8_t>& bytes = images->Disks[1];
  const std::string listings[] = {"volumes --json", "ls -R --json -p SYS:"};
  std::string expected[2];
  for (int i = 0; i < 2; ++i) {
    const tagRun r = Run(listings[i] + " " + Quote(raw));
    ASSERT_EQ(r.Status, 0) << r.Err;
    expected[i] = r.Out;
  }
  const struct {
    const char* Base;
    uint64_t SegmentBytes;
  } sets[] = {{"whole", 0}, {"split", 1 << 20}};
  for (const auto& set : sets) {
    SCOPED_TRACE(set.Base);
    const std::string base = folder + "/" + set.Base;
    std::string error;
    ASSERT_TRUE(WriteEwfImage(base, bytes.data(), bytes.size(), set.SegmentBytes, 1, error))
        << error;
    if (set.SegmentBytes) {
      std::ifstream second(base + ".E02");
      ASSERT_TRUE(second.good()) << "the set is not split";
    }
    const std::string e01 = Quote(base + ".E01");
    for (int i = 0; i < 2; ++i) {
      const tagRun r = Run(listings[i] + " " + e01);
      ASSERT_EQ(r.Status, 0) << r.Err;
      EXPECT_EQ(r.Out, expected[i]) << listings[i];
    }
    const std::string out = folder + "/from-" + set.Base;
    const tagRun r = Run("extract -p SYS: -o " + Quote(out) + " " + e01);
    ASSERT_EQ(r.Status, 0) << r.Err;
    ExpectAllFiles(out);
  }
}

// A mapfile that marks one 4 KB unit of a file unread: extract reports that
// file and ends with status 1, and saves every other file intact. A mapfile
// that cannot be parsed is refused with its line.
TEST_F(Scan, AMapfileMakesItsUnreadSectorsReadFailures) {
  const tagNwManifestEntry* notes = nullptr;
  for (const tagNwManifestEntry& e : images->Volumes[1].Entries)
    if (e.Path == "PUBLIC/UTIL/NOTES.TXT") notes = &e;
  ASSERT_NE(notes, nullptr);
  ASSERT_FALSE(notes->Blocks.empty());
  uint8_t disk = 0;
  uint64_t sector = 0;
  ASSERT_TRUE(LocateNwSector(*images, 1, notes->Blocks[0], 0, disk, sector));
  ASSERT_EQ(disk, 1);
  const uint64_t total = images->DiskInfo[1].Sectors;
  char text[256];
  std::snprintf(text, sizeof text,
                "# Mapfile. Created by GNU ddrescue version 1.27\n"
                "0x%llX + 1\n"
                "0x0 0x%llX +\n"
                "0x%llX 0x1000 -\n"
                "0x%llX 0x%llX +\n",
                static_cast<unsigned long long>(total * 512),
                static_cast<unsigned long long>(sector * 512),
                static_cast<unsigned long long>(sector * 512),
                static_cast<unsigned long long>((sector + 8) * 512),
                static_cast<unsigned long long>((total - sector - 8) * 512));
  const std::string map = folder + "/disk1.map";
  WriteAll(map, text);
  const std::string raw = images->DiskInfo[1].Path;
  const std::string out = folder + "/mapped";
  tagRun r = Run("extract --json --mapfile " + Quote(raw + "=" + map) + " -p SYS: -o " +
                 Quote(out) + " " + Quote(raw));
  EXPECT_EQ(r.Status, 1) << r.Err;
  EXPECT_NE(r.Out.find("\"errors\":[{\"path\":\"SYS:PUBLIC/UTIL/NOTES.TXT\""), std::string::npos)
      << r.Out;
  EXPECT_EQ(r.Out.find("},{"), std::string::npos) << "only one file is reported: " << r.Out;
  ExpectAllFiles(out, "PUBLIC/UTIL/NOTES.TXT");

  WriteAll(map, "0x0 +\n0x0 0x200 +\nnot a line\n");
  r = Run("volumes --mapfile " + Quote(raw + "=" + map) + " " + Quote(raw));
  EXPECT_EQ(r.Status, 2);
  EXPECT_NE(r.Err.find("line 3:"), std::string::npos) << r.Err;
  EXPECT_EQ(r.Out, "");
}

// On a terminal the scan shows where it is on stderr and wipes the line at
// the end; on a file it writes nothing there (the tests above).
TEST(ScanProgress, ShownOnATerminal) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  TempFolder temp("nwr-progress");
  ASSERT_TRUE(temp.Made());
  const std::string folder = temp.Path();
  const std::string image = folder + "/empty.img";
  // 1 GB of zeros, written (the holes of a sparse file are skipped): the
  // scan takes long enough for several lines.
  {
    std::ofstream f(image, std::ios::binary);
    const std::vector<char> zeros(1 << 20, 0);
    for (int i = 0; i < 1024; ++i)
      f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  const std::string inner =
      Quote(NWR_BINARY) + " scan --kind partition " + Quote(image) + " 2>&1 >/dev/null";
  const std::string cmd =
      "script -qec " + Quote(inner) + " /dev/null </dev/null >" + Quote(folder + "/tty");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string tty = ReadAll(folder + "/tty");
  EXPECT_NE(tty.find("\r\033[Knwrecover: scanning disk 0: sector "), std::string::npos) << tty;
  EXPECT_NE(tty.find(" of 2097152 ("), std::string::npos) << tty;
  EXPECT_NE(tty.find("%), 0 hits"), std::string::npos) << tty;
  // Wiped at the end: nothing follows the last erase.
  const size_t last = tty.rfind("\r\033[K");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(tty.find_first_not_of("\r\n", last + 4), std::string::npos) << tty;
}

}  // namespace
