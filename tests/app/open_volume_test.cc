// Opening a volume from the main screen: Enter on the buttons, the copy
// question for differing FAT and directory copies, its cancel, and the
// explorer on the copy chosen.
#include <gtest/gtest.h>

#include "app/app_script.h"
#include "app/main_screen.h"
#include "netware/volume.h"
#include "platform/keyboard.h"
#include "support/headless.h"

namespace {

// The explorer asks before it lets the user go.
const std::vector<uint16_t> kLeaveExplorer = {kKeyEsc, kKeyEnter};

class OpenVolumeTest : public MainScreenFixture {
 protected:
  void Start(uint8_t fatCopies, uint8_t dirCopies) {
    tagNwImageSpec spec;
    spec.Disks = {{}};
    spec.Volumes = {NamedVolume("SYS", {{0, 512}})};
    Build(spec);
    // A free block's FAT entry differs in copy 1; the file's name in
    // directory copy 2.
    if (fatCopies) {
      ASSERT_TRUE(PatchNwFatEntry(images, 0, 400, 7, 401, 1));
    }
    if (dirCopies) {
      const uint32_t entry = images.Volumes[0].Entries[0].EntryNo;
      ASSERT_TRUE(PatchNwDirEntry(images, 0, entry, 0x0C, {'O', 'T', 'H', 'E', 'R'}, 2));
    }
    AttachImages(images.Disks);
    ASSERT_TRUE(screen.Create());
  }
};

TEST_F(OpenVolumeTest, EnterOnCancelDoesNothingAndOnOkOpensTheVolume) {
  Start(0, 0);
  std::string list;
  ScreenScript script({
      {"Volumes List", {kKeyTab, kKeyTab, kKeyEnter, kKeyAltT}, [&] { list = Snapshot(); }},
      // Shift-Tab takes the focus back to "  Ok  ".
      {"Search Volume Table",
       {kKeyEsc, kKeyShiftTab, kKeyEnter},
       [&] {
         EXPECT_EQ(ScreenDump().find("Analyzing"), std::string::npos);
         EXPECT_EQ(screen.GetVolume(0)->GetFatHandle(), 0);
       }},
      // Equal copies: the explorer shows the volume's root.
      {"README.TXT", kLeaveExplorer,
       [&] {
         EXPECT_NE(screen.GetVolume(0)->GetFatHandle(), 0);
         EXPECT_NE(screen.GetVolume(0)->GetDirHandle(), 0);
         EXPECT_EQ(ScreenDump().find("Which Copy"), std::string::npos);
       }},
      {"Volumes List", {}},
  });
  screen.Run();
  EXPECT_TRUE(script.Done()) << script.Reached();
}

TEST_F(OpenVolumeTest, CopyQuestionsCancelAndChoose) {
  Start(1, 1);
  ScreenScript script({
      {"Volumes List", {kKeyEnter}},
      // The FAT question; Esc cancels it and the list comes back.
      {"Your Fat Copies Mismatch",
       {kKeyEsc},
       [] {
         const std::string all = ScreenDump();
         EXPECT_NE(all.find("Which Copy to Use ?"), std::string::npos);
         // Block 400's entry lies in the FAT's first block.
         EXPECT_NE(all.find("The Copies First Differ In Block 0"), std::string::npos) << all;
         EXPECT_NE(all.find("( ) Copy 2"), std::string::npos);
         EXPECT_NE(all.find("Cancel"), std::string::npos);
       }},
      {"Volumes List", {kKeyEnter}, [&] { EXPECT_EQ(screen.GetVolume(0)->GetFatHandle(), 0); }},
      // Copy 2 (Up toggles with two entries), then cancel at the directory.
      {"Your Fat Copies Mismatch", {kKeyUp, kKeyEnter}},
      {"Your Dir Copies Mismatch",
       {kKeyTab, kKeyEnter},
       [] {
         EXPECT_NE(ScreenDump().find("The Copies First Differ In Block "), std::string::npos)
             << ScreenDump();
       }},
      {"Volumes List",
       {kKeyEnter},
       [&] {
         EXPECT_NE(screen.GetVolume(0)->GetFatHandle(), 0);  // the FAT stays loaded
         EXPECT_EQ(screen.GetVolume(0)->GetDirHandle(), 0);
       }},
      // Opening again starts afresh: copy 1 of the FAT, copy 2 of the
      // directory (Down toggles too).
      {"Your Fat Copies Mismatch", {kKeyEnter}},
      {"Your Dir Copies Mismatch", {kKeyDown, kKeyEnter}},
      {"OTHERE.TXT", kLeaveExplorer},
      {"Volumes List", {kKeyEnter}},
      {"Your Fat Copies Mismatch", {kKeyEnter}},
      {"Your Dir Copies Mismatch", {kKeyEnter}},
      {"README.TXT", kLeaveExplorer},
      {"Volumes List", {}},
  });
  screen.Run();
  EXPECT_TRUE(script.Done()) << script.Reached();
}

// The copy question with the mouse: a click on a copy chooses it, a double
// click takes it, a click on a button presses it. Asked at (5, 20): the
// copies on rows 9 and 10 from column 22, Ok on row 12 at 24-31, Cancel at
// 34-41.
TEST(CopyQuestion, ClicksChooseAndPress) {
  struct Event {
    uint8_t kind;
    int row, col;
  };
  const struct {
    const char* name;
    std::vector<Event> events;
    std::vector<uint16_t> keys;
    uint8_t result;
  } cases[] = {
      {"copy 2, then Ok", {{kMousePress, 10, 25}, {kMousePress, 12, 26}}, {}, 1},
      {"a double click on copy 2", {{kMousePress, 10, 30}, {kMouseDouble, 10, 30}}, {}, 1},
      {"copy 2, then Cancel", {{kMousePress, 10, 25}, {kMousePress, 12, 40}}, {}, 0xFF},
      {"copy 2, then Enter", {{kMousePress, 10, 22}}, {kKeyEnter}, 1},
      {"copy 1 after copy 2", {{kMousePress, 10, 25}, {kMousePress, 9, 25}}, {kKeyEnter}, 0},
      {"outside and beside the label",
       {{kMousePress, 3, 3}, {kMousePress, 10, 40}},
       {kKeyEnter},
       0},
  };
  for (const auto& c : cases) {
    ResetHeadless();
    const std::string before = Snapshot();
    for (const Event& e : c.events) Mouse(e.kind, e.row, e.col);
    for (uint16_t key : c.keys) KeyboardPush(key);
    EXPECT_EQ(GetSelection(5, 20, "Your Fat Copies Mismatch", 0x70), c.result) << c.name;
    EXPECT_EQ(KeyboardPending(), 0u) << c.name;
    EXPECT_EQ(Snapshot(), before) << c.name;
  }
}

}  // namespace
