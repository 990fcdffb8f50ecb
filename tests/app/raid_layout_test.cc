// Tools, "Search RAID Layout" on the members of a RAID set given in a
// shuffled order: the best geometry is offered, and taken, the set's
// volumes are listed; where the disks give volumes of their own the search
// is refused.
#include <gtest/gtest.h>

#include "app/app_script.h"
#include "imagebuilder/raid_writer.h"

namespace {

class RaidLayoutTest : public MainScreenFixture {};

// A volume full of files of bytes that differ, so that no other geometry
// reads the same bytes (over empty chunks a parity chunk reads as the data).
tagNwVolumeSpec FullVolume(const std::string& name, uint32_t blocks) {
  tagNwVolumeSpec v = NamedVolume(name, {{0, blocks}});
  uint32_t seed = blocks;
  for (int i = 0; i < 12; ++i) {
    std::vector<uint8_t> bytes(90000);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    v.Root.push_back(NwFile("F" + std::to_string(i) + ".BIN", bytes));
  }
  return v;
}

TEST_F(RaidLayoutTest, TheBestLayoutBecomesTheDiskAndItsVolumesAreListed) {
  tagNwImageSpec spec;
  spec.Disks = {{}};
  spec.Volumes = {FullVolume("SYS", 700), FullVolume("DATA", 600)};
  Build(spec);
  std::vector<std::vector<uint8_t>> members;
  std::string errorText;
  ASSERT_TRUE(SplitNwRaidMembers(images.Disks[0], {5, kNwRaidLeftSymmetric, 4096, 3, 0}, members,
                                 errorText))
      << errorText;
  // Member 0 holds the partition table, and so does member 2, the parity
  // of a row whose other chunk is empty: each disk alone is no partition.
  AttachImages({members[1], members[2], members[0]});
  ASSERT_TRUE(screen.Create());
  ScreenScript script({
      {"Invalid Netware Partition", {kKeyEnter}},
      {"Invalid Netware Partition", {kKeyEnter}},
      {"Bad Partition Table", {kKeyEsc, kKeyAltT}},
      {"Search RAID Layout", {'r'}},
      {"Read The Disks As This RAID Set ?",
       {kKeyEnter},
       [] {
         EXPECT_NE(ScreenDump().find("level=5,layout=left-symmetric,chunk=4K"), std::string::npos)
             << ScreenDump();
         EXPECT_NE(ScreenDump().find("Disks In Order: 2 0 1"), std::string::npos);
       }},
      {"DATA", {}, [] { EXPECT_NE(ScreenDump().find("SYS"), std::string::npos); }},
  });
  EXPECT_EQ(screen.Run(), kKeyEsc);
  EXPECT_TRUE(script.Done()) << script.Reached();
  EXPECT_EQ(screen.GetNoOfVolumes(), 2);
  EXPECT_EQ(BiosDriveCount(), 1);
  EXPECT_EQ(BiosDriveMembers(kFirstHardDisk).size(), 3u);
}

TEST_F(RaidLayoutTest, RefusedWhereTheDisksGiveVolumes) {
  tagNwImageSpec spec;
  spec.Disks = {{}, {}};
  spec.Volumes = {NamedVolume("SYS", {{0, 300}}), NamedVolume("DATA", {{1, 300}})};
  Build(spec);
  AttachImages(images.Disks);
  ASSERT_TRUE(screen.Create());
  ScreenScript script({
      {"SYS", {kKeyAltT}},
      {"Search RAID Layout", {'r'}},
      {"Search RAID Layout Needs 2 To 8 Disks And No Volume Found", {kKeyEnter}},
      {"", {}},
  });
  EXPECT_EQ(screen.Run(), kKeyEsc);
  EXPECT_TRUE(script.Done()) << script.Reached();
  EXPECT_EQ(BiosDriveCount(), 2);
}

}  // namespace
