// The disk map: how marks that overlap become runs, what discovery and the
// chain walks mark on built disks, and the screen drawn cell by cell
// against what the image builder says it wrote.
#include "app/disk_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "app/app_script.h"
#include "imagebuilder/demo.h"
#include "platform/disk_sources.h"
#include "search/search_disk.h"
#include "support/failing_source.h"
#include "support/temp_folder.h"

namespace {

using K = MapKind;

std::string Shown(const std::vector<tagMapRun>& runs) {
  std::string text;
  for (const tagMapRun& r : runs)
    text += std::to_string(r.Disk) + ":" + std::to_string(r.First) + "+" + std::to_string(r.Count) +
            " " + MapKindWord(r.What) + (r.Volume.empty() ? "" : " " + r.Volume) + "; ";
  return text;
}

TEST(DiskMap, OverlappingMarksBecomeRunsTheLaterKindWinning) {
  const struct {
    const char* name;
    uint64_t size;
    std::vector<tagMapRun> marks;
    std::string runs;
  } cases[] = {
      {"nothing known", 10, {}, "0:0+10 unused; "},
      {"a mark inside",
       10,
       {{0, 2, 3, K::Partition, ""}},
       "0:0+2 unused; 0:2+3 partition; 0:5+5 unused; "},
      {"the later kind wins whatever the order",
       10,
       {{0, 4, 2, K::Fat1, "SYS"}, {0, 0, 10, K::Segment, "SYS"}},
       "0:0+4 segment SYS; 0:4+2 fat1 SYS; 0:6+4 segment SYS; "},
      {"unreadable over everything",
       10,
       {{0, 0, 10, K::NetWarePartition, ""}, {0, 3, 1, K::Unreadable, ""}, {0, 3, 4, K::Dir2, "V"}},
       "0:0+3 netware_partition; 0:3+1 unreadable; 0:4+3 dir2 V; 0:7+3 netware_partition; "},
      {"neighbours of one kind and volume join",
       10,
       {{0, 0, 5, K::Segment, "A"}, {0, 5, 5, K::Segment, "A"}},
       "0:0+10 segment A; "},
      {"of two volumes, each keeps its own",
       10,
       {{0, 0, 5, K::Segment, "A"}, {0, 5, 5, K::Segment, "B"}},
       "0:0+5 segment A; 0:5+5 segment B; "},
      {"of one kind the later mark wins",
       10,
       {{0, 0, 10, K::Segment, "A"}, {0, 2, 2, K::Segment, "B"}},
       "0:0+2 segment A; 0:2+2 segment B; 0:4+6 segment A; "},
      {"marks beyond the disk are cut, other disks left out",
       10,
       {{0, 8, 100, K::Unreadable, ""}, {0, 50, 5, K::Partition, ""}, {1, 0, 5, K::Hit, ""}},
       "0:0+8 unused; 0:8+2 unreadable; "},
      {"an empty disk", 0, {{0, 0, 5, K::Partition, ""}}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Shown(ResolveMapRuns(0, c.size, c.marks)), c.runs) << c.name;
}

// What each sector of a built disk holds, from the builder's manifest
// alone: the kind that wins there (the greatest) and its volume.
struct tagExpected {
  std::vector<uint8_t> Kind;
  std::vector<std::string> Volume;
  void Mark(uint64_t first, uint64_t count, K what, const std::string& volume = "") {
    for (uint64_t s = first; s < first + count && s < Kind.size(); ++s) {
      if (static_cast<uint8_t>(what) < Kind[s]) continue;
      Kind[s] = static_cast<uint8_t>(what);
      Volume[s] = volume;
    }
  }
};

tagExpected ExpectedMap(const tagNwImages& images, uint8_t disk,
                        const std::vector<tagSectorRun>& notRescued) {
  const tagNwManifestDisk& d = images.DiskInfo[disk];
  tagExpected e;
  e.Kind.assign(images.Disks[disk].size() / 512, 0);
  e.Volume.assign(e.Kind.size(), "");
  e.Mark(0, 1, K::PartitionTable);
  if (d.DosSectors) e.Mark(d.DosStart, d.DosSectors, K::Partition);
  e.Mark(d.PartitionStart, d.PartitionSectors, K::NetWarePartition);
  if (d.HotFix) {
    e.Mark(d.PartitionStart, d.DataAreaOffset, K::HotFix);
    e.Mark(d.PartitionStart + d.RedirectionSector, 8, K::Redirection);
    for (const auto& [bad, replacement] : d.Redirected)
      e.Mark(d.PartitionStart + replacement, 8, K::Redirection);
  }
  for (const tagNwManifestVolume& v : images.Volumes) {
    auto markBlocks = [&](const std::vector<uint32_t>& blocks, K what) {
      for (uint32_t b : blocks) {
        for (uint8_t k : v.Segments) {
          const tagNwManifestSegment& s = images.Segments[k];
          if (s.Disk == disk && b >= s.FirstBlock && b < s.FirstBlock + s.Blocks)
            e.Mark(s.AbsoluteStart + uint64_t{b - s.FirstBlock} * v.SectorsPerBlock,
                   v.SectorsPerBlock, what, v.Name);
        }
      }
    };
    for (uint8_t k : v.Segments) {
      const tagNwManifestSegment& s = images.Segments[k];
      if (s.Disk == disk)
        e.Mark(s.AbsoluteStart, uint64_t{s.Blocks} * v.SectorsPerBlock, K::Segment, v.Name);
    }
    markBlocks(v.Fat1, K::Fat1);
    markBlocks(v.Fat2, K::Fat2);
    markBlocks(v.Dir1, K::Dir1);
    markBlocks(v.Dir2, K::Dir2);
  }
  for (const tagSectorRun& r : notRescued) e.Mark(r.First, r.Count, K::Unreadable);
  return e;
}

// The runs of one disk of a map as sector kinds, checked to cover the disk
// once in order.
tagExpected SectorsOf(const std::vector<tagMapRun>& map, uint32_t disk, uint64_t size) {
  tagExpected got;
  got.Kind.assign(size, 0xFF);
  got.Volume.assign(size, "");
  uint64_t next = 0;
  for (const tagMapRun& r : map) {
    if (r.Disk != disk) continue;
    EXPECT_EQ(r.First, next) << Shown(map);
    EXPECT_GT(r.Count, 0u);
    for (uint64_t s = r.First; s < r.First + r.Count && s < size; ++s) {
      got.Kind[s] = static_cast<uint8_t>(r.What);
      got.Volume[s] = r.Volume;
    }
    next = r.First + r.Count;
  }
  EXPECT_EQ(next, size) << disk;
  return got;
}

// Sectors where the map and the manifest disagree, the first few of them.
std::string Disagreements(const tagExpected& got, const tagExpected& want) {
  std::string text;
  int shown = 0;
  for (size_t s = 0; s < want.Kind.size() && shown < 5; ++s) {
    if (got.Kind[s] == want.Kind[s] && got.Volume[s] == want.Volume[s]) continue;
    text += "sector " + std::to_string(s) + ": " + MapKindWord(static_cast<K>(got.Kind[s])) + " " +
            got.Volume[s] + " where " + MapKindWord(static_cast<K>(want.Kind[s])) + " " +
            want.Volume[s] + "; ";
    ++shown;
  }
  return text;
}

// A small disk: one volume of 4 KB blocks whose directory takes several
// blocks, a FAT of several blocks, and one redirected unit.
tagNwImageSpec SmallSpec() {
  tagNwImageSpec spec;
  spec.Disks = {{}};
  spec.Disks[0].TailSectors = 300;
  tagNwVolumeSpec v;
  v.Name = "VOL1";
  v.BlockShift = 3;
  v.Segments = {{0, 1200}};
  for (int i = 0; i < 90; ++i)
    v.Root.push_back(TextFile("F" + std::to_string(i) + ".TXT", std::string(600 + i, 'a')));
  v.BadBlocks = {40};
  spec.Volumes = {v};
  return spec;
}

class DiskMapScreen : public MainScreenFixture {
 protected:
  // The built disks written to files and attached, disk 0 with a mapfile
  // when asked for: sectors 1000 to 1015 (inside the volume) failed, the
  // last 100 never tried.
  void AttachFiles(bool withMapfile) {
    const uint64_t sectors = images.Disks[0].size() / 512;
    const std::string mapfile =
        withMapfile ? "0 +\n0 " + std::to_string(1000 * 512) + " +\n" + std::to_string(1000 * 512) +
                          " " + std::to_string(16 * 512) + " -\n" + std::to_string(1016 * 512) +
                          " " + std::to_string((sectors - 100 - 1016) * 512) + " +\n"
                    : "";
    folders.push_back(std::make_unique<TempFolder>("nwr-diskmap"));
    ASSERT_TRUE(folders.back()->Made());
    const std::string folder = folders.back()->Path();
    std::string errorText;
    ASSERT_TRUE(WriteNwImages(images, folder, errorText)) << errorText;
    std::vector<std::string> paths;
    for (const tagNwManifestDisk& d : images.DiskInfo) paths.push_back(d.Path);
    std::vector<tagMapfileOption> mapfiles;
    rescued.clear();
    if (!mapfile.empty()) {
      mapfiles.push_back({paths[0], folders.back()->Write("disk0.map", mapfile)});
      ASSERT_TRUE(ParseRescueMap(mapfile, rescued, errorText)) << errorText;
    }
    ASSERT_TRUE(BiosAttachDisks(paths, mapfiles, 0, errorText)) << errorText;
  }
  // What the mapfile does not mark as rescued on a disk of size sectors.
  std::vector<tagSectorRun> NotRescued(uint64_t size) const {
    if (rescued.empty()) return {};
    std::vector<tagSectorRun> gaps;
    uint64_t at = 0;
    for (const tagSectorRun& r : rescued) {
      if (r.First > at) gaps.push_back({at, std::min(r.First, size) - at});
      at = r.First + r.Count;
    }
    if (at < size) gaps.push_back({at, size - at});
    return gaps;
  }

  std::vector<std::unique_ptr<TempFolder>> folders;  // one for each disk set written
  std::vector<tagSectorRun> rescued;
};

// Every sector of the demo disks and of a small disk with a mapfile holds
// in the map what the builder wrote there: every block of each FAT and
// directory copy, the redirection table and the unit a bad one was
// redirected to, and, with a mapfile, what it does not mark as rescued.
TEST_F(DiskMapScreen, EverySectorHoldsWhatTheBuilderWrote) {
  const struct {
    const char* name;
    tagNwImageSpec spec;
    bool mapfile;
  } cases[] = {
      {"the demo disks", NwDemoSpec(), false},
      {"a small disk with a mapfile", SmallSpec(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    screen.TotalCleanUp();
    Build(c.spec);
    AttachFiles(c.mapfile);
    ASSERT_TRUE(screen.Create());
    screen.CreateVolumesFromPartitions();
    ASSERT_EQ(screen.GetNoOfVolumes(), images.Volumes.size());
    const std::vector<tagMapRun> map = DiskMapRuns(screen);
    for (uint8_t d = 0; d < images.Disks.size(); ++d) {
      const uint64_t size = images.Disks[d].size() / 512;
      const tagExpected want =
          ExpectedMap(images, d, d == 0 ? NotRescued(size) : std::vector<tagSectorRun>{});
      const tagExpected got = SectorsOf(map, d, size);
      EXPECT_TRUE(got.Kind == want.Kind && got.Volume == want.Volume)
          << "disk " << int{d} << ": " << Disagreements(got, want);
    }
  }
}

// A chain that loops or is cut ends the walk where it does, and the map
// still covers every sector; a FAT sector that cannot be read is read
// through the other copy.
TEST_F(DiskMapScreen, DamagedChainsEndTheWalk) {
  const struct {
    const char* name;
    int damage;  // 0: loop, 1: end link, 2: FAT copy 1 unreadable
    size_t dir1Blocks;
  } cases[] = {
      {"directory copy 1 loops back after its second block", 0, 2},
      {"directory copy 1 ends after its second block", 1, 2},
      {"the FAT sector of the directory unreadable in copy 1", 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    screen.TotalCleanUp();
    Build(SmallSpec());
    const tagNwManifestVolume& v = images.Volumes[0];
    ASSERT_GE(v.Dir1.size(), 3u);
    size_t dir1Blocks = c.dir1Blocks ? c.dir1Blocks : v.Dir1.size();
    // Copy 2 holds the same FAT: both copies patched.
    if (c.damage < 2) {
      const uint32_t link = c.damage == 0 ? v.Dir1[0] : 0xFFFFFFFF;
      ASSERT_TRUE(PatchNwFatEntry(images, 0, v.Dir1[1], 1, link, 3));
    }
    std::set<uint64_t> bad;
    if (c.damage == 2) {
      // The FAT sector holding the directory's entries, in copy 1.
      const uint32_t entriesPerBlock = v.SectorsPerBlock * 512 / 8;
      const uint32_t fatBlock = v.Fat1[v.Dir1[0] / entriesPerBlock];
      const uint32_t sector = v.Dir1[0] % entriesPerBlock * 8 / 512;
      uint8_t disk = 0;
      uint64_t absolute = 0;
      ASSERT_TRUE(LocateNwSector(images, 0, fatBlock, sector, disk, absolute));
      bad.insert(absolute);
    }
    BiosDetachAll();
    std::string errorText;
    ASSERT_TRUE(
        BiosAttachSource(std::make_unique<FailingDiskSource>(images.Disks[0], bad), errorText))
        << errorText;
    ASSERT_TRUE(screen.Create());
    screen.CreateVolumesFromPartitions();
    const std::vector<tagMapRun> map = DiskMapRuns(screen);
    const uint64_t size = images.Disks[0].size() / 512;
    const tagExpected got = SectorsOf(map, 0, size);
    const tagNwManifestSegment& s = images.Segments[v.Segments[0]];
    std::set<uint32_t> dir1;
    for (uint64_t at = s.AbsoluteStart; at < s.AbsoluteStart + uint64_t{s.Blocks} * 8; ++at)
      if (got.Kind[at] == static_cast<uint8_t>(K::Dir1))
        dir1.insert(static_cast<uint32_t>((at - s.AbsoluteStart) / 8 + s.FirstBlock));
    EXPECT_EQ(dir1, std::set<uint32_t>(v.Dir1.begin(), v.Dir1.begin() + dir1Blocks)) << Shown(map);
    // The FAT copy 1 sector that failed is the only unreadable one.
    size_t unreadable = 0;
    for (uint8_t k : got.Kind) unreadable += k == static_cast<uint8_t>(K::Unreadable);
    EXPECT_EQ(unreadable, c.damage == 2 ? 1u : 0u);
  }
}

// A mirrored pair is listed once, but each half holds the volume: the map
// of the second disk is that of the first.
TEST_F(DiskMapScreen, BothHalvesOfAMirrorHoldTheVolume) {
  Build(SmallSpec());
  AttachImages({images.Disks[0], images.Disks[0]});
  ASSERT_TRUE(screen.Create());
  screen.CreateVolumesFromPartitions();
  ASSERT_EQ(screen.GetNoOfVolumes(), 1);
  ASSERT_TRUE(screen.IsMirrored(*screen.GetVolume(0)));
  std::vector<tagMapRun> halves[2];
  for (tagMapRun run : DiskMapRuns(screen)) {
    ASSERT_LT(run.Disk, 2u);
    const uint32_t disk = run.Disk;
    run.Disk = 0;
    halves[disk].push_back(run);
  }
  EXPECT_EQ(Shown(halves[1]), Shown(halves[0]));
  EXPECT_NE(Shown(halves[1]).find("dir2 VOL1"), std::string::npos);
}

// The searches run in this session leave their hits in the map, one
// sector each: a lost partition's first sector, a volume's start.
TEST_F(DiskMapScreen, TheSearchesLeaveTheirHits) {
  Build(SmallSpec());
  AttachImages(images.Disks);
  ASSERT_TRUE(screen.Create());
  screen.CreateVolumesFromPartitions();
  const tagNwManifestDisk& d = images.DiskInfo[0];
  const uint64_t volumeStart = images.Segments[images.Volumes[0].Segments[0]].AbsoluteStart;
  std::vector<tagMapRun> hits;
  for (const tagMapRun& run : DiskMapRuns(screen))
    if (run.What == K::Hit) hits.push_back(run);
  EXPECT_TRUE(hits.empty()) << Shown(hits);
  for (CSearchDisk* search : {screen.GetPartitionSearch(), screen.GetVolumeStartSearch()}) {
    ASSERT_NE(search, nullptr);
    search->SetDisk(screen.GetPhysicalDisk(0));
    search->Search();
  }
  for (const tagMapRun& run : DiskMapRuns(screen))
    if (run.What == K::Hit) hits.push_back(run);
  EXPECT_EQ(Shown(hits), "0:" + std::to_string(d.PartitionStart) +
                             "+1 hit; 0:" + std::to_string(volumeStart) + "+1 hit; ");
}

// The legend's attribute of each kind, read off the screen (rows 19 to 22).
std::map<std::string, uint8_t> LegendAttrs() {
  std::map<std::string, uint8_t> attrs;
  for (int k = 0; k < 13; ++k) {
    const std::string word = MapKindWord(static_cast<K>(k));
    for (int row = 19; row <= 22; ++row) {
      const size_t at = Row(row).find(" " + word + " ");
      if (at == std::string::npos) continue;
      // The legend's cell stands two columns before its word (the blank
      // before the word is column at + 1).
      const int col = static_cast<int>(at);
      EXPECT_EQ(ScreenChar(row, col), 0xDB) << word;
      attrs[word] = ScreenAttr(row, col);
    }
  }
  return attrs;
}

// The Tools pad's "Disk Map" on the demo disks and on a disk with a
// mapfile: each cell in the legend's colour of the kind that wins within
// its sectors as the builder wrote them, the cursor on the first cell,
// the status line naming its sectors; Right moves on; Esc puts the screen
// back.
TEST_F(DiskMapScreen, TheToolsItemDrawsEveryCell) {
  const struct {
    const char* name;
    tagNwImageSpec spec;
    bool mapfile;
    std::string status;
  } cases[] = {
      // The first cell names every kind in it; it shows the partition table.
      {"the demo disks", NwDemoSpec(), false,
       "Disk 0  Sectors 0-95  partition_table unused partition"},
      {"a small disk with a mapfile", SmallSpec(), true, "Disk 0  Sectors 0-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    screen.TotalCleanUp();
    ResetHeadless();
    Build(c.spec);
    AttachFiles(c.mapfile);
    ASSERT_TRUE(screen.Create());
    std::string before;
    ScreenScript script({
        {"Volumes List", {kKeyAltT}, [&] { before = Snapshot(); }},
        {"Disk Map", {'d'}},
        {"Disk 0  ",
         {kKeyRight},
         [&] {
           const std::map<std::string, uint8_t> legend = LegendAttrs();
           ASSERT_EQ(legend.size(), 13u) << ScreenDump();
           // Each kind its own colour, none drawn in its background.
           std::set<uint8_t> distinct;
           for (const auto& [word, attr] : legend) {
             distinct.insert(attr);
             EXPECT_NE(attr & 0x0F, attr >> 4) << word;
           }
           EXPECT_EQ(distinct.size(), 13u);
           for (uint8_t d = 0; d < images.Disks.size(); ++d) {
             const uint64_t size = images.Disks[d].size() / 512;
             const tagExpected want =
                 ExpectedMap(images, d, d == 0 ? NotRescued(size) : std::vector<tagSectorRun>{});
             for (int k = 0; k < kDiskMapCells; ++k) {
               const uint64_t first = k * size / kDiskMapCells,
                              end = (k + 1) * size / kDiskMapCells;
               uint8_t kind = want.Kind[first];
               for (uint64_t s = first; s < end; ++s)
                 if (DiskMapCellRank(want.Kind[s]) > DiskMapCellRank(kind)) kind = want.Kind[s];
               const int row = DiskMapCellRow(d, k), col = DiskMapCellCol(k);
               const uint8_t attr = legend.at(MapKindWord(static_cast<K>(kind)));
               if (d == 0 && k == 0) {
                 EXPECT_EQ(ScreenChar(row, col), 'X');
                 EXPECT_EQ(ScreenAttr(row, col) & 0x0F, attr & 0x0F);
                 continue;
               }
               EXPECT_EQ(ScreenChar(row, col), 0xDB) << int{d} << " " << k;
               EXPECT_EQ(ScreenAttr(row, col), attr)
                   << "disk " << int{d} << " cell " << k << " " << first << "-" << end << " "
                   << MapKindWord(static_cast<K>(kind));
             }
           }
           EXPECT_NE(Row(23).find(c.status), std::string::npos) << Row(23);
           EXPECT_EQ(Row(25, 1, 24), "  \x18\x19\x1B\x1A Move  Esc Leave  ");
         }},
        {"Sectors ", {kKeyEsc}},
        {"Volumes List", {}, [&] { EXPECT_EQ(Snapshot(), before); }},
    });
    EXPECT_EQ(screen.Run(), kKeyEsc);
    EXPECT_TRUE(script.Done()) << script.Reached();
  }
}

// Home and End go to the start and end of the cursor's row, PgDn and PgUp
// a disk down and up, and on the last and first disk to its last and first
// row; the status line follows the cursor.
TEST_F(DiskMapScreen, HomeEndAndThePageKeys) {
  ResetHeadless();
  Build(NwDemoSpec());
  AttachFiles(false);
  ASSERT_TRUE(screen.Create());
  ASSERT_EQ(images.Disks.size(), 2u);
  auto status = [&](int d, int k) {
    const uint64_t size = images.Disks[d].size() / 512;
    return "Disk " + std::to_string(d) + "  Sectors " + std::to_string(k * size / kDiskMapCells) +
           "-" + std::to_string((k + 1) * size / kDiskMapCells - 1) + " ";
  };
  ScreenScript script({
      {"Volumes List", {kKeyAltT}},
      {"Disk Map", {'d'}},
      {status(0, 0), {kKeyEnd}},
      {status(0, 77), {kKeyPgDn}},
      {status(1, 77), {kKeyPgDn}},
      {status(1, 155), {kKeyHome}},
      {status(1, 78), {kKeyPgUp}},
      {status(0, 78), {kKeyPgUp}},
      {status(0, 0), {kKeyRight, kKeyRight, kKeyEnd}},
      {status(0, 77), {kKeyEsc}},
      {"Volumes List", {}},
  });
  EXPECT_EQ(screen.Run(), kKeyEsc);
  EXPECT_TRUE(script.Done()) << script.Reached();
}

}  // namespace
