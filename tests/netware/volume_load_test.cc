// Loading a volume from built disks: the FAT and directory copies compared
// and loaded, block lists of chains (long, cyclic, unresolved), the
// sub-allocation table, and units that cannot be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "netware/dir_records.h"
#include "netware/fat.h"
#include "netware/volume.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "support/headless.h"
#include "support/nw_disks.h"
#include "xms/xms.h"

namespace {

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 9));
  return d;
}

tagNwEntrySpec File(const std::string& name, size_t size, uint8_t seed) {
  return NwFile(name, Pattern(size, seed));
}

// A volume with files of many sizes (pieces of several sizes among them),
// a large file of whole blocks, a deleted file, a directory of several
// hundred entries (more than one 64 KB directory block) and a file without
// data.
tagNwImageSpec Volume(uint8_t shift, uint32_t blocks, uint8_t subAllocation = 1) {
  tagNwImageSpec spec;
  spec.Disks.resize(1);
  tagNwVolumeSpec v;
  v.Name = "SYS";
  v.BlockShift = shift;
  v.SubAllocation = subAllocation;
  v.Segments = {{0, blocks}};
  v.Root.push_back(File("A.TXT", 1100, 1));
  tagNwEntrySpec big = File("BIG.DAT", 20u * (512u << shift), 2);
  big.WholeBlocks = 1;
  v.Root.push_back(big);
  tagNwEntrySpec gone = File("GONE.TXT", 3000, 3);
  gone.Deleted = 1;
  v.Root.push_back(gone);
  v.Root.push_back(NwFile("EMPTY", {}));
  tagNwEntrySpec many = NwDir("MANY", {});
  for (int i = 0; i < 560; ++i)
    many.Children.push_back(File("F" + std::to_string(i) + ".TXT", 1 + (i * 97) % 2600, 4));
  v.Root.push_back(many);
  spec.Volumes.push_back(v);
  return spec;
}

// The records a load of the volume must give: every DOS entry in entry
// order, unless its entry number is in `missing`.
std::vector<tagNWDIRENTRY> Expected(const tagNwManifestVolume& v,
                                    const std::set<uint32_t>& missing = {}) {
  std::vector<tagNWDIRENTRY> out;
  for (const tagNwManifestEntry& e : v.Entries) {
    if (e.NameSpace != 0 || missing.count(e.EntryNo)) continue;
    tagNWDIRENTRY r;
    std::strncpy(r.Name, e.Name.c_str(), 12);
    r.FirstBlock = e.FirstBlock;
    r.FileSize = e.Directory ? 0 : e.Size;
    r.ParentID = e.ParentId;
    r.EntryID = e.EntryNo;
    r.Attributes = e.Attributes;
    r.DateStamp = e.Date;
    r.TimeStamp = e.Time;
    r.Deleted = e.Deleted;
    r.Compressed = e.Compressed;
    out.push_back(r);
  }
  return out;
}

std::string Describe(const tagNWDIRENTRY& r) {
  return std::string(r.Name) + " id " + std::to_string(r.EntryID) + " parent " +
         std::to_string(r.ParentID) + " size " + std::to_string(r.FileSize) + " first " +
         std::to_string(r.FirstBlock) + " attr " + std::to_string(r.Attributes) + " date " +
         std::to_string(r.DateStamp) + " time " + std::to_string(r.TimeStamp) + " del " +
         std::to_string(r.Deleted) + " comp " + std::to_string(r.Compressed);
}

void ExpectRecords(CNetWareVolume& v, const std::vector<tagNWDIRENTRY>& expected) {
  const std::vector<tagNWDIRENTRY> got = LoadedRecords(v);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(0, std::memcmp(&got[i], &expected[i], sizeof got[i]))
        << "record " << i << ": " << Describe(got[i]) << " / " << Describe(expected[i]);
  }
}

const tagNwManifestEntry& Entry(const tagNwManifestVolume& v, const std::string& name) {
  for (const tagNwManifestEntry& e : v.Entries)
    if (e.Name == name) return e;
  ADD_FAILURE() << name;
  return v.Entries[0];
}

// Whole blocks, then the piece, as a file's block list holds them.
std::vector<uint32_t> Chain(const tagNwManifestEntry& e) {
  std::vector<uint32_t> c = e.Blocks;
  if (e.Piece) c.push_back(e.Piece);
  return c;
}

std::vector<uint8_t> Fat(CNetWareVolume& v) {
  std::vector<uint8_t> fat(v.GetFatSize());
  if (!fat.empty()) {
    EXPECT_TRUE(RestoreFromXMS(v.GetFatHandle(), fat.data(), 0, v.GetFatSize()));
  }
  return fat;
}

class VolumeLoadTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetHeadless(); }
  void TearDown() override { KeyboardUseScript(); }
};

TEST_F(VolumeLoadTest, LoadsEqualCopiesAndMatchesWhatWasWritten) {
  struct Case {
    uint8_t shift;
    uint32_t blocks;
    uint8_t subAllocation;
  } cases[] = {{3, 400, 1}, {7, 80, 1}, {3, 900, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("block shift " + std::to_string(c.shift) + " sub-allocation " +
                 std::to_string(c.subAllocation));
    NwDisks n;
    ASSERT_TRUE(n.Build(Volume(c.shift, c.blocks, c.subAllocation)));
    ASSERT_TRUE(n.Discover());
    ASSERT_EQ(n.Volumes.size(), 1u);
    CNetWareVolume& v = *n.Volumes[0];
    const tagNwManifestVolume& m = n.Images.Volumes[0];
    const uint32_t bb = 512u << c.shift;
    ASSERT_EQ(v.BlockBytes(), bb);
    // The lost-entry search of records placed before: one entry is lost.
    PlaceRecords(v, std::vector<Rec>{{"LOST.TXT", 5, 99}});
    v.FindHangingDirEntries(0);
    ASSERT_GT(v.GetHangingScanPos(), 0u);
    ASSERT_GT(v.GetNoOfHangingEntries(), 0u);

    EXPECT_EQ(v.CompareFats(), 1);
    EXPECT_EQ(v.GetFatListHandle(), 0);
    ASSERT_EQ(v.LoadFat(1), 1);
    EXPECT_EQ(v.GetFatSize(), m.Fat2.size() * bb);
    EXPECT_EQ(v.CompareDirs(), 1);
    v.FillSubAllocationTable(0);
    ASSERT_EQ(v.LoadDir(1, 0), 1);
    ExpectRecords(v, Expected(m));
    EXPECT_EQ(v.GetNoOfDeleted(), 1u);
    EXPECT_EQ(v.GetNoOfCompressed(), 0u);
    EXPECT_EQ(v.GetHangingScanPos(), 0u);
    EXPECT_EQ(v.GetNoOfHangingEntries(), 0u);
    EXPECT_EQ(v.GetNoOfLostSectors(), 0u);
    EXPECT_GT(m.Dir1.size() * bb / 128, 512u) << "the directory spans several blocks";

    if (c.subAllocation) {
      ASSERT_NE(v.GetSubAllocHandle(), 0);
      std::vector<uint32_t> table(m.SubAllocFirst.size());
      EXPECT_TRUE(RestoreFromXMS(v.GetSubAllocHandle(), table.data(), 0, 4 * table.size()));
      EXPECT_EQ(table, m.SubAllocFirst);
    } else {
      EXPECT_EQ(v.GetSubAllocHandle(), 0);
    }
    // Every file's chain through the loaded FAT, ending in its piece.
    for (const tagNwManifestEntry& e : m.Entries) {
      if (e.Directory || e.NameSpace != 0 || !e.Blocks.size()) continue;
      uint32_t size = 0;
      CXMSBlock list = v.ReturnXMSBlocksList(e.FirstBlock, size);
      ASSERT_EQ(ListBlocks(std::move(list), size), Chain(e)) << e.Path;
    }
    // The directory copies through the FAT copies read from the disk.
    uint32_t size = 0;
    EXPECT_EQ(ListBlocks(v.ReturnXMSBlocksHandle(m.Fat1[0], size), size), m.Fat1);
    EXPECT_EQ(v.GetFatListHandle(), 0);  // the list went to the caller
    v.CleanUp();
    EXPECT_EQ(v.GetFatHandle() | v.GetDirHandle() | v.GetSubAllocHandle() | v.GetFatListHandle(),
              0);
  }
}

// Copies that differ in a byte, in their length, or in a sector that
// cannot be read, and a comparison stopped with Esc, all count as
// different; each copy then loads its own records.
TEST_F(VolumeLoadTest, ComparesCopiesThatDiffer) {
  NwDisks n;
  ASSERT_TRUE(n.Build(Volume(3, 400)));
  const tagNwManifestVolume& m = n.Images.Volumes[0];
  const uint32_t id = Entry(m, "A.TXT").EntryNo;
  ASSERT_TRUE(PatchNwDirEntry(n.Images, 0, id, 0x30, {0x39, 0x05, 0, 0}, 2));
  ASSERT_TRUE(PatchNwFatEntry(n.Images, 0, m.Blocks - 1, 5, 7, 2));
  ASSERT_TRUE(n.Discover());
  CNetWareVolume& v = *n.Volumes[0];
  KeyboardUseScript();
  EXPECT_EQ(v.CompareFats(), 0);
  ASSERT_EQ(v.LoadFat(0), 1);
  EXPECT_EQ(v.CompareDirs(), 0);
  v.FillSubAllocationTable(0);
  std::vector<tagNWDIRENTRY> expected = Expected(m);
  ASSERT_EQ(v.LoadDir(0, 0), 1);
  ExpectRecords(v, expected);
  for (tagNWDIRENTRY& r : expected)
    if (r.EntryID == id) r.FileSize = 0x539;
  ASSERT_EQ(v.LoadDir(1, 0), 1);
  ExpectRecords(v, expected);
}

TEST_F(VolumeLoadTest, CountsUnreadableAndInterruptedComparisonsAsDifferent) {
  NwDisks n;
  ASSERT_TRUE(n.Build(Volume(3, 400)));
  ASSERT_TRUE(n.Discover());
  const tagNwManifestVolume& m = n.Images.Volumes[0];
  CNetWareVolume& v = *n.Volumes[0];
  NwDisks::Open(v);
  EXPECT_EQ(v.CompareDirs(), 1);

  KeyboardPush(kKeyEsc);
  EXPECT_EQ(v.CompareDirs(), 0);
  EXPECT_EQ(KeyboardPending(), 0u);
  KeyboardPush('x');
  EXPECT_EQ(v.CompareDirs(), 1) << "another key goes on";

  ASSERT_TRUE(MakeNwSectorsUnreadable(n.Images, 0, m.Dir2[1], 5, 1));
  EXPECT_EQ(v.CompareDirs(), 0);
  ASSERT_TRUE(MakeNwSectorsUnreadable(n.Images, 0, m.Fat2[1], 0, 1));
  EXPECT_EQ(v.CompareFats(), 0);
}

// Chains of different lengths differ before any sector is read.
TEST_F(VolumeLoadTest, ChainsOfDifferentLengthsDifferWithoutReading) {
  NwDisks n;
  ASSERT_TRUE(n.Build(Volume(3, 400)));
  const tagNwManifestVolume& m = n.Images.Volumes[0];
  ASSERT_TRUE(PatchNwFatEntry(n.Images, 0, m.Dir2[0], 0, kChainEnd, 3));
  ASSERT_TRUE(n.Discover());
  CNetWareVolume& v = *n.Volumes[0];
  NwDisks::Open(v);
  const uint32_t before = BiosDriveLog(kFirstHardDisk)->Transfers;
  EXPECT_EQ(v.CompareDirs(), 0);
  EXPECT_EQ(BiosDriveLog(kFirstHardDisk)->Transfers, before);
}

// A sector that cannot be read is taken from the same place of the other
// copy, sector by sector, so two copies that each fail in a different
// sector of one unit still give everything; where neither copy can be
// read, the directory goes on without that sector's entries and the FAT
// keeps the sector's place, and the loss is told.
TEST_F(VolumeLoadTest, TakesUnreadableSectorsFromTheOtherCopy) {
  NwDisks n;
  ASSERT_TRUE(n.Build(Volume(3, 400)));
  ASSERT_TRUE(n.Discover());
  const tagNwManifestVolume& m = n.Images.Volumes[0];
  CNetWareVolume& v = *n.Volumes[0];
  ASSERT_EQ(v.LoadFat(0), 1);
  const std::vector<uint8_t> goodFat = Fat(v);
  ASSERT_GE(m.Dir1.size(), 4u);

  // Copy 1 alone: nothing is lost.
  ASSERT_TRUE(MakeNwSectorsUnreadable(n.Images, 0, m.Dir1[2], 3, 1));
  ASSERT_TRUE(MakeNwSectorsUnreadable(n.Images, 0, m.Fat1[1], 7, 1));
  ASSERT_TRUE(MakeNwSectorsUnreadable(n.Images, 0, m.Dir1[0], 0, 1));  // the node's sector
  KeyboardUseScript();
  ASSERT_EQ(v.LoadFat(0), 1);
  EXPECT_EQ(Fat(v), goodFat);
  ASSERT_EQ(v.FillSubAllocationTable(0), 1);
  std::vector<uint32_t> table(m.SubAllocFirst.size());
  EXPECT_TRUE(RestoreFromXMS(v.GetSubAllocHandle(), table.data(), 0, 4 * table.size()));
  EXPECT_EQ(table, m.SubAllocFirst);
  ASSERT_EQ(v.LoadDir(0, 0), 1);
  ExpectRecords(v, Expected(m));
  // The FAT sector, the node's sector, and two directory sectors.
  EXPECT_EQ(v.GetNoOfRecoveredSectors(), 4u);
  EXPECT_EQ(v.GetNoOfLostSectors(), 0u);

  // Copy 2 fails in other sectors of the same units: still nothing lost.
  ASSERT_TRUE(MakeNwSectorsUnreadable(n.Images, 0, m.Dir2[2], 0, 1));
  ASSERT_TRUE(MakeNwSectorsUnreadable(n.Images, 0, m.Fat2[1], 0, 1));
  KeyboardUseBatch();
  for (int8_t copy : {0, 1}) {
    ASSERT_EQ(v.LoadFat(copy), 1);
    EXPECT_EQ(Fat(v), goodFat) << "copy " << int(copy);
    ASSERT_EQ(v.LoadDir(copy, 0), 1);
    ExpectRecords(v, Expected(m));
  }
  EXPECT_EQ(v.GetNoOfLostSectors(), 0u);

  // Both copies fail in one sector: the FAT keeps its place as zeros, the
  // directory goes on without its 4 entries.
  ASSERT_TRUE(MakeNwSectorsUnreadable(n.Images, 0, m.Fat2[1], 7, 1));
  ASSERT_TRUE(MakeNwSectorsUnreadable(n.Images, 0, m.Dir2[2], 3, 1));
  testing::internal::CaptureStderr();
  ASSERT_EQ(v.LoadFat(0), 1);
  std::vector<uint8_t> holed = goodFat;
  std::fill(holed.begin() + 4096 + 7 * 512, holed.begin() + 8192, 0);
  EXPECT_EQ(Fat(v), holed);
  ASSERT_EQ(v.LoadFat(1), 1);  // the same sector seen from copy 2
  EXPECT_EQ(Fat(v), holed);
  ASSERT_EQ(v.LoadDir(0, 0), 1);
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("1 Sectors Of The FAT Could Not Be Read"), std::string::npos) << messages;
  EXPECT_NE(messages.find("1 Sectors Of The Directory Could Not Be Read"), std::string::npos)
      << messages;
  std::set<uint32_t> missing;
  for (uint32_t e = 64 + 12; e < 64 + 16; ++e) missing.insert(e);
  ExpectRecords(v, Expected(m, missing));
  EXPECT_EQ(v.GetNoOfLostSectors(), 3u);
}

// Chain walks end on every damaged chain, keep a long chain whole beyond
// the list's first capacity, and tell how they ended.
TEST_F(VolumeLoadTest, ChainWalksEndAndGrow) {
  NwDisks n;
  ASSERT_TRUE(n.Build(Volume(3, 400)));
  tagNwManifestVolume m = n.Images.Volumes[0];
  const tagNwManifestEntry big = Entry(m, "BIG.DAT");
  const tagNwManifestEntry a = Entry(m, "A.TXT");
  ASSERT_TRUE(n.Discover());
  CNetWareVolume& v = *n.Volumes[0];
  NwDisks::Open(v);
  uint32_t size = 0;

  v.SetChainListCapacity(3);
  EXPECT_EQ(ListBlocks(v.ReturnXMSBlocksList(big.FirstBlock, size), size), big.Blocks);
  EXPECT_EQ(v.GetLastChainStatus(), kChainComplete);
  v.SetChainListCapacity(1);
  EXPECT_EQ(ListBlocks(v.ReturnXMSBlocksHandle(m.Fat1[0], size), size), m.Fat1);
  EXPECT_EQ(v.GetLastChainStatus(), kChainComplete);
  EXPECT_EQ(v.GetFatListHandle(), 0);  // the list went to the caller
  EXPECT_EQ(ListBlocks(v.ReturnXMSBlocksList(a.FirstBlock, size), size), Chain(a));

  // A link past the loaded FAT is kept and ends the list.
  ASSERT_TRUE(PatchNwFatEntry(n.Images, 0, big.Blocks[1], 1, 0x7FFFFFF0, 3));
  ASSERT_TRUE(PatchNwFatEntry(n.Images, 0, big.Blocks[5], 5, big.Blocks[2], 3));
  ASSERT_TRUE(PatchNwFatEntry(n.Images, 0, m.Fat1.back(), 1, m.Fat1.back(), 1));
  ASSERT_TRUE(AttachNwImages(n.Images, 1));
  v.LoadFat(0);
  EXPECT_EQ(ListBlocks(v.ReturnXMSBlocksList(big.FirstBlock, size), size),
            (std::vector<uint32_t>{big.Blocks[0], big.Blocks[1], 0x7FFFFFF0}));
  EXPECT_EQ(v.GetLastChainStatus(), kChainComplete);
  // Cycles, through the loaded FAT and on the disk, end before the block
  // that comes round again.
  EXPECT_EQ(ListBlocks(v.ReturnXMSBlocksList(big.Blocks[2], size), size),
            (std::vector<uint32_t>(big.Blocks.begin() + 2, big.Blocks.begin() + 6)));
  EXPECT_EQ(v.GetLastChainStatus(), kChainCycle);
  EXPECT_EQ(ListBlocks(v.ReturnXMSBlocksHandle(m.Fat1[0], size), size), m.Fat1);
  EXPECT_EQ(v.GetLastChainStatus(), kChainCycle);
  EXPECT_EQ(v.GetFatListHandle(), 0);  // the list went to the caller
}

// In the FAT's own chain, a block whose entry lies in a FAT block that the
// list has not reached yet ends the list there.
TEST_F(VolumeLoadTest, FatChainThroughAnUnknownFatBlockEnds) {
  tagNwImageSpec spec;
  spec.Disks.resize(1);
  tagNwVolumeSpec vs;
  vs.Name = "WIDE";
  vs.Segments = {{0, 1400}};
  spec.Volumes.push_back(vs);
  NwDisks n;
  ASSERT_TRUE(n.Build(spec));
  const tagNwManifestVolume& m = n.Images.Volumes[0];
  ASSERT_GE(m.Fat1.size(), 3u);
  ASSERT_TRUE(PatchNwFatEntry(n.Images, 0, m.Fat1[0], 0, 1300, 3));
  ASSERT_TRUE(n.Discover());
  CNetWareVolume& v = *n.Volumes[0];
  uint32_t size = 0;
  EXPECT_EQ(ListBlocks(v.ReturnXMSBlocksHandle(m.Fat1[0], size), size),
            (std::vector<uint32_t>{m.Fat1[0], 1300}));
  EXPECT_EQ(v.GetLastChainStatus(), kChainUnresolved);
  EXPECT_EQ(v.GetFatListHandle(), 0);  // the list went to the caller
}

// A volume of two segments on two disks: a file that runs into the second
// segment is listed and read whole.
TEST_F(VolumeLoadTest, LoadsAVolumeAcrossTwoDisks) {
  tagNwImageSpec spec;
  spec.Disks.resize(2);
  tagNwVolumeSpec vs;
  vs.Name = "DATA";
  vs.Segments = {{0, 150}, {1, 120}};
  tagNwEntrySpec f = File("LARGE.BIN", 200 * 4096 + 10, 9);
  vs.Root.push_back(f);
  spec.Volumes.push_back(vs);
  NwDisks n;
  ASSERT_TRUE(n.Build(spec));
  ASSERT_TRUE(n.Discover());
  ASSERT_EQ(n.Volumes.size(), 1u);
  CNetWareVolume& v = *n.Volumes[0];
  KeyboardUseScript();
  NwDisks::Open(v);
  const tagNwManifestVolume& m = n.Images.Volumes[0];
  ExpectRecords(v, Expected(m));
  const tagNwManifestEntry& e = Entry(m, "LARGE.BIN");
  ASSERT_GT(e.Blocks.back(), 150u);
  uint32_t size = 0;
  const std::vector<uint32_t> blocks = ListBlocks(v.ReturnXMSBlocksList(e.FirstBlock, size), size);
  ASSERT_EQ(blocks, Chain(e));
  std::vector<uint8_t> data(4096);
  for (size_t i = 0; i < e.Blocks.size(); ++i) {
    ASSERT_EQ(v.BlockIO(blocks[i], 0, data.data(), 8, 0), 1);
    ASSERT_EQ(0, std::memcmp(data.data(), &e.Data[i * 4096], 4096)) << "block " << i;
  }
}

}  // namespace
