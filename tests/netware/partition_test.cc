// Partitions and segments on built disks: where the hot-fix header and the
// volume table are found, the redirection of bad units, the bounds on
// damaged tables, and the order in which segments form volumes.
#include "netware/partition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "netware/hotfix.h"
#include "netware/segment.h"
#include "netware/volume.h"
#include "netware/volume_table.h"
#include "platform/keyboard.h"
#include "support/headless.h"
#include "support/nw_disks.h"

namespace {

tagNwImageSpec OneVolume(uint8_t hotFix = 1, uint8_t shift = 3) {
  tagNwImageSpec spec;
  spec.Disks.push_back({});
  spec.Disks[0].HotFix = hotFix;
  tagNwVolumeSpec v;
  v.Name = "SYS";
  v.BlockShift = shift;
  v.Segments = {{0, 160}};
  std::vector<uint8_t> data(3 * 4096 + 100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  v.Root.push_back(NwFile("A.TXT", std::move(data)));
  spec.Volumes.push_back(v);
  return spec;
}

// Byte offset in the image of partition sector s of disk d.
size_t PartitionByte(const NwDisks& n, size_t d, uint32_t s) {
  return (static_cast<size_t>(n.Images.DiskInfo[d].PartitionStart) + s) * 512;
}

void Smudge(NwDisks& n, size_t d, uint32_t partitionSector) {
  std::memset(&n.Images.Disks[d][PartitionByte(n, d, partitionSector)], 0xEE, 16);
}

class PartitionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetHeadless();
    KeyboardUseBatch();
  }
  void TearDown() override { KeyboardUseScript(); }
};

// The structures are found at the first probe place that holds them, and
// the segments are made from the table found there.
TEST_F(PartitionTest, FindsHotFixAndVolumeTableAtTheFirstGoodCopy) {
  struct Case {
    const char* name;
    uint8_t hotFix;
    uint32_t smudgeHotFix;  // partition sectors made unrecognisable (0: none)
    uint32_t smudgeTables;  // data area sectors made unrecognisable, 32 up to this
  } cases[] = {
      {"hot-fix at 32", 1, 0, 0},
      {"hot-fix only at 64", 1, 32, 0},
      {"volume table only at 96", 1, 0, 64},
      {"no hot-fix area", 0, 0, 0},
      {"no hot-fix area, table at 128", 0, 0, 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NwDisks n;
    ASSERT_TRUE(n.Build(OneVolume(c.hotFix)));
    const uint32_t area = n.Images.DiskInfo[0].DataAreaOffset;
    if (c.smudgeHotFix) Smudge(n, 0, c.smudgeHotFix);
    for (uint32_t s = 32; s <= c.smudgeTables; s += 32) Smudge(n, 0, area + s);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(n.Discover());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const CNetWarePartition& p = *n.Partitions[0];
    EXPECT_EQ(p.GetNoOfSegments(), 1);
    EXPECT_EQ(p.GetDataAreaOffset(), area);
    EXPECT_EQ(p.GetNoOfRedirectedBlocks(), 0u);
    ASSERT_EQ(n.Segments.size(), 1u);
    const tagNwManifestSegment& m = n.Images.Segments[0];
    EXPECT_STREQ(n.Segments[0]->VolumeInfo.VolumeName, "SYS");
    EXPECT_EQ(+n.Segments[0]->VolumeInfo.SegmentStartSector, m.StartSector);
    EXPECT_EQ(n.Segments[0]->GetSegmentSizeInBlocks(), m.Blocks);
    EXPECT_EQ(n.Segments[0]->UnitsPerBlock, 1u);
  }
}

TEST_F(PartitionTest, RefusesPartitionWithoutStructures) {
  NwDisks n;
  ASSERT_TRUE(n.Build(OneVolume()));
  for (uint32_t s : {32u, 64u, 96u, 128u}) Smudge(n, 0, s);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(n.Discover());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid Netware Partition"),
            std::string::npos);
  EXPECT_EQ(n.Partitions[0]->GetNoOfSegments(), 0);
  EXPECT_EQ(n.Partitions[0]->GetDataAreaOffset(), 0u);
  EXPECT_TRUE(n.Volumes.empty());
}

// A hot-fix header whose volume table is gone is no partition either.
TEST_F(PartitionTest, RefusesHotFixWithoutVolumeTable) {
  NwDisks n;
  ASSERT_TRUE(n.Build(OneVolume()));
  const uint32_t area = n.Images.DiskInfo[0].DataAreaOffset;
  for (uint32_t s : {32u, 64u, 96u, 128u}) Smudge(n, 0, area + s);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(n.Discover());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid Netware Partition"),
            std::string::npos);
  EXPECT_EQ(n.Partitions[0]->GetNoOfSegments(), 0);
  EXPECT_EQ(n.Partitions[0]->GetNoOfRedirectedBlocks(), 0u);
}

// Damaged volume tables: a count above what fits in the sector, a block
// shift that does not occur, a segment larger than its partition.
TEST_F(PartitionTest, BoundsDamagedVolumeTables) {
  struct Case {
    const char* name;
    uint32_t offset;  // in the table sector
    uint32_t value;
    uint32_t width;
    uint8_t segments;
    uint32_t blocks;  // of the first segment
    const char* message;
  } cases[] = {
      {"count 200", kVolumeTableCount, 200, 1, 8, 160, "Lists 200 Segments, Only 8 Fit"},
      {"block shift 9", kVolumeTableEntries + kVolBlockShift, 9, 1, 1, 0, "Invalid Block Size"},
      {"block shift 2", kVolumeTableEntries + kVolBlockShift, 2, 1, 1, 0, "Invalid Block Size"},
      {"segment too large", kVolumeTableEntries + kVolSegmentSizeInSectors, 0x40000000, 4, 1, ~0u,
       "Runs Past Its Partition"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NwDisks n;
    ASSERT_TRUE(n.Build(OneVolume()));
    const tagNwManifestDisk& d = n.Images.DiskInfo[0];
    for (uint32_t s : {32u, 64u, 96u, 128u}) {
      uint8_t* table = &n.Images.Disks[0][PartitionByte(n, 0, d.DataAreaOffset + s) + c.offset];
      for (uint32_t b = 0; b < c.width; ++b) table[b] = static_cast<uint8_t>(c.value >> (8 * b));
    }
    testing::internal::CaptureStderr();
    ASSERT_TRUE(n.Discover());
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos);
    EXPECT_EQ(n.Partitions[0]->GetNoOfSegments(), c.segments);
    ASSERT_EQ(n.Segments.size(), c.segments);
    const CNetWareSegment* first = nullptr;
    for (CNetWareSegment* s : n.Segments)
      if (std::strcmp(s->VolumeInfo.VolumeName, "SYS") == 0) first = s;
    ASSERT_NE(first, nullptr);
    if (c.blocks == ~0u) {
      // Cut to the whole blocks between its start and the partition's end.
      const uint32_t area = d.PartitionSectors - d.DataAreaOffset;
      EXPECT_EQ(first->GetSegmentSizeInBlocks(), (area - n.Images.Segments[0].StartSector) / 8);
    } else {
      EXPECT_EQ(first->GetSegmentSizeInBlocks(), c.blocks);
    }
    // Whatever the table says, no transfer leaves the partition.
    uint8_t sector[512];
    CNetWareSegment* s = const_cast<CNetWareSegment*>(first);
    EXPECT_EQ(
        s->BlockIO(s->VolumeInfo.FirstVolumeBlock + s->GetSegmentSizeInBlocks(), 0, sector, 1, 0),
        0);
  }
}

// A bad unit is read from its replacement, sector for sector, also inside a
// transfer that covers more than the bad unit; the unit behind it is not
// redirected.
TEST_F(PartitionTest, ReadsRedirectedUnitsFromTheirReplacements) {
  tagNwImageSpec spec = OneVolume(1, 4);  // 8 KB blocks: two units per block
  spec.Volumes[0].Root[0].Data.resize(5 * 8192 + 100, 0x33);
  NwDisks n;
  ASSERT_TRUE(n.Build(spec));
  const uint32_t block = n.Images.Volumes[0].Entries[0].Blocks[1];
  spec.Volumes[0].BadBlocks = {block};
  NwDisks bad;
  ASSERT_TRUE(bad.Build(spec));
  ASSERT_TRUE(bad.Discover());
  const CNetWarePartition& p = *bad.Partitions[0];
  const auto& redirected = bad.Images.DiskInfo[0].Redirected;
  ASSERT_EQ(p.GetNoOfRedirectedBlocks(), redirected.size());
  ASSERT_EQ(redirected.size(), 1u);
  EXPECT_EQ(p.GetRedirectionTable()[0].BadSector, redirected[0].first);
  EXPECT_EQ(p.GetRedirectionTable()[0].Replacement, redirected[0].second);

  const std::vector<uint8_t>& data = bad.Images.Volumes[0].Entries[0].Data;
  CNetWareVolume& v = *bad.Volumes[0];
  uint8_t whole[8192];
  ASSERT_EQ(v.BlockIO(block, 0, whole, 16, 0), 1);
  EXPECT_EQ(0, std::memcmp(whole, &data[8192], 8192));
  for (uint16_t s = 0; s < 16; ++s) {
    uint8_t one[512];
    ASSERT_EQ(v.BlockIO(block, s, one, 1, 0), 1);
    EXPECT_EQ(0, std::memcmp(one, &data[8192 + 512 * s], 512)) << "sector " << s;
  }
  // The bad place itself holds something else.
  const uint8_t* raw = &bad.Images.Disks[0][PartitionByte(bad, 0, redirected[0].first)];
  EXPECT_NE(0, std::memcmp(raw, &data[8192], 512));
}

// The redirection table is read sector by sector up to its end mark: a
// sector behind the end costs nothing, a sector that fails is taken from
// the table that another copy of the header names, and one that no copy
// gives is told while the rest of the table still counts.
TEST_F(PartitionTest, ReadsTheRedirectionTableSectorBySector) {
  tagNwImageSpec spec = OneVolume();
  NwDisks n;
  ASSERT_TRUE(n.Build(spec));
  spec.Volumes[0].BadBlocks = {n.Images.Volumes[0].Entries[0].Blocks[1]};
  struct Case {
    const char* name;
    uint32_t bad;       // sector of the table that fails
    uint8_t otherCopy;  // the header copy at 64 names a copy of the table at 400
    uint32_t lost;      // sectors reported lost
    uint32_t redirected;
  } cases[] = {
      {"a sector behind the end mark", 3, 0, 0, 1},
      {"the first sector, with a copy", 0, 1, 0, 1},
      {"the first sector, without a copy", 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NwDisks bad;
    ASSERT_TRUE(bad.Build(spec));
    const tagNwManifestDisk& d = bad.Images.DiskInfo[0];
    ASSERT_EQ(d.Redirected.size(), 1u);
    if (c.otherCopy) {
      std::vector<uint8_t>& disk = bad.Images.Disks[0];
      std::copy_n(&disk[PartitionByte(bad, 0, d.RedirectionSector)], 8 * 512,
                  &disk[PartitionByte(bad, 0, 400)]);
      const size_t at = PartitionByte(bad, 0, 64) + 0x1C;
      disk[at] = 400 & 0xFF;
      disk[at + 1] = 400 >> 8;
      disk[at + 2] = disk[at + 3] = 0;
    }
    ASSERT_TRUE(bad.Discover());
    CNetWarePartition& p = *bad.Partitions[0];
    ASSERT_EQ(p.GetNoOfRedirectedBlocks(), 1u);
    ASSERT_TRUE(
        BiosAddUnreadable(kFirstHardDisk, d.PartitionStart + d.RedirectionSector + c.bad, 1));
    testing::internal::CaptureStderr();
    ASSERT_EQ(p.SetRedirectionTableEtc(), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.GetNoOfRedirectedBlocks(), c.redirected);
    EXPECT_EQ(p.GetNoOfLostSectors(), c.lost);
    EXPECT_EQ(err.find("1 Sectors Of The Redirection Table Could Not Be Read") != std::string::npos,
              c.lost == 1)
        << err;
  }
}

TEST_F(PartitionTest, TransfersStayInsideBlockSegmentAndPartition) {
  NwDisks n;
  ASSERT_TRUE(n.Build(OneVolume()));
  ASSERT_TRUE(n.Discover());
  CNetWareSegment& s = *n.Segments[0];
  CNetWarePartition& p = *n.Partitions[0];
  uint8_t buffer[2 * 4096];
  EXPECT_EQ(s.BlockIO(0, 0, buffer, 8, 0), 1);
  EXPECT_EQ(s.BlockIO(0, 4, buffer, 8, 0), 0);  // runs into the next block
  EXPECT_EQ(s.BlockIO(0, 8, buffer, 1, 0), 0);
  EXPECT_EQ(s.BlockIO(s.GetSegmentSizeInBlocks(), 0, buffer, 1, 0), 0);
  const uint32_t lastUnit = p.GetTotalSectors() / 8 - 1;
  EXPECT_EQ(p.BlockIO(lastUnit, 7, buffer, 1, 0, 1), 1);
  EXPECT_EQ(p.BlockIO(lastUnit, 7, buffer, 2, 0, 1), 0);
  EXPECT_EQ(p.BlockIO(lastUnit + 1, 0, buffer, 1, 0, 1), 0);
  EXPECT_EQ(p.BlockIO(0xFFFFFFFF, 0, buffer, 1, 0, 0), 0);
}

CNetWareSegment* MakeSegment(const char* name, uint32_t size, uint8_t no) {
  auto* s = new CNetWareSegment;
  std::strncpy(s->VolumeInfo.VolumeName, name, 15);
  s->VolumeInfo.VolumeSizeInBlocks = size;
  s->VolumeInfo.SegmentNo = no;
  return s;
}

// Name first (raw bytes, those behind the zero included), then volume size,
// then segment number.
TEST(SortVolumesTest, OrdersByNameSizeAndSegmentNumber) {
  std::vector<CNetWareSegment*> s = {MakeSegment("VOL2", 10, 1), MakeSegment("VOL1", 500, 0),
                                     MakeSegment("VOL2", 10, 0), MakeSegment("VOL1", 20, 0),
                                     MakeSegment("SYS", 900, 2), MakeSegment("SYS", 900, 0),
                                     MakeSegment("SYS", 900, 1)};
  s.push_back(MakeSegment("SYS", 900, 0));
  s.back()->VolumeInfo.VolumeName[10] = 'x';  // junk behind the terminating zero
  SortVolumes(s.data(), static_cast<uint8_t>(s.size()));
  std::vector<std::string> order;
  for (CNetWareSegment* x : s)
    order.push_back(std::string(x->VolumeInfo.VolumeName) + " " +
                    std::to_string(x->VolumeInfo.VolumeSizeInBlocks) + " " +
                    std::to_string(x->VolumeInfo.SegmentNo) +
                    (x->VolumeInfo.VolumeName[10] ? "x" : ""));
  EXPECT_EQ(order, (std::vector<std::string>{"SYS 900 0", "SYS 900 1", "SYS 900 2", "SYS 900 0x",
                                             "VOL1 20 0", "VOL1 500 0", "VOL2 10 0", "VOL2 10 1"}));
  EXPECT_EQ(GetNoOfMainVols(s.data(), static_cast<uint8_t>(s.size())), 5);
  for (CNetWareSegment* x : s) delete x;
}

// Two volumes in one partition, and a volume whose second segment lies on
// another disk: each volume reads its own blocks through its own segments.
TEST_F(PartitionTest, AssemblesVolumesAcrossPartitionsAndDisks) {
  tagNwImageSpec spec;
  spec.Disks.resize(2);
  tagNwVolumeSpec a;
  a.Name = "DATA";
  a.Segments = {{0, 150}, {1, 60}};
  tagNwVolumeSpec b;
  b.Name = "APPS";
  b.Segments = {{0, 140}};
  spec.Volumes = {a, b};
  NwDisks n;
  ASSERT_TRUE(n.Build(spec));
  ASSERT_TRUE(n.Discover());
  EXPECT_EQ(n.Partitions[0]->GetNoOfSegments(), 2);
  EXPECT_EQ(n.Partitions[1]->GetNoOfSegments(), 1);
  ASSERT_EQ(n.Volumes.size(), 2u);
  CNetWareVolume& apps = *n.Volumes[0];
  CNetWareVolume& data = *n.Volumes[1];
  EXPECT_STREQ(apps.GetVolumeInfoPtr()->VolumeName, "APPS");
  EXPECT_EQ(apps.GetNoOfSegments(), 1);
  EXPECT_STREQ(data.GetVolumeInfoPtr()->VolumeName, "DATA");
  EXPECT_EQ(data.GetNoOfSegments(), 2);
  // Every block of each volume reads the sector the builder put there.
  for (uint8_t vi = 0; vi < 2; ++vi) {
    CNetWareVolume& v = vi == 0 ? data : apps;
    const uint32_t blocks = n.Images.Volumes[vi].Blocks;
    EXPECT_EQ(+v.GetVolumeInfoPtr()->VolumeSizeInBlocks, blocks);
    for (uint32_t block = 0; block < blocks; ++block) {
      uint8_t disk = 0;
      uint64_t absolute = 0;
      ASSERT_TRUE(LocateNwSector(n.Images, vi, block, 3, disk, absolute));
      uint8_t sector[512];
      ASSERT_EQ(v.BlockIO(block, 3, sector, 1, 0), 1) << "block " << block;
      ASSERT_EQ(0, std::memcmp(sector, &n.Images.Disks[disk][absolute * 512], 512))
          << "block " << block;
    }
    uint8_t sector[512];
    EXPECT_EQ(v.BlockIO(blocks, 0, sector, 1, 0), 0);
  }
}

}  // namespace
