// F2 on a built volume with damage: what the explorer tells after saving,
// the order of live and deleted names, and Esc between files. Each box and
// the text viewer take the Esc of a dry key script; the screen is kept at
// every such moment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "explorer/explorer.h"
#include "netware/file_filter.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/xms_driver.h"
#include "support/headless.h"
#include "support/nw_disks.h"

namespace {

namespace fs = std::filesystem;

// The screen's rows each time the key script ran dry.
std::vector<std::string> g_screens;
void KeepScreen() {
  std::string rows;
  for (int r = 1; r <= 25; ++r) rows += Row(r) + "\n";
  g_screens.push_back(rows);
}

tagNwEntrySpec File(const std::string& name, size_t size, uint8_t seed = 1) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(seed + i * 7);
  return NwFile(name, std::move(data));
}

tagNwImageSpec OneVolume(std::vector<tagNwEntrySpec> root) {
  tagNwImageSpec spec;
  spec.Disks.resize(1);
  tagNwVolumeSpec v;
  v.Name = "SYS";
  v.Segments = {{0, 400}};
  v.Root = std::move(root);
  spec.Volumes.push_back(v);
  return spec;
}

// The chooser, opened in the temporary folder: down from ".." to "out",
// into it, Ok.
const std::vector<uint16_t> kIntoOut = {kKeyDown, kKeyEnter, kKeyTab, kKeyTab, kKeyEnter};

class ExplorerSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetHeadless();
    g_screens.clear();
    KeyboardSetDryHandler(KeepScreen);
  }
  void TearDown() override {
    KeyboardSetDryHandler(nullptr);
    KeyboardClear();
    BiosDetachAll();
  }
  // F2 with the whole list pane (or the tree pane's rows) selected, the
  // keys typed first.
  void SaveAll(uint8_t list, const std::vector<uint16_t>& keys) {
    ASSERT_TRUE(Explorer.Create(&V.Volume));
    Explorer.SetListActive(list);
    if (list) {
      Explorer.SelectAllListItems(1);
    } else {
      Explorer.SelectAllTreeItems(1);
    }
    for (uint16_t k : keys) KeyboardPush(k);
    Explorer.HandleF2Key();
    EXPECT_EQ(KeyboardPending(), 0u);
  }
  static bool Shows(const std::string& screen, const std::string& text) {
    return screen.find(text) != std::string::npos;
  }
  tagOpenVolume V;
  CExplorerDisplay Explorer;
};

TEST_F(ExplorerSaveTest, ListsTheFilesNotSavedWholeAsExtractDoes) {
  tagNwEntrySpec loop = File("LOOP.BIN", 5 * 4096, 3);
  loop.WholeBlocks = 1;
  tagNwEntrySpec bad = File("B\x82T.BIN", 2 * 4096, 4);  // an e acute in code page 437
  bad.WholeBlocks = 1;
  tagNwEntrySpec inner = File("IN.BIN", 4096, 5);
  inner.WholeBlocks = 1;
  ASSERT_TRUE(V.Build(OneVolume({loop, bad, File("OK.TXT", 100), NwDir("D", {inner})})));
  const tagNwManifestEntry* l = V.Entry("LOOP.BIN");
  ASSERT_TRUE(PatchNwFatEntry(V.Images, 0, l->Blocks[2], 2, l->Blocks[0], 3));
  ASSERT_TRUE(AttachNwImages(V.Images, 0));
  ASSERT_TRUE(V.Open());
  ASSERT_TRUE(MakeNwSectorsUnreadable(V.Images, 0, V.Entry("B\x82T.BIN")->Blocks[1], 0, 1));
  ASSERT_TRUE(MakeNwSectorsUnreadable(V.Images, 0, V.Entry("IN.BIN")->Blocks[0], 1, 1));
  tagSaveFolder temp;
  ASSERT_EQ(chdir(temp.Path.c_str()), 0);

  SaveAll(1, kIntoOut);
  ASSERT_EQ(g_screens.size(), 2u);
  EXPECT_TRUE(Shows(g_screens[0], "3 Files Not Saved Whole")) << g_screens[0];
  // Each named by its volume path, as extract and report name it.
  EXPECT_TRUE(Shows(g_screens[1], "SYS:LOOP.BIN: Its Block Chain Loops: 12288 Of 20480"))
      << g_screens[1];
  // The name is UTF-8 in the list; the viewer shows it in the screen's
  // code page.
  EXPECT_TRUE(Shows(g_screens[1], "SYS:B\x82T.BIN: Read Error: 1 Unreadable Sectors"))
      << g_screens[1];
  EXPECT_TRUE(Shows(g_screens[1], "SYS:D/IN.BIN: Read Error: 1 Unreadable Sectors"))
      << g_screens[1];
  EXPECT_FALSE(Shows(g_screens[1], "OK.TXT"));
  EXPECT_EQ(ReadWholeFile(temp.Out() / "OK.TXT"), V.Entry("OK.TXT")->Data);
  EXPECT_EQ(fs::file_size(temp.Out() / "B\xC3\xA9T.BIN"), 2u * 4096);
}

// The keys typed each time the program waits, one batch a wait, with the
// screen kept before each; once they run out the script runs dry.
std::vector<std::vector<uint16_t>> g_batches;
void TypeNextBatch() {
  if (g_batches.empty()) return;
  KeepScreen();
  for (uint16_t k : g_batches.front()) KeyboardPush(k);
  g_batches.erase(g_batches.begin());
}

// A problem line longer than the viewer is wide stays one line, and the
// view scrolls sideways to its end.
TEST_F(ExplorerSaveTest, TheProblemViewerScrollsALongLineSideways) {
  tagNwEntrySpec bad = File("BAD.BIN", 4 * 4096, 5);
  bad.WholeBlocks = 1;
  ASSERT_TRUE(V.Build(OneVolume({NwDir("FOLDERNAME1", {NwDir("FOLDERNAME2", {bad})})})));
  ASSERT_TRUE(V.Open());
  const tagNwManifestEntry* b = V.Entry("BAD.BIN");
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(MakeNwSectorsUnreadable(V.Images, 0, b->Blocks[1], 3, 1));
  ASSERT_TRUE(MakeNwSectorsUnreadable(V.Images, 0, b->Blocks[3], 5, 1));
  tagSaveFolder temp;
  ASSERT_EQ(chdir(temp.Path.c_str()), 0);

  // The box, then the viewer: at its start, at the end of the line, one
  // column back.
  g_batches = {{kKeyEsc}, {kKeyCtrlRight}, {kKeyLeft}};
  KeyboardSetFeeder(TypeNextBatch);
  SaveAll(1, kIntoOut);
  KeyboardSetFeeder(nullptr);
  ASSERT_EQ(g_screens.size(), 4u);
  EXPECT_TRUE(Shows(g_screens[0], "1 File Not Saved Whole")) << g_screens[0];
  const std::string line =
      "SYS:FOLDERNAME1/FOLDERNAME2/BAD.BIN: Read Error: 2 Unreadable Sectors Saved As Zeros, "
      "Bytes 5632-6143, 14848-15359";
  // The small window's first text row: 58 columns from column 11.
  const auto shown = [](const std::string& screen) { return screen.substr(5 * 81 + 10, 58); };
  EXPECT_EQ(shown(g_screens[1]), line.substr(0, 58)) << g_screens[1];
  EXPECT_EQ(shown(g_screens[2]), line.substr(line.size() - 58)) << g_screens[2];
  EXPECT_EQ(shown(g_screens[3]), line.substr(line.size() - 59, 58)) << g_screens[3];
  // Nothing of the line goes on on the next row.
  EXPECT_EQ(g_screens[2].substr(6 * 81 + 10, 58), std::string(58, ' ')) << g_screens[2];
}

TEST_F(ExplorerSaveTest, SaysWhyNothingWasSaved) {
  ASSERT_TRUE(V.Build(OneVolume({File("A.DAT", 10), File("B.DAT", 20)})));
  ASSERT_TRUE(V.Open());
  tagSaveFolder temp;
  {
    // A folder that takes no files, chosen as it stands (Ok).
    ASSERT_EQ(chdir("/proc/sys"), 0);
    SaveAll(1, {kKeyTab, kKeyTab, kKeyEnter});
    ASSERT_EQ(g_screens.size(), 1u);
    EXPECT_TRUE(Shows(g_screens[0], "Cannot Write To /proc/sys: Permission denied"))
        << g_screens[0];
  }
  g_screens.clear();
  ASSERT_EQ(chdir(temp.Path.c_str()), 0);
  tagFilterStrings filters;
  ASSERT_EQ(AddFilterPattern(&filters, "*.TXT"), 1);
  V.Volume.SetFileFilters(&filters);
  SaveAll(1, kIntoOut);
  ASSERT_EQ(g_screens.size(), 1u);
  EXPECT_TRUE(Shows(g_screens[0], "All Selected Files Excluded By The Filters")) << g_screens[0];
  EXPECT_TRUE(ListTree(temp.Out()).empty());
  V.Volume.SetFileFilters(nullptr);
}

TEST_F(ExplorerSaveTest, TheLiveFileKeepsThePlainNameInTheListPane) {
  tagNwEntrySpec gone = File("SAME.TXT", 20, 1);
  gone.Deleted = 1;  // stored ahead of the live one
  ASSERT_TRUE(V.Build(OneVolume({gone, File("SAME.TXT", 10, 7)})));
  ASSERT_TRUE(V.Open());
  V.Volume.ShowDeletedEntries(1);
  tagSaveFolder temp;
  ASSERT_EQ(chdir(temp.Path.c_str()), 0);
  SaveAll(1, kIntoOut);
  // What was saved where, as extract says it.
  ASSERT_EQ(g_screens.size(), 1u);
  const std::string said = "2 Files Saved To " + fs::canonical(temp.Out()).string() + " (30 Bytes)";
  EXPECT_TRUE(Shows(g_screens[0], said)) << said << "\n" << g_screens[0];
  EXPECT_EQ(fs::file_size(temp.Out() / "SAME.TXT"), 10u);
  EXPECT_EQ(fs::file_size(temp.Out() / "SAME~1.TXT"), 20u);
}

TEST_F(ExplorerSaveTest, EscStopsARunOfEmptyFiles) {
  std::vector<tagNwEntrySpec> empty;
  for (int i = 0; i < 20; ++i) empty.push_back(File("E" + std::to_string(i) + ".TXT", 0));
  ASSERT_TRUE(V.Build(OneVolume({NwDir("D", empty)})));
  ASSERT_TRUE(V.Open());
  tagSaveFolder temp;
  ASSERT_EQ(chdir(temp.Path.c_str()), 0);
  std::vector<uint16_t> keys = kIntoOut;
  keys.push_back(kKeyEsc);  // waiting when the save begins
  SaveAll(0, keys);         // the root row: the volume as a folder of its name
  ASSERT_EQ(g_screens.size(), 1u);
  EXPECT_TRUE(Shows(g_screens[0], "Saving Stopped After 1 File ")) << g_screens[0];
  EXPECT_EQ(ListTree(temp.Out()), (std::vector<std::string>{"D", "D/E0.TXT"}));
}

}  // namespace
