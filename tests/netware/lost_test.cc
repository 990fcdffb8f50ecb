#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netware/dir_records.h"
#include "netware/volume.h"
#include "netware/volume_tree.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/xms_driver.h"
#include "support/headless.h"
#include "support/nw_disks.h"
#include "xms/xms.h"

namespace {

// Three files and a directory whose parents are gone; a file in a deleted
// directory and a file in the lost directory are not lost themselves.
const std::vector<Rec> kLost = {
    {"DOCS", 1, 0, 1}, {"OLD", 2, 0, 1, 1}, {"KEEP.TXT", 3, 2, 0, 0, 0, 10},
    {"L1", 4, 50},     {"LDIR", 5, 60, 1},  {"INNER", 6, 5},
    {"L2", 7, 50},     {"L3", 8, 50},
};

tagNWDIRENTRY MadeUp(const char* name, uint32_t id) {
  tagNWDIRENTRY e;
  std::strcpy(e.Name, name);
  e.Attributes = 0x10;
  e.EntryID = id;
  e.Lost = 1;
  return e;
}

std::vector<tagNWDIRENTRY> WithMadeUp(const std::vector<Rec>& recs,
                                      const std::vector<tagNWDIRENTRY>& madeUp) {
  std::vector<tagNWDIRENTRY> all;
  for (const Rec& r : recs) all.push_back(MakeRecord(r));
  all.insert(all.end(), madeUp.begin(), madeUp.end());
  return all;
}

class LostTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetHeadless(); }
  std::vector<tagNWDIRENTRY> Loaded() { return Records(v.GetDirHandle(), v.GetDirSize()); }
  CNetWareVolume v;
};

TEST_F(LostTest, EachMissingParentIsMadeUpOnceInTheRoot) {
  PlaceRecords(v, kLost);
  EXPECT_EQ(v.FoundAllHangingEntries(), 0);
  EXPECT_EQ(v.FindHangingDirEntries(1), 0);
  const std::vector<tagNWDIRENTRY> want =
      WithMadeUp(kLost, {MadeUp("KARV0000", 50), MadeUp("KARV0001", 60)});
  EXPECT_TRUE(SameRecords(Loaded(), want)) << Names(Loaded());
  EXPECT_EQ(v.GetNoOfHangingEntries(), 2u);
  EXPECT_EQ(v.FoundAllHangingEntries(), 1);
  EXPECT_EQ(v.FindParent(50), 1);

  CXMSBlock list;
  uint32_t size = 0;
  ASSERT_TRUE(v.FillDirEntriesForParentID(50, list, size));
  EXPECT_EQ(Names(Records(list, size)), "L1 L2 L3");

  // The made-up directories come last among the root's rows.
  CXMSBlock tree;
  ASSERT_TRUE(tree.Allocate(1));
  tagTree root;
  root.LastChild = 1;
  uint32_t treeSize = kTreeRowSize;
  ASSERT_TRUE(SaveToXMS(tree, &root, 0, kTreeRowSize));
  ASSERT_TRUE(v.FillTreeForParentID(&root, tree, kTreeRowSize, treeSize, 1));
  std::vector<tagTree> rows(treeSize / kTreeRowSize);
  ASSERT_TRUE(RestoreFromXMS(tree, rows.data(), 0, treeSize));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_STREQ(rows[3].Name, "KARV0000");
  EXPECT_EQ(rows[3].Lost, 1);
  EXPECT_EQ(uint32_t{rows[3].NoOfFiles}, 3u);
  EXPECT_STREQ(rows[4].Name, "KARV0001");
  EXPECT_EQ(uint32_t{rows[4].NoOfSubDirs}, 1u);
  EXPECT_EQ(rows[1].Lost, 0);

  // A run after a complete one ends at once.
  EXPECT_EQ(v.FindHangingDirEntries(0), 0);
  EXPECT_TRUE(SameRecords(Loaded(), want));

  // Where every parent exists nothing is made up.
  const std::vector<Rec> whole(kLost.begin(), kLost.begin() + 3);
  PlaceRecords(v, whole);
  EXPECT_EQ(v.FindHangingDirEntries(1), 0);
  EXPECT_TRUE(SameRecords(Loaded(), WithMadeUp(whole, {})));
  EXPECT_EQ(v.GetNoOfHangingEntries(), 0u);
  EXPECT_EQ(v.FoundAllHangingEntries(), 1);
}

std::string g_screen;
void CaptureScreen() {
  g_screen.clear();
  for (int r = 1; r <= 25; ++r) g_screen += Row(r) + "\n";
}

// Esc after k records (the keys before it are read and ignored), then a
// second run from the explorer: the same records as one uninterrupted run.
TEST_F(LostTest, AnInterruptedSearchGoesOnToTheSameRecords) {
  PlaceRecords(v, kLost);
  ASSERT_EQ(v.FindHangingDirEntries(1), 0);
  const std::vector<tagNWDIRENTRY> want = Loaded();

  for (uint32_t k : {0u, 3u, 4u, 7u}) {
    SCOPED_TRACE(k);
    ResetHeadless();
    PlaceRecords(v, kLost);
    for (uint32_t i = 0; i < k; ++i) KeyboardPush('x');
    KeyboardPush(kKeyEsc);
    // The warning box waits for a key: the script is dry there, which
    // answers Esc and lets us look at the box.
    KeyboardSetDryHandler(CaptureScreen);
    const std::string before = Snapshot();
    EXPECT_EQ(v.FindHangingDirEntries(1), 27);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(v.GetHangingScanPos(), k * 40);
    EXPECT_EQ(v.FoundAllHangingEntries(), 0);
    EXPECT_NE(g_screen.find("\xDC\xDC\xDC\xDC\xDC\xDC\xDC"), std::string::npos);
    EXPECT_NE(g_screen.find("Warning"), std::string::npos);
    EXPECT_NE(g_screen.find("by selecting option  : Find lost Dir/Files"), std::string::npos);
    EXPECT_NE(g_screen.find("In the tools option of the menu bar"), std::string::npos);
    EXPECT_NE(g_screen.find("Ok"), std::string::npos);

    ResetHeadless();
    EXPECT_EQ(v.FindHangingDirEntries(0), 0);
    EXPECT_TRUE(SameRecords(Loaded(), want)) << Names(Loaded());
    EXPECT_EQ(v.GetNoOfHangingEntries(), 2u);
  }
}

// An extended key is read whole: Alt+] sends scan code 27 after its 0, and
// that is no Esc, so the search runs to the end.
TEST_F(LostTest, AnExtendedKeyDoesNotStopTheSearch) {
  PlaceRecords(v, kLost);
  KeyboardPush(0x1B00);
  EXPECT_EQ(v.FindHangingDirEntries(1), 0);
  EXPECT_EQ(KeyboardPending(), 0u);
  EXPECT_EQ(v.FoundAllHangingEntries(), 1);
  EXPECT_EQ(v.GetNoOfHangingEntries(), 2u);
}

// A new load of the same records starts afresh: its lookups are not the
// previous load's, which held the made-up parents already (also when only
// the directory block was replaced).
TEST_F(LostTest, ASecondLoadFindsTheSameRecords) {
  PlaceRecords(v, kLost);
  ASSERT_EQ(v.FindHangingDirEntries(1), 0);
  const std::vector<tagNWDIRENTRY> first = Loaded();
  for (bool cleanUp : {true, false}) {
    PlaceRecords(v, kLost, cleanUp);
    ASSERT_EQ(v.FindHangingDirEntries(1), 0);
    EXPECT_TRUE(SameRecords(Loaded(), first)) << Names(Loaded());
  }
}

// When the directory block cannot grow, the failure is shown and the search
// stops on the lost record; with memory back it goes on from there.
TEST_F(LostTest, ABlockThatCannotGrowStopsTheSearchOnTheRecord) {
  std::vector<Rec> recs = {{"F", 1, 0}, {"LOST", 99, 77}};
  std::vector<std::string> names;
  for (uint32_t i = 0; i < 23; ++i) names.push_back("F" + std::to_string(i));
  for (uint32_t i = 0; i < 23; ++i) recs.push_back({names[i].c_str(), i + 2, 0});
  // 25 records fill the 1 KB block. The key read after the first record
  // is an ordinary one; the box on the second answers the next.
  PlaceRecords(v, recs);

  XMSDriverSetCapacity(XMSDriverUsedKB());
  KeyboardPush({'x', kKeyEnter});
  EXPECT_EQ(v.FindHangingDirEntries(1), 0);
  EXPECT_EQ(KeyboardPending(), 0u);
  EXPECT_EQ(v.GetHangingScanPos(), 40u);
  EXPECT_EQ(v.GetDirSize(), 25u * 40);
  EXPECT_EQ(v.GetNoOfHangingEntries(), 0u);

  XMSDriverSetCapacity(0);
  EXPECT_EQ(v.FindHangingDirEntries(0), 0);
  EXPECT_TRUE(SameRecords(Loaded(), WithMadeUp(recs, {MadeUp("KARV0000", 77)})));
}

}  // namespace

// From a built disk: a directory and three files whose parent entry is not
// there; the opening's search gives them one made-up parent, and a second
// opening, interrupted and resumed, finds the same records.
TEST(LostOnDisk, OpeningsFindTheSameMadeUpParent) {
  ResetHeadless();
  auto file = [](const char* name, uint8_t lost = 0) {
    tagNwEntrySpec e = NwFile(name, std::vector<uint8_t>(100, 'x'));
    e.LostParent = lost;
    return e;
  };
  auto dir = [](const char* name, std::vector<tagNwEntrySpec> children, uint8_t lost = 0) {
    tagNwEntrySpec e = NwDir(name, std::move(children));
    e.LostParent = lost;
    return e;
  };
  tagNwImageSpec spec;
  spec.Disks.resize(1);
  tagNwVolumeSpec volume;
  volume.Name = "SYS";
  volume.Segments = {{0, 600}};
  volume.Root = {dir("PUBLIC", {dir("UTIL", {file("TOOL.EXE")})}),
                 dir("LOSTDIR", {file("A.TXT")}, 1), file("C.TXT"), file("D.TXT"), file("E.TXT")};
  spec.Volumes = {volume};

  NwDisks disks;
  ASSERT_TRUE(disks.Build(spec));
  uint32_t missing = 0, lostFile = 0, tool = 0;
  for (const tagNwManifestEntry& e : disks.Images.Volumes[0].Entries) {
    if (e.Name == "LOSTDIR") missing = e.ParentId;
    if (e.Name == "A.TXT") lostFile = e.EntryNo;
    if (e.Name == "TOOL.EXE") tool = e.EntryNo;
  }
  ASSERT_NE(missing, 0u);
  for (const tagNwManifestEntry& e : disks.Images.Volumes[0].Entries) {
    if (e.Name == "C.TXT" || e.Name == "D.TXT" || e.Name == "E.TXT") {
      const std::vector<uint8_t> parent = {static_cast<uint8_t>(missing),
                                           static_cast<uint8_t>(missing >> 8), 0, 0};
      ASSERT_TRUE(PatchNwDirEntry(disks.Images, 0, e.EntryNo, 0, parent, 3));
    }
  }
  ASSERT_TRUE(disks.Discover());
  ASSERT_EQ(disks.Volumes.size(), 1u);
  CNetWareVolume& v = *disks.Volumes[0];

  NwDisks::Open(v);
  ASSERT_EQ(v.FindHangingDirEntries(1), 0);
  const std::vector<tagNWDIRENTRY> first = LoadedRecords(v);
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(SameRecords({first.back()}, {MadeUp("KARV0000", missing)}));
  EXPECT_EQ(v.GetNoOfHangingEntries(), 1u);
  CXMSBlock list;
  uint32_t size = 0;
  ASSERT_TRUE(v.FillDirEntriesForParentID(missing, list, size));
  EXPECT_EQ(Names(Records(list, size)), "LOSTDIR C.TXT D.TXT E.TXT");
  uint8_t path[64] = {};
  v.GetPathName(lostFile, path, sizeof path);
  EXPECT_STREQ(reinterpret_cast<char*>(path), "KARV0000\\LOSTDIR\\A.TXT\\");
  v.GetPathName(tool, path, sizeof path);
  EXPECT_STREQ(reinterpret_cast<char*>(path), "PUBLIC\\UTIL\\TOOL.EXE\\");

  NwDisks::Open(v);
  EXPECT_EQ(v.GetNoOfHangingEntries(), 0u);
  KeyboardPush({'x', 'x', kKeyEsc, kKeyEnter});  // Esc on the third record, Ok in the box
  EXPECT_EQ(v.FindHangingDirEntries(1), 27);
  EXPECT_EQ(v.FindHangingDirEntries(0), 0);
  EXPECT_TRUE(SameRecords(LoadedRecords(v), first)) << Names(LoadedRecords(v));
}
