// nwrecover map as the real program: every sector of each disk once, in
// order, as JSON and as text, and the sectors a mapfile does not mark as
// read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cli/cli_run.h"
#include "cli/json.h"
#include "imagebuilder/image_builder.h"
#include "support/temp_folder.h"

namespace {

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
    data.Segments = {{0, 64}, {1, 64}};
    spec.Volumes = {sys, data};
    std::string errorText;
    ASSERT_TRUE(BuildNwImages(spec, images, errorText)) << errorText;
    ASSERT_TRUE(temp.Made());
    folder = temp.Path();
    ASSERT_TRUE(WriteNwImages(images, folder, errorText)) << errorText;
  }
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
      ASSERT_EQ(run.size(), 5u) << run;
      if (run["disk"] != disk) {
        EXPECT_EQ(next, images.Disks[disk].size() / 512);
        disk = run["disk"];
        next = 0;
      }
      EXPECT_EQ(run["first"], next) << run;
      next = run["first"].get<uint64_t>() + run["count"].get<uint64_t>();
      const std::string what = run["what"];
      const bool named = what == "segment" || what.starts_with("fat") || what.starts_with("dir");
      EXPECT_EQ(run["volume"].is_null(), !named) << run;
    }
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
  WriteAll(mapfile,
           "# Rescue Logfile\n0x00000000 ?\n0x00000000 0x00177000 +\n0x00177000 0x00001000 -\n"
           "0x00178000 0x10000000 +\n");
  const std::string mapfile1 = folder + "/disk1.map";
  WriteAll(mapfile1, "0x00000000 ?\n0x00000000 0x0000C800 +\n");
  const tagRun r =
      RunProgram("map --json --mapfile=" + Quote(images.DiskInfo[0].Path + "=" + mapfile) +
                     " --mapfile=" + Quote(images.DiskInfo[1].Path + "=" + mapfile1) + Disks(),
                 folder);
  EXPECT_EQ(r.Status, 1) << r.Err;
  const JsonValue runs = JsonValue::parse(r.Out, nullptr, false);
  ASSERT_TRUE(runs.is_array()) << r.Out;
  ExpectCovering(runs);
  JsonValue unreadable = JsonValue::array();
  for (const JsonValue& run : runs)
    if (run["what"] == "unreadable") unreadable.push_back(run);
  EXPECT_EQ(unreadable, JsonValue::parse(R"([
    {"disk":0,"first":3000,"count":8,"what":"unreadable","volume":null},
    {"disk":1,"first":100,"count":)" + std::to_string(images.Disks[1].size() / 512 - 100) +
                                         R"(,"what":"unreadable","volume":null}])"))
      << r.Out;
}

}  // namespace
