// The main screen as a whole, with scripted keys on built disks: the list
// at start-up, the keys that do nothing without volumes, rebuilding the
// list, and the start without extended memory.
#include "app/main_screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "app/app_script.h"
#include "platform/xms_driver.h"
#include "support/failing_source.h"
#include "support/temp_folder.h"
#include "ui/dialog.h"
#include "xms/xms.h"

namespace {

class MainScreenTest : public MainScreenFixture {};

tagNwImageSpec TwoDisks() {
  tagNwImageSpec spec;
  spec.Disks = {{}, {}};
  spec.Volumes = {NamedVolume("SYS", {{0, 2560}}), NamedVolume("DATA", {{0, 256}, {1, 256}})};
  return spec;
}

TEST_F(MainScreenTest, StartUpListsEveryVolumeOnceAndEscLeavesAClearScreen) {
  Build(TwoDisks());
  AttachImages(images.Disks);
  ScreenScript script({{"Volumes List", {}, [] {
                          const std::string all = ScreenDump();
                          // A volume across both disks is one line.
                          EXPECT_EQ(Occurrences(all, "DATA                  2MB"), 1u) << all;
                          EXPECT_EQ(Occurrences(all, "SYS                  10MB"), 1u) << all;
                          EXPECT_NE(Row(1).find("Tools"), std::string::npos);
                          EXPECT_NE(Row(1).find("Help"), std::string::npos);
                          EXPECT_NE(Row(3).find("Karvona Dravlin For Novell NetWare"),
                                    std::string::npos);
                          EXPECT_EQ(Row(25, 69, 80), "Version 2.0 ");
                          EXPECT_EQ(ScreenAttr(25, 77), 0x1C);  // the number in its own colour
                          EXPECT_EQ(ScreenAttr(3, 16), 0x94);
                        }}});
  EXPECT_EQ(RunMainScreen(), 0);
  EXPECT_TRUE(script.Done());
  for (int r = 1; r <= kScreenRows; ++r) EXPECT_EQ(Row(r), std::string(80, ' ')) << r;
  EXPECT_EQ(ScreenAttr(12, 40), 0x07);
  EXPECT_EQ(CursorStart(), 8);
  EXPECT_EQ(CursorEnd(), 9);
  EXPECT_EQ(XMSDriverLiveBlocks(), 0u);
}

TEST_F(MainScreenTest, WithoutVolumesTheQuestionComesAndListKeysDoNothing) {
  tagNwImageSpec spec = TwoDisks();
  Build(spec);
  for (auto& disk : images.Disks) std::memset(disk.data(), 0, 512);  // no partition table
  AttachImages(images.Disks);
  ASSERT_TRUE(screen.Create());
  std::string withMenu;
  ScreenScript script({
      {"Bad Partition Table",
       {kKeyEsc},  // as " No "
       [] { EXPECT_NE(ScreenDump().find("Search for NetWare Partition ?"), std::string::npos); }},
      {"", {kKeyAltT}},
      // Esc in an open menu only closes it; the list keys do nothing.
      {"Search Netware Partition",
       {kKeyEsc, kKeyTab, kKeyShiftTab, kKeyEnter, kKeyAltT},
       [&] { withMenu = Snapshot(); }},
      {"Search Volume Table", {kKeyEsc, kKeyAltH}, [&] { EXPECT_EQ(Snapshot(), withMenu); }},
      {"Licence Agreement", {kKeyEnter}},  // "Index..."
      {" Help Index ", {kKeyEsc}},
      {"",
       {},
       [] {
         EXPECT_EQ(ScreenDump().find("Volumes List"), std::string::npos);
         EXPECT_EQ(ScreenDump().find(" Help Index "), std::string::npos);
       }},
  });
  EXPECT_EQ(screen.Run(), kKeyEsc);
  EXPECT_TRUE(script.Done()) << script.Reached();
  EXPECT_EQ(screen.GetNoOfVolumes(), 0);
}

// Alt with a key that is no pad's letter is an extended key, which never
// ends the loop; F9 opens the first pad; "Use Partition Info" that finds
// nothing says so.
TEST_F(MainScreenTest, AltNonLettersStayF9OpensToolsAndNothingFoundIsSaid) {
  Build(TwoDisks());
  for (auto& disk : images.Disks) std::memset(disk.data(), 0, 512);
  AttachImages(images.Disks);
  ASSERT_TRUE(screen.Create());
  ScreenScript script({
      {"Bad Partition Table",
       {kKeyEsc, AltKey(']'), AltKey('1'), AltKey('/'), kKeyAltEnter, kKeyAltSpace, kKeyAltTab,
        kKeyAltBackspace, kKeyF9}},
      {"Search Netware Partition", {'u'}},
      {"No NetWare Partition Found In The Partition Tables", {kKeyEnter}},
      {"",
       {},
       [] { EXPECT_EQ(ScreenDump().find("No NetWare Partition Found"), std::string::npos); }},
  });
  EXPECT_EQ(screen.Run(), kKeyEsc);
  EXPECT_TRUE(script.Done()) << script.Reached();
}

// Where the screen shows text (row and column), or row 0.
std::pair<int, int> Find(const std::string& text) {
  for (int r = 1; r <= kScreenRows; ++r) {
    const size_t at = Row(r).find(text);
    if (at != std::string::npos) return {r, static_cast<int>(at) + 1};
  }
  return {0, 0};
}

// The mouse on the main screen: a click on a title opens its pad and one
// on an item chooses it; a click on a volume selects it, a double click
// opens it; the wheel moves in the list.
// Help > Index lists the main screen's topics and shows the one chosen.
TEST_F(MainScreenTest, HelpIndexShowsTheMainScreensTopics) {
  Build(TwoDisks());
  AttachImages(images.Disks);
  ASSERT_TRUE(screen.Create());
  ScreenScript script({
      {"Volumes List", {kKeyAltH, kKeyEnter}},
      {" Help Index ",
       {kKeyDown, kKeyDown, kKeyDown, kKeyEnter},
       [] {
         for (const char* topic : {"The Volumes List", "Searching a Damaged Disk", "Leaving"})
           EXPECT_TRUE(Find(topic).first) << topic;
       }},
      {"Tools - Disk Map shows what lies where",
       {kKeyEnter},
       [] { EXPECT_TRUE(Find("The Disk Map").first); }},
      {"Volumes List",
       {},
       [] { EXPECT_FALSE(Find("Tools - Disk Map shows").first) << "the box stayed"; }},
  });
  EXPECT_EQ(screen.Run(), kKeyEsc);
  EXPECT_TRUE(script.Done()) << script.Reached();
}

TEST_F(MainScreenTest, MouseOnTheMenuAndTheVolumeList) {
  Build(TwoDisks());
  AttachImages(images.Disks);
  ASSERT_TRUE(screen.Create());
  // An extended key that nothing takes: a step's keys after its events.
  const std::vector<uint16_t> none = {0x8500};
  ScreenScript script({
      {"Volumes List", none, [] { Mouse(kMousePress, 1, 10); }},  // Help
      {"Licence Agreement", none,
       [] {
         const auto about = Find("About...");
         Mouse(kMousePress, about.first, about.second);
       }},
      {" About ", {kKeyEnter}},
      {"Volumes List", none,
       [&] {
         EXPECT_EQ(screen.GetVolumesDialog()->GetCurrentSelection(), 0);
         const auto sys = Find("SYS ");
         ASSERT_GT(sys.first, 0);
         Mouse(kMousePress, sys.first, sys.second);
         Mouse(kMouseDouble, sys.first, sys.second);
       }},
      {"README.TXT", {kKeyEsc, kKeyEnter}},
      {"Volumes List", none,
       [&] {
         EXPECT_EQ(screen.GetVolumesDialog()->GetCurrentSelection(), 1);
         Mouse(kMouseWheelUp, Find("SYS ").first, 30);
       }},
      {"Volumes List", {}, [&] { EXPECT_EQ(screen.GetVolumesDialog()->GetCurrentSelection(), 0); }},
  });
  EXPECT_EQ(screen.Run(), kKeyEsc);
  EXPECT_TRUE(script.Done()) << script.Reached();
}

TEST_F(MainScreenTest, UsePartitionInfoTwiceLeavesTheSameList) {
  Build(TwoDisks());
  AttachImages(images.Disks);
  ASSERT_TRUE(screen.Create());
  std::string list;
  const uint32_t blocksBefore = XMSDriverLiveBlocks();
  ScreenScript script({
      {"Volumes List", {kKeyAltT, 'u', kKeyAltT, 'u'}, [&] { list = Snapshot(); }},
      {"Volumes List",
       {},
       [&] {
         EXPECT_EQ(Snapshot(), list);
         EXPECT_EQ(screen.GetNoOfVolumes(), 2);
         EXPECT_EQ(screen.GetNoOfSegments(), 3);
         EXPECT_EQ(screen.GetNoOfVolumeStrings(), 2);
         EXPECT_EQ(XMSDriverLiveBlocks(), blocksBefore);
       }},
  });
  screen.Run();
  EXPECT_TRUE(script.Done()) << script.Reached();
}

// Partitions of the NetWare formats this program does not read are named
// in one box after discovery; the volumes are listed as before.
TEST_F(MainScreenTest, OtherNetWarePartitionsAreNamedInOneBox) {
  Build(TwoDisks());
  std::vector<std::vector<uint8_t>> disks = images.Disks;
  ASSERT_EQ(disks[1][0x1BE + 3 * 16 + 4], 0);
  disks[1][0x1BE + 3 * 16 + 4] = 0x69;
  disks[0][0x1BE + 2 * 16 + 4] = 0x64;
  AttachImages(disks);
  ScreenScript script(
      {{"disk 0, partition 3: type 0x64 (NetWare 286) cannot be read by nwrecover",
        {kKeyEnter},
        [] {
          EXPECT_NE(ScreenDump().find("disk 1, partition 4: type 0x69 (NSS) cannot be read by "
                                      "nwrecover"),
                    std::string::npos);
        }},
       {"Volumes List", {}, [] {
          EXPECT_EQ(Occurrences(ScreenDump(), "SYS                  10MB"), 1u);
          EXPECT_EQ(ScreenDump().find("cannot be read"), std::string::npos);
        }}});
  EXPECT_EQ(RunMainScreen(), 0);
  EXPECT_TRUE(script.Done());
}

// A disk of 2 TiB or more is read up to its 2^32nd sector: a box says so
// before the volumes are listed.
TEST_F(MainScreenTest, ADiskPast2TiBIsNamedInABox) {
  tagNwImageSpec spec;
  spec.Disks = {{}};
  spec.Volumes = {NamedVolume("SYS", {{0, 1400}})};
  Build(spec);
  TempFolder temp("nwr-big");
  const std::string big = temp / "big.img";
  const int fd = open(big.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  const std::vector<uint8_t>& d = images.Disks[0];
  ASSERT_EQ(write(fd, d.data(), d.size()), static_cast<ssize_t>(d.size()));
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>((2ull << 40) + (1u << 20))), 0);
  close(fd);
  BiosDetachAll();
  std::string errorText;
  ASSERT_NE(BiosAttachImage(big, 0, errorText), 0) << errorText;
  ScreenScript script({{"disk 0: sectors past 2 TiB cannot be reached", {kKeyEnter}},
                       {"Volumes List", {}, [] {
                          EXPECT_NE(ScreenDump().find("SYS"), std::string::npos);
                          EXPECT_EQ(ScreenDump().find("2 TiB"), std::string::npos);
                        }}});
  EXPECT_EQ(RunMainScreen(), 0);
  EXPECT_TRUE(script.Done());
}

// Sectors that could not be read are shown in a box before the program
// ends.
TEST_F(MainScreenTest, UnreadableSectorsAreShownBeforeTheEnd) {
  Build(TwoDisks());
  const uint64_t hotFix = images.DiskInfo[0].PartitionStart + 32;  // its copy at 64 is used
  BiosDetachAll();
  std::string why;
  ASSERT_NE(
      BiosAttachSource(
          std::make_unique<FailingDiskSource>(images.Disks[0], std::set<uint64_t>{hotFix}), why),
      0);
  ASSERT_NE(BiosAttachMemory(images.Disks[1], 0), 0);
  ScreenScript script(
      {{"Volumes List", {}, nullptr},
       {"Disk 0: 1 Sector(s) Could Not Be Read: " + std::to_string(hotFix), {kKeyEnter}, nullptr}});
  EXPECT_EQ(RunMainScreen(), 0);
  EXPECT_TRUE(script.Done());
}

TEST_F(MainScreenTest, WithoutExtendedMemoryNothingStarts) {
  Build(TwoDisks());
  AttachImages(images.Disks);
  XMSDriverSetPresent(0);
  _DriverAllocated = 0;
  _XMSControl = nullptr;
  KeyboardUseBatch();  // the box answers by itself and writes its text to stderr
  testing::internal::CaptureStderr();
  const uint32_t checks = XMSDriverInstallationChecks();
  EXPECT_EQ(RunMainScreen(), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Sorry! Can not run without loading HIMEM.SYS"), std::string::npos) << err;
  EXPECT_GT(XMSDriverInstallationChecks(), checks);
  EXPECT_EQ(Row(3).find("Karvona"), std::string::npos) << "the main screen was not painted";
  XMSDriverSetPresent(1);
  ResetHeadless();
}

}  // namespace
