// The disk map: how marks that overlap become runs, and the marks that
// discovery gives on built disks.
#include "app/disk_map.h"

#include <gtest/gtest.h>

#include <map>

#include "app/app_script.h"
#include "imagebuilder/demo.h"

namespace {

using K = MapKind;

std::string Shown(const std::vector<tagMapRun>& runs) {
  std::string text;
  for (const tagMapRun& r : runs)
    text += std::to_string(r.First) + "+" + std::to_string(r.Count) + " " + MapKindWord(r.What) +
            (r.Volume.empty() ? "" : " " + r.Volume) + "; ";
  return text;
}

TEST(DiskMap, OverlappingMarksBecomeRunsTheLaterKindWinning) {
  const struct {
    const char* name;
    uint64_t size;
    std::vector<tagMapRun> marks;
    std::string runs;
  } cases[] = {
      {"nothing known", 10, {}, "0+10 unused; "},
      {"a mark inside",
       10,
       {{0, 2, 3, K::Partition, ""}},
       "0+2 unused; 2+3 partition; 5+5 unused; "},
      {"the later kind wins whatever the order",
       10,
       {{0, 4, 2, K::Fat1, "SYS"}, {0, 0, 10, K::Segment, "SYS"}},
       "0+4 segment SYS; 4+2 fat1 SYS; 6+4 segment SYS; "},
      {"unreadable over everything",
       10,
       {{0, 0, 10, K::NetWarePartition, ""}, {0, 3, 1, K::Unreadable, ""}, {0, 3, 4, K::Dir2, "V"}},
       "0+3 netware_partition; 3+1 unreadable; 4+3 dir2 V; 7+3 netware_partition; "},
      {"neighbours of one kind and volume join",
       10,
       {{0, 0, 5, K::Segment, "A"}, {0, 5, 5, K::Segment, "A"}},
       "0+10 segment A; "},
      {"of two volumes, each keeps its own",
       10,
       {{0, 0, 5, K::Segment, "A"}, {0, 5, 5, K::Segment, "B"}},
       "0+5 segment A; 5+5 segment B; "},
      {"of one kind the later mark wins",
       10,
       {{0, 0, 10, K::Segment, "A"}, {0, 2, 2, K::Segment, "B"}},
       "0+2 segment A; 2+2 segment B; 4+6 segment A; "},
      {"marks beyond the disk are cut, other disks left out",
       10,
       {{0, 8, 100, K::Unreadable, ""}, {0, 50, 5, K::Partition, ""}, {1, 0, 5, K::Hit, ""}},
       "0+8 unused; 8+2 unreadable; "},
      {"an empty disk", 0, {{0, 0, 5, K::Partition, ""}}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Shown(ResolveMapRuns(0, c.size, c.marks)), c.runs) << c.name;
}

class DiskMapScreen : public MainScreenFixture {};

// The demo disks: every sector of each disk once, in order; the partition
// table, the partitions and their hot-fix areas, each volume's segments and
// the first blocks of its FAT and directory copies inside them.
TEST_F(DiskMapScreen, TheDemoDisks) {
  Build(NwDemoSpec());
  AttachImages(images.Disks);
  ASSERT_TRUE(screen.Create());
  screen.CreateVolumesFromPartitions();
  ASSERT_EQ(screen.GetNoOfVolumes(), 2);
  const std::vector<tagMapRun> map = BuildDiskMap(screen, {});
  uint32_t disk = 0;
  uint64_t next = 0;
  std::map<std::string, int> kinds;
  for (const tagMapRun& run : map) {
    if (run.Disk != disk) {
      EXPECT_EQ(next, images.Disks[disk].size() / 512) << disk;
      disk = run.Disk;
      next = 0;
    }
    EXPECT_EQ(run.First, next) << Shown(map);
    EXPECT_GT(run.Count, 0u);
    next = run.First + run.Count;
    ++kinds[std::string(MapKindWord(run.What)) + (run.Volume.empty() ? "" : " " + run.Volume)];
  }
  EXPECT_EQ(disk, 1u);
  EXPECT_EQ(next, images.Disks[1].size() / 512);
  EXPECT_EQ(map.front().What, MapKind::PartitionTable);
  EXPECT_EQ(map.front().Count, 1u);
  for (const char* kind : {"partition_table", "hotfix", "segment SYS", "fat1 SYS", "fat2 SYS",
                           "dir1 SYS", "dir2 SYS", "segment DATA", "fat1 DATA", "dir2 DATA"})
    EXPECT_GE(kinds[kind], 1) << kind << ": " << Shown(map);
  EXPECT_EQ(kinds["fat1 SYS"], 1) << Shown(map);
  EXPECT_EQ(kinds["unreadable"], 0);

  // The FAT's first block where the volume table says, read back: the
  // sectors of the map's fat1 run of SYS hold the FAT of the built volume.
  for (const tagMapRun& run : map) {
    if (run.What != MapKind::Fat1 || run.Volume != "SYS") continue;
    const uint8_t* at = images.Disks[run.Disk].data() + run.First * 512;
    // A FAT's first entries are never all zero: the FAT's own block is in
    // use.
    bool any = false;
    for (int i = 0; i < 64; ++i) any = any || at[i] != 0;
    EXPECT_TRUE(any);
  }
}

// The fifth item of Tools: each cell of each disk in the colour of the kind
// that wins within its sectors, the cursor on the first cell, the status
// line saying what is there; Right moves on; Esc puts the screen back.
TEST_F(DiskMapScreen, TheToolsItemDrawsEveryCell) {
  Build(NwDemoSpec());
  AttachImages(images.Disks);
  ASSERT_TRUE(screen.Create());
  std::vector<tagMapRun> map;
  auto cells = [&](int disk, int k, uint64_t& first, uint64_t& end) {
    const uint64_t size = images.Disks[disk].size() / 512;
    first = k * size / (kDiskMapCols * kDiskMapRows);
    end = (k + 1) * size / (kDiskMapCols * kDiskMapRows);
  };
  std::string before;
  ScreenScript script({
      {"Volumes List", {kKeyAltT}, [&] { before = Snapshot(); }},
      {"Disk Map", {'d'}},
      {"Disk 1  ",
       {kKeyRight},
       [&] {
         map = BuildDiskMap(screen, {});
         for (int d = 0; d < 2; ++d) {
           for (int k = 0; k < kDiskMapCols * kDiskMapRows; ++k) {
             uint64_t first = 0, end = 0;
             cells(d, k, first, end);
             const uint8_t kind = DiskMapCellKind(map, d, first, end, nullptr);
             const int row = DiskMapCellRow(d, k), col = DiskMapCellCol(k);
             if (d == 0 && k == 0) {
               EXPECT_EQ(ScreenChar(row, col), 'X');
               continue;
             }
             EXPECT_EQ(ScreenChar(row, col), 0xDB) << d << " " << k;
             EXPECT_EQ(ScreenAttr(row, col), DiskMapCellAttr(kind)) << d << " " << k;
           }
         }
         // The first cell holds the partition table, and the partition wins.
         EXPECT_NE(Row(23).find("Disk 0  Sectors 0-95  partition"), std::string::npos) << Row(23);
         EXPECT_NE(ScreenDump().find("unreadable"), std::string::npos);  // the legend
       }},
      {"Sectors 96-191", {kKeyEsc}},
      {"Volumes List", {}, [&] { EXPECT_EQ(Snapshot(), before); }},
  });
  EXPECT_EQ(screen.Run(), kKeyEsc);
  EXPECT_TRUE(script.Done()) << script.Reached();
}

}  // namespace
