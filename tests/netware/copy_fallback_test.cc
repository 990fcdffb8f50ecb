// The FAT's own chains and the tables that have two copies, on damaged
// disks: a chain that cannot be followed through its own copy is followed
// through the other, the comparison and the load see the same chains, a
// damaged chain costs no more than the FAT can need, the sub-allocation
// node comes from the copy chosen, and a table that cannot be stored is
// never reported as loaded.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "netware/fat.h"
#include "netware/volume.h"
#include "platform/keyboard.h"
#include "support/headless.h"
#include "support/nw_disks.h"
#include "xms/xms.h"

namespace {

// A volume of 1400 blocks of 4 KB: a FAT of three blocks per copy.
tagNwImageSpec Wide() {
  tagNwImageSpec spec;
  spec.Disks.resize(1);
  tagNwVolumeSpec v;
  v.Name = "WIDE";
  v.Segments = {{0, 1400}};
  v.Root.push_back(NwFile("A.TXT", std::vector<uint8_t>(1100, 0x41)));
  spec.Volumes.push_back(v);
  return spec;
}

std::vector<uint8_t> Fat(CNetWareVolume& v) {
  std::vector<uint8_t> fat(v.GetFatSize());
  if (!fat.empty()) {
    EXPECT_TRUE(RestoreFromXMS(v.GetFatHandle(), fat.data(), 0, v.GetFatSize()));
  }
  return fat;
}

// The bytes of volume block `block` as the disk holds them.
std::vector<uint8_t> BlockBytes(const tagNwImages& images, uint32_t block) {
  const uint32_t spb = images.Volumes[0].SectorsPerBlock;
  std::vector<uint8_t> bytes(spb * 512);
  for (uint32_t s = 0; s < spb; ++s) {
    uint8_t disk = 0;
    uint64_t absolute = 0;
    EXPECT_TRUE(LocateNwSector(images, 0, block, s, disk, absolute));
    std::memcpy(&bytes[s * 512], &images.Disks[disk][absolute * 512], 512);
  }
  return bytes;
}

// FirstFatBlock2 of the volume's first segment becomes `first`, in every
// copy of the volume table.
void SetFirstFatBlock2(tagNwImages& images, uint32_t first) {
  const tagNwManifestSegment& seg = images.Segments[images.Volumes[0].Segments[0]];
  const tagNwManifestDisk& d = images.DiskInfo[seg.Disk];
  for (uint32_t probe : {32u, 64u, 96u, 128u}) {
    const uint64_t at = (uint64_t{d.PartitionStart} + d.DataAreaOffset + probe) * 512 + 0x20 +
                        60u * seg.TableIndex + 0x2C;
    for (int i = 0; i < 4; ++i)
      images.Disks[seg.Disk][at + i] = static_cast<uint8_t>(first >> (8 * i));
  }
}

// FAT copy 2 moved to blocks 600 .. 602, whose FAT entries lie in the
// FAT's second block: its chain cannot be followed through itself.
void MoveFatCopy2PastBlock511(tagNwImages& images) {
  const tagNwManifestVolume& m = images.Volumes[0];
  ASSERT_EQ(m.Fat2.size(), 3u);
  for (uint32_t j = 0; j < 3; ++j)
    ASSERT_TRUE(PatchNwFatEntry(images, 0, 600 + j, j, j < 2 ? 601 + j : kChainEnd, 3));
  for (uint32_t j = 0; j < 3; ++j) {
    const std::vector<uint8_t> bytes = BlockBytes(images, m.Fat1[j]);
    ASSERT_TRUE(WriteNwVolumeBytes(images, 0, 600 + j, 0, bytes.data(),
                                   static_cast<uint32_t>(bytes.size())));
  }
  SetFirstFatBlock2(images, 600);
}

class CopyFallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetHeadless();
    KeyboardUseBatch();
  }
  void TearDown() override { KeyboardUseScript(); }
};

// An unreadable sector of FAT copy 1 in its own chain: the chain goes on
// through copy 2's block at the same place, and the whole FAT loads.
TEST_F(CopyFallbackTest, FatCopyOneChainGoesOnThroughCopyTwo) {
  NwDisks n;
  ASSERT_TRUE(n.Build(Wide()));
  ASSERT_TRUE(n.Discover());
  const tagNwManifestVolume m = n.Images.Volumes[0];
  CNetWareVolume& v = *n.Volumes[0];
  ASSERT_EQ(v.LoadFat(0), 1);
  const std::vector<uint8_t> good = Fat(v);
  ASSERT_EQ(good.size(), 3u * 4096);
  // The sector of copy 1 that holds the entries of its own first blocks.
  ASSERT_TRUE(MakeNwSectorsUnreadable(n.Images, 0, m.Fat1[0], m.Fat1[0] * 8 / 512, 1));
  CXMSBlock l1, l2;
  uint32_t s1 = 0, s2 = 0;
  ASSERT_EQ(v.BuildFatLists(l1, s1, l2, s2), 1);
  EXPECT_EQ(ListBlocks(std::move(l1), s1), m.Fat1);
  EXPECT_EQ(ListBlocks(std::move(l2), s2), m.Fat2);
  EXPECT_EQ(v.GetFatChainStatus(0), kChainComplete);
  ASSERT_EQ(v.LoadFat(0), 1);
  EXPECT_EQ(Fat(v), good);
  EXPECT_EQ(v.GetNoOfLostSectors(), 0u);
  EXPECT_EQ(v.GetNoOfRecoveredSectors(), 1u);
}

// FAT copy 2 past block 511: followed through copy 1's list, the
// comparison and the load see its whole chain; where neither copy can give
// the entry, the load reports the cut chain and takes the rest from copy 1.
TEST_F(CopyFallbackTest, FatCopyTwoPastBlock511IsFollowedThroughCopyOne) {
  NwDisks n;
  ASSERT_TRUE(n.Build(Wide()));
  MoveFatCopy2PastBlock511(n.Images);
  ASSERT_TRUE(n.Discover());
  const tagNwManifestVolume m = n.Images.Volumes[0];
  CNetWareVolume& v = *n.Volumes[0];
  ASSERT_EQ(uint32_t{v.GetVolumeInfoPtr()->FirstFatBlock2}, 600u);
  ASSERT_EQ(v.LoadFat(0), 1);
  const std::vector<uint8_t> good = Fat(v);
  EXPECT_EQ(v.CompareFats(), 1);
  ASSERT_EQ(v.LoadFat(1), 1);
  EXPECT_EQ(Fat(v), good);
  EXPECT_EQ(v.GetFatChainStatus(1), kChainComplete);

  // The sector that holds block 600's entry, in copy 1 and in copy 2.
  ASSERT_TRUE(MakeNwSectorsUnreadable(n.Images, 0, m.Fat1[1], 600 * 8 % 4096 / 512, 1));
  ASSERT_TRUE(MakeNwSectorsUnreadable(n.Images, 0, 601, 600 * 8 % 4096 / 512, 1));
  EXPECT_EQ(v.CompareFats(), 0);
  testing::internal::CaptureStderr();
  ASSERT_EQ(v.LoadFat(1), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("FAT Copy 2 Could Not Be Followed Past Its Block 1"), std::string::npos)
      << err;
  EXPECT_EQ(v.GetFatChainStatus(1), kChainReadFailed);
  std::vector<uint8_t> holed = good;
  std::fill(holed.begin() + 4096 + 512, holed.begin() + 4096 + 1024, 0);
  EXPECT_EQ(Fat(v), holed);
  EXPECT_EQ(v.GetNoOfLostSectors(), 1u);
}

// A damaged FAT chain that runs on through a hundred further blocks holds
// no more blocks than the FAT can need (1400 blocks: three).
TEST_F(CopyFallbackTest, FatChainIsBoundByTheBlocksTheFatNeeds) {
  NwDisks n;
  ASSERT_TRUE(n.Build(Wide()));
  const tagNwManifestVolume m = n.Images.Volumes[0];
  ASSERT_TRUE(PatchNwFatEntry(n.Images, 0, m.Fat1.back(), 2, 1000, 1));
  for (uint32_t b = 1000; b < 1100; ++b) ASSERT_TRUE(PatchNwFatEntry(n.Images, 0, b, 3, b + 1, 1));
  ASSERT_TRUE(n.Discover());
  CNetWareVolume& v = *n.Volumes[0];
  EXPECT_EQ(v.FatChainBlocks(), 3u);
  uint32_t size = 0;
  EXPECT_EQ(ListBlocks(v.ReturnXMSBlocksHandle(m.Fat1[0], size), size), m.Fat1);
  EXPECT_EQ(v.GetLastChainStatus(), kChainTooLong);
  EXPECT_EQ(v.GetFatListHandle(), 0);  // the list went to the caller
  ASSERT_EQ(v.LoadFat(0), 1);
  EXPECT_EQ(v.GetFatSize(), 3u * 4096);
  EXPECT_EQ(v.GetNoOfLostSectors(), 0u);
}

// The sub-allocation table comes from the node of the copy asked for, and
// a node sector that copy cannot read comes from the other copy.
TEST_F(CopyFallbackTest, SubAllocationTableComesFromTheChosenCopy) {
  NwDisks n;
  ASSERT_TRUE(n.Build(Wide()));
  const tagNwManifestVolume m = n.Images.Volumes[0];
  ASSERT_NE(m.SubAllocEntry, 0u);
  ASSERT_FALSE(m.SubAllocFirst.empty());
  // Copy 1's node names another first block for pieces of one sector.
  const uint32_t wrong = m.SubAllocFirst[0] + 7;
  ASSERT_TRUE(
      PatchNwDirEntry(n.Images, 0, m.SubAllocEntry, 0x14,
                      {static_cast<uint8_t>(wrong), static_cast<uint8_t>(wrong >> 8),
                       static_cast<uint8_t>(wrong >> 16), static_cast<uint8_t>(wrong >> 24)},
                      1));
  ASSERT_TRUE(n.Discover());
  CNetWareVolume& v = *n.Volumes[0];
  ASSERT_EQ(v.LoadFat(0), 1);
  auto table = [&]() {
    std::vector<uint32_t> t(m.SubAllocFirst.size());
    EXPECT_TRUE(
        RestoreFromXMS(v.GetSubAllocHandle(), t.data(), 0, static_cast<uint32_t>(4 * t.size())));
    return t;
  };
  ASSERT_EQ(v.FillSubAllocationTable(0), 1);
  const std::vector<uint32_t> fromCopy1 = table();
  ASSERT_NE(fromCopy1, m.SubAllocFirst) << "the patch must reach the table";
  ASSERT_EQ(v.FillSubAllocationTable(1), 1);
  EXPECT_EQ(table(), m.SubAllocFirst);
  // Copy 2's node sector unreadable: copy 1's sector stands in.
  ASSERT_TRUE(MakeNwSectorsUnreadable(n.Images, 0, m.Dir2[0], m.SubAllocEntry * 128 / 512, 1));
  ASSERT_EQ(v.FillSubAllocationTable(1), 1);
  EXPECT_EQ(table(), fromCopy1);
  EXPECT_EQ(v.GetNoOfRecoveredSectors(), 1u);
  // Neither copy: there is no table, and the loss is told.
  ASSERT_TRUE(MakeNwSectorsUnreadable(n.Images, 0, m.Dir1[0], m.SubAllocEntry * 128 / 512, 1));
  testing::internal::CaptureStderr();
  EXPECT_EQ(v.FillSubAllocationTable(1), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("1 Sectors Of The Sub-Allocation Table Could Not Be Read"), std::string::npos)
      << err;
  EXPECT_EQ(v.GetSubAllocHandle(), 0) << "no table of an earlier fill is left";
  EXPECT_EQ(v.GetNoOfLostSectors(), 1u);
}

// A table whose store into extended memory fails is not loaded.
TEST_F(CopyFallbackTest, AFailedStoreIsNotALoadedTable) {
  NwDisks n;
  ASSERT_TRUE(n.Build(Wide()));
  ASSERT_TRUE(n.Discover());
  CNetWareVolume& v = *n.Volumes[0];
  CXMSBlock l1, l2;
  uint32_t s1 = 0, s2 = 0;
  ASSERT_EQ(v.BuildFatLists(l1, s1, l2, s2), 1);
  ASSERT_EQ(s1, 3u * 8);
  CXMSBlock handle;
  uint32_t size = 0;
  testing::internal::CaptureStderr();
  // A list record and a store per block: the second block's store fails.
  XMSDriverFailMovesAfter(3);
  EXPECT_EQ(v.SaveBlockListToXMS(l1, s1, handle, size, l2, s2, 1), 0);
  XMSDriverFailMovesAfter(0xFFFFFFFFu);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(size, 0u);
  ListBlocks(std::move(l1), s1);
  ListBlocks(std::move(l2), s2);
}

}  // namespace
