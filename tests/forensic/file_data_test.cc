// A file's record when the hashes cannot take all of its data: no hash of
// part of the data is given, and the record says the file was not read
// whole.
#include "forensic/file_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "forensic/text_records.h"
#include "support/headless.h"
#include "support/nw_disks.h"

namespace {

TEST(FileData, AHashThatCouldNotTakeTheDataIsNeverGiven) {
  ResetHeadless();
  ASSERT_TRUE(QueryXMSDriver());
  tagOpenVolume v;
  tagNwImageSpec image;
  image.Disks = {tagNwDiskSpec{}};
  tagNwVolumeSpec spec;
  spec.Name = "SYS";
  spec.Segments = {{0, 600}};
  std::vector<uint8_t> bytes(10000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  spec.Root = {NwFile("A.TXT", bytes)};
  image.Volumes = {spec};
  ASSERT_TRUE(v.Build(image));
  ASSERT_TRUE(v.Open());
  tagNWDIRENTRY entry{};
  for (const tagNWDIRENTRY& r : LoadedRecords(v.Volume))
    if (std::strcmp(r.Name, "A.TXT") == 0) entry = r;
  ASSERT_STREQ(entry.Name, "A.TXT");

  tagFileRecord whole;
  ASSERT_EQ(ReadFileData(v.Volume, entry, whole), 1);
  ASSERT_TRUE(whole.ReadWhole) << whole.Error;
  ASSERT_FALSE(whole.Md5.empty());

  // The first update taken, the next refused: the hashes so far are of part
  // of the data.
  for (uint32_t taken : {0u, 1u}) {
    SCOPED_TRACE(taken);
    HashesFailUpdatesAfter(taken);
    tagFileRecord r;
    EXPECT_EQ(ReadFileData(v.Volume, entry, r), 0);
    HashesFailUpdatesAfter(~0u);
    EXPECT_FALSE(r.ReadWhole);
    EXPECT_EQ(r.Error, kHashesNotComputed);
    EXPECT_EQ(r.Md5 + r.Sha1 + r.Sha256, "");
    EXPECT_EQ(r.Recovered, bytes.size());
    ASSERT_EQ(r.Runs.size(), whole.Runs.size());
    EXPECT_EQ(HashdeepLines(r, "./A.TXT"),
              std::string("## not read whole: ./A.TXT: ") + kHashesNotComputed + "\n");
    EXPECT_EQ(BodyFileLine(r).substr(0, 2), "0|");
  }
}

}  // namespace
