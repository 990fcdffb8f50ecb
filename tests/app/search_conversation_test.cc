// The search conversation from the main screen: from the start-up question
// to a saved file on a disk whose partition table is gone, a scan stopped
// and resumed, and the next kind offered after each empty scan.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/app_script.h"
#include "app/main_screen.h"
#include "disk/physdisk.h"
#include "search/search_disk.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

class SearchConversationTest : public MainScreenFixture {
 protected:
  void SetUp() override {
    MainScreenFixture::SetUp();
    ASSERT_TRUE(temp.Made());
    folder = temp.Path();
    before = fs::current_path();
    ASSERT_EQ(chdir(folder.c_str()), 0);
  }
  void TearDown() override {
    MainScreenFixture::TearDown();
    fs::current_path(before);
  }

  TempFolder temp{"nwr-conversation"};
  std::string folder;
  fs::path before;
};

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(SearchConversationTest, ZeroedPartitionTableToASavedFile) {
  tagNwImageSpec spec;
  spec.Disks = {{}};
  spec.Volumes = {NamedVolume("SYS", {{0, 512}})};
  std::string errorText;
  ASSERT_TRUE(BuildNwImages(spec, images, errorText)) << errorText;
  std::memset(images.Disks[0].data(), 0, 512);
  AttachImages(images.Disks);
  ASSERT_TRUE(screen.Create());

  // In the path chooser: from the folders to "  Ok  ": the current folder
  // is taken.
  const std::vector<uint16_t> saveHere = {kKeyF2, kKeyTab, kKeyTab, kKeyEnter};
  std::vector<uint16_t> selectAndSave = {kKeyTab, kKeySpace};
  selectAndSave.insert(selectAndSave.end(), saveHere.begin(), saveHere.end());
  ScreenScript script({
      {"Bad Partition Table", {kKeyEnter}},
      // The disk, then Esc stops the scan at once.
      {"Search Netware Partition in",
       {kKeyEnter, kKeyEsc},
       [] { EXPECT_NE(ScreenDump().find("Hard Disk   1"), std::string::npos); }},
      {"Do You Want to Search for More Files", {kKeyEnter}},
      // The resumed scan found the partition.
      {"", {kKeyEnter}, [&] { EXPECT_EQ(screen.GetPartitionSearch()->GetNoOfSearches(), 1); }},
      {"SYS ", {kKeyEnter}, [&] { EXPECT_EQ(screen.GetNoOfVolumes(), 1); }},
      {"README.TXT", selectAndSave},
      {" Saved To ", {kKeyEnter}},
      {"README.TXT", {kKeyEsc, kKeyEnter}},
      // Esc leaves the hit's list, then the hits: the scan was complete
      // and had a hit, so nothing more is offered.
      {"SYS ", {kKeyEsc}},
      {"", {kKeyEsc}, [&] { EXPECT_EQ(screen.GetNoOfVolumes(), 0); }},
      {"", {}, [] { EXPECT_EQ(ScreenDump().find("Search for"), std::string::npos); }},
  });
  screen.Run();
  EXPECT_TRUE(script.Done()) << script.Reached();
  EXPECT_EQ(FileText(folder + "/README.TXT"), "hello from SYS\r\n");
  EXPECT_EQ(screen.GetNoOfVolumes(), 0) << "the hit's volumes are gone with its list";
}

TEST_F(SearchConversationTest, EachEmptyScanOffersTheNextKindOnTheSameDisk) {
  AttachImages({std::vector<uint8_t>(2048 * 512, 0), std::vector<uint8_t>(1024 * 512, 0)});
  ASSERT_TRUE(screen.Create());
  ScreenScript script({
      {"Bad Partition Table", {kKeyEnter}},
      {"Hard Disk   2", {kKeyDown, kKeyEnter}},
      {"No Netware Partition found",
       {kKeyEnter},
       [] { EXPECT_NE(ScreenDump().find("Search for Volume Table ?"), std::string::npos); }},
      {"No Volume Table found",
       {kKeyEnter},
       [&] {
         EXPECT_NE(ScreenDump().find("Search for Volume Start ?"), std::string::npos);
         EXPECT_EQ(screen.GetVolumeTableSearch()->GetDisk(), screen.GetPhysicalDisk(1));
         EXPECT_EQ(screen.GetVolumeTableSearch()->CurrentSearchSector(), 1024u);
       }},
      {"Sorry !!! No Volume found",
       {kKeyEnter},
       [&] {
         EXPECT_NE(ScreenDump().find("nwrecover"), std::string::npos);
         EXPECT_EQ(screen.GetVolumeStartSearch()->CurrentSearchSector(), 1024u);
       }},
      {"", {}, [] { EXPECT_EQ(ScreenDump().find("Sorry"), std::string::npos); }},
  });
  screen.Run();
  EXPECT_TRUE(script.Done()) << script.Reached();
}

TEST_F(SearchConversationTest, NoAfterAnEmptyScanAndCancelInTheDiskChoice) {
  AttachImages({std::vector<uint8_t>(256 * 512, 0)});
  ASSERT_TRUE(screen.Create());
  ScreenScript script({
      {"Bad Partition Table", {kKeyEsc}},
      {"", {kKeyAltT, 'T'}},                                      // "Search Volume Table"
      {"Search Volume Table in", {kKeyTab, kKeyTab, kKeyEnter}},  // "Cancel"
      {"",
       {kKeyAltT, 'V'},
       [&] {
         EXPECT_EQ(screen.GetVolumeTableSearch()->CurrentSearchSector(), 0u) << "nothing scanned";
       }},
      {"Search Volume Start in", {kKeyEnter}},
      // The last kind: nothing is offered after it.
      {"Sorry !!! No Volume found", {kKeyEsc}},
      {"", {kKeyAltT, 'N'}},
      {"Search Netware Partition in", {kKeyEnter}},
      {"No Netware Partition found", {kKeyTab, kKeyEnter}},  // " No "
      {"", {}, [&] { EXPECT_EQ(screen.GetVolumeTableSearch()->CurrentSearchSector(), 0u); }},
  });
  screen.Run();
  EXPECT_TRUE(script.Done()) << script.Reached();
}

}  // namespace
