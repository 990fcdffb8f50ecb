#include "platform/disk_sources.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

#include "imagebuilder/ewf_writer.h"
#include "imagebuilder/image_builder.h"
#include "imagebuilder/vhd_writer.h"
#include "imagebuilder/vhdx_writer.h"
#include "platform/bios_disk.h"
#include "platform/disk_kinds.h"
#include "support/bios_calls.h"
#include "support/temp_folder.h"
#include "support/vm_kinds.h"
#include "util/heap.h"

void PrintTo(const tagSectorRun& r, std::ostream* os) {
  *os << "{" << r.First << ", " << r.Count << "}";
}

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// A small NetWare disk with files of random bytes, so that compression has
// work to do and every sector differs.
const tagNwImages& SampleDisk() {
  static tagNwImages images = [] {
    tagNwImageSpec spec;
    spec.Disks = {tagNwDiskSpec{}};
    tagNwVolumeSpec v;
    v.Name = "SYS";
    v.Segments = {{0, 700}};
    for (int i = 0; i < 6; ++i)
      v.Root.push_back(
          NwFile("FILE" + std::to_string(i) + ".DAT", RandomBytes(20000 + 70000 * i, 100 + i)));
    spec.Volumes = {v};
    tagNwImages built;
    std::string errorText;
    EXPECT_TRUE(BuildNwImages(spec, built, errorText)) << errorText;
    return built;
  }();
  return images;
}

void WriteFile(const std::string& path, const void* bytes, size_t length) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(length));
  ASSERT_TRUE(out.good()) << path;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Reads the whole drive in runs of up to 8 sectors and compares it with the
// bytes it should hold.
::testing::AssertionResult ReadsLike(uint8_t drive, const std::vector<uint8_t>& bytes) {
  uint64_t sectors = bytes.size() / kSectorBytes;
  if (BiosDriveSectors(drive) != sectors)
    return ::testing::AssertionFailure()
           << BiosDriveSectors(drive) << " sectors instead of " << sectors;
  std::vector<uint8_t> buffer(8 * kSectorBytes);
  for (uint64_t s = 0; s < sectors; s += 8) {
    uint16_t n = static_cast<uint16_t>(sectors - s < 8 ? sectors - s : 8);
    tagBiosRegs r = PacketTransfer(kBiosExtendedRead, drive, s, n, buffer.data());
    if (r.Carry) return ::testing::AssertionFailure() << "sector " << s << " status " << +r.AH;
    if (std::memcmp(buffer.data(), bytes.data() + s * kSectorBytes, n * kSectorBytes) != 0)
      return ::testing::AssertionFailure() << "sectors from " << s << " differ";
  }
  return ::testing::AssertionSuccess();
}

class DiskSources : public ::testing::Test {
 protected:
  void SetUp() override { BiosDetachAll(); }
  void TearDown() override { BiosDetachAll(); }
  TempFolder dir{"nwr-sources"};
};

// ------------------------------------------------------------------ E01

struct EwfCase {
  const char* Name;
  uint64_t SegmentBytes;
  uint8_t Compress;
  const char* OpenAs;  // the segment file named on the command line
  size_t MinSegments;
};

class EwfImages : public DiskSources, public ::testing::WithParamInterface<EwfCase> {};

TEST_P(EwfImages, ReadTheSameSectorsAsTheRawDisk) {
  if (!EwfSupported()) GTEST_SKIP() << "E01 support was not built in";
  const EwfCase& c = GetParam();
  const std::vector<uint8_t>& raw = SampleDisk().Disks[0];
  std::string error;
  ASSERT_TRUE(
      WriteEwfImage(dir / "disk", raw.data(), raw.size(), c.SegmentBytes, c.Compress, error))
      << error;
  size_t segments = 0;
  while (fs::exists(dir / ("disk.E0" + std::to_string(segments + 1)))) ++segments;
  ASSERT_GE(segments, c.MinSegments);
  WriteFile(dir / "disk.img", raw.data(), raw.size());

  uint8_t rawDrive = BiosAttachDisk(dir / "disk.img", "", 0, error);
  ASSERT_EQ(kFirstHardDisk, rawDrive) << error;
  uint8_t ewfDrive = BiosAttachDisk(dir / c.OpenAs, "", 0, error);
  ASSERT_EQ(kFirstHardDisk + 1, ewfDrive) << error;
  EXPECT_TRUE(ReadsLike(rawDrive, raw));
  EXPECT_TRUE(ReadsLike(ewfDrive, raw));
  // Out of order, across chunk and segment edges.
  std::mt19937 random(3);
  std::vector<uint8_t> buffer(kMaxTransfer * kSectorBytes);
  uint64_t sectors = raw.size() / kSectorBytes;
  for (int i = 0; i < 200; ++i) {
    uint64_t s = random() % sectors;
    uint16_t n = static_cast<uint16_t>(1 + random() % kMaxTransfer);
    if (s + n > sectors) n = static_cast<uint16_t>(sectors - s);
    ASSERT_FALSE(PacketTransfer(kBiosExtendedRead, ewfDrive, s, n, buffer.data()).Carry);
    ASSERT_EQ(0, std::memcmp(buffer.data(), raw.data() + s * kSectorBytes, n * kSectorBytes))
        << "sector " << s;
  }
  // Reading beyond the media fails as it does on the raw disk.
  EXPECT_EQ(kBiosSectorNotFound,
            PacketTransfer(kBiosExtendedRead, ewfDrive, sectors, 1, buffer.data()).AH);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, EwfImages,
    ::testing::Values(EwfCase{"OneCompressedSegment", 0, 1, "disk.E01", 1},
                      EwfCase{"SplitSetOpenedByItsFirstFile", 1u << 20, 0, "disk.E01", 3},
                      EwfCase{"SplitSetOpenedByALaterFile", 1u << 20, 1, "disk.E02", 2}),
    [](const ::testing::TestParamInfo<EwfCase>& test) { return std::string(test.param.Name); });

TEST_F(DiskSources, EwfImagesAreNeverWritten) {
  if (!EwfSupported()) GTEST_SKIP() << "E01 support was not built in";
  const std::vector<uint8_t>& raw = SampleDisk().Disks[0];
  std::string error;
  ASSERT_TRUE(WriteEwfImage(dir / "disk", raw.data(), raw.size(), 0, 1, error)) << error;
  const std::vector<uint8_t> before = ReadFile(dir / "disk.E01");

  EXPECT_EQ(0, BiosAttachDisk(dir / "disk.E01", "", 1, error));
  EXPECT_NE(std::string::npos, error.find("without --writable")) << error;
  EXPECT_EQ(0, BiosDriveCount());

  uint8_t drive = BiosAttachDisk(dir / "disk.E01", "", 0, error);
  ASSERT_NE(0, drive) << error;
  EXPECT_EQ(0, BiosDriveWritable(drive));
  std::vector<uint8_t> ones(4 * kSectorBytes, 0x11);
  EXPECT_EQ(kBiosWriteProtected, PacketTransfer(kBiosExtendedWrite, drive, 0, 4, ones.data()).AH);
  BiosDetachAll();
  EXPECT_EQ(before, ReadFile(dir / "disk.E01"));
}

TEST_F(DiskSources, EwfChunksThatFailTheirChecksumReadAsFailures) {
  if (!EwfSupported()) GTEST_SKIP() << "E01 support was not built in";
  const std::vector<uint8_t>& raw = SampleDisk().Disks[0];
  std::string error;
  ASSERT_TRUE(WriteEwfImage(dir / "disk", raw.data(), raw.size(), 0, 0, error)) << error;
  // Uncompressed chunks hold the sectors as they are: flip a byte of one
  // (a sector of random file data, found nowhere else).
  std::vector<uint8_t> e01 = ReadFile(dir / "disk.E01");
  uint8_t disk = 0;
  uint64_t target = 0;
  ASSERT_TRUE(LocateNwSector(SampleDisk(), 0, SampleDisk().Volumes[0].Entries.back().Blocks[2], 3,
                             disk, target));
  const uint8_t* sector = raw.data() + target * kSectorBytes;
  auto at = std::search(e01.begin(), e01.end(), sector, sector + kSectorBytes);
  ASSERT_NE(e01.end(), at);
  at[100] ^= 0xFF;
  WriteFile(dir / "disk.E01", e01.data(), e01.size());

  uint8_t drive = BiosAttachDisk(dir / "disk.E01", "", 0, error);
  ASSERT_NE(0, drive) << error;
  std::vector<uint8_t> buffer(kSectorBytes, 0xAA);
  tagBiosRegs r = PacketTransfer(kBiosExtendedRead, drive, target, 1, buffer.data());
  EXPECT_EQ(kBiosBadEcc, r.AH);
  EXPECT_EQ(std::vector<uint8_t>(kSectorBytes, 0), buffer);
  // Again, now that the chunk is known, and a sector of another chunk.
  EXPECT_EQ(kBiosBadEcc, PacketTransfer(kBiosExtendedRead, drive, target, 1, buffer.data()).AH);
  ASSERT_FALSE(PacketTransfer(kBiosExtendedRead, drive, 0, 1, buffer.data()).Carry);
  EXPECT_EQ(0, std::memcmp(buffer.data(), raw.data(), kSectorBytes));
}

TEST_F(DiskSources, KindFollowsTheSignatureBeforeTheName) {
  const std::vector<uint8_t>& raw = SampleDisk().Disks[0];
  WriteFile(dir / "disk.img", raw.data(), raw.size());
  std::string error;
  EXPECT_EQ(kDiskSourceFile, DiskSourceKind(dir / "disk.img", error));
  EXPECT_EQ(0, DiskSourceKind(dir / "missing.img", error));
  EXPECT_EQ(0, DiskSourceKind(dir / "", error));  // a folder
  // Named .E01 but without the signature: a raw image, whatever its name.
  WriteFile(dir / "fake.E01", raw.data(), raw.size());
  EXPECT_EQ(kDiskSourceFile, DiskSourceKind(dir / "fake.E01", error));
  uint8_t drive = BiosAttachDisk(dir / "fake.E01", "", 0, error);
  ASSERT_NE(0, drive) << error;
  EXPECT_TRUE(ReadsLike(drive, raw));
  if (!EwfSupported()) {
    ASSERT_FALSE(WriteEwfImage(dir / "evidence", raw.data(), raw.size(), 0, 1, error));
    EXPECT_NE(std::string::npos, error.find("E01 support was not built in")) << error;
    return;
  }
  ASSERT_TRUE(WriteEwfImage(dir / "evidence", raw.data(), raw.size(), 0, 1, error)) << error;
  fs::rename(dir / "evidence.E01", dir / "evidence.bin");
  EXPECT_EQ(kDiskSourceEwf, DiskSourceKind(dir / "evidence.bin", error));
}

// ------------------------------------------------------------- mapfiles

std::vector<tagSectorRun> Runs(std::initializer_list<std::pair<uint64_t, uint64_t>> list) {
  std::vector<tagSectorRun> runs;
  for (auto [first, count] : list) runs.push_back({first, count});
  return runs;
}

TEST(RescueMap, ParsesFinishedSectors) {
  struct Case {
    const char* Text;
    std::vector<tagSectorRun> Finished;
  } cases[] = {
      {"# Mapfile. Created by GNU ddrescue version 1.27\n"
       "# current_pos  current_status  current_pass\n"
       "0x00200000     +               1\n"
       "#      pos        size  status\n"
       "0x00000000  0x00001000  +\n"
       "0x00001000  0x00000400  -\n"
       "0x00001400  0x00000C00  +\n",
       Runs({{0, 8}, {10, 6}})},
      // Touching finished blocks join; a sector only partly finished is not.
      {"0 ?\n0 512 +\n512 100 +\n612 924 +\n1536 1 *\n1537 1535 +\n", Runs({{0, 3}, {4, 2}})},
      // Decimal and hex mixed, CR LF lines, blank lines, a status line
      // without the pass (older ddrescue), gaps not listed.
      {"\r\n  0x0 F\r\n\r\n1024 0x200 +\r\n0x1000 512 / \r\n0x2000 1024 +\r\n",
       Runs({{2, 1}, {16, 2}})},
      {"0x0 ? 1\n0x0 0x100000 ?\n", {}},
      {"0 G 3\n", {}},
      {"0 - 2\n0 0 +\n0 512 +  # finished by hand\n", Runs({{0, 1}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    std::vector<tagSectorRun> finished = Runs({{99, 99}});
    std::string error;
    ASSERT_TRUE(ParseRescueMap(c.Text, finished, error)) << error;
    EXPECT_EQ(c.Finished, finished);
  }
}

TEST(RescueMap, RefusesWhatIsNoMapfileNamingTheLine) {
  struct Case {
    const char* Text;
    const char* Line;
  } cases[] = {
      {"", "line 1:"},
      {"# only comments\n\n", "line 3:"},
      {"0x0 +\n0 512 +\n0x200 0x200 X\n", "line 3:"},  // unknown status
      {"0x0 ++ 1\n", "line 1:"},
      {"0x0\n", "line 1:"},
      {"# no status line\n0x0 0x200 +\n", "line 2: expected the status line"},
      {"0x0 + 1 extra\n", "line 1:"},
      {"0x0 + 0x1\n", "line 1:"},  // the pass is decimal
      {"0x0 +\n0x0 0x200\n", "line 2:"},
      {"0x0 +\n0x0 0x200 + x\n", "line 2:"},
      {"0x0 +\n0xG0 0x200 +\n", "line 2:"},
      {"0x0 +\n0x 0x200 +\n", "line 2:"},
      {"0x0 +\n-1 0x200 +\n", "line 2:"},
      {"0x0 +\n0 99999999999999999999 +\n", "line 2:"},
      {"0x0 +\n0xFFFFFFFFFFFFFFFF 2 +\n", "line 2:"},  // ends beyond 2^64
      {"0x0 +\n0 1024 +\n512 512 +\n", "line 3:"},     // overlaps
      {"0x0 +\n1024 512 +\n0 512 +\n", "line 3:"},     // out of order
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    std::vector<tagSectorRun> finished;
    std::string error;
    EXPECT_FALSE(ParseRescueMap(c.Text, finished, error));
    EXPECT_TRUE(error.starts_with(c.Line)) << error;
  }
}

TEST(RescueMap, MapfileOptionSplitsAtTheFirstEquals) {
  tagMapfileOption o;
  std::string error;
  ASSERT_TRUE(ParseMapfileOption("disk.img=disk.map", o, error));
  EXPECT_EQ("disk.img", o.Image);
  EXPECT_EQ("disk.map", o.Mapfile);
  ASSERT_TRUE(ParseMapfileOption("/x/d.img=/y/a=b.map", o, error));
  EXPECT_EQ("/x/d.img", o.Image);
  EXPECT_EQ("/y/a=b.map", o.Mapfile);
  for (const char* bad : {"disk.img", "=disk.map", "disk.img=", ""}) {
    EXPECT_FALSE(ParseMapfileOption(bad, o, error)) << bad;
    EXPECT_NE(std::string::npos, error.find("IMAGE=MAPFILE")) << error;
  }
}

std::string Hex(uint64_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(v));
  return text;
}

TEST_F(DiskSources, SectorsAMapfileDoesNotMarkFinishedFailAndTheRestRead) {
  const tagNwImages& images = SampleDisk();
  const std::vector<uint8_t>& raw = images.Disks[0];
  // The second 4 KB unit of a file's first block could not be rescued, nor
  // the last half sector of the unit before it; ddrescue filled both with 0.
  const tagNwManifestEntry& file = images.Volumes[0].Entries.back();
  ASSERT_FALSE(file.Blocks.empty());
  uint8_t disk = 0;
  uint64_t unit = 0;
  ASSERT_TRUE(LocateNwSector(images, 0, file.Blocks[0], 0, disk, unit));
  unit += 8;
  const uint64_t halfBad = unit - 1;
  std::vector<uint8_t> rescued = raw;
  std::fill(rescued.begin() + halfBad * 512 + 256, rescued.begin() + (unit + 8) * 512, 0);
  WriteFile(dir / "disk.img", rescued.data(), rescued.size());
  const std::string map =
      "# Mapfile. Created by GNU ddrescue version 1.27\n"
      "# current_pos  current_status  current_pass\n" +
      Hex(raw.size()) + "     +               5\n" + "0x00000000  " + Hex(halfBad * 512 + 256) +
      "  +\n" + Hex(halfBad * 512 + 256) + "  0x00000100  *\n" + Hex(unit * 512) +
      "  0x00001000  -\n" + Hex((unit + 8) * 512) + "  " + Hex(raw.size() - (unit + 8) * 512) +
      "  +\n";
  WriteFile(dir / "disk.map", map.data(), map.size());

  std::string error;
  ASSERT_TRUE(BiosAttachDisks({dir / "disk.img"}, {{dir / "disk.img", dir / "disk.map"}}, 0, error))
      << error;
  const uint8_t drive = kFirstHardDisk;
  std::vector<uint8_t> buffer(16 * kSectorBytes);
  const uint64_t sectors = raw.size() / kSectorBytes;
  for (uint64_t s = 0; s < sectors; ++s) {
    std::fill(buffer.begin(), buffer.end(), 0xAA);
    tagBiosRegs r = PacketTransfer(kBiosExtendedRead, drive, s, 1, buffer.data());
    if (s >= halfBad && s < unit + 8) {
      ASSERT_EQ(kBiosBadEcc, r.AH) << "sector " << s;
      ASSERT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 512, [](uint8_t b) { return !b; }));
    } else {
      ASSERT_EQ(kBiosOk, r.AH) << "sector " << s;
      ASSERT_EQ(0, std::memcmp(buffer.data(), raw.data() + s * 512, 512)) << "sector " << s;
    }
  }
  // A run that only touches the bad ones fails whole.
  EXPECT_EQ(kBiosBadEcc, PacketTransfer(kBiosExtendedRead, drive, unit + 7, 2, buffer.data()).AH);
  EXPECT_EQ(kBiosOk, PacketTransfer(kBiosExtendedRead, drive, unit + 8, 16, buffer.data()).AH);
}

// A read that asks for each sector's result gets it from any kind and
// layer: the sectors that fail are zeros, the others hold their bytes.
TEST_F(DiskSources, ReadsGiveEachSectorItsOwnResult) {
  const std::vector<uint8_t>& raw = SampleDisk().Disks[0];
  WriteFile(dir / "disk.img", raw.data(), raw.size());
  std::string error;
  std::unique_ptr<DiskSource> file;
  ASSERT_TRUE(OpenFileDisk(dir / "disk.img", 0, file, error)) << error;
  EXPECT_EQ(dir / "disk.img", file->Describe());
  std::unique_ptr<DiskSource> source =
      AddMapfileLayer(std::move(file), {{0, 10}, {12, 1}, {14, 100}});
  ASSERT_TRUE(source);
  EXPECT_EQ(raw.size() / kSectorBytes, source->GetSectors());
  std::vector<uint8_t> buffer(8 * kSectorBytes, 0xAA);
  uint8_t ok[8];
  EXPECT_EQ(0, source->Read(8, 8, buffer.data(), ok));
  const uint8_t expected[8] = {1, 1, 0, 0, 1, 0, 1, 1};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(8 + i);
    EXPECT_EQ(expected[i], ok[i]);
    const uint8_t* sector = buffer.data() + i * kSectorBytes;
    if (expected[i])
      EXPECT_EQ(0, std::memcmp(sector, raw.data() + (8 + i) * kSectorBytes, kSectorBytes));
    else
      EXPECT_TRUE(std::all_of(sector, sector + kSectorBytes, [](uint8_t b) { return !b; }));
  }
  EXPECT_EQ(1, source->Read(14, 8, buffer.data(), ok));
  EXPECT_EQ(std::vector<uint8_t>(8, 1), std::vector<uint8_t>(ok, ok + 8));
  // Past the end nothing is read.
  EXPECT_EQ(0, source->Read(source->GetSectors() - 1, 2, buffer.data(), ok));
  EXPECT_EQ(0, ok[0] | ok[1]);
}

TEST_F(DiskSources, AttachingSeveralDisksMatchesEachMapfileToItsImage) {
  const std::vector<uint8_t>& raw = SampleDisk().Disks[0];
  const uint64_t bytes = raw.size() / 512 * 512;
  WriteFile(dir / "a.img", raw.data(), raw.size());
  WriteFile(dir / "b.img", raw.data(), raw.size());
  const std::string none = "0 ?\n0 " + std::to_string(bytes) + " ?\n";
  const std::string all = "0 +\n0 " + std::to_string(bytes) + " +\n";
  const std::string bad = "0 +\n0 " + std::to_string(bytes) + " +\n\n0x1 0x2\n";
  WriteFile(dir / "none.map", none.data(), none.size());
  WriteFile(dir / "all.map", all.data(), all.size());
  WriteFile(dir / "bad.map", bad.data(), bad.size());
  const std::vector<std::string> images = {dir / "a.img", dir / "b.img"};
  uint8_t buffer[512];
  std::string error;

  // By the same path, or by another path to the same file; drives in order.
  ASSERT_TRUE(BiosAttachDisks(images, {{dir / "./b.img", dir / "none.map"}}, 0, error)) << error;
  EXPECT_EQ(2, BiosDriveCount());
  EXPECT_EQ(kBiosOk, PacketTransfer(kBiosExtendedRead, 0x80, 5, 1, buffer).AH);
  EXPECT_EQ(kBiosBadEcc, PacketTransfer(kBiosExtendedRead, 0x81, 5, 1, buffer).AH);
  ASSERT_TRUE(BiosAttachDisks(images, {{images[0], dir / "none.map"}, {images[1], dir / "all.map"}},
                              0, error))
      << error;
  EXPECT_EQ(kBiosBadEcc, PacketTransfer(kBiosExtendedRead, 0x80, 5, 1, buffer).AH);
  EXPECT_EQ(kBiosOk, PacketTransfer(kBiosExtendedRead, 0x81, 5, 1, buffer).AH);

  struct Refusal {
    std::vector<tagMapfileOption> Mapfiles;
    const char* Says;
  } refusals[] = {
      {{{dir / "c.img", dir / "all.map"}}, "not one of the images"},
      {{{images[0], dir / "all.map"}, {images[0], dir / "none.map"}}, "two mapfiles"},
      {{{images[1], dir / "bad.map"}}, "line 4:"},
      {{{images[1], dir / "missing.map"}}, "missing.map"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.Says);
    error.clear();
    EXPECT_FALSE(BiosAttachDisks(images, r.Mapfiles, 0, error));
    EXPECT_NE(std::string::npos, error.find(r.Says)) << error;
    EXPECT_EQ(0, BiosDriveCount());
  }
}

// The kinds read through mappings of their files (a raw image, a VDI disk,
// the pieces of a split set): a file cut short while it is open faults
// there; the read fails like a bad sector instead of ending the program,
// and the sectors still in the file keep reading.
struct tagCutCase {
  const char* Name;
  const char* Make;  // run in the folder that holds d.img; "" for none
  const char* Open;
  const char* Cut;  // the file whose end is the disk's end
};

class CutWhileOpen : public DiskSources, public ::testing::WithParamInterface<tagCutCase> {};

TEST_P(CutWhileOpen, ReadsAsFailedSectors) {
  const tagCutCase& c = GetParam();
  std::vector<uint8_t> raw = SampleDisk().Disks[0];
  raw.resize((raw.size() + (1 << 20) - 1) >> 20 << 20);  // qemu-img keeps whole MiB
  WriteFile(dir / "d.img", raw.data(), raw.size());
  if (*c.Make) {
    ASSERT_EQ(0, std::system(("cd '" + (dir / "") + "' && (" + c.Make + ") >/dev/null").c_str()));
  }
  std::string error;
  uint8_t drive = BiosAttachDisk(dir / c.Open, "", 0, error);
  ASSERT_NE(0, drive) << error;
  const uint64_t sectors = raw.size() / kSectorBytes;
  std::vector<uint8_t> buffer(8 * kSectorBytes);
  ASSERT_FALSE(PacketTransfer(kBiosExtendedRead, drive, sectors - 8, 8, buffer.data()).Carry);
  // About half the file, at a page boundary: the disk from sector first on
  // is gone whatever lies in front of it in the file.
  const std::string cutPath = dir / c.Cut;
  struct stat st;
  ASSERT_EQ(0, stat(cutPath.c_str(), &st));
  const uint64_t size = static_cast<uint64_t>(st.st_size), cut = size / 2 / 4096 * 4096;
  ASSERT_EQ(0, truncate(cutPath.c_str(), static_cast<off_t>(cut)));
  const uint64_t first = (raw.size() - (size - cut)) / kSectorBytes;
  for (uint64_t s : {sectors - 4, (first + sectors) / 2, first + 16}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(kBiosBadEcc, PacketTransfer(kBiosExtendedRead, drive, s, 1, buffer.data()).AH);
    EXPECT_TRUE(
        std::all_of(buffer.begin(), buffer.begin() + kSectorBytes, [](uint8_t b) { return !b; }));
  }
  // A run across the cut: the sectors in front of it read, those after it
  // fail.
  ASSERT_TRUE(PacketTransfer(kBiosExtendedRead, drive, first - 4, 8, buffer.data()).Carry);
  const std::vector<std::pair<uint64_t, uint64_t>> failed = BiosDriveUnreadable(drive);
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed.front(), std::make_pair(first, uint64_t{4}));
  ASSERT_FALSE(PacketTransfer(kBiosExtendedRead, drive, 100, 8, buffer.data()).Carry);
  EXPECT_EQ(0, std::memcmp(buffer.data(), raw.data() + 100 * kSectorBytes, 8 * kSectorBytes));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CutWhileOpen,
    ::testing::Values(tagCutCase{"Raw", "", "d.img", "d.img"},
                      tagCutCase{"FixedVdi",
                                 "qemu-img convert -f raw -O vdi -o static=on d.img k.vdi", "k.vdi",
                                 "k.vdi"},
                      // Pieces of 64 KB: the last of them is cut, its neighbours read.
                      tagCutCase{"Split",
                                 "split -b 64K -d -a 3 --numeric-suffixes=1 d.img d.img. && "
                                 "ln -s \"$(ls d.img.* | tail -n 1)\" last",
                                 "d.img.001", "last"}),
    [](const ::testing::TestParamInfo<tagCutCase>& test) { return std::string(test.param.Name); });

// ------------------------------------------- disks of virtual machines

class VmKinds : public DiskSources, public ::testing::WithParamInterface<tagVmKind> {
 protected:
  // The case's files beside d.img (the sample disk in whole MiB) and
  // back.img, the disk qemu reads from them; 1 when made.
  uint8_t Make() {
    std::vector<uint8_t> raw = SampleDisk().Disks[0];
    raw.resize((raw.size() + (1 << 20) - 1) >> 20 << 20);
    WriteFile(dir / "d.img", raw.data(), raw.size());
    const tagVmKind& c = GetParam();
    const std::string command =
        "cd '" + (dir / "") + "' && (" + c.Make + " && " + ReadBackCommand(c) + ") >/dev/null";
    return std::system(command.c_str()) == 0;
  }
  static uint8_t Open(const std::string& path, std::unique_ptr<DiskSource>& source,
                      std::string& error) {
    const tagDiskKind* kind = RecognizeDisk(path, error);
    return kind && kind->Open(path, 0, source, error);
  }
};

// Read in runs of many sizes (1 MiB ones included, across every window
// and cluster edge) and through what a scan skips.
TEST_P(VmKinds, EverySectorReadsAsQemuReadsIt) {
  ASSERT_TRUE(Make()) << GetParam().Make;
  const std::vector<uint8_t> back = ReadFile(dir / "back.img");
  std::unique_ptr<DiskSource> source;
  std::string error;
  ASSERT_TRUE(Open(dir / GetParam().Open, source, error)) << error;
  const uint64_t sectors = back.size() / kSectorBytes;
  ASSERT_EQ(sectors, source->GetSectors());
  std::vector<uint8_t> buffer(2048 * kSectorBytes);
  const uint32_t sizes[] = {2048, 7, 130, 1, 2048, 64};
  for (uint64_t s = 0, i = 0; s < sectors; s += sizes[i++ % std::size(sizes)]) {
    uint32_t n = sizes[i % std::size(sizes)];
    if (n > sectors - s) n = static_cast<uint32_t>(sectors - s);
    ASSERT_TRUE(source->Read(s, n, buffer.data())) << "sector " << s;
    ASSERT_EQ(0, std::memcmp(buffer.data(), back.data() + s * kSectorBytes, n * kSectorBytes))
        << "sectors from " << s;
  }
  for (uint64_t s = 0; s < sectors; ++s) {
    const uint64_t next = source->NextData(s);
    ASSERT_GE(next, s);
    ASSERT_LE(next, sectors);
    for (; s < next; ++s)
      ASSERT_TRUE(std::all_of(back.begin() + s * kSectorBytes,
                              back.begin() + (s + 1) * kSectorBytes, [](uint8_t b) { return !b; }))
          << "sector " << s << " is skipped";
  }
}

// The largest file of a case (the one that holds the data) cut at ten
// points, in its header, its tables and its data: the disk is refused with
// a message, or every sector it reads holds what qemu read from the whole
// file; never zeros for what was cut away.
TEST_P(VmKinds, ACutFileReadsNothingItLacks) {
  ASSERT_TRUE(Make()) << GetParam().Make;
  const std::vector<uint8_t> back = ReadFile(dir / "back.img");
  std::string largest;
  uint64_t size = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(dir.Path())) {
    const std::string name = e.path().filename();
    if (name == "d.img" || name == "back.img" || !e.is_regular_file()) continue;
    if (e.file_size() > size) {
      size = e.file_size();
      largest = e.path();
    }
  }
  ASSERT_FALSE(largest.empty());
  const std::vector<uint8_t> whole = ReadFile(largest);
  const uint64_t cuts[] = {100,          600,          4096 + 100,   size / 8,     size / 4,
                           size * 3 / 8, size / 2 + 7, size * 5 / 8, size * 3 / 4, size - 4096};
  std::vector<uint8_t> buffer(256 * kSectorBytes), ok(256);
  for (uint64_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(size));
    WriteFile(largest, whole.data(), cut);
    std::unique_ptr<DiskSource> source;
    std::string error;
    if (!Open(dir / GetParam().Open, source, error)) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    const uint64_t sectors = source->GetSectors();
    ASSERT_LE(sectors * kSectorBytes, back.size());
    uint64_t failed = 0;
    for (uint64_t s = 0; s < sectors; s += 256) {
      const uint32_t n = static_cast<uint32_t>(sectors - s < 256 ? sectors - s : 256);
      (void)source->Read(s, n, buffer.data(), ok.data());  // each sector's result is in ok
      for (uint32_t i = 0; i < n; ++i) {
        if (!ok[i]) {
          ++failed;
          continue;
        }
        ASSERT_EQ(0, std::memcmp(buffer.data() + i * kSectorBytes,
                                 back.data() + (s + i) * kSectorBytes, kSectorBytes))
            << "sector " << s + i << " reads what the file no longer holds";
      }
    }
    // Something was cut away that held data (a fixed VHD cut short is the
    // raw image of what is left).
    if (cut < size / 2) {
      EXPECT_TRUE(failed > 0 || sectors < back.size() / kSectorBytes);
    }
  }
  WriteFile(largest, whole.data(), whole.size());
}

INSTANTIATE_TEST_SUITE_P(Kinds, VmKinds, ::testing::ValuesIn(kVmKinds),
                         [](const ::testing::TestParamInfo<tagVmKind>& test) {
                           return std::string(test.param.Name);
                         });

// ------------------------------------- VHDX tables and differencing disks

// The offset of the first 32-byte entry of a table (entries from first)
// whose GUID starts with the bytes of guid, or 0.
uint64_t EntryOf(const std::vector<uint8_t>& file, uint64_t table, uint64_t first,
                 std::initializer_list<uint8_t> guid) {
  for (uint64_t at = table + first; at + 32 <= table + 65536 && at + 32 <= file.size(); at += 32)
    if (std::equal(guid.begin(), guid.end(), file.begin() + static_cast<std::ptrdiff_t>(at)))
      return at;
  return 0;
}

void PutLE(std::vector<uint8_t>& file, uint64_t at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The tables of a VHDX that qemu-img wrote, and of a differencing child,
// whole and damaged: counts past their table, a signature gone, a region
// or an item past the end of the file, the file cut inside the metadata
// table. The walks stay inside their tables, and what cannot be read is
// missing, never taken from elsewhere.
TEST_F(DiskSources, VhdxTablesAreReadWithinTheirBounds) {
  std::vector<uint8_t> raw = SampleDisk().Disks[0];
  raw.resize((raw.size() + (1 << 20) - 1) >> 20 << 20);
  WriteFile(dir / "d.img", raw.data(), raw.size());
  ASSERT_EQ(
      std::system(
          ("cd '" + dir.Path() + "' && qemu-img convert -f raw -O vhdx d.img k.vhdx").c_str()),
      0);
  const std::vector<uint8_t> whole = ReadFile(dir / "k.vhdx");
  tagVhdxTables good;
  ASSERT_TRUE(ReadVhdxTables(dir / "k.vhdx", good));
  EXPECT_EQ(good.DiskBytes, raw.size());
  EXPECT_EQ(good.SectorBytes, 512u);
  EXPECT_GE(good.BlockBytes, 1u << 20);
  EXPECT_EQ(good.BlockBytes & (good.BlockBytes - 1), 0u);
  EXPECT_NE(good.Bat, 0u);
  EXPECT_GT(good.BatBytes, 0u);
  EXPECT_EQ(good.FileFlags & kVhdxHasParent, 0u);

  const uint64_t regions = 192 * 1024;
  const uint64_t metadataEntry = EntryOf(whole, regions, 16, {0x06, 0xA2, 0x7C, 0x8B});
  ASSERT_NE(metadataEntry, 0u);
  const uint64_t metadata = good.Metadata;
  const uint64_t parametersEntry = EntryOf(whole, metadata, 32, {0x37, 0x67, 0xA1, 0xCA});
  ASSERT_NE(parametersEntry, 0u);
  struct Case {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
    uint8_t Read;      // ReadVhdxTables's result
    uint8_t AsWhole;   // every item as in the whole file
    uint8_t NoBlocks;  // the file parameters missing
  } cases[] = {
      {"region count past its table", [&](auto& f) { PutLE(f, regions + 8, ~0u, 4); }, 1, 1, 0},
      {"item count past its table", [&](auto& f) { PutLE(f, metadata + 10, 0xFFFF, 2); }, 1, 1, 0},
      {"region signature gone", [&](auto& f) { f[regions] = 'x'; }, 0, 0, 0},
      {"metadata signature gone", [&](auto& f) { f[metadata + 3] = 'x'; }, 0, 0, 0},
      {"metadata region past the end",
       [&](auto& f) { PutLE(f, metadataEntry + 16, f.size() + (1 << 20), 8); }, 0, 0, 0},
      {"metadata region at the largest offset",
       [&](auto& f) { PutLE(f, metadataEntry + 16, ~uint64_t{0}, 8); }, 0, 0, 0},
      {"file parameters past the end",
       [&](auto& f) { PutLE(f, parametersEntry + 16, 0xFFFFFFF0u, 4); }, 1, 0, 1},
      {"cut inside the metadata table", [&](auto& f) { f.resize(metadata + 4096); }, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> file = whole;
    c.Damage(file);
    WriteFile(dir / "bad.vhdx", file.data(), file.size());
    tagVhdxTables t;
    EXPECT_EQ(ReadVhdxTables(dir / "bad.vhdx", t), c.Read);
    if (c.AsWhole) {
      EXPECT_EQ(t.DiskBytes, good.DiskBytes);
      EXPECT_EQ(t.BlockBytes, good.BlockBytes);
      EXPECT_EQ(t.SectorBytes, good.SectorBytes);
      EXPECT_EQ(t.Bat, good.Bat);
      EXPECT_EQ(t.BatBytes, good.BatBytes);
    }
    if (c.NoBlocks) {
      EXPECT_EQ(t.BlockBytes, 0u);
      EXPECT_EQ(t.FileFlags, 0u);
      EXPECT_EQ(t.DiskBytes, good.DiskBytes);
    }
    // Whatever the tables say, the disk opens or is refused with a reason.
    std::unique_ptr<DiskSource> source;
    std::string error;
    const tagDiskKind* kind = RecognizeDisk(dir / "bad.vhdx", error);
    ASSERT_NE(kind, nullptr) << error;
    if (!kind->Open(dir / "bad.vhdx", 0, source, error)) {
      EXPECT_FALSE(error.empty());
    }
  }
  // A differencing child says so, also when its item count is damaged.
  std::vector<uint8_t> parent = raw;
  parent[5000] ^= 1;
  WriteFile(dir / "base.img", parent.data(), parent.size());
  ASSERT_EQ(std::system(("cd '" + dir.Path() +
                         "' && qemu-img convert -f raw -O vhdx base.img "
                         "base.vhdx")
                            .c_str()),
            0);
  std::string error;
  ASSERT_TRUE(WriteDifferencingVhdx(dir / "base.vhdx", parent, dir / "child.vhdx", raw, "base.vhdx",
                                    "", error))
      << error;
  std::vector<uint8_t> child = ReadFile(dir / "child.vhdx");
  tagVhdxTables t;
  ASSERT_TRUE(ReadVhdxTables(dir / "child.vhdx", t));
  EXPECT_NE(t.FileFlags & kVhdxHasParent, 0u);
  EXPECT_GT(t.ParentLocatorBytes, 0u);
  PutLE(child, t.Metadata + 10, 0xFFFF, 2);
  WriteFile(dir / "child.vhdx", child.data(), child.size());
  ASSERT_TRUE(ReadVhdxTables(dir / "child.vhdx", t));
  EXPECT_NE(t.FileFlags & kVhdxHasParent, 0u);
}

// qemu 7.2 cannot read a differencing VHD or VHDX with its parent (its vpc
// driver takes no backing file and reads a child's missing blocks as
// zeros; its vhdx driver refuses a child): a VHD child is read by our own
// reader, a VHDX one through libvhdi. The oracle is the disk the image
// builder wrote the child from: every sector of the child reads as that
// disk holds it, read in runs of many sizes and one by one. The parent
// differs in whole blocks and in scattered sectors (blocks the child holds
// partly; in a VHD block a sector the child lacks may follow one it holds
// in the same byte of the bitmap, which libvhdi read as the child's).
TEST_F(DiskSources, DifferencingVhdAndVhdxReadEverySectorOfTheDiskTheyWereWrittenFrom) {
  std::vector<uint8_t> merged = SampleDisk().Disks[0];
  merged.resize((merged.size() + (1 << 20) - 1) >> 20 << 20);
  std::vector<uint8_t> parent = merged;
  std::fill(parent.begin() + (1 << 20), parent.begin() + (2 << 20), 0xA5);
  for (size_t s = 7; s < parent.size() / 512; s += 997) parent[s * 512 + 3] ^= 0x5A;
  WriteFile(dir / "base.img", parent.data(), parent.size());
  ASSERT_EQ(std::system(("cd '" + dir.Path() +
                         "' && qemu-img convert -f raw -O vhdx base.img "
                         "base.vhdx")
                            .c_str()),
            0);
  std::string error;
  ASSERT_TRUE(
      WriteDifferencingVhd(dir / "base.vhd", parent, dir / "child.vhd", merged, "base.vhd", error))
      << error;
  ASSERT_TRUE(WriteDifferencingVhdx(dir / "base.vhdx", parent, dir / "child.vhdx", merged,
                                    "base.vhdx", "", error))
      << error;
  for (const char* name : {"child.vhd", "child.vhdx"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<DiskSource> source;
    const tagDiskKind* kind = RecognizeDisk(dir / name, error);
    ASSERT_NE(kind, nullptr) << error;
    ASSERT_TRUE(kind->Open(dir / name, 0, source, error)) << error;
    const uint64_t sectors = merged.size() / kSectorBytes;
    ASSERT_EQ(source->GetSectors(), sectors);
    std::vector<uint8_t> buffer(2048 * kSectorBytes), ok(2048);
    const uint32_t sizes[] = {2048, 7, 130, 1, 2048, 64};
    for (uint64_t s = 0, i = 0; s < sectors; s += sizes[i++ % std::size(sizes)]) {
      uint32_t n = sizes[i % std::size(sizes)];
      if (n > sectors - s) n = static_cast<uint32_t>(sectors - s);
      ASSERT_TRUE(source->Read(s, n, buffer.data())) << "sector " << s;
      for (uint32_t k = 0; k < n; ++k)
        ASSERT_EQ(0, std::memcmp(buffer.data() + k * kSectorBytes,
                                 merged.data() + (s + k) * kSectorBytes, kSectorBytes))
            << "sector " << s + k;
    }
    for (uint64_t s = 0; s < sectors; ++s) {
      ASSERT_TRUE(source->Read(s, 1, buffer.data(), ok.data())) << "sector " << s;
      ASSERT_EQ(0, std::memcmp(buffer.data(), merged.data() + s * kSectorBytes, kSectorBytes))
          << "sector " << s;
    }
  }
  // The VHD child cut short: refused, or what it lost reads as failed,
  // never as zeros or as the parent's sectors.
  const std::vector<uint8_t> whole = ReadFile(dir / "child.vhd");
  const uint64_t size = whole.size();
  for (uint64_t cut : {uint64_t{100}, uint64_t{1536}, uint64_t{2048 + 10}, size / 8, size / 4,
                       size / 2 + 7, size * 3 / 4, size - 600}) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(size));
    WriteFile(dir / "child.vhd", whole.data(), cut);
    std::unique_ptr<DiskSource> source;
    const tagDiskKind* kind = RecognizeDisk(dir / "child.vhd", error);
    if (!kind || !kind->Open(dir / "child.vhd", 0, source, error)) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    const uint64_t sectors = source->GetSectors();
    ASSERT_LE(sectors * kSectorBytes, merged.size());
    std::vector<uint8_t> buffer(256 * kSectorBytes), ok(256);
    uint64_t failed = 0;
    for (uint64_t s = 0; s < sectors; s += 256) {
      const uint32_t n = static_cast<uint32_t>(sectors - s < 256 ? sectors - s : 256);
      (void)source->Read(s, n, buffer.data(), ok.data());  // each sector's result is in ok
      for (uint32_t i = 0; i < n; ++i) {
        if (!ok[i]) {
          ++failed;
          continue;
        }
        ASSERT_EQ(0, std::memcmp(buffer.data() + i * kSectorBytes,
                                 merged.data() + (s + i) * kSectorBytes, kSectorBytes))
            << "sector " << s + i << " reads what the file no longer holds";
      }
    }
    // (The last cut takes the footer, whose copy at the start is read,
    // and a part of a sector the child does not hold.)
    if (cut < size - 1024) {
      EXPECT_GT(failed, 0u);
    }
  }
}

// ------------------------------------------------------------ devices

// A loop device over an image file, when this process may make one.
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& image) {
    int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) return;
    int n = ioctl(control, LOOP_CTL_GET_FREE);
    close(control);
    if (n < 0) return;
    std::string path = "/dev/loop" + std::to_string(n);
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    int file = open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (file < 0 || ioctl(fd, LOOP_SET_FD, file) != 0) {
      if (file >= 0) close(file);
      close(fd);
      return;
    }
    close(file);
    fd_ = fd;
    path_ = path;
  }
  ~LoopDevice() {
    if (fd_ >= 0) {
      ioctl(fd_, LOOP_CLR_FD, 0);
      close(fd_);
    }
  }
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

TEST_F(DiskSources, BlockDevicesTakeTheirSizeFromTheDevice) {
  const std::vector<uint8_t>& raw = SampleDisk().Disks[0];
  WriteFile(dir / "disk.img", raw.data(), raw.size());
  LoopDevice loop(dir / "disk.img");
  if (loop.Path().empty()) GTEST_SKIP() << "no loop device can be set up here";
  std::string error;
  EXPECT_EQ(kDiskSourceDevice, DiskSourceKind(loop.Path(), error));
  uint8_t drive = BiosAttachDisk(loop.Path(), "", 0, error);
  ASSERT_NE(0, drive) << error;
  EXPECT_TRUE(ReadsLike(drive, raw));
  std::vector<uint8_t> ones(kSectorBytes, 0x11);
  EXPECT_EQ(kBiosWriteProtected, PacketTransfer(kBiosExtendedWrite, drive, 1, 1, ones.data()).AH);

  // Writable only when asked, and then exclusively.
  uint8_t rw = BiosAttachDisk(loop.Path(), "", 1, error);
  ASSERT_NE(0, rw) << error;
  EXPECT_EQ(0, BiosAttachDisk(loop.Path(), "", 1, error));
  EXPECT_EQ(kBiosOk, PacketTransfer(kBiosExtendedWrite, rw, 1, 1, ones.data()).AH);
  BiosDetachAll();
  std::vector<uint8_t> after = ReadFile(dir / "disk.img");
  ASSERT_EQ(raw.size(), after.size());
  EXPECT_EQ(ones, std::vector<uint8_t>(after.begin() + 512, after.begin() + 1024));
}

// ------------------------------------------------- allocation failures

// Each kind opened with its k-th allocation refused, for every k: it is
// either refused as out of memory (and nothing is left behind, which ASan
// checks) or opened and reads every sector as the raw disk does (a window
// it could not allocate only makes it slower).
struct tagAllocCase {
  const char* Name;
  const char* Make;  // run in the folder that holds d.img; "" for none
  const char* Open;
  uint8_t Mapfile;  // opened with a mapfile that marks everything read
};

const tagAllocCase kAllocCases[] = {
    {"Raw", "", "d.img", 0},
    {"RawWithAMapfile", "", "d.img", 1},
    {"Split", "split -b 1M -d -a 3 --numeric-suffixes=1 d.img d.img.", "d.img.001", 0},
    {"Vdi", "qemu-img convert -f raw -O vdi d.img k.vdi", "k.vdi", 0},
    {"Qcow2OverABackingFile",
     "qemu-img convert -f raw -O qcow2 d.img base.qcow2 && "
     "qemu-img create -f qcow2 -b base.qcow2 -F qcow2 k.qcow2",
     "k.qcow2", 0},
    {"VhdDynamic", "qemu-img convert -f raw -O vpc -o subformat=dynamic,force_size=on d.img k.vhd",
     "k.vhd", 0},
    {"E01", "ewfacquire -u -t k -c none -q d.img", "k.E01", 0},
};

class AllocationFailures : public DiskSources, public ::testing::WithParamInterface<tagAllocCase> {
 protected:
  void TearDown() override {
    HeapFailAfter(-1);
    DiskSources::TearDown();
  }
  // Attaches the case's disk with the allocations failing after successes
  // of them (-1: none fails); asked gets how many were asked for.
  uint8_t Attach(int32_t successes, uint32_t& asked, std::string& error) {
    const tagAllocCase& c = GetParam();
    std::vector<tagMapfileOption> maps;
    if (c.Mapfile) maps.push_back({dir / c.Open, dir / "d.map"});
    HeapFailAfter(successes);
    const uint8_t ok = BiosAttachDisks({dir / c.Open}, maps, 0, error);
    asked = HeapAllocationCount();
    HeapFailAfter(-1);
    return ok;
  }
};

TEST_P(AllocationFailures, EachFailureEndsInAMessageOrTheSameSectors) {
  const tagAllocCase& c = GetParam();
  std::vector<uint8_t> raw = SampleDisk().Disks[0];
  raw.resize((raw.size() + (1 << 20) - 1) >> 20 << 20);  // qemu-img keeps whole MiB
  WriteFile(dir / "d.img", raw.data(), raw.size());
  const std::string map = "0x0 +\n0x0 " + std::to_string(raw.size()) + " +\n";
  WriteFile(dir / "d.map", map.data(), map.size());
  if (*c.Make) {
    ASSERT_EQ(0, std::system(("cd '" + (dir / "") + "' && (" + c.Make + ") >/dev/null").c_str()));
  }
  uint32_t count = 0;
  std::string error;
  if (!Attach(-1, count, error) && error.find("support was not built in") != std::string::npos)
    GTEST_SKIP() << error;
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_TRUE(ReadsLike(kFirstHardDisk, raw));
  ASSERT_GT(count, 1u);
  for (uint32_t k = 0; k < count; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(count));
    BiosDetachAll();
    uint32_t asked = 0;
    error.clear();
    if (Attach(static_cast<int32_t>(k), asked, error)) {
      EXPECT_TRUE(ReadsLike(kFirstHardDisk, raw));
    } else {
      EXPECT_NE(error.find("out of memory"), std::string::npos) << error;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, AllocationFailures, ::testing::ValuesIn(kAllocCases),
                         [](const ::testing::TestParamInfo<tagAllocCase>& test) {
                           return std::string(test.param.Name);
                         });

}  // namespace

namespace {

// ------------------------------------------------------------ split sets

TEST(SplitSets, AnyPieceFindsTheWholeSet) {
  struct Case {
    const char* Path;
    std::vector<std::string> Names;
    std::vector<std::string> Pieces;  // empty: not a set
    const char* Error;                // "" when none
  } cases[] = {
      {"d.002", {"d.001", "d.002", "d.003", "d.img", "e.004"}, {"d.001", "d.002", "d.003"}, ""},
      {"/x/d.img.00", {"d.img.01", "d.img.00"}, {"/x/d.img.00", "/x/d.img.01"}, ""},
      {"d.0001", {"d.0000", "d.0001", "d.0002", "d.002"}, {"d.0000", "d.0001", "d.0002"}, ""},
      {"s/d.ab", {"d.aa", "d.ab", "d.ac", "d.ba"}, {}, "cannot open 's/d.ab': d.ad is missing"},
      {"d.ab", {"d.aa", "d.ab", "d.ac"}, {"d.aa", "d.ab", "d.ac"}, ""},
      {"d.001", {"d.001", "d.003"}, {}, "cannot open 'd.001': d.002 is missing"},
      {"d.005", {"d.005", "d.006"}, {}, ""},           // no first piece: a raw image
      {"d.001", {"d.001"}, {}, ""},                    // one piece: a raw image
      {"d.img", {"d.img", "d.aa", "d.ab"}, {}, ""},    // not the set's width
      {"d.img", {"d.img", "d.aaa", "d.aab"}, {}, ""},  // a word, not a piece
      {"disk", {"disk"}, {}, ""},
      {".001", {".001", ".002"}, {}, ""},
      {"d.0x1", {"d.0x1", "d.0x2"}, {}, ""},
      {"d.99999999999999999999", {}, {}, ""},  // too wide for a number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    std::vector<std::string> pieces = {"stale"};
    std::string error = "stale";
    EXPECT_EQ(c.Pieces.empty() ? 0 : 1, FindSplitSet(c.Path, c.Names, pieces, error));
    if (!c.Pieces.empty()) {
      std::vector<std::string> expected;
      for (const std::string& p : c.Pieces) expected.push_back(p);
      EXPECT_EQ(expected, pieces);
    }
    EXPECT_EQ(c.Error, error);
  }
}

}  // namespace
