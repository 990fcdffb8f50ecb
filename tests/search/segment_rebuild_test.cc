// Rebuilding a volume's segments from its FAT, on disks from the image
// builder whose partition table, hot-fix headers and volume tables are
// wiped, so only the FAT and the directory are left to go by.
#include "search/segment_rebuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "disk/physdisk.h"
#include "imagebuilder/image_builder.h"
#include "platform/bios_disk.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/xms_driver.h"
#include "support/headless.h"
#include "util/list.h"
#include "xms/xms.h"

namespace {

constexpr uint32_t kToDiskEnd8 = 0x7FFFFFFF / 8;

std::vector<uint8_t> Counting(size_t bytes, uint32_t seed) {
  std::vector<uint8_t> data(bytes);
  for (size_t i = 0; i + 4 <= bytes; i += 4) {
    uint32_t v = static_cast<uint32_t>(i) ^ seed;
    std::memcpy(&data[i], &v, 4);
  }
  return data;
}

// One volume "VOL" on disk 0 with 4 KB blocks (unless told otherwise), its
// segments of the given sizes right behind one another, and a file big
// enough to run through all of them, so the FAT links each segment to the
// next.
tagNwImages BuildVolume(std::vector<uint32_t> segmentBlocks, uint8_t blockShift = 3,
                        size_t bigBytes = 0) {
  tagNwImageSpec spec;
  spec.Disks.resize(1);
  tagNwVolumeSpec volume;
  volume.Name = "VOL";
  volume.BlockShift = blockShift;
  for (uint32_t blocks : segmentBlocks) volume.Segments.push_back({0, blocks});
  volume.Root.push_back(NwFile("README.TXT", Counting(3000, 7)));
  if (bigBytes)
    volume.Root.push_back(NwDir("DATA", {NwFile("BIG.DAT", Counting(bigBytes, 0x5A5A5A5A))}));
  spec.Volumes.push_back(volume);
  tagNwImages images;
  std::string error;
  EXPECT_TRUE(BuildNwImages(spec, images, error)) << error;
  return images;
}

// Everything in front of the first segment becomes zeros: partition table,
// hot-fix headers, redirection table and volume tables are gone.
void WipeStructures(tagNwImages& images) {
  uint64_t start = images.Segments[images.Volumes[0].Segments[0]].AbsoluteStart;
  std::fill(images.Disks[0].begin(), images.Disks[0].begin() + start * 512, 0);
}

const tagNwManifestSegment& Segment(const tagNwImages& images, size_t s) {
  return images.Segments[images.Volumes[0].Segments[s]];
}

class SegmentRebuildTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetHeadless(); }
  void TearDown() override {
    EXPECT_EQ(XMSDriverLiveBlocks(), 0u) << "a working table was not released";
    if (First) DeleteList(First, nullptr);
    BiosDetachAll();
    XMSDriverReset();
  }

  void Attach(const std::vector<uint8_t>& bytes) {
    BiosDetachAll();
    ASSERT_EQ(BiosAttachMemory(bytes, 0), 0x80);
    ASSERT_TRUE(Disk.SetDisk(0x80));
  }

  // The node the scanner makes for a volume start hit.
  tagSegInfo* Hit(uint32_t sector, uint8_t spb) {
    First = static_cast<tagSegInfo*>(AddToList(nullptr, sizeof(tagSegInfo)));
    First->StartSector = sector;
    First->SectorsPerBlock = spb;
    return First;
  }

  std::vector<tagSegInfo> Nodes() const {
    std::vector<tagSegInfo> nodes;
    for (tagSegInfo* node = First; node; node = SegNext(node)) nodes.push_back(*node);
    return nodes;
  }

  // Reads volume block `block` through the rebuilt segments, as the volume
  // made from them would.
  std::vector<uint8_t> ReadBlock(const std::vector<uint8_t>& disk, uint32_t block) const {
    for (tagSegInfo* node = First; node; node = SegNext(node)) {
      if (block < node->FirstVolumeBlock || block - node->FirstVolumeBlock >= node->SizeInBlocks)
        continue;
      uint64_t at =
          (node->StartSector + uint64_t{block - node->FirstVolumeBlock} * node->SectorsPerBlock) *
          512;
      size_t bytes = node->SectorsPerBlock * 512u;
      if (at + bytes > disk.size()) return {};
      return std::vector<uint8_t>(disk.begin() + at, disk.begin() + at + bytes);
    }
    return {};
  }

  PhysDisk Disk;
  tagSegInfo* First = nullptr;
};

TEST_F(SegmentRebuildTest, OneSegmentRunsToTheDiskEndWithItsDirectoryFound) {
  // Every block size: the directory is found by its first entry, and a FAT
  // that never jumps far leaves one segment and no scan.
  for (uint8_t shift = 3; shift <= 7; ++shift) {
    SCOPED_TRACE("sectors per block " + std::to_string(1 << shift));
    tagNwImages images = BuildVolume({shift == 3 ? 1200u : 80u}, shift);
    WipeStructures(images);
    Attach(images.Disks[0]);
    ResetHeadless();
    std::string before = Snapshot();
    uint8_t spb = static_cast<uint8_t>(1 << shift);
    Hit(static_cast<uint32_t>(Segment(images, 0).AbsoluteStart), spb);
    uint32_t transfers = BiosDriveLog(0x80)->Transfers;

    EXPECT_EQ(SearchSegment(&Disk, First), images.Volumes[0].Dir1[0]);
    std::vector<tagSegInfo> nodes = Nodes();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].FirstVolumeBlock, 0u);
    EXPECT_EQ(nodes[0].SizeInBlocks, 0x7FFFFFFFu / spb);
    EXPECT_EQ(nodes[0].DirBlock, images.Volumes[0].Dir1[0]);
    EXPECT_EQ(Snapshot(), before) << "the progress box was not removed";
    // The FAT walk and the directory search, no scan of the disk.
    EXPECT_LT(BiosDriveLog(0x80)->Transfers - transfers, 40u);
    DeleteList(First, nullptr);
    First = nullptr;
  }
}

// Three segments with 1 MB of other data in front of the second and the
// third. The first gap holds, where the scan looks, a copy of the second
// segment's first block without FAT copy 2 behind it: the patterns hold
// there, but it is no segment. The second segment begins at block 1024, so
// the FAT entries of its own FAT blocks lie in it: the walk has to read them
// there before the chain has left it.
TEST_F(SegmentRebuildTest, ThreeSegmentsWithOtherDataBetweenThem) {
  tagNwImages images = BuildVolume({1024, 700, 700}, 3, 2100 * 4096);
  WipeStructures(images);
  const std::vector<uint8_t>& built = images.Disks[0];
  constexpr uint64_t kGap = 2048;
  uint64_t s1 = Segment(images, 1).AbsoluteStart;
  uint64_t s2 = Segment(images, 2).AbsoluteStart;
  std::mt19937 random(5);
  std::vector<uint8_t> gap1(kGap * 512), gap2(kGap * 512);
  for (auto& b : gap1) b = static_cast<uint8_t>(random());
  for (auto& b : gap2) b = static_cast<uint8_t>(random());
  std::memcpy(&gap1[64 * 512], &built[s1 * 512], 8 * 512);
  std::vector<uint8_t> disk(built.begin(), built.begin() + s1 * 512);
  disk.insert(disk.end(), gap1.begin(), gap1.end());
  disk.insert(disk.end(), built.begin() + s1 * 512, built.begin() + s2 * 512);
  disk.insert(disk.end(), gap2.begin(), gap2.end());
  disk.insert(disk.end(), built.begin() + s2 * 512, built.end());
  Attach(disk);
  Hit(static_cast<uint32_t>(Segment(images, 0).AbsoluteStart), 8);

  uint32_t dir = images.Volumes[0].Dir1[0];
  EXPECT_EQ(SearchSegment(&Disk, First), dir);
  std::vector<tagSegInfo> nodes = Nodes();
  ASSERT_EQ(nodes.size(), 3u);
  const uint64_t starts[3] = {Segment(images, 0).AbsoluteStart, s1 + kGap, s2 + 2 * kGap};
  const uint32_t sizes[3] = {1024, 700, kToDiskEnd8};
  for (uint8_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("segment " + std::to_string(i));
    EXPECT_EQ(nodes[i].SegmentIndex, i);
    EXPECT_EQ(nodes[i].StartSector, starts[i]);
    EXPECT_EQ(nodes[i].FirstVolumeBlock, Segment(images, i).FirstBlock);
    EXPECT_EQ(nodes[i].SizeInBlocks, sizes[i]);
    EXPECT_EQ(nodes[i].SectorsPerBlock, 8);
    EXPECT_EQ(nodes[i].DirBlock, dir);
  }
  // The file that runs through all three segments reads back whole.
  for (const tagNwManifestEntry& entry : images.Volumes[0].Entries) {
    if (entry.Name != "BIG.DAT") continue;
    ASSERT_EQ(entry.Blocks.size(), 2100u);
    EXPECT_GE(entry.Blocks.back(), 2048u);
    for (size_t i = 0; i < entry.Blocks.size(); ++i) {
      std::vector<uint8_t> expected(entry.Data.begin() + i * 4096,
                                    entry.Data.begin() + (i + 1) * 4096);
      ASSERT_EQ(ReadBlock(disk, entry.Blocks[i]), expected) << "block " << entry.Blocks[i];
    }
  }
}

// Segments that follow one another directly: the scan goes on right at the
// end of the segment it jumps over. With the second segment's start wiped,
// the FAT still predicts it, nothing on the disk matches, and the first
// segment keeps the size the FAT gave it.
TEST_F(SegmentRebuildTest, AdjacentSegmentFoundAndMissingOneNotInvented) {
  for (uint8_t wipe : {0, 1}) {
    SCOPED_TRACE(wipe ? "second segment wiped" : "intact");
    tagNwImages images = BuildVolume({700, 900}, 3, 1100 * 4096);
    WipeStructures(images);
    uint64_t s1 = Segment(images, 1).AbsoluteStart;
    if (wipe) std::fill_n(images.Disks[0].begin() + s1 * 512, 1024 * 512, 0);
    Attach(images.Disks[0]);
    Hit(static_cast<uint32_t>(Segment(images, 0).AbsoluteStart), 8);
    uint32_t transfers = BiosDriveLog(0x80)->Transfers;

    EXPECT_EQ(SearchSegment(&Disk, First), images.Volumes[0].Dir1[0]);
    std::vector<tagSegInfo> nodes = Nodes();
    ASSERT_EQ(nodes.size(), wipe ? 1u : 2u);
    EXPECT_EQ(nodes[0].SizeInBlocks, 700u);
    if (!wipe) {
      EXPECT_EQ(nodes[1].StartSector, s1);
      EXPECT_EQ(nodes[1].FirstVolumeBlock, 700u);
      EXPECT_EQ(nodes[1].SizeInBlocks, kToDiskEnd8);
    } else {
      // One read per 8-sector step, the first segment jumped over.
      uint32_t steps = Disk.GetTotalSectors() / 8 - 700;
      EXPECT_LT(BiosDriveLog(0x80)->Transfers - transfers, steps + 200);
    }
    DeleteList(First, nullptr);
    First = nullptr;
  }
}

// A FAT that jumps into a second segment, but none of whose entries read so
// far links to a block whose FAT entry lies in that segment's first block:
// nothing predicts the segment, so no scan can find it. The first segment
// then runs to the end of the disk, and the file that goes on past the jump
// still reads back from the blocks behind it.
TEST_F(SegmentRebuildTest, UnpredictableNextSegmentLeavesTheFirstRunningToTheDiskEnd) {
  tagNwImages images = BuildVolume({600, 700}, 3, 800 * 4096);
  WipeStructures(images);
  Attach(images.Disks[0]);
  Hit(static_cast<uint32_t>(Segment(images, 0).AbsoluteStart), 8);

  EXPECT_EQ(SearchSegment(&Disk, First), images.Volumes[0].Dir1[0]);
  std::vector<tagSegInfo> nodes = Nodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].FirstVolumeBlock, 0u);
  EXPECT_EQ(nodes[0].SizeInBlocks, kToDiskEnd8);
  const std::vector<tagNwManifestEntry>& entries = images.Volumes[0].Entries;
  auto big = std::find_if(entries.begin(), entries.end(),
                          [](const tagNwManifestEntry& e) { return e.Name == "BIG.DAT"; });
  ASSERT_NE(big, entries.end());
  // Past the second segment's first FAT block (block 600) and below block
  // 1024, the first whose FAT entry lies in it.
  ASSERT_EQ(big->Blocks.back(), 811u);
  for (size_t i = 0; i < big->Blocks.size(); ++i) {
    std::vector<uint8_t> expected(big->Data.begin() + i * 4096, big->Data.begin() + (i + 1) * 4096);
    ASSERT_EQ(ReadBlock(images.Disks[0], big->Blocks[i]), expected) << "block " << big->Blocks[i];
  }
}

// Esc at the first step keeps the first segment alone, running to the end
// of the disk; Esc after the second segment was found keeps both, the second
// running to the end of the disk.
TEST_F(SegmentRebuildTest, EscKeepsTheSegmentsFoundSoFar) {
  tagNwImages images = BuildVolume({700, 700, 700}, 3, 1600 * 4096);
  WipeStructures(images);
  std::vector<uint8_t> disk = images.Disks[0];
  // 1 MB of zeros in front of the third segment, where Esc comes.
  uint64_t s2 = Segment(images, 2).AbsoluteStart;
  disk.insert(disk.begin() + s2 * 512, 2048 * 512, 0);
  Attach(disk);
  uint32_t s0 = static_cast<uint32_t>(Segment(images, 0).AbsoluteStart);
  // Steps up to and including the second segment's start (right behind the
  // first, which the scan jumps over).
  uint32_t throughSecond = s0 / 8 + 1 + 1;
  struct Case {
    uint32_t KeysBefore;
    size_t Nodes;
  } cases[] = {{0, 1}, {throughSecond + 100, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE("Esc after " + std::to_string(c.KeysBefore) + " other keys");
    KeyboardClear();
    for (uint32_t i = 0; i < c.KeysBefore; ++i) KeyboardPush('x');
    KeyboardPush(kKeyEsc);
    Hit(s0, 8);
    EXPECT_EQ(SearchSegment(&Disk, First), images.Volumes[0].Dir1[0]);
    EXPECT_EQ(KeyboardPending(), 0u);
    std::vector<tagSegInfo> nodes = Nodes();
    ASSERT_EQ(nodes.size(), c.Nodes);
    EXPECT_EQ(nodes.back().SizeInBlocks, kToDiskEnd8);
    if (c.Nodes == 2) {
      EXPECT_EQ(nodes[0].SizeInBlocks, 700u);
      EXPECT_EQ(nodes[1].StartSector, Segment(images, 1).AbsoluteStart);
    }
    DeleteList(First, nullptr);
    First = nullptr;
  }
}

// Damaged FAT chains: every walk ends, within its tables and the disk, and
// the scan reads no more than one sector per step.
TEST_F(SegmentRebuildTest, CyclicOrAbsurdFatStaysBounded) {
  struct Case {
    const char* Name;
    uint32_t Block, Link;  // FAT entry of Block gets this link (sequence kept)
  } cases[] = {
      {"FAT block points at itself", 1, 1},
      {"second segment's FAT points back at the first FAT block", 700, 0 + 1},
      {"second segment's FAT points back into the first segment", 700, 5},
      {"link far beyond the disk", 1, 0x7FFFFFF0},
      {"link to a block whose FAT block is not known", 0, 600000},
      {"jump far ahead inside the disk", 0, 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    tagNwImages images = BuildVolume({700, 700}, 3, 1100 * 4096);
    WipeStructures(images);
    uint32_t sequence = c.Block == 700 ? 2 : c.Block;
    ASSERT_TRUE(PatchNwFatEntry(images, 0, c.Block, sequence, c.Link, 3));
    Attach(images.Disks[0]);
    Hit(static_cast<uint32_t>(Segment(images, 0).AbsoluteStart), 8);
    uint32_t transfers = BiosDriveLog(0x80)->Transfers;
    SearchSegment(&Disk, First);
    std::vector<tagSegInfo> nodes = Nodes();
    EXPECT_GE(nodes.size(), 1u);
    EXPECT_LE(nodes.size(), 3u);
    EXPECT_LT(BiosDriveLog(0x80)->Transfers - transfers, Disk.GetTotalSectors() / 8 + 400);
    DeleteList(First, nullptr);
    First = nullptr;
  }
}

// The far-jump rule, on the boundaries the walk records: forward skips of up
// to 512 sectors stay in the segment; longer ones (also one whose block count
// is a multiple of 65 536 sectors' worth in 16 bits) and backward jumps leave it.
TEST_F(SegmentRebuildTest, FarJumpsMakeBoundaries) {
  struct Patch {
    uint32_t Block, Link;
  };
  struct Case {
    const char* Name;
    std::vector<Patch> Patches;
    std::vector<std::pair<uint32_t, uint32_t>> Boundaries;  // block, count
  } cases[] = {
      {"consecutive FAT blocks", {}, {}},
      {"skip of 512 sectors", {{0, 65}}, {}},
      {"skip of 520 sectors", {{0, 66}}, {{66, 1}}},
      {"skip of 8192 blocks", {{0, 8193}}, {{8193, 1}}},
      {"jump backwards", {{0, 5}, {5, 3}}, {{3, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    tagNwImages images = BuildVolume({1200});
    for (const Patch& p : c.Patches) ASSERT_TRUE(PatchNwFatEntry(images, 0, p.Block, 1, p.Link, 3));
    Attach(images.Disks[0]);
    uint32_t start = static_cast<uint32_t>(Segment(images, 0).AbsoluteStart);
    uint16_t starts = AllocateMemory(1);
    ASSERT_NE(starts, 0);
    ASSERT_TRUE(SaveToXMS(starts, &start, 0, 4));
    uint16_t boundsHandle = 0;
    uint32_t boundsBytes = 0, chainBytes = 0;
    uint16_t chain = LoadFat(starts, 4, &Disk, 8, boundsHandle, boundsBytes, chainBytes);
    ASSERT_NE(chain, 0);
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (uint32_t off = 0; off < boundsBytes; off += 8) {
      tagSegBoundary b;
      ASSERT_TRUE(RestoreFromXMS(boundsHandle, &b, off, 8));
      got.emplace_back(b.Block, b.Count);
    }
    EXPECT_EQ(got, c.Boundaries);
    if (c.Patches.empty()) {
      // The pseudo entry for FAT block 0, then the entries naming blocks 1 and 2.
      EXPECT_EQ(chainBytes, 3u * 8);
    }
    ReleaseMemory(chain);
    ReleaseMemory(boundsHandle);
    ReleaseMemory(starts);
  }
}

TEST_F(SegmentRebuildTest, NoExtendedMemoryForTheTablesDropsTheHit) {
  tagNwImages images = BuildVolume({700, 700}, 3, 1100 * 4096);
  Attach(images.Disks[0]);
  XMSDriverSetCapacity(512);  // less than the chain table needs
  KeyboardPush(kKeyEnter);    // "Insufficient Memory"
  Hit(static_cast<uint32_t>(Segment(images, 0).AbsoluteStart), 8);
  EXPECT_EQ(SearchSegment(&Disk, First), 0u);
  EXPECT_EQ(KeyboardPending(), 0u);
  ASSERT_EQ(Nodes().size(), 1u);
  EXPECT_EQ(First->SizeInBlocks, kToDiskEnd8);
}

}  // namespace
