// nwrecover map as the real program: every sector of each disk once, in
// order, as JSON and as text, and the sectors a mapfile does not mark as
// read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/disk_map.h"
#include "app/main_screen.h"
#include "cli/cli_run.h"
#include "cli/json.h"
#include "imagebuilder/image_builder.h"
#include "platform/bios_disk.h"
#include "platform/disk_sources.h"
#include "support/temp_folder.h"

namespace {

// Builds two small NetWare disk images in a temporary folder before each test, runs the map
// command on them and checks the runs it prints. SetUp fills the images and the folder; the
// helpers build the command line and the expected sizes from them, so they need it to have
// succeeded. ExpectCovering holds the rules for a complete map, and the tests add what is special
// to their case: mapfiles, scan hits, or the runs computed in this process through the screen's
// own code.
class Map : public ::testing::Test {
 protected:
  void SetUp() override {
    tagNwImageSpec spec;
    spec.Disks = {{}, {}};
    tagNwVolumeSpec sys;
    sys.Name = "SYS";
    sys.Segments = {{0, 512}};
    sys.Root = {NwFile("README.TXT", Bytes(1100, 1))};
    tagNwVolumeSpec data;
    data.Name = "DATA";
    data.BlockShift = 7;  // 64 KB blocks
    // One segment on each disk, so disk 1 holds nothing but DATA, and the two volumes have three
    // segments in all.
    data.Segments = {{0, 64}, {1, 64}};
    spec.Volumes = {sys, data};
    std::string errorText;
    ASSERT_TRUE(BuildNwImages(spec, images, errorText)) << errorText;
    ASSERT_TRUE(temp.Made());
    folder = temp.Path();
    ASSERT_TRUE(WriteNwImages(images, folder, errorText)) << errorText;
  }
  // Each path comes with a leading space, so the result can be put straight after a command or its
  // last option.
  std::string Disks() const {
    std::string all;
    for (const tagNwManifestDisk& d : images.DiskInfo) all += " " + Quote(d.Path);
    return all;
  }
  // Each disk covered from its first sector to its last, once, in order.
  void ExpectCovering(const JsonValue& runs) const {
    uint32_t disk = 0;
    uint64_t next = 0;
    for (const JsonValue& run : runs) {
      // A failed ASSERT leaves only this helper; the calling test goes on.
      ASSERT_EQ(run.size(), 5u) << run;
      // A change of disk closes the one before: its runs must have reached the image's size in
      // sectors.
      if (run["disk"] != disk) {
        EXPECT_EQ(next, images.Disks[disk].size() / 512);
        disk = run["disk"];
        next = 0;
      }
      // A gap or an overlap shows here: after first 0 and count 1, the next run has to start at 1.
      EXPECT_EQ(run["first"], next) << run;
      next = run["first"].get<uint64_t>() + run["count"].get<uint64_t>();
      const std::string what = run["what"];
      // Only segment, FAT and directory runs carry a volume name; the others, such as unreadable
      // or hit, must have null.
      const bool named = what == "segment" || what.starts_with("fat") || what.starts_with("dir");
      EXPECT_EQ(run["volume"].is_null(), !named) << run;
    }
    // No later run closes the last disk, so it is checked here. An empty map fails too, as disk is
    // still 0.
    EXPECT_EQ(disk, images.Disks.size() - 1);
    EXPECT_EQ(next, images.Disks.back().size() / 512);
  }

  tagNwImages images;
  TempFolder temp{"nwr-map"};
  std::string folder;
};

TEST_F(Map, EverySectorOnceInOrder) {
  const tagRun r = RunProgram("map --json" + Disks(), folder);
  ASSERT_EQ(r.Status, 0) << r.Err;
  // With false as the last argument, bad JSON throws nothing but gives a discarded value, which
  // the array check then reports along with the output.
  const JsonValue runs = JsonValue::parse(r.Out, nullptr, false);
  ASSERT_TRUE(runs.is_array()) << r.Out;
  ExpectCovering(runs);
  EXPECT_EQ(
      runs[0],
      JsonValue::parse(R"({"disk":0,"first":0,"count":1,"what":"partition_table","volume":null})"));
  size_t segments = 0;
  for (const JsonValue& run : runs) {
    if (run["what"] != "segment") continue;
    ++segments;
    if (run["disk"] == 1) {
      EXPECT_EQ(run["volume"], "DATA");
    }
  }
  // A minimum, not an exact count, since other runs lying inside a segment can split it.
  EXPECT_GE(segments, 3u);
  // The text form: one line a run.
  const tagRun text = RunProgram("map" + Disks(), folder);
  ASSERT_EQ(text.Status, 0) << text.Err;
  size_t lines = 0;
  for (char c : text.Out) lines += c == '\n';
  EXPECT_EQ(lines, runs.size()) << text.Out;
  EXPECT_NE(text.Out.find("partition_table"), std::string::npos);
}

TEST_F(Map, WhatAMapfileDoesNotMarkAsReadIsUnreadable) {
  // Sectors 3000 to 3007 of disk 0 (inside SYS) and all of disk 1 after
  // sector 100 were not rescued.
  const std::string mapfile = folder + "/disk0.map";
  // 0x177000 / 512 is sector 3000 and 0x1000 bytes are 8 sectors. The last range is 256 MiB long,
  // so it reaches past the end of this small disk and leaves nothing else unread.
  WriteAll(mapfile,
           "# Rescue Logfile\n0x00000000 ?\n0x00000000 0x00177000 +\n0x00177000 0x00001000 -\n"
           "0x00178000 0x10000000 +\n");
  const std::string mapfile1 = folder + "/disk1.map";
  // 0xC800 bytes are 100 sectors. No range follows, and what the mapfile leaves out counts as not
  // read.
  WriteAll(mapfile1, "0x00000000 ?\n0x00000000 0x0000C800 +\n");
  const tagRun r =
      RunProgram("map --json --mapfile=" + Quote(images.DiskInfo[0].Path + "=" + mapfile) +
                     " --mapfile=" + Quote(images.DiskInfo[1].Path + "=" + mapfile1) + Disks(),
                 folder);
  // The map is still printed in full, but unreadable sectors make the status 1.
  EXPECT_EQ(r.Status, 1) << r.Err;
  const JsonValue runs = JsonValue::parse(r.Out, nullptr, false);
  ASSERT_TRUE(runs.is_array()) << r.Out;
  ExpectCovering(runs);
  JsonValue unreadable = JsonValue::array();
  for (const JsonValue& run : runs)
    if (run["what"] == "unreadable") unreadable.push_back(run);
  // Comparing whole arrays also proves that neighbouring failed sectors are joined into one run
  // and that no other run is unreadable.
  EXPECT_EQ(unreadable, JsonValue::parse(R"([
    {"disk":0,"first":3000,"count":8,"what":"unreadable","volume":null},
    {"disk":1,"first":100,"count":)" + std::to_string(images.Disks[1].size() / 512 - 100) +
                                         R"(,"what":"unreadable","volume":null}])"))
      << r.Out;
}

// The map the full-screen program draws of the same disks and mapfile, as
// JSON runs.
JsonValue ScreenRuns(const std::vector<std::string>& images,
                     const std::vector<tagMapfileOption>& mapfiles) {
  // EXPECT is used here because ASSERT cannot return from a function that gives a value; a failure
  // therefore still reaches the detach below.
  std::string errorText;
  EXPECT_TRUE(BiosAttachDisks(images, mapfiles, 0, errorText)) << errorText;
  JsonValue runs = JsonValue::array();
  {
    // The inner block destroys the screen before the disks are detached.
    CMainScreen screen;
    EXPECT_TRUE(screen.Create());
    screen.CreateVolumesFromPartitions();
    for (const tagMapRun& run : DiskMapRuns(screen))
      runs.push_back({{"disk", run.Disk},
                      {"first", run.First},
                      {"count", run.Count},
                      {"what", MapKindWord(run.What)},
                      {"volume", run.Volume.empty() ? JsonValue(nullptr) : JsonValue(run.Volume)}});
  }
  BiosDetachAll();
  return runs;
}

TEST_F(Map, GivesTheRunsTheScreenDraws) {
  const std::string mapfile = folder + "/disk1.map";
  // Sectors 0 to 127 are read, 128 to 135 failed, and 136 to 2183 are read; the disk goes on after
  // that.
  WriteAll(mapfile, "0 +\n0 0x10000 +\n0x10000 0x1000 -\n0x11000 0x100000 +\n");
  const tagRun r = RunProgram(
      "map --json --mapfile=" + Quote(images.DiskInfo[1].Path + "=" + mapfile) + Disks(), folder);
  EXPECT_EQ(r.Status, 1) << r.Err;
  const JsonValue runs = JsonValue::parse(r.Out, nullptr, false);
  ASSERT_TRUE(runs.is_array()) << r.Out;
  const JsonValue screen = ScreenRuns({images.DiskInfo[0].Path, images.DiskInfo[1].Path},
                                      {{images.DiskInfo[1].Path, mapfile}});
  // The sizes must match before the loop, which indexes both arrays by the same i.
  ASSERT_EQ(runs.size(), screen.size());
  for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i], screen[i]) << i;
  size_t unreadable = 0;
  for (const JsonValue& run : runs) unreadable += run["what"] == "unreadable";
  EXPECT_EQ(unreadable, 2u) << r.Out;  // the failed block and all behind the last rescued one
}

// The hits of the scan that --search runs are in the map, one sector
// each: a volume table hit names the data area's first sector.
TEST_F(Map, ShowsTheHitsOfTheScanItRan) {
  const tagRun r = RunProgram("map --json --search table --hit 0" + Disks(), folder);
  ASSERT_EQ(r.Status, 0) << r.Err;
  const JsonValue runs = JsonValue::parse(r.Out, nullptr, false);
  ASSERT_TRUE(runs.is_array()) << r.Out;
  // A hit cuts the run around it, and the pieces must still join without a gap.
  ExpectCovering(runs);
  JsonValue hits = JsonValue::array();
  for (const JsonValue& run : runs)
    if (run["what"] == "hit") hits.push_back(run);
  const tagNwManifestDisk& d = images.DiskInfo[0];
  // Both values count sectors: the partition's start on the disk plus the data area's offset
  // inside the partition.
  EXPECT_EQ(hits, JsonValue::parse(R"([{"disk":0,"first":)" +
                                   std::to_string(d.PartitionStart + d.DataAreaOffset) +
                                   R"(,"count":1,"what":"hit","volume":null}])"))
      << r.Out;
  // Without --search no scan ran: no hits.
  const tagRun plain = RunProgram("map --json" + Disks(), folder);
  // The quotes are part of the search, so only the exact JSON word matches.
  EXPECT_EQ(plain.Out.find("\"hit\""), std::string::npos);
}

}  // namespace
