// Volumes made from the hits of the three disk searches, on disks from the
// image builder whose partition table, hot-fix headers or volume tables are
// wiped. Every volume is checked by reading its files' blocks through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/main_screen.h"
#include "disk/physdisk.h"
#include "imagebuilder/image_builder.h"
#include "netware/partition.h"
#include "netware/segment.h"
#include "netware/volume.h"
#include "platform/bios_disk.h"
#include "platform/xms_driver.h"
#include "search/search_disk.h"
#include "search/segment_rebuild.h"
#include "support/headless.h"
#include "util/list.h"
#include "xms/xms.h"

namespace {

constexpr size_t kSector = 512;

std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(seed >> 16);
  }
  return b;
}

// One volume "VOL" on disk 0 with segments of the given sizes right behind
// one another, and a file that runs through all of them.
tagNwImages Build(std::vector<uint32_t> segments, size_t bigBytes, tagNwDiskSpec disk = {}) {
  tagNwImageSpec spec;
  spec.Disks = {disk};
  tagNwVolumeSpec volume;
  volume.Name = "VOL";
  for (uint32_t blocks : segments) volume.Segments.push_back({0, blocks});
  volume.Root = {NwFile("README.TXT", Bytes(3000, 1)), NwFile("BIG.DAT", Bytes(bigBytes, 2))};
  spec.Volumes = {volume};
  tagNwImages images;
  std::string error;
  EXPECT_TRUE(BuildNwImages(spec, images, error)) << error;
  return images;
}

// A packed member as a value: the checks take their arguments by reference.
template <class T>
T Value(T v) {
  return v;
}

const tagNwManifestSegment& Segment(const tagNwImages& images, size_t s) {
  return images.Segments[images.Volumes[0].Segments[s]];
}

void Zero(std::vector<uint8_t>& disk, uint64_t sector, uint64_t count) {
  std::fill(disk.begin() + sector * kSector, disk.begin() + (sector + count) * kSector, 0);
}

class SearchVolumes : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetHeadless();
    QueryXMSDriver();
  }
  void TearDown() override {
    screen.TotalCleanUp();
    BiosDetachAll();
    XMSDriverReset();
  }

  void Attach(const std::vector<uint8_t>& disk) {
    BiosDetachAll();
    ASSERT_EQ(BiosAttachMemory(disk, 0), 0x80);
    ASSERT_TRUE(screen.Create());
  }

  // A complete scan of the kind on disk 0: its hits' start sectors.
  std::vector<uint32_t> Scan(CSearchDisk* search) {
    search->ClearSearches();
    search->SetDisk(screen.GetPhysicalDisk(0));
    search->Search();
    EXPECT_EQ(search->CurrentSearchSector(), screen.GetPhysicalDisk(0)->GetTotalSectors());
    std::vector<uint32_t> hits;
    for (tagSearchInfo* hit = search->GetSearchHeader(); hit; hit = SearchNext(hit))
      hits.push_back(hit->StartSector);
    return hits;
  }

  // Every whole block of every file of the built volume reads back through
  // volume 0 of the list.
  void ExpectFilesReadBack(const tagNwImages& images) {
    ASSERT_EQ(screen.GetNoOfVolumes(), 1);
    CNetWareVolume& volume = *screen.GetVolume(0);
    const uint32_t spb = images.Volumes[0].SectorsPerBlock;
    const size_t blockBytes = spb * kSector;
    std::vector<uint8_t> buffer(blockBytes);
    size_t checked = 0;
    for (const tagNwManifestEntry& entry : images.Volumes[0].Entries) {
      for (size_t i = 0; i < entry.Blocks.size(); ++i) {
        const size_t from = i * blockBytes;
        const size_t n = std::min(blockBytes, entry.Data.size() - from);
        ASSERT_TRUE(
            volume.BlockIO(entry.Blocks[i], 0, buffer.data(), static_cast<uint16_t>(spb), 0))
            << entry.Path << " block " << entry.Blocks[i];
        ASSERT_EQ(std::memcmp(buffer.data(), entry.Data.data() + from, n), 0)
            << entry.Path << " block " << entry.Blocks[i];
        ++checked;
      }
    }
    EXPECT_GT(checked, 0u);
  }

  CMainScreen screen;
};

// The main screen makes the three searches on the first disk, and a
// complete scan that found nothing is followed by the next kind.
TEST_F(SearchVolumes, SearchesAndTheOrderOfKinds) {
  Attach(std::vector<uint8_t>(2048 * kSector));
  CSearchDisk* searches[3] = {screen.GetPartitionSearch(), screen.GetVolumeTableSearch(),
                              screen.GetVolumeStartSearch()};
  const char* names[3] = {"Netware Partition", "Volume Table", "Volume Start"};
  for (uint8_t kind = 0; kind < 3; ++kind) {
    ASSERT_NE(searches[kind], nullptr);
    EXPECT_EQ(searches[kind]->GetSearchType(), kind);
    EXPECT_STREQ(searches[kind]->GetSearchName(), names[kind]);
    EXPECT_EQ(searches[kind]->GetDisk(), screen.GetPhysicalDisk(0));
    EXPECT_EQ(searches[kind]->ProgressRow, 20);
    EXPECT_EQ(searches[kind]->ProgressCol, 8);
  }
  EXPECT_EQ(screen.GetNextSearchType(screen.GetPartitionSearch()), screen.GetVolumeTableSearch());
  EXPECT_EQ(screen.GetNextSearchType(screen.GetVolumeTableSearch()), screen.GetVolumeStartSearch());
  EXPECT_EQ(screen.GetNextSearchType(screen.GetVolumeStartSearch()), nullptr);
  EXPECT_EQ(screen.GetNextSearchType(nullptr), nullptr);
}

// A hot-fix hit and a volume-table hit: the partition runs from the hit to
// the end of the disk (past the partition the table had), and is read as
// any other.
TEST_F(SearchVolumes, PartitionFromAHotFixOrVolumeTableHit) {
  tagNwDiskSpec disk;
  disk.TailSectors = 300;
  tagNwImages images = Build({600, 400}, 900 * 4096, disk);
  const tagNwManifestDisk& info = images.DiskInfo[0];
  Zero(images.Disks[0], 0, 1);  // the partition table
  struct {
    const char* Name;
    uint8_t WipeHotFix;
    uint32_t Start;         // of the partition made
    uint32_t SegmentStart;  // SegmentStartSector of segment 0 as read
  } cases[] = {
      {"hot-fix header", 0, info.PartitionStart, Segment(images, 0).StartSector},
      {"volume table", 1, info.PartitionStart + info.DataAreaOffset,
       Segment(images, 0).StartSector},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> bytes = images.Disks[0];
    if (c.WipeHotFix)
      for (uint32_t copy = 32; copy <= 128; copy += 32) Zero(bytes, info.PartitionStart + copy, 1);
    screen.TotalCleanUp();
    Attach(bytes);
    CSearchDisk* search =
        c.WipeHotFix ? screen.GetVolumeTableSearch() : screen.GetPartitionSearch();
    ASSERT_EQ(Scan(search), std::vector<uint32_t>{c.Start});
    EXPECT_EQ(screen.CreateVolumeFromHotfixOrVolTable(search->GetSearchHeader()), 2);
    const CNetWarePartition* partition = screen.GetPartition(0);
    ASSERT_NE(partition, nullptr);
    EXPECT_EQ(partition->GetStartSector(), c.Start);
    EXPECT_EQ(partition->GetTotalSectors(), info.Sectors - c.Start);
    ASSERT_EQ(screen.GetNoOfVolumes(), 1);
    EXPECT_STREQ(screen.GetVolume(0)->GetVolumeInfoPtr()->VolumeName, "VOL");
    EXPECT_EQ(Value(screen.GetSegment(0)->VolumeInfo.SegmentStartSector), c.SegmentStart);
    ExpectFilesReadBack(images);
  }
}

// Volume tables gone: the volume start hit gives a hand-built partition
// whose first segment begins at data area sector 160, and one "User"
// segment per segment found, for one segment and for three segments with
// 1 MB of other data in front of the second and the third.
TEST_F(SearchVolumes, UserVolumeFromAVolumeStartHit) {
  for (size_t segmentCount : {1, 3}) {
    SCOPED_TRACE(std::to_string(segmentCount) + " segment(s)");
    tagNwImages images =
        segmentCount == 1 ? Build({1200}, 200 * 4096) : Build({1024, 700, 700}, 2100 * 4096);
    std::vector<uint8_t> built = images.Disks[0];
    const uint64_t first = Segment(images, 0).AbsoluteStart;
    Zero(built, 0, first);
    std::vector<uint64_t> starts = {first};
    std::vector<uint8_t> disk = built;
    if (segmentCount == 3) {
      constexpr uint64_t kGap = 2048;
      const uint64_t s1 = Segment(images, 1).AbsoluteStart, s2 = Segment(images, 2).AbsoluteStart;
      const std::vector<uint8_t> gap = Bytes(kGap * kSector, 3);
      disk.assign(built.begin(), built.begin() + s1 * kSector);
      disk.insert(disk.end(), gap.begin(), gap.end());
      disk.insert(disk.end(), built.begin() + s1 * kSector, built.begin() + s2 * kSector);
      disk.insert(disk.end(), gap.begin(), gap.end());
      disk.insert(disk.end(), built.begin() + s2 * kSector, built.end());
      starts.push_back(s1 + kGap);
      starts.push_back(s2 + 2 * kGap);
    }
    screen.TotalCleanUp();
    Attach(disk);
    ASSERT_EQ(Scan(screen.GetVolumeStartSearch()),
              std::vector<uint32_t>{static_cast<uint32_t>(first)});
    EXPECT_EQ(screen.CreateVolumeFromSegInfo(screen.GetVolumeStartSearch()->GetSearchHeader()),
              segmentCount);
    const uint32_t start = static_cast<uint32_t>(first - 160);
    const CNetWarePartition* partition = screen.GetPartition(0);
    ASSERT_NE(partition, nullptr);
    EXPECT_EQ(partition->GetStartSector(), start);
    EXPECT_EQ(partition->GetTotalSectors(), disk.size() / kSector - start);
    EXPECT_EQ(partition->GetDataAreaOffset(), 0u);
    ASSERT_EQ(screen.GetNoOfVolumes(), 1);
    const tagNWVOLUME* volume = screen.GetVolume(0)->GetVolumeInfoPtr();
    EXPECT_STREQ(volume->VolumeName, "User");
    EXPECT_EQ(Value(volume->VolumeSizeInBlocks), 0x7FFFFFFFu);
    EXPECT_EQ(screen.GetVolume(0)->GetNoOfSegments(), segmentCount);
    ASSERT_EQ(screen.GetNoOfSegments(), segmentCount);
    const uint32_t dir = images.Volumes[0].Dir1[0];
    for (uint8_t k = 0; k < segmentCount; ++k) {
      SCOPED_TRACE("segment " + std::to_string(k));
      const tagNWVOLUME& s = screen.GetSegment(k)->VolumeInfo;
      EXPECT_EQ(Value(s.SegmentNo), k);
      EXPECT_EQ(Value(s.NoOfSegments), segmentCount);
      EXPECT_EQ(Value(s.SectorsPerBlock), 8);
      EXPECT_EQ(Value(s.SegmentStartSector), starts[k] - start);
      EXPECT_EQ(Value(s.FirstVolumeBlock), Segment(images, k).FirstBlock);
      EXPECT_EQ(Value(s.FirstFatBlock1), 0u);
      EXPECT_EQ(Value(s.FirstFatBlock2), 64u);
      EXPECT_EQ(Value(s.FirstDirBlock1), dir);
      EXPECT_EQ(Value(s.FirstDirBlock2), dir);
      const uint32_t sectors =
          k + 1u < segmentCount
              ? Segment(images, k).Sectors
              : static_cast<uint32_t>(partition->GetTotalSectors() - Value(s.SegmentStartSector));
      EXPECT_EQ(Value(s.SegmentSizeInSectors), sectors);
      EXPECT_EQ(screen.GetSegment(k)->GetPartition(), partition);
    }
    ExpectFilesReadBack(images);
  }
}

// A volume that starts within the first 160 sectors (the front of the disk
// is lost): the partition begins at the start sector mod 8, so the segment
// still lies on 4 KB units and the volume reads.
TEST_F(SearchVolumes, VolumeStartInTheFirst160Sectors) {
  tagNwDiskSpec spec;
  spec.HotFix = 0;
  tagNwImages images = Build({600}, 100 * 4096, spec);
  const uint64_t first = Segment(images, 0).AbsoluteStart;
  constexpr uint64_t kAt = 103;
  ASSERT_GT(first, kAt);
  std::vector<uint8_t> disk(images.Disks[0].begin() + (first - kAt) * kSector,
                            images.Disks[0].end());
  Attach(disk);
  ASSERT_EQ(Scan(screen.GetVolumeStartSearch()), std::vector<uint32_t>{kAt});
  EXPECT_EQ(screen.CreateVolumeFromSegInfo(screen.GetVolumeStartSearch()->GetSearchHeader()), 1);
  ASSERT_NE(screen.GetPartition(0), nullptr);
  EXPECT_EQ(screen.GetPartition(0)->GetStartSector(), kAt % 8);
  EXPECT_EQ(Value(screen.GetSegment(0)->VolumeInfo.SegmentStartSector), kAt - kAt % 8);
  ExpectFilesReadBack(images);
}

// Hits that point outside the disk, or whose segment sizes run past it or
// wrap 32 bits when turned into sectors, build nothing beyond the disk and
// show no message.
TEST_F(SearchVolumes, HitsStayInsideTheDisk) {
  constexpr uint32_t kSectors = 4096;
  Attach(std::vector<uint8_t>(kSectors * kSector));
  tagSearchInfo hit;
  hit.Disk = screen.GetPhysicalDisk(0);
  hit.StartSector = kSectors;
  EXPECT_EQ(screen.CreateVolumeFromHotfixOrVolTable(&hit), 0);
  EXPECT_EQ(screen.GetNoOfVolumes(), 0);

  PhysDisk stranger;  // a disk the main screen does not own
  stranger.DiskNo = 0x85;
  hit.Disk = &stranger;
  hit.StartSector = 0;
  EXPECT_EQ(screen.CreateVolumeFromHotfixOrVolTable(&hit), 0);
  hit.Disk = screen.GetPhysicalDisk(0);

  struct {
    const char* Name;
    uint32_t StartSector;
    uint32_t SizeInBlocks;
    uint8_t Segments;          // made
    uint32_t SectorsExpected;  // of the segment
  } cases[] = {
      {"start beyond the disk", kSectors + 8, 10, 0, 0},
      {"size beyond the disk", 1000, 0xFFFFFFFF, 1, kSectors - 1000},
      {"size that wraps 32 bits", 1000, 0x20000001, 1, kSectors - 1000},
      {"size within the disk", 1000, 100, 1, 800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto* node = static_cast<tagSegInfo*>(AddToList(nullptr, sizeof(tagSegInfo)));
    ASSERT_NE(node, nullptr);
    node->StartSector = c.StartSector;
    node->SectorsPerBlock = 8;
    node->SizeInBlocks = c.SizeInBlocks;
    hit.SegInfo = node;
    EXPECT_EQ(screen.CreateVolumeFromSegInfo(&hit), c.Segments);
    if (c.Segments) {
      ASSERT_EQ(screen.GetNoOfSegments(), 1);
      EXPECT_EQ(Value(screen.GetSegment(0)->VolumeInfo.SegmentSizeInSectors), c.SectorsExpected);
      EXPECT_EQ(screen.GetSegment(0)->GetSegmentSizeInBlocks(), c.SectorsExpected / 8);
    }
    screen.CleanUp();
    DeleteList(node, nullptr);
    hit.SegInfo = nullptr;
  }
}

}  // namespace
