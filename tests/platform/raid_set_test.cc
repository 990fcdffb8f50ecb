#include "platform/raid_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "imagebuilder/raid_writer.h"
#include "platform/disk_kinds.h"
#include "support/failing_source.h"

namespace {

constexpr uint32_t kSector = kDiskSourceSector;

// The bytes of logical sector k: every byte tells k and its place.
std::vector<uint8_t> LogicalSector(uint64_t k) {
  std::vector<uint8_t> s(kSector);
  for (uint32_t i = 0; i < kSector; ++i) s[i] = static_cast<uint8_t>(k * 37 + i * 11 + 1);
  return s;
}

// Where logical sector k lies, worked out by hand from the layouts.
struct tagPlace {
  uint64_t Logical;
  uint32_t Member;
  uint64_t Sector;
};

struct tagStripeCase {
  const char* Name;
  tagRaidGeometry Geometry;
  uint32_t Members;
  uint64_t MemberSectors;
  std::vector<tagPlace> Places;  // every data sector of the set
  std::vector<uint32_t> Parity;  // the parity member of each row (level 5)
};

// 1-sector chunks over three members unless said otherwise. Left layouts
// put parity on member 2, 1, 0, 2, ...; right layouts on 0, 1, 2, 0, ...;
// symmetric data starts on the member after the parity one, asymmetric on
// the lowest member that holds no parity.
const std::vector<tagStripeCase>& StripeCases() {
  static const std::vector<tagStripeCase> cases = {
      {"left-symmetric",
       {kRaidLevel5, kRaidLeftSymmetric, 1, 0},
       3,
       4,
       {{0, 0, 0},
        {1, 1, 0},  //
        {2, 2, 1},
        {3, 0, 1},  //
        {4, 1, 2},
        {5, 2, 2},  //
        {6, 0, 3},
        {7, 1, 3}},
       {2, 1, 0, 2}},
      {"left-asymmetric",
       {kRaidLevel5, kRaidLeftAsymmetric, 1, 0},
       3,
       3,
       {{0, 0, 0},
        {1, 1, 0},  //
        {2, 0, 1},
        {3, 2, 1},  //
        {4, 1, 2},
        {5, 2, 2}},
       {2, 1, 0}},
      {"right-symmetric",
       {kRaidLevel5, kRaidRightSymmetric, 1, 0},
       3,
       3,
       {{0, 1, 0},
        {1, 2, 0},  //
        {2, 2, 1},
        {3, 0, 1},  //
        {4, 0, 2},
        {5, 1, 2}},
       {0, 1, 2}},
      {"right-asymmetric",
       {kRaidLevel5, kRaidRightAsymmetric, 1, 0},
       3,
       3,
       {{0, 1, 0},
        {1, 2, 0},  //
        {2, 0, 1},
        {3, 2, 1},  //
        {4, 0, 2},
        {5, 1, 2}},
       {0, 1, 2}},
      // Four members, 2-sector chunks, the data 3 sectors into each member:
      // rows of three chunks, parity on members 3, 2.
      {"left-symmetric, 4 members, 2-sector chunks, offset 3",
       {kRaidLevel5, kRaidLeftSymmetric, 2, 3},
       4,
       7,
       {{0, 0, 3},
        {1, 0, 4},
        {2, 1, 3},
        {3, 1, 4},
        {4, 2, 3},
        {5, 2, 4},  //
        {6, 3, 5},
        {7, 3, 6},
        {8, 0, 5},
        {9, 0, 6},
        {10, 1, 5},
        {11, 1, 6}},
       {3, 2}},
      {"RAID 0, 3 members, 2-sector chunks",
       {kRaidLevel0, 0, 2, 0},
       3,
       4,
       {{0, 0, 0},
        {1, 0, 1},
        {2, 1, 0},
        {3, 1, 1},
        {4, 2, 0},
        {5, 2, 1},  //
        {6, 0, 2},
        {7, 0, 3},
        {8, 1, 2},
        {9, 1, 3},
        {10, 2, 2},
        {11, 2, 3}},
       {}},
  };
  return cases;
}

// The member images of a case: the data sectors where the table puts them,
// each row's parity the exclusive or of its data sectors, the sectors
// before the offset junk.
std::vector<std::vector<uint8_t>> MemberImages(const tagStripeCase& c) {
  std::vector<std::vector<uint8_t>> images(c.Members,
                                           std::vector<uint8_t>(c.MemberSectors * kSector, 0xEE));
  const uint64_t chunk = c.Geometry.ChunkSectors;
  for (size_t row = 0; row < c.Parity.size(); ++row)
    for (uint64_t s = 0; s < chunk; ++s)
      std::memset(images[c.Parity[row]].data() + (c.Geometry.Offset + row * chunk + s) * kSector, 0,
                  kSector);
  for (const tagPlace& p : c.Places) {
    const std::vector<uint8_t> data = LogicalSector(p.Logical);
    std::memcpy(images[p.Member].data() + p.Sector * kSector, data.data(), kSector);
    if (c.Parity.empty()) continue;
    const uint64_t row = (p.Sector - c.Geometry.Offset) / chunk;
    uint8_t* parity = images[c.Parity[row]].data() + p.Sector * kSector;
    for (uint32_t i = 0; i < kSector; ++i) parity[i] ^= data[i];
  }
  return images;
}

// A failing member whose image says which sectors were never read, as a
// rescue's mapfile does.
class UnrescuedSource : public FailingDiskSource {
 public:
  UnrescuedSource(std::vector<uint8_t> bytes, const std::set<uint64_t>& bad)
      : FailingDiskSource(std::move(bytes), bad) {
    for (uint64_t s : bad) Gaps.push_back({s, 1});
    MergeSectorRuns(Gaps);
  }
  std::vector<tagSectorRun> NotRescued() const override { return Gaps; }

 private:
  std::vector<tagSectorRun> Gaps;
};

std::vector<tagSectorRun> Runs(const std::set<uint64_t>& sectors) {
  std::vector<tagSectorRun> runs;
  for (uint64_t s : sectors) runs.push_back({s, 1});
  MergeSectorRuns(runs);
  return runs;
}

struct tagOpenSet {
  std::unique_ptr<DiskSource> Set;
  std::vector<std::string> Warnings;
  std::string Error;
  std::vector<const FailingDiskSource*> Failing;  // the members that fail, as made
};

// The set over member sources; a member whose slot in bad lists sectors is
// a failing source (whose image names them as never read with unrescued),
// a member listed in missing is left out.
tagOpenSet OpenSet(const tagStripeCase& c, const std::vector<std::set<uint64_t>>& bad = {},
                   int missing = -1, const std::vector<uint64_t>& cutTo = {},
                   uint8_t unrescued = 0) {
  std::vector<std::vector<uint8_t>> images = MemberImages(c);
  std::vector<tagRaidMemberSource> members(c.Members);
  tagOpenSet open;
  for (uint32_t m = 0; m < c.Members; ++m) {
    members[m].Name = "d" + std::to_string(m) + ".img";
    if (static_cast<int>(m) == missing) continue;
    if (m < cutTo.size() && cutTo[m]) images[m].resize(cutTo[m] * kSector);
    if (m < bad.size() && !bad[m].empty()) {
      auto failing = unrescued ? std::make_unique<UnrescuedSource>(images[m], bad[m])
                               : std::make_unique<FailingDiskSource>(images[m], bad[m]);
      open.Failing.push_back(failing.get());
      members[m].Source = std::move(failing);
    } else {
      members[m].Source = OpenMemoryDisk(images[m], 0);
    }
  }
  if (!OpenRaidSet(c.Geometry, std::move(members), open.Set, open.Warnings, open.Error))
    open.Set.reset();
  return open;
}

// Reads every data sector of the case one at a time and in one run; each
// failing sector must be one of failed (zeros, result 0), every other one
// its own bytes.
void ExpectSet(const tagStripeCase& c, DiskSource& set, const std::set<uint64_t>& failed = {}) {
  ASSERT_EQ(set.GetSectors(), c.Places.size());
  std::vector<uint8_t> buffer(c.Places.size() * kSector);
  std::vector<uint8_t> ok(c.Places.size());
  for (uint8_t whole = 0; whole < 2; ++whole) {
    if (whole) {
      EXPECT_EQ(set.Read(0, static_cast<uint32_t>(c.Places.size()), buffer.data(), ok.data()),
                failed.empty() ? 1 : 0);
    } else {
      for (uint64_t k = 0; k < c.Places.size(); ++k)
        EXPECT_EQ(set.Read(k, 1, buffer.data() + k * kSector, ok.data() + k), !failed.count(k))
            << "sector " << k;
    }
    for (uint64_t k = 0; k < c.Places.size(); ++k) {
      EXPECT_EQ(ok[k], !failed.count(k)) << "sector " << k;
      const std::vector<uint8_t> want =
          failed.count(k) ? std::vector<uint8_t>(kSector, 0) : LogicalSector(k);
      EXPECT_EQ(0, std::memcmp(buffer.data() + k * kSector, want.data(), kSector))
          << "sector " << k << (whole ? " in one run" : " alone");
    }
  }
}

TEST(RaidSet, StripeTablesWorkedByHand) {
  for (const tagStripeCase& c : StripeCases()) {
    SCOPED_TRACE(c.Name);
    for (const tagPlace& p : c.Places) {
      uint32_t member = 0, run = 0;
      uint64_t sector = 0;
      RaidLocate(c.Geometry, c.Members, p.Logical, member, sector, run);
      EXPECT_EQ(member, p.Member) << "logical " << p.Logical;
      EXPECT_EQ(sector, p.Sector) << "logical " << p.Logical;
      EXPECT_EQ(run, c.Geometry.ChunkSectors - p.Logical % c.Geometry.ChunkSectors);
    }
    for (size_t row = 0; row < c.Parity.size(); ++row)
      EXPECT_EQ(RaidParityMember(c.Geometry, c.Members, row), c.Parity[row]) << "row " << row;
    tagOpenSet open = OpenSet(c);
    ASSERT_TRUE(open.Set) << open.Error;
    EXPECT_TRUE(open.Warnings.empty());
    EXPECT_EQ(open.Set->GetKind(), kDiskSourceRaid);
    EXPECT_FALSE(open.Set->IsWritable());
    ExpectSet(c, *open.Set);
  }
}

// Each member of a level 5 set left out in turn: its sectors come from the
// others' parity, all read.
TEST(RaidSet, Level5RebuildsAMissingMember) {
  for (const tagStripeCase& c : StripeCases()) {
    if (c.Geometry.Level != kRaidLevel5) continue;
    SCOPED_TRACE(c.Name);
    for (uint32_t m = 0; m < c.Members; ++m) {
      tagOpenSet open = OpenSet(c, {}, static_cast<int>(m));
      ASSERT_TRUE(open.Set) << open.Error;
      ExpectSet(c, *open.Set);
      const std::vector<tagDiskMember> members = open.Set->Members();
      ASSERT_EQ(members.size(), c.Members);
      EXPECT_EQ(members[m].Missing, 1);
      EXPECT_EQ(members[m].Name, "d" + std::to_string(m) + ".img");
    }
  }
}

// Failed sectors of members: one a row is rebuilt and read, but stays in
// that member's report; two in a row fail the data sectors there.
TEST(RaidSet, Level5FailuresByRow) {
  const tagStripeCase& c = StripeCases()[0];  // left-symmetric
  struct {
    const char* Name;
    std::vector<std::set<uint64_t>> Bad;
    int Missing;
    std::set<uint64_t> Failed;  // logical sectors that must fail
  } cases[] = {
      {"one data sector a row", {{0}, {2}, {1}}, -1, {}},
      // Row 1: member 2 holds sector 2, member 0 sector 3.
      {"data of two members in row 1", {{1}, {}, {1}}, -1, {2, 3}},
      // Row 0: sector 0 on member 0, parity on member 2: sector 1 reads.
      {"data and parity in row 0", {{0}, {}, {0}}, -1, {0}},
      // Row 2: sector 5 on member 2, parity on the missing member 0.
      {"a missing member and a failed sector", {{}, {}, {2}}, 0, {5}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.Name);
    tagOpenSet open = OpenSet(c, t.Bad, t.Missing);
    ASSERT_TRUE(open.Set) << open.Error;
    ExpectSet(c, *open.Set, t.Failed);
    const std::vector<tagDiskMember> members = open.Set->Members();
    for (uint32_t m = 0; m < c.Members; ++m) {
      std::vector<tagSectorRun> want;
      for (uint64_t s : t.Bad[m]) want.push_back({s, 1});
      MergeSectorRuns(want);
      EXPECT_EQ(members[m].Unreadable, want) << "member " << m;
    }
    // Each sector was asked for twice, the failed ones rebuilt each time.
    for (const FailingDiskSource* f : open.Failing) EXPECT_LE(f->MostReadsOfABadSector(), 3u);
    // What the members remember failing leaves those sectors lost.
    EXPECT_EQ(open.Set->NotRescued(), Runs(t.Failed));
  }
}

// The set sectors that members' images say were never read, where no row
// can rebuild them: before any read, the sectors that then fail.
TEST(RaidSet, NotRescuedWhereNoRowRebuilds) {
  const tagStripeCase& ls = StripeCases()[0];      // left-symmetric, parity on 2, 1, 0, 2
  const tagStripeCase& r0 = StripeCases().back();  // RAID 0, 2-sector chunks
  struct {
    const char* Name;
    const tagStripeCase& Case;
    std::vector<std::set<uint64_t>> Gaps;
    int Missing;
    std::vector<uint64_t> CutTo;
    std::set<uint64_t> Lost;
  } cases[] = {
      {"one gap a row", ls, {{0}, {2}, {1}}, -1, {}, {}},
      {"data of two members in row 1", ls, {{1}, {}, {1}}, -1, {}, {2, 3}},
      {"data and parity in row 0", ls, {{0}, {}, {0}}, -1, {}, {0}},
      // Row 0 without member 0: sector 0 (its own) and sector 1 (on 1).
      {"a missing member and a gap", ls, {{}, {0}, {}}, 0, {}, {0, 1}},
      {"a missing member's parity row", ls, {{}, {}, {2}}, 0, {}, {5}},
      // Member 1 ends after row 1: row 3 (sectors 6 on 0, 7 on 1) lacks it.
      {"a short member alone", ls, {}, -1, {0, 2, 0}, {}},
      {"a short member and a gap", ls, {{3}, {}, {}}, -1, {0, 2, 0}, {6, 7}},
      {"RAID 0", r0, {{0, 1, 2}, {3}, {}}, -1, {}, {0, 1, 6, 9}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.Name);
    tagOpenSet open = OpenSet(t.Case, t.Gaps, t.Missing, t.CutTo, 1);
    ASSERT_TRUE(open.Set) << open.Error;
    EXPECT_EQ(open.Set->NotRescued(), Runs(t.Lost));
    ExpectSet(t.Case, *open.Set, t.Lost);
  }
  // A span: each member's gap at its place in the set (offset 1, members
  // of 2, 5 and 8 sectors past it).
  tagRaidGeometry g;
  g.Level = kRaidSpan;
  g.Offset = 1;
  std::vector<tagRaidMemberSource> members(3);
  for (uint32_t m = 0; m < 3; ++m) {
    members[m].Source = std::make_unique<UnrescuedSource>(
        std::vector<uint8_t>((3 + m * 3) * kSector, 1), std::set<uint64_t>{1 + m});
    members[m].Name = "s" + std::to_string(m);
  }
  std::unique_ptr<DiskSource> set;
  std::vector<std::string> warnings;
  std::string error;
  ASSERT_TRUE(OpenRaidSet(g, std::move(members), set, warnings, error)) << error;
  EXPECT_EQ(set->NotRescued(), (std::vector<tagSectorRun>{{0, 1}, {3, 1}, {9, 1}}));
}

TEST(RaidSet, Level0FailedSectorsFail) {
  const tagStripeCase& c = StripeCases().back();
  tagOpenSet open = OpenSet(c, {{}, {3}, {}});
  ASSERT_TRUE(open.Set) << open.Error;
  ExpectSet(c, *open.Set, {9});
  EXPECT_EQ(open.Set->Members()[1].Unreadable, (std::vector<tagSectorRun>{{3, 1}}));
}

// Members of different sizes: the set ends with the shortest, but a level 5
// set reads what one short member lacks from parity.
TEST(RaidSet, MembersOfDifferentSizes) {
  const tagStripeCase& ls = StripeCases()[0];
  {
    tagOpenSet open = OpenSet(ls, {}, -1, {0, 2, 0});
    ASSERT_TRUE(open.Set) << open.Error;
    ExpectSet(ls, *open.Set);
    ASSERT_EQ(open.Warnings.size(), 1u);
    EXPECT_EQ(open.Warnings[0],
              "member 1 (d1.img) is 2 sector(s) shorter than the set: they are read from parity");
    EXPECT_TRUE(open.Set->Members()[1].Unreadable.empty());
  }
  {
    // Two short members: the set ends with the second of them.
    tagOpenSet open = OpenSet(ls, {}, -1, {0, 2, 3});
    ASSERT_TRUE(open.Set) << open.Error;
    EXPECT_EQ(open.Set->GetSectors(), 6u);
    ASSERT_EQ(open.Warnings.size(), 2u);
    EXPECT_EQ(open.Warnings[1],
              "the members differ in size: the set ends where member 2 (d2.img) ends");
  }
  {
    const tagStripeCase& r0 = StripeCases().back();
    tagOpenSet open = OpenSet(r0, {}, -1, {0, 0, 3});
    ASSERT_TRUE(open.Set) << open.Error;
    EXPECT_EQ(open.Set->GetSectors(), 6u);
    ASSERT_EQ(open.Warnings.size(), 1u);
    EXPECT_EQ(open.Warnings[0],
              "the members differ in size: the set ends where member 2 (d2.img) ends");
  }
}

TEST(RaidSet, SpannedMembersFollowEachOther) {
  tagRaidGeometry g;
  g.Level = kRaidSpan;
  g.Offset = 1;
  std::vector<tagRaidMemberSource> members(3);
  std::vector<uint8_t> bytes;
  uint64_t k = 0;
  for (uint32_t m = 0; m < 3; ++m) {
    std::vector<uint8_t> image(kSector, 0xEE);  // the offset sector
    for (uint32_t s = 0; s < 2 + m * 3; ++s) {
      const std::vector<uint8_t> data = LogicalSector(k++);
      image.insert(image.end(), data.begin(), data.end());
    }
    members[m].Source = OpenMemoryDisk(image, 0);
    members[m].Name = "s" + std::to_string(m);
  }
  std::unique_ptr<DiskSource> set;
  std::vector<std::string> warnings;
  std::string error;
  ASSERT_TRUE(OpenRaidSet(g, std::move(members), set, warnings, error)) << error;
  EXPECT_TRUE(warnings.empty());
  ASSERT_EQ(set->GetSectors(), k);
  std::vector<uint8_t> buffer(k * kSector);
  ASSERT_TRUE(set->Read(0, static_cast<uint32_t>(k), buffer.data()));
  for (uint64_t i = 0; i < k; ++i)
    EXPECT_EQ(0, std::memcmp(buffer.data() + i * kSector, LogicalSector(i).data(), kSector)) << i;
}

TEST(RaidSet, RefusedSets) {
  struct {
    tagRaidGeometry Geometry;
    uint32_t Members;
    int Missing;
    const char* Error;
  } cases[] = {
      {{kRaidLevel5, kRaidLeftSymmetric, 1, 0}, 2, -1, "a RAID 5 set takes 3 to 32 members, not 2"},
      {{kRaidLevel0, 0, 1, 0}, 3, 1, "only a RAID 5 set can do without a member"},
      {{kRaidLevel5, kRaidLeftSymmetric, 1, 8},
       3,
       -1,
       "member 0 (m0) ends before the data offset of 8 sectors"},
      {{kRaidLevel5, kRaidLeftSymmetric, 8, 0}, 3, -1, "member 0 (m0) holds less than one chunk"},
  };
  for (const auto& t : cases) {
    std::vector<tagRaidMemberSource> members(t.Members);
    for (uint32_t m = 0; m < t.Members; ++m) {
      members[m].Name = "m" + std::to_string(m);
      if (static_cast<int>(m) != t.Missing)
        members[m].Source = OpenMemoryDisk(std::vector<uint8_t>(4 * kSector), 0);
    }
    std::unique_ptr<DiskSource> set;
    std::vector<std::string> warnings;
    std::string error;
    EXPECT_FALSE(OpenRaidSet(t.Geometry, std::move(members), set, warnings, error));
    EXPECT_EQ(error, t.Error);
  }
  std::vector<tagRaidMemberSource> two(3);
  for (auto& m : two) m.Name = "x";
  two[2].Source = OpenMemoryDisk(std::vector<uint8_t>(4 * kSector), 0);
  std::unique_ptr<DiskSource> set;
  std::vector<std::string> warnings;
  std::string error;
  EXPECT_FALSE(
      OpenRaidSet({kRaidLevel5, kRaidLeftSymmetric, 1, 0}, std::move(two), set, warnings, error));
  EXPECT_EQ(error, "a RAID 5 set can do without one member, not 2");
}

// The members the image builder writes read back as the disk they were
// made from, at every level, layout, a few chunks and member counts.
TEST(RaidSet, ReadsTheBuildersMembers) {
  std::vector<uint8_t> disk(3 * 1024 * 1024 + 7 * kSector);
  for (size_t i = 0; i < disk.size(); ++i) disk[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  struct {
    uint8_t Level, Layout;
  } levels[] = {{kRaidLevel0, 0},
                {kRaidLevel5, kRaidLeftSymmetric},
                {kRaidLevel5, kRaidLeftAsymmetric},
                {kRaidLevel5, kRaidRightSymmetric},
                {kRaidLevel5, kRaidRightAsymmetric},
                {kRaidSpan, 0}};
  for (const auto& l : levels)
    for (uint32_t chunk : {4096u, 65536u, 1u << 20})
      for (uint32_t n = 3; n <= 6; ++n) {
        if (l.Level == kRaidSpan && chunk != 4096u) continue;
        SCOPED_TRACE(testing::Message() << "level " << +l.Level << " layout " << +l.Layout
                                        << " chunk " << chunk << " members " << n);
        const tagNwRaidSpec spec{l.Level, l.Layout, chunk, n, 16};
        std::vector<std::vector<uint8_t>> images;
        std::string error;
        ASSERT_TRUE(SplitNwRaidMembers(disk, spec, images, error)) << error;
        for (int missing = -1; missing < (l.Level == kRaidLevel5 ? 1 : 0); ++missing) {
          std::vector<tagRaidMemberSource> members(n);
          for (uint32_t m = 0; m < n; ++m)
            if (static_cast<int>(m) != missing) members[m].Source = OpenMemoryDisk(images[m], 0);
          const tagRaidGeometry g{l.Level, l.Layout, l.Level == kRaidSpan ? 0 : chunk / kSector,
                                  16};
          std::unique_ptr<DiskSource> set;
          std::vector<std::string> warnings;
          ASSERT_TRUE(OpenRaidSet(g, std::move(members), set, warnings, error)) << error;
          EXPECT_TRUE(warnings.empty());
          ASSERT_GE(set->GetSectors() * kSector, disk.size());
          std::vector<uint8_t> back(disk.size());
          for (uint64_t s = 0; s < disk.size() / kSector; s += 127) {
            const uint32_t count =
                static_cast<uint32_t>(std::min<uint64_t>(127, disk.size() / kSector - s));
            ASSERT_TRUE(set->Read(s, count, back.data() + s * kSector));
          }
          ASSERT_EQ(0, std::memcmp(back.data(), disk.data(), disk.size())) << "missing " << missing;
        }
      }
}

// A set of large chunks read in whole rows reads each member's data chunks
// once, straight into place, and never a parity chunk it does not need;
// without a member, each other member's chunks once, parity included: a
// row's data read for itself serves the rebuild too.
TEST(RaidSet, LargeChunksReadOnlyTheirData) {
  const uint32_t chunk = 64u << 10, n = 4, rows = 8;
  std::vector<uint8_t> disk(uint64_t{rows} * (n - 1) * chunk);
  for (size_t i = 0; i < disk.size(); ++i) disk[i] = static_cast<uint8_t>(i * 2654435761u >> 11);
  std::vector<std::vector<uint8_t>> images;
  std::string error;
  ASSERT_TRUE(SplitNwRaidMembers(disk, {5, kNwRaidLeftSymmetric, chunk, n, 0}, images, error))
      << error;
  const tagRaidGeometry g{kRaidLevel5, kRaidLeftSymmetric, chunk / kSector, 0};
  for (int missing : {-1, 1}) {
    SCOPED_TRACE(testing::Message() << "missing " << missing);
    std::vector<tagRaidMemberSource> members(n);
    std::vector<const FailingDiskSource*> sources(n);
    for (uint32_t m = 0; m < n; ++m) {
      if (static_cast<int>(m) == missing) continue;
      auto source = std::make_unique<FailingDiskSource>(images[m], std::set<uint64_t>{});
      sources[m] = source.get();
      members[m].Source = std::move(source);
    }
    std::unique_ptr<DiskSource> set;
    std::vector<std::string> warnings;
    ASSERT_TRUE(OpenRaidSet(g, std::move(members), set, warnings, error)) << error;
    std::vector<uint8_t> back(disk.size());
    // Two rows at a time.
    const uint32_t run = 2 * (n - 1) * chunk / kSector;
    for (uint64_t s = 0; s < set->GetSectors(); s += run)
      ASSERT_TRUE(set->Read(s, run, back.data() + s * kSector));
    EXPECT_EQ(back, disk);
    for (uint32_t m = 0; m < n; ++m) {
      if (static_cast<int>(m) == missing) continue;
      uint64_t parityRows = 0;
      for (uint64_t row = 0; row < rows; ++row) parityRows += RaidParityMember(g, n, row) == m;
      EXPECT_EQ(sources[m]->BytesRead, (missing < 0 ? rows - parityRows : rows) * chunk)
          << "member " << m;
    }
  }
}

TEST(RaidSet, GeometryText) {
  struct {
    const char* Text;
    tagRaidGeometry Geometry;
    const char* Canonical;  // what RaidGeometryText gives back
  } good[] = {
      {"level=5,layout=left-symmetric,chunk=64K",
       {kRaidLevel5, kRaidLeftSymmetric, 128, 0},
       "level=5,layout=left-symmetric,chunk=64K"},
      {"level=5,chunk=64",
       {kRaidLevel5, kRaidLeftSymmetric, 128, 0},
       "level=5,layout=left-symmetric,chunk=64K"},
      {"chunk=1m,offset=2048,level=5,layout=right-asymmetric",
       {kRaidLevel5, kRaidRightAsymmetric, 2048, 2048},
       "level=5,layout=right-asymmetric,chunk=1M,offset=2048"},
      {"level=0,chunk=512B", {kRaidLevel0, kRaidLeftSymmetric, 1, 0}, "level=0,chunk=512B"},
      {"level=0,chunk=4M", {kRaidLevel0, kRaidLeftSymmetric, 8192, 0}, "level=0,chunk=4M"},
      {"level=span,offset=63", {kRaidSpan, kRaidLeftSymmetric, 0, 63}, "level=span,offset=63"},
  };
  for (const auto& t : good) {
    tagRaidGeometry g;
    std::string error;
    ASSERT_TRUE(ParseRaidGeometry(t.Text, g, error)) << t.Text << ": " << error;
    EXPECT_EQ(g, t.Geometry) << t.Text;
    EXPECT_EQ(RaidGeometryText(g), t.Canonical);
  }
  struct {
    const char* Text;
    const char* Error;
  } bad[] = {
      {"", "--raid takes KEY=VALUE pairs, not ''"},
      {"level=5", "--raid: level 5 needs chunk=SIZE (64K, ...)"},
      {"chunk=64K", "--raid needs level=0, level=5 or level=span"},
      {"level=6,chunk=64K", "--raid: level is 0, 5 or span, not '6'"},
      {"level=5,chunk=48K",
       "--raid: the chunk is a power of two from 512B to 4M (64K, 1M, ...), not '48K'"},
      {"level=5,chunk=8M",
       "--raid: the chunk is a power of two from 512B to 4M (64K, 1M, ...), not '8M'"},
      {"level=5,chunk=256B",
       "--raid: the chunk is a power of two from 512B to 4M (64K, 1M, ...), not '256B'"},
      {"level=5,chunk=64K,layout=left",
       "--raid: unknown layout 'left' (left-symmetric, left-asymmetric, right-symmetric, "
       "right-asymmetric)"},
      {"level=0,chunk=64K,layout=left-symmetric", "--raid: a layout is for level 5 only"},
      {"level=span,chunk=64K", "--raid: a spanned set has no chunk"},
      {"level=5,chunk=64K,offset=-1", "--raid: the offset is a number of sectors, not '-1'"},
      {"level=5,chunk=64K,chunk=64K", "--raid: chunk is given twice"},
      {"level=5,chunk=64K,disks=3", "--raid: unknown key 'disks' (level, layout, chunk, offset)"},
      {"level=5,chunk=64K,", "--raid takes KEY=VALUE pairs, not ''"},
  };
  for (const auto& t : bad) {
    tagRaidGeometry g;
    std::string error;
    EXPECT_FALSE(ParseRaidGeometry(t.Text, g, error)) << t.Text;
    EXPECT_EQ(error, t.Error);
  }
}

}  // namespace
