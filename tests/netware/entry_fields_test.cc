// The further fields of directory entries: decoded from entries the image
// builder wrote, kept beside the records, and the "not recorded" rules.
#include "netware/entry_fields.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/nw_disks.h"

namespace {

// Packs a DOS date and time into one value, the date in the high half: 0x2464 and 0x6001 give
// 0x24646001. The cast comes before the shift because a promoted signed int could overflow.
constexpr uint32_t Stamp(uint16_t date, uint16_t time) {
  return (static_cast<uint32_t>(date) << 16) | time;
}

// The seed shifts Created, Owner and Archived, so a file's values cannot pass for a directory's.
// The ids use differing bytes, which exposes a wrong byte order.
tagNwEntryFieldsSpec AllFields(uint32_t seed) {
  tagNwEntryFieldsSpec f;
  f.MoreAttributes = 0x00081000;  // transactional, copy-inhibit
  f.Created = Stamp(0x2464, 0x6000 + seed);
  f.Owner = 0x01020304 + seed;
  f.Archived = Stamp(0x2465, 0x7000 + seed);
  f.Archiver = 0xA1B2C3D4;
  f.Modifier = 0x00000001;
  f.Accessed = 0x2466;
  f.DeletedAt = Stamp(0x2467, 0x8000);
  f.Deleter = 0xFEDCBA98;
  return f;
}

TEST(EntryFields, DecodedBesideTheRecords) {
  tagNwImageSpec spec;
  spec.Disks.resize(1);
  tagNwVolumeSpec v;
  v.Name = "SYS";
  v.Segments = {{0, 512}};
  tagNwEntrySpec file = NwFile("ALL.TXT", {1, 2, 3});
  file.Attributes = 0x21;
  file.Compressed = 1;
  file.Fields = AllFields(1);
  tagNwEntrySpec bare = NwFile("BARE.TXT", {4});
  tagNwEntrySpec dir = NwDir("DOCS", {});
  dir.Fields = AllFields(2);  // a directory's file fields are not read
  tagNwEntrySpec orphan = NwFile("ORPHAN.TXT", {5});
  orphan.LostParent = 1;
  orphan.Fields.Owner = 0x80000000;
  v.Root = {file, bare, dir, orphan};
  spec.Volumes = {v};
  NwDisks disks;
  ASSERT_TRUE(disks.Build(spec));
  ASSERT_TRUE(disks.Discover());
  CNetWareVolume& volume = *disks.Volumes[0];
  NwDisks::Open(volume);
  // Has to run before the records are listed, since it adds the made-up parent of ORPHAN.TXT to
  // them.
  volume.FindHangingDirEntries(1);

  std::map<std::string, tagNWENTRYFIELDS> byName;
  const std::vector<tagNWDIRENTRY> records = LoadedRecords(volume);
  uint32_t withoutFields = 0;
  for (uint32_t r = 0; r < records.size(); ++r) {
    // Record and fields share the index r; a record without stored fields makes the call return 0.
    tagNWENTRYFIELDS f;
    if (volume.ReadEntryFields(r, f))
      byName[records[r].Name] = f;
    else
      ++withoutFields;
  }
  // The made-up directory of the lost file was appended after the load.
  EXPECT_EQ(withoutFields, 1u);
  // Checked first because operator[] below would insert empty fields for a missing name.
  ASSERT_EQ(byName.size(), 4u);

  const tagNWENTRYFIELDS a = byName["ALL.TXT"];
  // Three sources are merged: 0x21 from the entry, 0x00081000 from MoreAttributes and 0x04000000
  // for the compressed mark.
  EXPECT_EQ(a.Attributes, 0x04081021u);
  EXPECT_EQ(a.Created, Stamp(0x2464, 0x6001));
  EXPECT_EQ(a.Owner, 0x01020305u);  // big-endian on disk
  EXPECT_EQ(a.Archived, Stamp(0x2465, 0x7001));
  EXPECT_EQ(a.Archiver, 0xA1B2C3D4u);
  EXPECT_EQ(a.Modifier, 1u);
  EXPECT_EQ(+a.Accessed, 0x2466);
  EXPECT_EQ(a.DeletedAt, Stamp(0x2467, 0x8000));
  EXPECT_EQ(a.Deleter, 0xFEDCBA98u);

  const tagNWENTRYFIELDS b = byName["BARE.TXT"];
  EXPECT_EQ(b.Attributes, 0u);
  EXPECT_EQ(b.Created, 0u);
  EXPECT_EQ(b.Owner, 0u);
  EXPECT_EQ(b.Deleter, 0u);

  // The spec filled every field, yet Modifier, Accessed, DeletedAt and Deleter must read as zero
  // for a directory.
  const tagNWENTRYFIELDS d = byName["DOCS"];
  EXPECT_EQ(d.Attributes, 0x00081010u);
  EXPECT_EQ(d.Owner, 0x01020306u);
  EXPECT_EQ(d.Archiver, 0xA1B2C3D4u);
  EXPECT_EQ(d.Modifier, 0u);
  EXPECT_EQ(+d.Accessed, 0);
  EXPECT_EQ(d.DeletedAt, 0u);
  EXPECT_EQ(d.Deleter, 0u);

  EXPECT_EQ(byName["ORPHAN.TXT"].Owner, 0x80000000u);
}

// A stamp counts as recorded when both halves decode to a real calendar date and time. Date 0x2464
// is year 1980 + 18, month 3, day 4; time 0xBF7D is 23:59 and 29 two-second units. A zero time is
// valid, a zero date is not.
TEST(EntryFields, StampRecorded) {
  struct Case {
    uint32_t stamp;
    uint8_t recorded;
    const char* what;
  } cases[] = {
      {0, 0, "zero field"},
      {Stamp(0, 0x6000), 0, "zero date half"},
      {Stamp(0x2464, 0), 1, "zero time half is midnight"},
      {Stamp(0x2464, 0xBF7D), 1, "23:59:58"},
      {Stamp(0x21A4, 0x6000), 0, "month 13"},
      {Stamp(0x2400, 0x6000), 0, "day 0"},
      {Stamp(0x245E, 0x6000), 0, "1998-02-30"},
      {Stamp(0x105D, 0x6000), 1, "1988-02-29"},
      {Stamp(0x245D, 0x6000), 0, "1998-02-29"},
      {Stamp(0x2464, 0xC000), 0, "hour 24"},
      {Stamp(0x2464, 0x6780), 0, "minute 60"},
      {Stamp(0x2464, 0x601E), 0, "second 60"},
  };
  for (const Case& c : cases) EXPECT_EQ(StampRecorded(c.stamp), c.recorded) << c.what;
}

TEST(EntryFields, AttributeNamesAndObjectIds) {
  // Names follow ascending bit order, and a set bit without a name, here 0x40, appears as its hex
  // value instead of being dropped.
  const std::vector<std::string> names = AttributeNames(0x04081061);
  const std::vector<std::string> expected = {"read-only",     "archive",      "0x00000040",
                                             "transactional", "copy-inhibit", "compressed"};
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(AttributeNames(0).empty());
  EXPECT_EQ(AttributeNames(0x80000000).at(0), "0x80000000");
  // Id 0 means not recorded and gives empty text; others are padded to eight uppercase hex digits.
  EXPECT_EQ(ObjectIdText(0), "");
  EXPECT_EQ(ObjectIdText(1), "00000001");
  EXPECT_EQ(ObjectIdText(0xABCDEF01), "ABCDEF01");
}

}  // namespace
