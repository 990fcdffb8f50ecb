// Every allocation of opening a volume, expanding its whole tree and saving
// it is made to fail in turn: each run ends either with the same result as
// a run with memory to spare or with a message, and frees what it took
// (the sanitizer build checks the leaks).
#include <cstring>
#include <string>
#include <vector>

#include "netware/volume_tree.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/xms_driver.h"
#include "support/headless.h"
#include "support/nw_disks.h"
#include "util/heap.h"
#include "xms/xms.h"

namespace {

std::vector<uint8_t> Bytes(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
  return bytes;
}

tagNwEntrySpec Deleted(tagNwEntrySpec e) {
  e.Deleted = 1;
  return e;
}

tagNwEntrySpec Lost(tagNwEntrySpec e) {
  e.LostParent = 1;
  return e;
}

// Folders two deep, files of whole blocks and of sub-allocated pieces, a
// deleted file and a file whose folder is lost.
tagNwImageSpec Volume() {
  tagNwImageSpec spec;
  spec.Disks.resize(1);
  tagNwVolumeSpec v;
  v.Name = "SYS";
  v.Segments = {{0, 400}};
  v.Root = {NwDir("DATA", {NwFile("BIG.BIN", Bytes(3 * 4096 + 100, 1)),
                           NwDir("SUB", {NwFile("PIECE.TXT", Bytes(700, 2))})}),
            NwFile("ROOT.TXT", Bytes(40, 3)), Deleted(NwFile("GONE.TXT", Bytes(900, 4))),
            NwDir("OLD", {Lost(NwDir("KEPT", {NwFile("FOUND.TXT", Bytes(5000, 5))}))})};
  spec.Volumes.push_back(v);
  return spec;
}

// Twenty folders nested in one another, a file in each, and a second
// folder beside the deepest: more rows than a 1 KB tree block holds, and a
// save that descends twenty levels.
tagNwImageSpec DeepVolume() {
  tagNwEntrySpec deepest = NwDir("D20", {NwFile("LAST.TXT", Bytes(300, 20))});
  tagNwEntrySpec folder =
      NwDir("D19", {deepest, NwDir("SIDE", {}), NwFile("F19.TXT", Bytes(50, 19))});
  for (int level = 18; level >= 1; --level) {
    folder = NwDir(
        "D" + std::to_string(level),
        {folder, NwFile("F" + std::to_string(level) + ".TXT",
                        Bytes(static_cast<size_t>(level) * 90, static_cast<uint8_t>(level)))});
  }
  tagNwImageSpec spec;
  spec.Disks.resize(1);
  tagNwVolumeSpec v;
  v.Name = "SYS";
  v.Segments = {{0, 400}};
  v.Root = {folder};
  spec.Volumes.push_back(v);
  return spec;
}

// Message boxes shown; each is closed with Enter.
uint32_t messages = 0;
void CloseMessage() {
  ++messages;
  KeyboardPush(kKeyEnter);
}

// What a run produced, compared with the run that has memory to spare.
struct tagOutcome {
  uint8_t Done = 0;     // every step reported success
  std::string Summary;  // what was loaded, shown or saved
  bool operator==(const tagOutcome&) const = default;
};

std::string Names(const CNetWareVolume& v) {
  std::string names;
  std::vector<tagNWDIRENTRY> records(v.GetDirSize() / sizeof(tagNWDIRENTRY));
  if (!records.empty()) {
    EXPECT_TRUE(RestoreFromXMS(v.GetDirHandle(), records.data(), 0, v.GetDirSize()));
  }
  for (const tagNWDIRENTRY& r : records) names += std::string(r.Name) + ",";
  return names;
}

// The volume list's opening: both copies compared, the FAT and directory
// loaded, the lost entries gathered.
tagOutcome Opening(tagOpenVolume& o, CXMSBlock&) {
  CNetWareVolume& v = o.Volume;
  const uint8_t fats = v.CompareFats();
  uint8_t done = v.LoadFat(1);
  const uint8_t dirs = v.CompareDirs();
  v.FillSubAllocationTable(0);
  done &= v.LoadDir(1, 0);
  v.FindHangingDirEntries(1);
  return {done, std::to_string(fats) + std::to_string(dirs) + " " + std::to_string(v.GetFatSize()) +
                    " " + Names(v) + " " + std::to_string(v.GetNoOfHangingEntries())};
}

// Every folder of the tree expanded, from the root row down, in the tree
// block the explorer would hold.
tagOutcome Expanding(tagOpenVolume& o, CXMSBlock& tree) {
  CNetWareVolume& v = o.Volume;
  tagTree root;
  root.TreeLines[0] = kTreeLastBranch;
  std::strcpy(root.Name, "SYS");
  root.LastChild = 1;
  v.FindChild(0, root.NoOfSubDirs, root.NoOfFiles, root.NoOfDeleted, root.NoOfCompressed);
  if (!SaveToXMS(tree, &root, 0, kTreeRowSize)) return {};
  uint32_t size = kTreeRowSize;
  uint8_t done = 1;
  std::string rows;
  for (uint32_t k = 0; k < size / kTreeRowSize; ++k) {
    tagTree row;
    if (!RestoreFromXMS(tree, &row, k * kTreeRowSize, kTreeRowSize)) return {};
    rows += std::string(row.Name) + ",";
    if (row.NoOfSubDirs == 0) continue;
    done &= v.FillTreeForParentID(&row, tree, (k + 1) * kTreeRowSize, size, 0);
  }
  return {done, rows};
}

// The whole volume saved into a fresh folder.
tagOutcome Saving(tagOpenVolume& o, CXMSBlock&) {
  CNetWareVolume& v = o.Volume;
  tagSaveFolder temp;
  v.GetSaveLog().Reset();
  const int16_t key = v.SaveTree(0, reinterpret_cast<const uint8_t*>("SYS"));
  std::string files;
  for (const std::string& path : ListTree(temp.Out())) {
    files += path;
    if (std::filesystem::is_regular_file(temp.Out() / path))
      files += ":" + std::to_string(ReadWholeFile(temp.Out() / path).size());
    files += ",";
  }
  // A problem written to the save log is the message of a save.
  messages += static_cast<uint32_t>(v.GetSaveLog().Errors.size());
  return {static_cast<uint8_t>(key != kKeyEsc && v.GetSaveLog().Errors.empty()), files};
}

struct tagStage {
  const char* Name;
  tagOutcome (*Run)(tagOpenVolume&, CXMSBlock&);
  uint8_t Load;  // the volume is loaded before the stage runs
  tagNwImageSpec (*Spec)() = &Volume;
  uint32_t TreeKB = 4;  // the tree block the stage starts with
};

class AllocationFailureTest : public ::testing::TestWithParam<tagStage> {
 protected:
  void SetUp() override {
    ResetHeadless();
    KeyboardSetFeeder(&CloseMessage);
  }
  void TearDown() override {
    HeapFailAfter(-1);
    KeyboardSetFeeder(nullptr);
    BiosDetachAll();
  }

  // One run with the allocations failing after successes of them (-1: none
  // fails); count gets the allocations the stage asked for.
  tagOutcome Run(int32_t successes, uint32_t& count) {
    tagOpenVolume o;
    EXPECT_TRUE(o.Build(GetParam().Spec(), 1));
    EXPECT_TRUE(o.Open(kChainListRecords, GetParam().Load != 0));
    CXMSBlock tree;
    EXPECT_TRUE(tree.Allocate(GetParam().TreeKB));
    messages = 0;
    HeapFailAfter(successes);
    tagOutcome outcome = GetParam().Run(o, tree);
    count = HeapAllocationCount();
    HeapFailAfter(-1);
    return outcome;
  }
};

TEST_P(AllocationFailureTest, EachFailureEndsInTheSameResultOrAMessage) {
  uint32_t count = 0;
  const tagOutcome spare = Run(-1, count);
  ASSERT_TRUE(spare.Done) << spare.Summary;
  ASSERT_EQ(messages, 0u);
  ASSERT_GT(count, 0u);
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t asked = 0;
    const tagOutcome outcome = Run(static_cast<int32_t>(k), asked);
    if (outcome == spare) continue;
    EXPECT_GT(messages, 0u) << GetParam().Name << ": allocation " << k << " of " << count
                            << " failed silently: " << outcome.Summary;
    EXPECT_FALSE(outcome.Done) << GetParam().Name << ": allocation " << k
                               << " failed and the result differs: " << outcome.Summary;
  }
}

INSTANTIATE_TEST_SUITE_P(Stages, AllocationFailureTest,
                         ::testing::Values(tagStage{"Opening", &Opening, 0},
                                           tagStage{"Expanding", &Expanding, 1},
                                           tagStage{"Saving", &Saving, 1},
                                           tagStage{"ExpandingDeep", &Expanding, 1, &DeepVolume, 1},
                                           tagStage{"SavingDeep", &Saving, 1, &DeepVolume}),
                         [](const ::testing::TestParamInfo<tagStage>& test) {
                           return std::string(test.param.Name);
                         });

}  // namespace
