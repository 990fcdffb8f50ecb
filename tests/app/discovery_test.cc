// Discovery of the volumes from the partition tables of the attached disks,
// on disks written by the image builder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/app_script.h"
#include "app/main_screen.h"
#include "imagebuilder/image_builder.h"
#include "netware/partition.h"
#include "netware/segment.h"
#include "netware/volume.h"
#include "platform/bios_disk.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "support/headless.h"

namespace {

tagNwVolumeSpec Volume(const std::string& name, std::vector<tagNwSegmentSpec> segments) {
  tagNwVolumeSpec v;
  v.Name = name;
  v.Segments = std::move(segments);
  v.Root = {TextFile("README.TXT", "hello " + name)};
  return v;
}

// Offset in sector 0 of the partition table entry of the given type.
size_t EntryOfType(const std::vector<uint8_t>& disk, uint8_t type) {
  for (size_t e = 0x1BE; e < 0x1FE; e += 16)
    if (disk[e + 4] == type) return e;
  return 0;
}

class Discovery : public MainScreenFixture {
 protected:
  void Attach() {
    BiosDetachAll();
    for (const std::vector<uint8_t>& d : images.Disks) ASSERT_NE(BiosAttachMemory(d, 0), 0);
    ASSERT_TRUE(screen.Create());
  }
  std::string Name(int k) { return screen.GetVolume(k)->GetVolumeInfoPtr()->VolumeName; }
};

TEST_F(Discovery, VolumeAcrossTwoDisksIsOneVolumeOfTwoSegments) {
  tagNwImageSpec spec;
  spec.Disks = {{}, {}};
  spec.Volumes = {Volume("DATA", {{0, 256}, {1, 128}})};
  Build(spec);
  Attach();
  EXPECT_EQ(screen.CreateVolumesFromPartitions(), 2);
  ASSERT_EQ(screen.GetNoOfVolumes(), 1);
  EXPECT_EQ(Name(0), "DATA");
  EXPECT_EQ(screen.GetVolume(0)->GetNoOfSegments(), 2);
  EXPECT_EQ(screen.GetVolume(0)->GetFirstSegment(), 0);
  EXPECT_EQ(screen.GetSegment(0)->VolumeInfo.SegmentNo, 0);
  EXPECT_EQ(screen.GetSegment(1)->VolumeInfo.SegmentNo, 1);
  EXPECT_EQ(screen.GetSegment(1)->GetPartition(), screen.GetPartition(1));
  ASSERT_EQ(screen.GetNoOfVolumeStrings(), 1);
  EXPECT_EQ(std::string(screen.GetVolumeString(0)).substr(0, 16), "DATA            ");
}

TEST_F(Discovery, TwoVolumesInOnePartitionAreSortedByName) {
  tagNwImageSpec spec;
  spec.Disks = {{}};
  spec.Volumes = {Volume("SYS", {{0, 256}}), Volume("DATA", {{0, 256}})};
  Build(spec);
  Attach();
  EXPECT_EQ(screen.CreateVolumesFromPartitions(), 2);
  ASSERT_EQ(screen.GetNoOfVolumes(), 2);
  EXPECT_EQ(Name(0), "DATA");
  EXPECT_EQ(Name(1), "SYS");
  EXPECT_EQ(screen.GetVolume(1)->GetFirstSegment(), 1);
  EXPECT_EQ(screen.GetVolume(1)->GetNoOfSegments(), 1);
}

TEST_F(Discovery, OnlyTheFirstNetWarePartitionOfADiskIsUsed) {
  tagNwImageSpec spec;
  spec.Disks = {{}};
  spec.Volumes = {Volume("SYS", {{0, 256}})};
  Build(spec);
  std::vector<uint8_t>& disk = images.Disks[0];
  const size_t real = EntryOfType(disk, 0x65);
  ASSERT_NE(real, 0u);
  ASSERT_LT(real, 0x1EEu);

  // A second 0x65 entry behind the real one, pointing at nothing: not read.
  std::vector<uint8_t> saved = disk;
  std::memcpy(&disk[0x1EE], &disk[real], 16);
  disk[0x1EE + 8] = 1;  // start sector 1
  disk[0x1EE + 9] = disk[0x1EE + 10] = disk[0x1EE + 11] = 0;
  Attach();
  screen.CreateVolumesFromPartitions();
  ASSERT_EQ(screen.GetNoOfVolumes(), 1);
  EXPECT_EQ(Name(0), "SYS");

  // The same decoy ahead of the real entry is the one used: no volume, and
  // the partition is reported as invalid.
  screen.TotalCleanUp();
  disk = saved;
  std::memcpy(&disk[0x1BE + 16 * 3], &disk[real], 16);  // keep the real one last
  std::memcpy(&disk[real], &saved[real], 16);
  disk[real + 8] = 1;
  disk[real + 9] = disk[real + 10] = disk[real + 11] = 0;
  Attach();
  KeyboardPush(kKeyEnter);  // the "Invalid Netware Partition" box
  EXPECT_EQ(screen.CreateVolumesFromPartitions(), 0);
  EXPECT_EQ(screen.GetNoOfVolumes(), 0);
  EXPECT_EQ(KeyboardPending(), 0u);
  EXPECT_NE(screen.GetPartition(0), nullptr);  // kept until the next clean-up
}

TEST_F(Discovery, DiskWithoutNetWareBetweenTwoThatHaveOne) {
  tagNwImageSpec spec;
  spec.Disks = {{}, {}, {}};
  spec.Volumes = {Volume("DATA", {{0, 256}, {2, 128}}), Volume("SYS", {{2, 256}}),
                  Volume("TEMP", {{1, 256}})};
  Build(spec);
  // Disk 1's partition becomes a DOS partition: it contributes nothing.
  const size_t entry = EntryOfType(images.Disks[1], 0x65);
  ASSERT_NE(entry, 0u);
  images.Disks[1][entry + 4] = 0x06;
  Attach();
  EXPECT_EQ(screen.CreateVolumesFromPartitions(), 3);
  EXPECT_EQ(screen.GetPartition(1), nullptr);
  ASSERT_EQ(screen.GetNoOfVolumes(), 2);
  EXPECT_EQ(Name(0), "DATA");
  EXPECT_EQ(screen.GetVolume(0)->GetNoOfSegments(), 2);
  EXPECT_EQ(screen.GetSegment(1)->GetPartition(), screen.GetPartition(2));
  EXPECT_EQ(Name(1), "SYS");
  EXPECT_EQ(screen.GetVolume(1)->GetFirstSegment(), 2);

  // Rebuilding gives the same picture, with nothing left from the first.
  EXPECT_EQ(screen.CreateVolumesFromPartitions(), 3);
  ASSERT_EQ(screen.GetNoOfVolumes(), 2);
  EXPECT_EQ(screen.GetNoOfVolumeStrings(), 2);
  EXPECT_EQ(Name(1), "SYS");
}

// A volume whose second disk was left out: read no further than the
// array, named as incomplete in the list line, and told.
TEST_F(Discovery, MissingLastSegmentIsNotReadPastTheArray) {
  tagNwImageSpec spec;
  spec.Disks = {{}, {}};
  spec.Volumes = {Volume("DATA", {{0, 256}, {1, 128}})};
  Build(spec);
  images.Disks.pop_back();  // the disk of segment 1 is not attached
  Attach();
  KeyboardUseBatch();
  testing::internal::CaptureStderr();
  EXPECT_EQ(screen.CreateVolumesFromPartitions(), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Volume DATA: 1 Of Its 2 Segments Found"), std::string::npos) << err;
  ASSERT_EQ(screen.GetNoOfVolumes(), 1);
  EXPECT_EQ(screen.GetVolume(0)->GetNoOfSegments(), 1);
  EXPECT_EQ(screen.GetVolume(0)->GetNoOfSegmentsExpected(), 2);
  ASSERT_EQ(screen.GetNoOfVolumeStrings(), 1);
  const std::string line = screen.GetVolumeString(0);
  EXPECT_EQ(line.substr(line.size() - 4), " 1/2") << line;
}

TEST_F(Discovery, NoDiskAtAllGivesAnEmptyList) {
  BiosDetachAll();
  ASSERT_TRUE(screen.Create());
  EXPECT_EQ(screen.GetNoOfHardDisks(), 0);
  EXPECT_EQ(screen.CreateVolumesFromPartitions(), 0);
  EXPECT_EQ(screen.GetNoOfVolumes(), 0);
  screen.TotalCleanUp();
  screen.TotalCleanUp();  // twice is harmless
  EXPECT_EQ(screen.GetVolumesDialog(), nullptr);
}

TEST(VolumeString, NamePaddedAndSizeInMegabytes) {
  struct {
    const char* Name;
    uint32_t Blocks;
    uint8_t SectorsPerBlock;
    const char* Line;
  } cases[] = {
      {"SYS", 25600, 8, "SYS                 100MB"},
      {"EMPTY", 0, 8, "EMPTY                 0MB"},
      {"VOL", 2047, 1, "VOL                   0MB"},                    // truncated, not rounded
      {"BIG", 0x08000000, 16, "BIG               1048576MB"},           // the field grows
      {"FIFTEEN_LETTERS", 0x20000000, 8, "FIFTEEN_LETTERS       0MB"},  // 32-bit product wraps
      {"ABCDEFGHIJKLMNOP", 2048, 8, "ABCDEFGHIJKLMNO       8MB"},
      {"USER", 0x7FFFFFFF, 8, "USER                  ?MB"},  // a rebuilt volume's unknown size
  };
  for (const auto& c : cases) {
    char line[kVolumeStringSize];
    FormatVolumeString(line, c.Name, c.Blocks, c.SectorsPerBlock);
    EXPECT_STREQ(line, c.Line) << c.Name;
  }
}

}  // namespace
