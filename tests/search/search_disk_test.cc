// The disk scanner on disks written by the image builder and damaged
// afterwards (partition table, hot-fix headers, volume tables zeroed), and
// the volume-start checks on hand-made FAT sectors.
#include "search/search_disk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "disk/physdisk.h"
#include "imagebuilder/image_builder.h"
#include "platform/bios_disk.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "search/segment_rebuild.h"
#include "support/failing_source.h"
#include "support/headless.h"
#include "util/heap.h"

namespace {

constexpr uint32_t kSector = 512;

// The worked example: a partition at sector 10 000 whose data area begins
// 4096 sectors later. Its hot-fix header lies at 10 032, the volume table at
// 14 128 and the volume's first FAT sector at 14 256.
constexpr uint32_t kPartitionStart = 10000;
constexpr uint32_t kDataOffset = 4096;
constexpr uint32_t kDataArea = kPartitionStart + kDataOffset;
constexpr uint32_t kVolumeStart = kDataArea + 160;
constexpr uint32_t kTailSectors = 4000;

tagNwEntrySpec File(const std::string& name, const std::string& text) {
  return NwFile(name, std::vector<uint8_t>(text.begin(), text.end()));
}

tagNwImages BuildDisk() {
  tagNwImageSpec spec;
  tagNwDiskSpec disk;
  disk.PartitionStart = kPartitionStart;
  disk.HotFixSectors = kDataOffset;
  disk.TailSectors = kTailSectors;
  spec.Disks = {disk};
  tagNwVolumeSpec volume;
  volume.Name = "SYS";
  volume.Segments = {{0, 1200}};
  volume.Root = {File("README.TXT", "hello"), File("DATA.BIN", std::string(9000, 'x'))};
  spec.Volumes = {volume};
  tagNwImages images;
  std::string error;
  EXPECT_EQ(BuildNwImages(spec, images, error), 1) << error;
  return images;
}

uint8_t* SectorOf(tagNwImages& images, uint64_t sector) {
  return images.Disks[0].data() + sector * kSector;
}
void ZeroSector(tagNwImages& images, uint64_t sector) {
  std::memset(SectorOf(images, sector), 0, kSector);
}
void ZeroPartitionTable(tagNwImages& images) {
  std::memset(SectorOf(images, 0) + 0x1BE, 0, 64);
}
// Hot-fix header copies 32, 64, 96, 128 as bits 0..3.
void ZeroHotFix(tagNwImages& images, uint8_t copies) {
  for (int i = 0; i < 4; ++i)
    if (copies & (1 << i)) ZeroSector(images, kPartitionStart + 32 * (i + 1));
}
void ForEachVolumeTable(tagNwImages& images, const std::function<void(uint8_t*)>& fn) {
  for (uint32_t off = 32; off <= 128; off += 32) fn(SectorOf(images, kDataArea + off));
}
// Copies sectors [from, from + count) over the sectors from `to`.
void CopySectors(tagNwImages& images, uint64_t from, uint64_t count, uint64_t to) {
  std::memmove(SectorOf(images, to), SectorOf(images, from), count * kSector);
}
// A second lost data area in the unpartitioned tail: the volume table and
// the two FAT copies' first sectors, where a volume-table scan finds them.
uint32_t AddSecondDataArea(tagNwImages& images) {
  uint32_t second = static_cast<uint32_t>(images.Disks[0].size() / kSector) - kTailSectors + 8;
  CopySectors(images, kDataArea + 32, 1, second + 32);
  CopySectors(images, kVolumeStart, 2, second + 160);
  CopySectors(images, kVolumeStart + 512, 2, second + 160 + 512);
  return second;
}

struct ScanFixture : ::testing::Test {
  void SetUp() override {
    ResetHeadless();
    HeapFailAfter(-1);
    Images = BuildDisk();
  }
  void TearDown() override {
    HeapFailAfter(-1);
    BiosDetachAll();
  }
  // Attaches the (damaged) image and makes the search of the given kind.
  void Attach(uint8_t kind) {
    ASSERT_EQ(AttachNwImages(Images, 0), 1);
    ASSERT_EQ(Disk.SetDisk(0x80), 1);
    ASSERT_EQ(Search.Create(&Disk, kind, 20, 8), 1);
  }
  std::vector<uint32_t> Hits() const {
    std::vector<uint32_t> starts;
    for (tagSearchInfo* hit = Search.GetSearchHeader(); hit; hit = SearchNext(hit)) {
      EXPECT_EQ(hit->Disk, &Disk);
      starts.push_back(hit->StartSector);
    }
    EXPECT_EQ(static_cast<size_t>(Search.GetNoOfSearches()), starts.size());
    return starts;
  }
  tagNwImages Images;
  PhysDisk Disk;
  CSearchDisk Search;
};

// ------------------------------------------------------------ partitions

struct LostPartitionCase {
  const char* Name;
  uint8_t Kind;
  std::function<void(tagNwImages&)> Damage;
  std::vector<uint32_t> Expected;
};

class LostPartition : public ScanFixture,
                      public ::testing::WithParamInterface<LostPartitionCase> {};

TEST_P(LostPartition, IsFoundAtItsFirstSector) {
  const LostPartitionCase& c = GetParam();
  ZeroPartitionTable(Images);
  c.Damage(Images);
  Attach(c.Kind);
  std::string before = Snapshot();
  EXPECT_EQ(Search.Search(), 1);
  EXPECT_EQ(Hits(), c.Expected) << c.Name;
  EXPECT_EQ(Search.CurrentSearchSector(), Disk.GetTotalSectors());
  for (tagSearchInfo* hit = Search.GetSearchHeader(); hit; hit = SearchNext(hit))
    EXPECT_EQ(hit->SegInfo, nullptr);
  // The status area, the bar and the hits dialog are gone again.
  EXPECT_EQ(Snapshot(), before);
}

const auto kNothing = [](tagNwImages&) {};
const auto kNoEntries = [](tagNwImages& im) {
  ForEachVolumeTable(im, [](uint8_t* table) { table[0x10] = 0; });
};

INSTANTIATE_TEST_SUITE_P(
    Scanner, LostPartition,
    ::testing::Values(
        LostPartitionCase{"header copy 1", 0, kNothing, {kPartitionStart}},
        // A later header copy: the volume table lies before base then.
        LostPartitionCase{
            "header copy 2", 0, [](tagNwImages& im) { ZeroHotFix(im, 1); }, {kPartitionStart}},
        LostPartitionCase{
            "header copy 4", 0, [](tagNwImages& im) { ZeroHotFix(im, 7); }, {kPartitionStart}},
        LostPartitionCase{"no header", 0, [](tagNwImages& im) { ZeroHotFix(im, 15); }, {}},
        // Without the hot-fix area the data area counts as the partition.
        LostPartitionCase{
            "table without headers", 1, [](tagNwImages& im) { ZeroHotFix(im, 15); }, {kDataArea}},
        LostPartitionCase{"hot-fix header, no entries", 0, kNoEntries, {}},
        LostPartitionCase{"table, no entries", 1, kNoEntries, {}},
        // A table whose volume start lies less than 160 sectors into the
        // disk has no room for a partition in front of it: no hit there.
        LostPartitionCase{"table near sector 0",
                          1,
                          [](tagNwImages& im) {
                            CopySectors(im, kDataArea + 32, 1, 1);
                            CopySectors(im, kVolumeStart, 2, 129);
                            CopySectors(im, kVolumeStart + 512, 2, 129 + 512);
                          },
                          {kDataArea}},
        // A copy of the structures whose FAT copy 2 would lie past the
        // disk's end is no hit, not a read beyond it.
        LostPartitionCase{"volume start in the last sectors",
                          1,
                          [](tagNwImages& im) {
                            uint32_t total = static_cast<uint32_t>(im.Disks[0].size() / kSector);
                            CopySectors(im, kDataArea + 32, 1, total - 600);
                            CopySectors(im, kVolumeStart, 2, total - 600 + 128);
                          },
                          {kDataArea}}),
    [](const ::testing::TestParamInfo<LostPartitionCase>& test) {
      std::string name = test.param.Name;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// ------------------------------------------------------------ runs and skips

using ScanRuns = ScanFixture;

TEST_F(ScanRuns, SkipsTheHeaderCopiesAfterAHit) {
  Attach(kPartitionSearch);
  Search.SetStartSector(kPartitionStart + 32);
  KeyboardPush(kKeyEsc);
  Search.Search();
  EXPECT_EQ(Hits(), std::vector<uint32_t>{kPartitionStart});
  EXPECT_EQ(Search.CurrentSearchSector(), kPartitionStart + 32 + 129);
  // The rest of the disk: the other three copies are not found again.
  Search.Search();
  EXPECT_EQ(Hits(), std::vector<uint32_t>{kPartitionStart});
  EXPECT_EQ(Search.CurrentSearchSector(), Disk.GetTotalSectors());
}

TEST_F(ScanRuns, EscStopsAndTheNextRunGoesOnWithTheHitsKept) {
  ZeroHotFix(Images, 15);
  uint32_t second = AddSecondDataArea(Images);
  Attach(kVolumeTableSearch);
  std::string before = Snapshot();
  // Esc is read after the first sector examined: the table's own.
  Search.SetStartSector(kDataArea + 32);
  KeyboardPush(kKeyEsc);
  Search.Search();
  EXPECT_EQ(Hits(), std::vector<uint32_t>{kDataArea});
  EXPECT_EQ(Search.CurrentSearchSector(), kDataArea + 32 + 129);
  EXPECT_EQ(Snapshot(), before);
  // Any other key is read and the scan goes on.
  KeyboardPush({'x', kKeyDown});
  Search.Search();
  EXPECT_EQ(KeyboardPending(), 0u);
  EXPECT_EQ(Hits(), (std::vector<uint32_t>{kDataArea, second}));
  EXPECT_EQ(Search.CurrentSearchSector(), Disk.GetTotalSectors());
  EXPECT_EQ(Snapshot(), before);
  // A complete scan finds nothing more; a clear starts over at sector 0.
  Search.Search();
  EXPECT_EQ(Search.GetNoOfSearches(), 2);
  Search.ClearSearches();
  EXPECT_EQ(Search.GetNoOfSearches(), 0);
  EXPECT_EQ(Search.GetSearchHeader(), nullptr);
  EXPECT_EQ(Search.CurrentSearchSector(), 0u);
  Search.Search();
  EXPECT_EQ(Hits(), (std::vector<uint32_t>{kDataArea, second}));
}

// The scan reads many sectors a call; a sector that cannot be read must cost
// it no neighbour read in the same call. Here the sector behind each copy
// of the volume table fails, as the BIOS reports it, and as the disk itself
// fails it (the first failure then inside one of the scan's long reads),
// each bad sector in at most three reads the disk receives.
TEST_F(ScanRuns, AnUnreadableSectorHidesNoHitBesideIt) {
  ZeroHotFix(Images, 15);
  const uint32_t second = AddSecondDataArea(Images);
  std::set<uint64_t> bad = {second + 31};
  for (uint32_t off = 32; off <= 128; off += 32) bad.insert(kDataArea + off + 1);
  for (const bool byTheDisk : {false, true}) {
    SCOPED_TRACE(byTheDisk ? "the disk fails them" : "the BIOS fails them");
    BiosDetachAll();
    FailingDiskSource* source = nullptr;
    if (byTheDisk) {
      auto owned = std::make_unique<FailingDiskSource>(Images.Disks[0], bad);
      source = owned.get();
      std::string why;
      ASSERT_EQ(BiosAttachSource(std::move(owned), why), 0x80) << why;
      ASSERT_EQ(Disk.SetDisk(0x80), 1);
      ASSERT_EQ(Search.Create(&Disk, kVolumeTableSearch, 20, 8), 1);
    } else {
      Attach(kVolumeTableSearch);
      for (uint64_t sector : bad) ASSERT_EQ(BiosAddUnreadable(0x80, sector, 1), 1);
    }
    Search.Search();
    EXPECT_EQ(Hits(), (std::vector<uint32_t>{kDataArea, second}));
    EXPECT_EQ(Search.CurrentSearchSector(), Disk.GetTotalSectors());
    for (uint64_t sector : bad) {
      if (source) {
        EXPECT_LE(source->ReadsOf(sector), 3u) << sector;
      }
    }
    Search.ClearSearches();
  }
}

// ------------------------------------------------------------ screen and hits dialog

std::vector<std::string> Seen;
std::function<void()> OnDry;
void DryHandler() {
  if (OnDry) OnDry();
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// An allocation that fails for a hit: "Out of Memory" (while the status
// area shows the sector of the hit), the hit is not kept, the list stays
// whole and the scan goes on to find the next one.
TEST_F(ScanRuns, AHitThatCannotBeStoredIsReportedAndLeftOut) {
  ZeroHotFix(Images, 15);
  uint32_t second = AddSecondDataArea(Images);
  uint32_t total = static_cast<uint32_t>(Images.Disks[0].size() / kSector);
  // Allocations in a scan: the status area's save buffer, then per hit its
  // node, the line array and the line.
  for (int32_t successes : {1, 2, 3}) {
    SCOPED_TRACE(successes);
    ResetHeadless();
    Seen.clear();
    OnDry = [] {
      for (int row : {20, 21, 23}) Seen.push_back(Trim(Row(row)));
      std::string screen;
      for (int row = 1; row <= 25; ++row) screen += Row(row);
      Seen.push_back(screen.find("Out of Memory") != std::string::npos ? "box" : "no box");
      HeapFailAfter(-1);
    };
    KeyboardSetDryHandler(DryHandler);
    Search.CleanUp();
    Attach(kVolumeTableSearch);
    HeapFailAfter(successes);
    Search.Search();
    HeapFailAfter(-1);
    EXPECT_EQ(Seen, (std::vector<std::string>{"Searching Volume Table...",
                                              "Sector No " + std::to_string(kDataArea + 32) +
                                                  " of " + std::to_string(total),
                                              "Searching in Disk 1", "box"}));
    EXPECT_EQ(Hits(), std::vector<uint32_t>{second});
    EXPECT_EQ(Search.GetSearchHeader(), Search.LastSearch);
    EXPECT_EQ(Search.GetSearchHeader()->Links.Prev, nullptr);
  }
  OnDry = nullptr;
}

struct PickCase {
  std::vector<uint16_t> Keys;
  int Picked;  // index of the hit chosen, -1 for none
};

TEST_F(ScanRuns, TheUserPicksAHitInTheDialog) {
  ZeroHotFix(Images, 15);
  uint32_t second = AddSecondDataArea(Images);
  Attach(kVolumeTableSearch);
  EXPECT_EQ(Search.SelectSearch(), 0);  // no hits yet: no dialog
  Search.Search();
  ASSERT_EQ(Search.GetNoOfSearches(), 2);

  // The dialog shows one line per hit.
  Seen.clear();
  OnDry = [] {
    for (int row = 6; row <= 18; ++row) Seen.push_back(Trim(Row(row, 17, 47)));
  };
  KeyboardSetDryHandler(DryHandler);
  EXPECT_EQ(Search.SelectSearch(), 0);
  OnDry = nullptr;
  ResetHeadless();
  std::string lines;
  for (const std::string& s : Seen) lines += s + "\n";
  EXPECT_NE(lines.find("Current Searches"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Volume Table at " + std::to_string(kDataArea) + "\n"), std::string::npos)
      << lines;
  EXPECT_NE(lines.find("Volume Table at " + std::to_string(second) + "\n"), std::string::npos)
      << lines;

  const PickCase cases[] = {
      {{kKeyEnter}, 1},  // the selection follows the newest hit
      {{0x4800 /* Up */, kKeyEnter}, 0},
      {{kKeyDown, kKeyTab, kKeyEnter}, 1},  // Enter on "  Ok  "
      {{kKeyTab, kKeyEnter}, -1},           // the focus stays where it was left: on to "Cancel"
      {{kKeyEsc}, -1},
  };
  for (const PickCase& c : cases) {
    ResetHeadless();
    Search.SelectedSearch = nullptr;
    for (uint16_t key : c.Keys) KeyboardPush(key);
    uint8_t picked = Search.SelectSearch();
    EXPECT_EQ(picked, c.Picked >= 0 ? 1 : 0) << c.Keys.size();
    if (c.Picked < 0) continue;
    tagSearchInfo* expected = Search.GetSearchHeader();
    for (int i = 0; i < c.Picked; ++i) expected = SearchNext(expected);
    EXPECT_EQ(Search.GetSelectedSearch(), expected) << c.Keys.size();
  }
}

// ------------------------------------------------------------ volume starts

void ZeroVolumeTables(tagNwImages& images) {
  ForEachVolumeTable(images, [](uint8_t* table) { std::memset(table, 0, kSector); });
}

struct VolumeStartHitCase {
  const char* Name;
  std::function<void(tagNwImages&)> Damage;
  uint8_t Kept;
};

// The volume start is found at the first sector of FAT copy 1, with the
// volume's one segment and its directory; the next sector examined is 1025
// further on.
TEST_F(ScanRuns, FindsAVolumeByItsFat) {
  const VolumeStartHitCase cases[] = {
      {"volume tables zeroed", [](tagNwImages&) {}, 1},
      // Copy 1's second sector does not tell the block size (entry 64, the
      // start of copy 2's chain, reads as free there); copy 2's does.
      {"block size only in copy 2", [](tagNwImages& im) { PatchNwFatEntry(im, 0, 64, 0, 0, 1); },
       1},
      // Without a directory the hit is dropped, and no box is shown.
      {"no directory",
       [](tagNwImages& im) {
         PatchNwDirEntry(im, 0, 0, 0, {0, 0, 0, 0}, 3);
       },
       0},
  };
  tagNwImages built = Images;
  for (const VolumeStartHitCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetHeadless();
    Images = built;
    ZeroVolumeTables(Images);
    c.Damage(Images);
    Search.CleanUp();
    Attach(kVolumeStartSearch);
    Search.SetStartSector(kVolumeStart);
    KeyboardPush(kKeyEsc);
    Search.Search();
    EXPECT_EQ(Search.CurrentSearchSector(), kVolumeStart + 1025);
    Search.Search();
    if (!c.Kept) {
      EXPECT_EQ(Hits(), std::vector<uint32_t>{});
      continue;
    }
    ASSERT_EQ(Hits(), std::vector<uint32_t>{kVolumeStart});
    const tagSegInfo* seg = Search.GetSearchHeader()->SegInfo;
    ASSERT_NE(seg, nullptr);
    EXPECT_EQ(seg->StartSector, kVolumeStart);
    EXPECT_EQ(seg->SectorsPerBlock, 8);
    EXPECT_EQ(seg->DirBlock, Images.Volumes[0].Dir1[0]);
    EXPECT_EQ(SegNext(seg), nullptr);
  }
}

// A FAT's first sector as a builder volume of 4 KB blocks has it: blocks
// 0..3 hold FAT copy 1, FAT copy 2 begins at block 64 (512 sectors on), a
// file's chain of two blocks at 10, 11.
struct FatStart {
  uint8_t Copy1[2 * kSector] = {};
  uint8_t Copy2[2 * kSector] = {};
  void Entry(uint8_t* data, uint32_t e, uint32_t sequence, uint32_t link) {
    for (int i = 0; i < 4; ++i) {
      data[8 * e + i] = static_cast<uint8_t>(sequence >> (8 * i));
      data[8 * e + 4 + i] = static_cast<uint8_t>(link >> (8 * i));
    }
  }
  void Both(uint32_t e, uint32_t sequence, uint32_t link) {
    Entry(Copy1, e, sequence, link);
    Entry(Copy2, e, sequence, link);
  }
  FatStart() {
    for (uint32_t e = 0; e < 4; ++e) Both(e, e, e == 3 ? 0xFFFFFFFF : e + 1);
    Both(10, 0, 11);
    Both(11, 1, 0xFFFFFFFF);
    Both(64, 0, 65);
  }
};

struct VolumeStartCase {
  const char* Name;
  std::function<void(FatStart&)> Change;
  uint8_t Expected;     // sectors per block, 0: not a volume start
  int32_t FromEnd = 0;  // the candidate this many sectors before the disk's end, 0: at 100
};

TEST(VolumeStartChecks, TableOfFatSectors) {
  const VolumeStartCase cases[] = {
      {"a FAT of 4 KB blocks", [](FatStart&) {}, 8},
      // 64 KB blocks: copy 2 begins at block 4. Entry 4 is tried first, so
      // the match at entry 64 does not count.
      {"entry 4 wins over entry 64",
       [](FatStart& f) {
         for (uint32_t e = 0; e < 4; ++e) f.Both(4 + e, e, e == 3 ? 0xFFFFFFFF : 5 + e);
       },
       128},
      {"16 KB blocks",
       [](FatStart& f) {
         f.Both(64, 0, 0);
         f.Both(16, 0, 17);
         f.Both(17, 1, 0xFFFFFFFF);
       },
       32},
      {"entry 0 links nowhere", [](FatStart& f) { f.Both(0, 0, 0); }, 0},
      {"entry 0 is not a chain's first", [](FatStart& f) { f.Both(0, 1, 1); }, 0},
      {"a negative sequence number", [](FatStart& f) { f.Both(63, 0x80000000, 0); }, 0},
      {"a link inside the sector to a wrong sequence",
       [](FatStart& f) { f.Both(11, 5, 0xFFFFFFFF); }, 0},
      {"links outside the sector are not followed",
       [](FatStart& f) {
         f.Both(20, 7, 64);
         f.Both(21, 3, 9999);
         f.Both(22, 9, 0xFFFFFFFF);
       },
       8},
      {"copy 2 differs", [](FatStart& f) { f.Copy2[300] ^= 1; }, 0},
      {"no block size", [](FatStart& f) { f.Both(64, 0, 0); }, 0},
      {"copy 2 ends at the last sector", [](FatStart&) {}, 8, 514},
      {"copy 2 would pass the end", [](FatStart&) {}, 0, 513},
      {"copy 2 would start past the end", [](FatStart&) {}, 0, 100},
  };
  constexpr uint32_t kTotal = 2000;
  for (const VolumeStartCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FatStart f;
    c.Change(f);
    uint32_t at = c.FromEnd ? kTotal - c.FromEnd : 100;
    std::vector<uint8_t> bytes(kTotal * kSector);
    std::memcpy(&bytes[at * kSector], f.Copy1, sizeof f.Copy1);
    if (at + 514 <= kTotal) std::memcpy(&bytes[(at + 512) * kSector], f.Copy2, sizeof f.Copy2);
    BiosDetachAll();
    ASSERT_EQ(BiosAttachMemory(bytes, 0), 0x80);
    PhysDisk disk;
    ASSERT_EQ(disk.SetDisk(0x80), 1);
    CSearchDisk search;
    ASSERT_EQ(search.Create(&disk, kVolumeStartSearch, 20, 8), 1);
    search.SetStartSector(at);
    EXPECT_EQ(search.VerifyVolumeStart(f.Copy1), c.Expected);
  }
  BiosDetachAll();
}

}  // namespace
