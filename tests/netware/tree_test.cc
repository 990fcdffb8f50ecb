#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "netware/dir_records.h"
#include "netware/volume.h"
#include "netware/volume_tree.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/xms_driver.h"
#include "support/headless.h"
#include "util/list.h"
#include "xms/xms.h"

namespace {

// Record order matters: children are listed and drawn in it.
const std::vector<Rec> kVolume = {
    {"PUBLIC", 10, 0, 1},
    {"FILE.TXT", 11, 0, 0, 0, 0, 100},
    {"SYSTEM", 12, 0, 1},
    {"UTIL", 13, 10, 1},
    {"A.EXE", 14, 10, 0, 0, 1, 5000},
    {"B.DAT", 15, 10, 0, 1, 0, 300},
    {"OLD", 16, 0, 1, 1},
    {"X", 17, 12, 1},
    {"Z", 18, 16, 1},
    {"EMPTY.DAT", 19, 13, 0, 0, 0, 0, 0xFFFFFFFF},
    {"C.TXT", 20, 13, 0, 0, 0, 7},
};

// The explorer's tree block: the root row made as the explorer makes it.
struct Tree {
  CXMSBlock Handle;
  uint32_t Size = 0;

  // The block starts with one row only, the root, whose counts come from the children of
  // identifier 0. Expand relies on that row being there, since it reads the parent from the block
  // first.
  Tree(CNetWareVolume& v, uint32_t kb) {
    EXPECT_TRUE(Handle.Allocate(kb));
    tagTree root;
    root.TreeLines[0] = kTreeLastBranch;
    std::strcpy(root.Name, "SYS");
    root.LastChild = 1;
    root.Expanded = 1;
    v.FindChild(0, root.NoOfSubDirs, root.NoOfFiles, root.NoOfDeleted, root.NoOfCompressed);
    EXPECT_TRUE(SaveToXMS(Handle, &root, 0, kTreeRowSize));
    Size = kTreeRowSize;
  }

  // Gives a copy of the row, so a change made to it does not reach the block.
  tagTree Row(uint32_t k) const {
    tagTree row;
    EXPECT_TRUE(RestoreFromXMS(Handle, &row, k * kTreeRowSize, kTreeRowSize));
    return row;
  }
  uint32_t Rows() const { return Size / kTreeRowSize; }
  // New rows go directly behind row k, at byte (k + 1) * kTreeRowSize. The volume updates Size,
  // which is what makes Rows() follow; the result is 0 when the rows could not be inserted.
  uint8_t Expand(CNetWareVolume& v, uint32_t k, int8_t progress = 0) {
    tagTree row = Row(k);
    return v.FillTreeForParentID(&row, Handle, (k + 1) * kTreeRowSize, Size, progress);
  }
  // Passes the offset of the first row behind k together with the level of k itself, which is what
  // tells descendants from the rows that follow them.
  void Contract(CNetWareVolume& v, uint32_t k) {
    v.ContractTree(Handle, (k + 1) * kTreeRowSize, Size, Row(k).Level);
  }
  std::string Names() const {
    std::string names;
    for (uint32_t k = 0; k < Rows(); ++k) names += std::string(k ? " " : "") + Row(k).Name;
    return names;
  }
};

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetHeadless();
    PlaceRecords(v, kVolume);
  }
  CNetWareVolume v;
};

// Reads the line characters as a C string, so it depends on a terminating zero inside TreeLines.
std::string Lines(const tagTree& row) {
  return reinterpret_cast<const char*>(row.TreeLines);
}

TEST_F(TreeTest, RowsCarryLinesLevelsAndCounts) {
  Tree tree(v, 1);
  EXPECT_EQ(tree.Row(0).NoOfSubDirs, 3u);  // a deleted directory counts too
  EXPECT_EQ(tree.Row(0).NoOfFiles, 1u);
  EXPECT_EQ(tree.Row(0).NoOfDeleted, 1u);
  ASSERT_TRUE(tree.Expand(v, 0, 1));  // root: PUBLIC SYSTEM OLD
  // Row numbers shift with every insertion. UTIL becomes row 2 here and pushes SYSTEM to 3; X then
  // becomes row 4 and pushes OLD to 5.
  ASSERT_TRUE(tree.Expand(v, 1));     // PUBLIC
  ASSERT_TRUE(tree.Expand(v, 3));     // SYSTEM
  ASSERT_TRUE(tree.Expand(v, 5));     // OLD, the root's last child
  ASSERT_TRUE(tree.Expand(v, 2));     // UTIL has no subdirectories: nothing
  // The lines hold one character per level: 0xC3 for a child with siblings below it, 0xC0 for a
  // last child, 0xB3 where an ancestor's line runs on, and a blank below an ancestor that was
  // last. UTIL has 0xB3 because PUBLIC has later siblings, while Z has a blank there because OLD
  // is last.
  struct Want {
    const char* lines;
    const char* name;
    uint8_t level, last;
    uint32_t id, parent, dirs, files, deleted, compressed;
  };
  const Want want[] = {
      {"\xC0", "SYS", 0, 1, 0, 0, 3, 1, 1, 0},         {" \xC3", "PUBLIC", 1, 0, 10, 0, 1, 2, 1, 1},
      {" \xB3\xC0", "UTIL", 2, 1, 13, 10, 0, 2, 0, 0}, {" \xC3", "SYSTEM", 1, 0, 12, 0, 1, 0, 0, 0},
      {" \xB3\xC0", "X", 2, 1, 17, 12, 0, 0, 0, 0},    {" \xC0", "OLD", 1, 1, 16, 0, 1, 0, 0, 0},
      {"  \xC0", "Z", 2, 1, 18, 16, 0, 0, 0, 0},
  };
  ASSERT_EQ(tree.Rows(), std::size(want));
  for (uint32_t k = 0; k < tree.Rows(); ++k) {
    SCOPED_TRACE(want[k].name);
    const tagTree row = tree.Row(k);
    EXPECT_EQ(Lines(row), want[k].lines);
    EXPECT_STREQ(row.Name, want[k].name);
    EXPECT_EQ(row.Level, want[k].level);
    EXPECT_EQ(row.LastChild, want[k].last);
    // EXPECT_EQ binds references to its arguments; the braces give it a temporary instead of the
    // row's own field.
    EXPECT_EQ(uint32_t{row.DirID}, want[k].id);
    EXPECT_EQ(uint32_t{row.ParentID}, want[k].parent);
    EXPECT_EQ(uint32_t{row.NoOfSubDirs}, want[k].dirs);
    EXPECT_EQ(uint32_t{row.NoOfFiles}, want[k].files);
    EXPECT_EQ(uint32_t{row.NoOfDeleted}, want[k].deleted);
    EXPECT_EQ(uint32_t{row.NoOfCompressed}, want[k].compressed);
    EXPECT_EQ(row.Selected, 0);
    // Only the root was stored as expanded. Rows 1, 3 and 5 were expanded as well but still read
    // 0, because Expand hands over a local copy and does not write it back.
    if (k > 0) {
      EXPECT_EQ(row.Expanded, 0);
    }
  }

  tree.Contract(v, 1);  // PUBLIC loses UTIL
  EXPECT_EQ(tree.Names(), "SYS PUBLIC SYSTEM X OLD Z");
  tree.Contract(v, 1);  // the next row is on the same level: nothing
  tree.Contract(v, 3);  // X: the next row is on a lower level
  tree.Contract(v, 5);  // Z: no row behind it
  EXPECT_EQ(tree.Names(), "SYS PUBLIC SYSTEM X OLD Z");
  // Every other row lies on a level above 0, so one call takes away children and grandchildren
  // together.
  tree.Contract(v, 0);
  EXPECT_EQ(tree.Names(), "SYS");
}

TEST_F(TreeTest, InsertingGrowsTheBlockAndKeepsTheRowsBehind) {
  std::vector<Rec> recs = {
      {"A", 1, 0, 1}, {"B", 2, 0, 1}, {"A1", 3, 1, 1}, {"A2", 4, 1, 1}, {"A3", 5, 1, 1}};
  // All names are in place before the first pointer into them is taken, because a growing vector
  // may move its strings and end such pointers.
  std::vector<std::string> names;
  for (uint32_t i = 0; i < 60; ++i) names.push_back("B" + std::to_string(i));
  for (uint32_t i = 0; i < 20; ++i) names.push_back("C" + std::to_string(i));
  // The first 60 directories belong to B (identifier 2), the other 20 to A1 (identifier 3).
  for (uint32_t i = 0; i < 80; ++i) {
    recs.push_back({names[i].c_str(), 100 + i, i < 60 ? 2u : 3u, 1});
  }
  PlaceRecords(v, recs);

  Tree tree(v, 1);  // room for 13 rows
  ASSERT_TRUE(tree.Expand(v, 0));
  ASSERT_TRUE(tree.Expand(v, 2));  // B: 60 rows, 4680 bytes
  // B and its 60 rows, 61 * 78 = 4758 bytes, move up by only 3 * 78 = 234 bytes. Source and target
  // overlap, so a plain copy from the front would overwrite rows not yet moved.
  ASSERT_TRUE(tree.Expand(v, 1));  // A: the 60 rows move behind A1..A3
  ASSERT_EQ(tree.Rows(), 66u);
  std::string want = "SYS A A1 A2 A3 B";
  for (uint32_t i = 0; i < 60; ++i) want += " B" + std::to_string(i);
  EXPECT_EQ(tree.Names(), want);
  EXPECT_EQ(tree.Row(65).LastChild, 1);

  // With no memory to grow into, nothing is inserted and the failure is shown.
  XMSDriverSetCapacity(XMSDriverUsedKB());
  // The failure message waits for a key, so one must be queued before the call. That none is
  // pending afterwards shows the message came up.
  KeyboardPush(kKeyEnter);
  EXPECT_EQ(tree.Expand(v, 2), 0);  // A1: 20 rows do not fit
  EXPECT_EQ(KeyboardPending(), 0u);
  EXPECT_EQ(tree.Names(), want);
  // A capacity of 0 lifts the limit again, and the same expansion now succeeds: 66 + 20 = 86 rows,
  // with C0 to C19 in rows 3 to 22.
  XMSDriverSetCapacity(0);
  ASSERT_TRUE(tree.Expand(v, 2));
  EXPECT_EQ(tree.Rows(), 86u);
  EXPECT_STREQ(tree.Row(3).Name, "C0");
  EXPECT_STREQ(tree.Row(23).Name, "A2");
}

TEST_F(TreeTest, DeepLevelsKeepTheirNearestLinesAndStopAt255) {
  std::vector<std::string> names;
  for (uint32_t k = 1; k <= 300; ++k) names.push_back("D" + std::to_string(k));
  std::vector<Rec> recs;
  for (uint32_t k = 1; k <= 300; ++k) recs.push_back({names[k - 1].c_str(), k, k - 1, 1});
  PlaceRecords(v, recs);

  Tree tree(v, 1);
  // Rows() is read again on each pass, so the loop follows the rows it adds, one per level. D255
  // still has the child D256, yet expanding it succeeds without adding a row, and that ends the
  // loop.
  for (uint32_t k = 0; k < tree.Rows(); ++k) ASSERT_TRUE(tree.Expand(v, k)) << k;
  ASSERT_EQ(tree.Rows(), 256u);  // levels 0 .. 255
  for (uint32_t k = 1; k < tree.Rows(); ++k) {
    const tagTree row = tree.Row(k);
    ASSERT_EQ(row.Level, k);
    ASSERT_EQ(row.TreeLines[kTreeLinesSize - 1], 0);
    const std::string lines = Lines(row);
    // Level k needs k + 1 characters, so level 2 has two blanks and 0xC0. Where they no longer
    // fit, the leftmost go and the row's own branch stays. The rest are blanks because each
    // directory is an only child.
    ASSERT_EQ(lines.size(), std::min<size_t>(k + 1, kTreeLinesSize - 1)) << k;
    ASSERT_EQ(lines, std::string(lines.size() - 1, ' ') + "\xC0") << k;
    ASSERT_EQ(std::string(row.Name), names[k - 1]);
  }
  tree.Contract(v, 0);
  EXPECT_EQ(tree.Rows(), 1u);
}

TEST_F(TreeTest, FolderAndTreeSizesAddToTheCounters) {
  // Starting from 1 shows that the counters are added to and not set.
  uint32_t compressed = 1, deleted = 1, dirs = 1, files = 1, zero = 1, nonData = 1;
  // PUBLIC: the deleted B.DAT counts as a file, as deleted and in the size.
  EXPECT_EQ(v.GetFolderSize(10, compressed, deleted, dirs, files, zero, nonData), 5300u);
  EXPECT_EQ(std::vector<uint32_t>({compressed, deleted, dirs, files, zero, nonData}),
            std::vector<uint32_t>({2, 2, 2, 3, 1, 1}));

  compressed = deleted = dirs = files = zero = nonData = 0;
  // The sizes are 100 + 5000 + 300 + 7. The deleted directory OLD counts among the 6 directories
  // but not as deleted, unlike in the root row's counts. EMPTY.DAT alone raises both of the last
  // two counters.
  EXPECT_EQ(v.GetTreeSize(0, compressed, deleted, dirs, files, zero, nonData), 5407u);
  EXPECT_EQ(std::vector<uint32_t>({compressed, deleted, dirs, files, zero, nonData}),
            std::vector<uint32_t>({1, 1, 6, 5, 1, 1}));
}

TEST_F(TreeTest, ListsHoldTheChildrenInRecordOrder) {
  auto list = [&](uint32_t id) {
    CXMSBlock block;
    uint32_t size = 0;
    EXPECT_TRUE(v.FillDirEntriesForParentID(id, block, size));
    return Names(Records(block, size));
  };
  EXPECT_EQ(list(0), "PUBLIC FILE.TXT SYSTEM");
  EXPECT_EQ(list(10), "UTIL A.EXE");
  // An identifier without children is no failure: the call succeeds and the list is empty.
  EXPECT_EQ(list(999), "");
  // Until this switch is set the lists leave deleted entries out, although the tree and the size
  // counters include them.
  v.ShowDeletedEntries(1);
  EXPECT_EQ(list(0), "PUBLIC FILE.TXT SYSTEM OLD");
  EXPECT_EQ(list(10), "UTIL A.EXE B.DAT");

  CXMSBlock block;
  uint32_t size = 0;
  ASSERT_TRUE(v.FillDirEntriesForParentID(13, block, size));
  const std::vector<tagNWDIRENTRY> copied = Records(block, size);
  EXPECT_TRUE(SameRecords(copied, {MakeRecord(kVolume[9]), MakeRecord(kVolume[10])}));
}

TEST_F(TreeTest, PathsRunFromTheTopAndAreCutFromTheLeft) {
  auto path = [&](uint32_t id, uint32_t capacity = 64) {
    uint8_t buffer[64];
    // The preset text shows whether the call wrote at all: an unknown identifier and the root
    // leave the buffer as it was.
    std::strcpy(reinterpret_cast<char*>(buffer), "kept");
    v.GetPathName(id, buffer, capacity);
    return std::string(reinterpret_cast<char*>(buffer));
  };
  EXPECT_EQ(path(10), "PUBLIC\\");
  EXPECT_EQ(path(13), "PUBLIC\\UTIL\\");  // PUBLIC is the very first record
  EXPECT_EQ(path(19), "PUBLIC\\UTIL\\EMPTY.DAT\\");
  EXPECT_EQ(path(999), "kept");
  EXPECT_EQ(path(0), "kept");
  // The capacity includes the terminating zero. The full path has 12 characters, so 13 holds it
  // whole, 8 keeps the last 7, and 1 leaves room for the zero only.
  EXPECT_EQ(path(13, 8), "C\\UTIL\\");
  EXPECT_EQ(path(13, 13), "PUBLIC\\UTIL\\");
  EXPECT_EQ(path(13, 1), "");

  void* top = v.MakePathLinks(13);
  ASSERT_NE(top, nullptr);
  EXPECT_STREQ(static_cast<char*>(ListPayload(top)), "PUBLIC");
  void* down = ListPrev(top);
  EXPECT_STREQ(static_cast<char*>(ListPayload(down)), "UTIL");
  EXPECT_EQ(ListPrev(down), nullptr);
  EXPECT_EQ(ListNext(top), nullptr);
  // The links run upwards: the deepest directory is the first node and the top one the last. The
  // list is therefore deleted from the deepest node, not from the one that was returned.
  DeleteList(down, nullptr);
  EXPECT_EQ(v.MakePathLinks(999), nullptr);
}

// Damaged parent links: a directory numbered like the root, one that is its
// own parent, two that are each other's parent, and an identifier that two
// directories share so that a walk down comes back to where it started.
TEST_F(TreeTest, LoopingParentLinksEnd) {
  PlaceRecords(v, std::vector<Rec>{
                      {"ZERO", 0, 0, 1},
                      {"SELF", 5, 5, 1},
                      {"LOOPA", 1, 0, 1},
                      {"LOOPB", 2, 1, 1},
                      {"LOOPC", 1, 2, 1},
                      {"F1", 3, 1, 0, 0, 0, 10},
                      {"A", 7, 8, 1},
                      {"B", 8, 7, 1},
                  });
  // The walk goes from 0 to ZERO and LOOPA, from 1 to LOOPB and F1, and from 2 to LOOPC. LOOPC has
  // number 1 again, whose contents are already counted.
  uint32_t compressed = 0, deleted = 0, dirs = 0, files = 0, zero = 0, nonData = 0;
  EXPECT_EQ(v.GetTreeSize(0, compressed, deleted, dirs, files, zero, nonData), 10u);
  EXPECT_EQ(dirs, 4u);  // ZERO, LOOPA, LOOPB, LOOPC; the contents of 0 and 1 once
  EXPECT_EQ(files, 1u);
  dirs = files = 0;
  EXPECT_EQ(v.GetTreeSize(5, compressed, deleted, dirs, files, zero, nonData), 0u);
  EXPECT_EQ(dirs, 1u);

  uint8_t buffer[64] = {};
  v.GetPathName(7, buffer, sizeof buffer);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "B\\A\\");
  v.GetPathName(5, buffer, sizeof buffer);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "SELF\\");
  // Two records have the number 1; the path goes through LOOPA, the earlier one, whose parent is
  // the root.
  v.GetPathName(2, buffer, sizeof buffer);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "LOOPA\\LOOPB\\");

  // Neither the root's own number nor a directory inside itself gets a row.
  Tree tree(v, 1);
  ASSERT_TRUE(tree.Expand(v, 0));
  EXPECT_EQ(tree.Names(), "SYS LOOPA");
  tagTree self;
  self.DirID = 5;
  self.Level = 1;
  // Keeps the old size, because the call is given tree.Size itself to update.
  uint32_t size = tree.Size;
  ASSERT_TRUE(v.FillTreeForParentID(&self, tree.Handle, size, tree.Size, 0));
  EXPECT_EQ(tree.Size, size);
}

// Every answer from the lookups equals the answer of a pass over the
// records, on a directory with missing parents, shared identifiers, deleted
// and compressed entries.
TEST_F(TreeTest, LookupsAnswerAsPassesDo) {
  std::vector<tagNWDIRENTRY> records;
  // A fixed seed gives the same records on every run. The shift drops the low bits, which repeat
  // quickly in a generator of this kind.
  uint32_t seed = 12345;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (uint32_t i = 0; i < 400; ++i) {
    tagNWDIRENTRY e;
    std::snprintf(e.Name, sizeof e.Name, "N%u", i);
    // 400 records share 300 numbers, so at least 100 repeat one. Parents run up to 339, and those
    // above 300 have no record.
    e.EntryID = 1 + next(300);
    e.ParentID = next(4) == 0 ? 0 : next(340);
    e.Attributes = next(3) == 0 ? 0x10 : 0x20;
    e.Deleted = next(6) == 0;
    e.Compressed = next(8) == 0;
    e.FileSize = e.Attributes == 0x10 ? 0 : next(100000);
    e.FirstBlock = next(10) == 0 ? 0xFFFFFFFF : next(5000);
    records.push_back(e);
  }

  // Puts every answer of a fresh volume into one string, so that a single comparison covers them
  // all.
  auto digest = [&](uint8_t lookups) {
    CNetWareVolume w;
    w.SetLookupsEnabled(lookups);
    PlaceRecords(w, records);
    w.ShowDeletedEntries(1);
    std::string out;
    auto add = [&](uint32_t n) { out += std::to_string(n) + ","; };
    EXPECT_EQ(w.FindHangingDirEntries(1), 0);
    add(w.GetNoOfHangingEntries());
    for (const tagNWDIRENTRY& r : Records(w.GetDirHandle(), w.GetDirSize()))
      out += r.Name + std::string(",");
    for (uint32_t id = 0; id < 360; ++id) {
      uint32_t c[7] = {};
      w.FindChild(id, c[0], c[1], c[2], c[3]);
      for (uint32_t k = 0; k < 4; ++k) add(c[k]);
      // The next two calls add to the counters, so what FindChild left must go first. Both then
      // share them, and the digest holds their sums.
      std::memset(c, 0, sizeof c);
      add(w.GetFolderSize(id, c[0], c[1], c[2], c[3], c[4], c[5]));
      add(w.GetTreeSize(id, c[0], c[1], c[2], c[3], c[4], c[5]));
      for (uint32_t k = 0; k < 6; ++k) add(c[k]);
      add(w.FindParent(id));
      uint8_t path[64] = {};
      w.GetPathName(id, path, sizeof path);
      out += reinterpret_cast<char*>(path);
      CXMSBlock list;
      uint32_t size = 0;
      EXPECT_TRUE(w.FillDirEntriesForParentID(id, list, size));
      out += Names(Records(list, size)) + ";";
    }
    Tree tree(w, 1);
    // The level and row limits keep the tree small, since looping parent links could otherwise go
    // on down to level 255.
    for (uint32_t k = 0; k < tree.Rows() && k < 300; ++k) {
      if (tree.Row(k).Level < 4) {
        EXPECT_TRUE(tree.Expand(w, k));
      }
    }
    for (uint32_t k = 0; k < tree.Rows(); ++k) {
      const tagTree row = tree.Row(k);
      out += Lines(row) + row.Name + ",";
      // Different weights make a mix-up between two counters show in most cases, which a plain sum
      // would hide.
      add(row.NoOfSubDirs + row.NoOfFiles * 7 + row.NoOfDeleted * 31 + row.NoOfCompressed * 127);
    }
    return out;
  };
  const std::string indexed = digest(1);
  // Two empty strings would be equal too, so the length is checked first.
  EXPECT_GT(indexed.size(), 4000u);
  EXPECT_EQ(indexed, digest(0));
}

}  // namespace
