#include "imagebuilder/raid_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> Disk(uint64_t bytes) {
  std::vector<uint8_t> d(bytes);
  uint32_t seed = 7;
  for (uint8_t& b : d) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return d;
}

// Every byte of the disk lies where NwRaidPlace says, the members of a
// level 0 or 5 set are equal whole rows, and the exclusive or of a level 5
// row over all its members is zero.
TEST(RaidWriter, MembersHoldTheDiskAndItsParity) {
  const std::vector<uint8_t> disk = Disk(200 * 512 + 300);
  for (uint8_t level : {uint8_t{0}, uint8_t{5}, kNwRaidSpan})
    for (uint8_t layout = 0; layout < (level == 5 ? 4 : 1); ++layout)
      for (uint32_t chunk : {512u, 4096u})
        for (uint32_t n : {3u, 4u}) {
          SCOPED_TRACE(testing::Message() << "level " << +level << " layout " << +layout
                                          << " chunk " << chunk << " members " << n);
          const tagNwRaidSpec spec{level, layout, chunk, n, 5};
          std::vector<std::vector<uint8_t>> members;
          std::string error;
          ASSERT_TRUE(SplitNwRaidMembers(disk, spec, members, error)) << error;
          ASSERT_EQ(members.size(), n);
          for (uint64_t i = 0; i < disk.size(); i += 97) {
            uint32_t m = 0;
            uint64_t at = 0;
            ASSERT_TRUE(NwRaidPlace(spec, disk.size(), i, m, at));
            ASSERT_LT(at, members[m].size());
            ASSERT_EQ(members[m][at], disk[i]) << "byte " << i;
          }
          if (level == kNwRaidSpan) continue;
          for (const auto& m : members) ASSERT_EQ(m.size(), members[0].size());
          if (level != 5) continue;
          for (uint64_t i = 5 * 512; i < members[0].size(); ++i) {
            uint8_t x = 0;
            for (const auto& m : members) x ^= m[i];
            ASSERT_EQ(x, 0) << "byte " << i;
          }
        }
}

// Left-symmetric over three members with 512-byte chunks: disk sectors 2
// and 3 lie in row 1 on members 2 and 0, its parity on member 1.
TEST(RaidWriter, LeftSymmetricRow) {
  const std::vector<uint8_t> disk = Disk(8 * 512);
  std::vector<std::vector<uint8_t>> members;
  std::string error;
  ASSERT_TRUE(SplitNwRaidMembers(disk, {5, kNwRaidLeftSymmetric, 512, 3, 0}, members, error));
  EXPECT_EQ(0, std::memcmp(members[2].data() + 512, disk.data() + 2 * 512, 512));
  EXPECT_EQ(0, std::memcmp(members[0].data() + 512, disk.data() + 3 * 512, 512));
  for (int i = 0; i < 512; ++i)
    ASSERT_EQ(members[1][512 + i], disk[2 * 512 + i] ^ disk[3 * 512 + i]);
}

TEST(RaidWriter, RefusesImpossibleSets) {
  std::vector<std::vector<uint8_t>> members;
  std::string error;
  const std::vector<uint8_t> disk(4096);
  EXPECT_FALSE(SplitNwRaidMembers(disk, {5, 2, 65536, 2, 0}, members, error));
  EXPECT_FALSE(SplitNwRaidMembers(disk, {0, 0, 3000, 3, 0}, members, error));
  EXPECT_FALSE(SplitNwRaidMembers(disk, {6, 0, 4096, 3, 0}, members, error));
}

}  // namespace
