#include <cstring>

#include "netware/ondisk.h"
#include "platform/keyboard.h"
#include "support/failing_source.h"
#include "support/headless.h"
#include "support/nw_disks.h"
#include "xms/xms.h"

namespace {

std::vector<uint8_t> Compressed(uint32_t original, size_t stored) {
  return NwCompressedData(original, std::vector<uint8_t>(stored - 8, 0x5A));
}

// The 128 bytes of entry entryNo of directory copy (1 or 2) as the attached
// drive now holds them.
const uint8_t* DiskEntry(const tagOpenVolume& v, uint8_t copy, uint32_t entryNo) {
  const tagNwManifestVolume& info = v.Images.Volumes[0];
  const std::vector<uint32_t>& chain = copy == 1 ? info.Dir1 : info.Dir2;
  const uint32_t blockBytes = info.SectorsPerBlock * 512u;
  const uint32_t at = entryNo * 128u;
  uint8_t disk = 0;
  uint64_t absolute = 0;
  if (!LocateNwSector(v.Images, 0, chain[at / blockBytes], (at % blockBytes) / 512, disk,
                      absolute)) {
    return nullptr;
  }
  return BiosMemoryBytes(static_cast<uint8_t>(0x80 + disk)) + absolute * 512 + at % 512;
}

struct tagMarks {
  uint32_t Size;
  uint8_t Compressed;
};

tagMarks Marks(const tagOpenVolume& v, uint8_t copy, const std::string& name) {
  const uint8_t* e = DiskEntry(v, copy, v.Entry(name)->EntryNo);
  return {ReadLE32(e + 0x30), static_cast<uint8_t>((e[0x07] & 0x04) != 0)};
}

class CompressedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetHeadless();
    QueryXMSDriver();
  }
  void TearDown() override {
    KeyboardClear();
    BiosDetachAll();
  }

  // PACKED.DAT (blocks) and SMALL.DAT (a piece) carry the signature in a
  // folder, ROOT.DAT carries it in the root, PLAIN.DAT does not.
  tagNwImageSpec Spec() {
    tagNwImageSpec spec;
    spec.Disks.resize(1);
    tagNwVolumeSpec vol;
    vol.Name = "SYS";
    vol.Segments = {{0, 300}};
    tagNwEntrySpec dir = NwDir(
        "DATA",
        {NwFile("PACKED.DAT", Compressed(5000, 4500)), NwFile("SMALL.DAT", Compressed(900, 600)),
         NwFile("PLAIN.DAT", std::vector<uint8_t>(3000, 1)), NwFile("NODATA.DAT", {})});
    vol.Root = {NwFile("ROOT.DAT", Compressed(7000, 2000)), dir};
    spec.Volumes.push_back(vol);
    return spec;
  }
};

TEST_F(CompressedTest, ChecksTheSignatureInBlocksAndPieces) {
  tagOpenVolume v;
  ASSERT_TRUE(v.Build(Spec()));
  ASSERT_TRUE(v.Open());
  auto check = [&](const char* name) {
    return v.Volume.CheckFileForCompression(static_cast<int32_t>(v.Entry(name)->FirstBlock));
  };
  EXPECT_EQ(check("PACKED.DAT"), 5000u);
  EXPECT_EQ(check("SMALL.DAT"), 900u);  // read as a piece
  EXPECT_EQ(check("PLAIN.DAT"), 0u);
  EXPECT_EQ(check("NODATA.DAT"), 0u);  // 0xFFFFFFFF transfers nothing
  ASSERT_TRUE(MakeNwSectorsUnreadable(v.Images, 0, v.Entry("PACKED.DAT")->Blocks[0], 0, 1));
  EXPECT_EQ(check("PACKED.DAT"), 0u);  // a failed read is not compressed
}

TEST_F(CompressedTest, MarksBothCopiesEachWithItsOwnUnit) {
  tagOpenVolume v;
  ASSERT_TRUE(v.Build(Spec(), 1));
  // Copy 2 differs from copy 1 in PLAIN.DAT's entry, which shares a unit
  // with the marked files: copy 2 must keep its own bytes.
  const uint32_t plain = v.Entry("PLAIN.DAT")->EntryNo;
  ASSERT_TRUE(PatchNwDirEntry(v.Images, 0, plain, 0x30, {0x11, 0x22, 0x00, 0x00}, 2));
  ASSERT_TRUE(AttachNwImages(v.Images, 1));
  ASSERT_TRUE(v.Open());
  EXPECT_EQ(v.Volume.MarkAllCompressed(), 1);

  for (uint8_t copy : {1, 2}) {
    SCOPED_TRACE(copy);
    EXPECT_EQ(Marks(v, copy, "PACKED.DAT").Size, 5000u);
    EXPECT_EQ(Marks(v, copy, "PACKED.DAT").Compressed, 1);
    EXPECT_EQ(Marks(v, copy, "SMALL.DAT").Size, 900u);
    EXPECT_EQ(Marks(v, copy, "ROOT.DAT").Compressed, 0);  // the root is never marked
    EXPECT_EQ(Marks(v, copy, "ROOT.DAT").Size, 2000u);
    EXPECT_EQ(Marks(v, copy, "NODATA.DAT").Compressed, 0);
  }
  EXPECT_EQ(Marks(v, 1, "PLAIN.DAT").Size, 3000u);
  EXPECT_EQ(Marks(v, 2, "PLAIN.DAT").Size, 0x2211u);
  // The loaded records keep the values of the load.
  EXPECT_EQ(v.Volume.GetNoOfCompressed(), 0u);
}

TEST_F(CompressedTest, RefusesToWriteADiskOpenedReadOnly) {
  tagOpenVolume v;
  ASSERT_TRUE(v.Build(Spec(), 0));
  ASSERT_TRUE(v.Open());
  const std::vector<uint8_t> before(BiosMemoryBytes(0x80),
                                    BiosMemoryBytes(0x80) + v.Images.Disks[0].size());
  KeyboardPush(13);
  EXPECT_EQ(v.Volume.MarkAllCompressed(), 0);
  EXPECT_EQ(std::memcmp(before.data(), BiosMemoryBytes(0x80), before.size()), 0);
}

TEST_F(CompressedTest, TakesTheChangesFromCopy2WhenCopy1CannotBeRead) {
  tagOpenVolume v;
  ASSERT_TRUE(v.Build(Spec(), 1));
  ASSERT_TRUE(v.Open());
  const uint32_t entry = v.Entry("PACKED.DAT")->EntryNo;
  const tagNwManifestVolume& info = v.Images.Volumes[0];
  const uint32_t block = info.Dir1[entry * 128 / 4096];
  ASSERT_TRUE(MakeNwSectorsUnreadable(v.Images, 0, block, 0, 8));
  EXPECT_EQ(v.Volume.MarkAllCompressed(), 1);
  EXPECT_EQ(Marks(v, 2, "PACKED.DAT").Size, 5000u);
  EXPECT_EQ(Marks(v, 1, "PACKED.DAT").Size, 4500u);  // not read, so not written
}

// A write that fails is counted and said, and what was not written keeps
// its bytes: PACKED.DAT and SMALL.DAT are the files a pass marks.
TEST_F(CompressedTest, FailedWritesAreCountedAndSaid) {
  struct Case {
    const char* What;
    uint8_t FailFromCopy2;  // 0: every write fails; 1: from copy 2's first unit on
    uint32_t Copy1Size;     // PACKED.DAT's size in each copy afterwards
    uint32_t Copy2Size;
    uint8_t Copy;  // the copy the message names
  };
  const Case cases[] = {
      {"every write fails", 0, 4500, 4500, 1},
      {"copy 2's writes fail", 1, 5000, 4500, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    tagOpenVolume v;
    ASSERT_TRUE(v.Build(Spec(), 1));
    const tagNwManifestVolume& info = v.Images.Volumes[0];
    uint8_t disk = 0;
    uint64_t copy2 = 0;
    ASSERT_TRUE(LocateNwSector(v.Images, 0, info.Dir2[0], 0, disk, copy2));
    ASSERT_TRUE(AttachWithFailingWrites(v.Images.Disks, 0, c.FailFromCopy2 ? copy2 : 0));
    ASSERT_TRUE(v.Open());
    EXPECT_EQ(v.Volume.MarkAllCompressed(), 0);
    const uint32_t block = c.Copy == 1 ? info.Dir1[0] : info.Dir2[0];
    EXPECT_EQ(v.Volume.GetMarkFailureText(),
              "2 Files Could Not Be Marked: Write Error In Directory Copy " +
                  std::to_string(c.Copy) + ", Block " + std::to_string(block));
    EXPECT_EQ(Marks(v, 1, "PACKED.DAT").Size, c.Copy1Size);
    EXPECT_EQ(Marks(v, 2, "PACKED.DAT").Size, c.Copy2Size);
  }
  // A pass whose writes land says nothing.
  tagOpenVolume v;
  ASSERT_TRUE(v.Build(Spec(), 1));
  ASSERT_TRUE(v.Open());
  EXPECT_EQ(v.Volume.MarkAllCompressed(), 1);
  EXPECT_EQ(v.Volume.GetMarkFailureText(), "");
}

}  // namespace
