// RAID sets through the real program: the member images that the image
// builder cuts from a disk, given with --raid, list and save what the disk
// itself does, at every level and layout, with a member missing and with
// members that fail.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "cli/json.h"
#include "imagebuilder/image_builder.h"
#include "imagebuilder/raid_writer.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kSector = 512;

// A ddrescue mapfile of a disk of total sectors whose sectors in bad failed.
std::string Mapfile(uint64_t total, const std::set<uint64_t>& bad) {
  std::string text = "# Mapfile. Created by GNU ddrescue version 1.27\n";
  char line[96];
  std::snprintf(line, sizeof line, "0x%llX + 1\n", static_cast<unsigned long long>(total * 512));
  text += line;
  uint64_t at = 0;
  auto run = [&](uint64_t first, uint64_t count, char status) {
    std::snprintf(line, sizeof line, "0x%llX 0x%llX %c\n",
                  static_cast<unsigned long long>(first * 512),
                  static_cast<unsigned long long>(count * 512), status);
    text += line;
  };
  for (uint64_t s : bad) {
    if (s > at) run(at, s - at, '+');
    run(s, 1, '-');
    at = s + 1;
  }
  if (at < total) run(at, total - at, '+');
  return text;
}

// The disk the sets are made from: eight volumes one after another, each
// with a folder, deleted files and files of many sizes, about 19 MiB, so
// that the widest set (six members of 1 MiB chunks) holds it in several
// rows and the volumes' tables lie on every member.
const char* const kVolumes[] = {"SYS", "VOL1", "VOL2", "VOL3", "VOL4", "VOL5", "VOL6", "VOL7"};

const tagNwImages& SourceDisk() {
  static const tagNwImages images = [] {
    tagNwImageSpec spec;
    spec.Disks = {{}};
    for (uint32_t v = 0; v < 8; ++v) {
      tagNwVolumeSpec vol;
      vol.Name = kVolumes[v];
      vol.Segments = {{0, 560 + 29 * v}};
      std::vector<tagNwEntrySpec> inner;
      for (uint32_t i = 0; i < 6; ++i)
        inner.push_back(NwFile("IN" + std::to_string(i) + ".DAT",
                               Bytes(700 + (5000 + 300 * v) * i * i, 40 + v * 10 + i)));
      vol.Root.push_back(NwDir("FOLDER", inner));
      // Notes enough for a directory of several blocks.
      for (uint32_t i = 0; i < 50 + 11 * v; ++i)
        vol.Root.push_back(NwFile("N" + std::to_string(i) + ".TXT", Bytes(60 + i, v * 100 + i)));
      for (uint32_t i = 0; i < 8; ++i) {
        tagNwEntrySpec f =
            NwFile("F" + std::to_string(i) + ".BIN", Bytes(300 + 25000 * i, 7 + v * 20 + i));
        f.Deleted = i % 3 == 1;
        vol.Root.push_back(f);
      }
      spec.Volumes.push_back(vol);
    }
    tagNwImages built;
    std::string errorText;
    EXPECT_TRUE(BuildNwImages(spec, built, errorText)) << errorText;
    return built;
  }();
  return images;
}

struct tagRaidCase {
  uint8_t Level;
  uint8_t Layout;
  uint32_t Chunk;  // bytes
  uint32_t Members;
};

std::string LevelWord(const tagRaidCase& c) {
  if (c.Level == kNwRaidSpan) return "span";
  return c.Level == 5 ? "5" : "0";
}

const char* const kLayoutWords[] = {"left-asymmetric", "right-asymmetric", "left-symmetric",
                                    "right-symmetric"};

std::string ChunkWord(uint32_t chunk) {
  return chunk >= (1u << 20) ? std::to_string(chunk >> 20) + "M"
                             : std::to_string(chunk >> 10) + "K";
}

// The --raid value of a case.
std::string RaidValue(const tagRaidCase& c, uint64_t offset) {
  std::string v = "level=" + LevelWord(c);
  if (c.Level == 5) v += std::string(",layout=") + kLayoutWords[c.Layout];
  if (c.Level != kNwRaidSpan) v += ",chunk=" + ChunkWord(c.Chunk);
  if (offset) v += ",offset=" + std::to_string(offset);
  return v;
}

std::vector<tagRaidCase> Cases() {
  std::vector<tagRaidCase> cases;
  for (uint32_t n = 3; n <= 6; ++n) {
    for (uint32_t chunk : {4096u, 65536u, 1u << 20}) {
      cases.push_back({0, 0, chunk, n});
      for (uint8_t layout = 0; layout < 4; ++layout) cases.push_back({5, layout, chunk, n});
    }
    cases.push_back({kNwRaidSpan, 0, 0, n});
  }
  return cases;
}

std::string CaseName(const testing::TestParamInfo<tagRaidCase>& info) {
  const tagRaidCase& c = info.param;
  std::string name = "Level" + LevelWord(c);
  if (c.Level == 5) name += std::string("_") + kLayoutWords[c.Layout];
  if (c.Level != kNwRaidSpan) name += "_" + ChunkWord(c.Chunk);
  name += "_" + std::to_string(c.Members) + "Members";
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// The files below folder, by their paths from it, with their bytes.
std::map<std::string, std::string> Tree(const std::string& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec))
    files[fs::relative(e.path(), folder).string()] =
        e.is_regular_file() ? ReadAll(e.path().string()) : std::string("<dir>");
  return files;
}

// The sectors that map --json marks unreadable.
std::set<uint64_t> UnreadableSectors(const std::string& json) {
  std::set<uint64_t> sectors;
  const JsonValue runs = JsonValue::parse(json, nullptr, false);
  if (!runs.is_array()) return {UINT64_MAX};
  for (const JsonValue& run : runs)
    if (run["what"] == "unreadable")
      for (uint64_t k = 0; k < run["count"].get<uint64_t>(); ++k)
        sectors.insert(run["first"].get<uint64_t>() + k);
  return sectors;
}

class RaidMembers : public testing::TestWithParam<tagRaidCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp.Made());
    folder = temp.Path();
    tagNwImages disk = SourceDisk();
    std::string errorText;
    ASSERT_TRUE(WriteNwImages(disk, folder, errorText)) << errorText;
    source = disk.DiskInfo[0].Path;
    const tagRaidCase& c = GetParam();
    spec = {c.Level, c.Layout, c.Chunk, c.Members, kOffset};
    ASSERT_TRUE(SplitNwRaidMembers(disk.Disks[0], spec, members, errorText)) << errorText;
    for (uint32_t m = 0; m < c.Members; ++m) {
      paths.push_back(folder + "/m" + std::to_string(m) + ".img");
      WriteAll(paths.back(), std::string(members[m].begin(), members[m].end()));
    }
  }

  // What the commands give: volumes --json and, for the first volume and
  // the last (which lies on the set's last rows), ls -R --json --deleted,
  // each with its status; with extract, the trees that extract --deleted
  // saves of them too.
  struct tagOutputs {
    std::string Text;
    std::string Err;
    std::vector<int> Status;
    std::vector<std::map<std::string, std::string>> Trees;
  };
  tagOutputs Outputs(const std::string& images, const std::string& out, uint8_t extract = 1) {
    tagOutputs o;
    tagRun r = RunProgram("volumes --json " + images, folder);
    o.Text = r.Out;
    o.Err += r.Err;
    o.Status.push_back(r.Status);
    for (const char* volume : {kVolumes[0], kVolumes[7]}) {
      r = RunProgram("ls -R --json --deleted -p " + std::string(volume) + ": " + images, folder);
      o.Text += r.Out;
      o.Err += r.Err;
      o.Status.push_back(r.Status);
      if (!extract) continue;
      const std::string to = folder + "/" + out + "-" + volume;
      r = RunProgram(
          "extract --deleted -p " + std::string(volume) + ": -o " + Quote(to) + " " + images,
          folder);
      o.Err += r.Err;
      o.Status.push_back(r.Status);
      o.Trees.push_back(Tree(to));
    }
    return o;
  }

  // What extract --deleted saves of the first volume and the last: every
  // entry the builder wrote, by its path, with its bytes.
  static std::vector<std::map<std::string, std::string>> WantedTrees() {
    std::vector<std::map<std::string, std::string>> trees;
    for (size_t v : {size_t{0}, size_t{7}}) {
      std::map<std::string, std::string> tree;
      for (const tagNwManifestEntry& e : SourceDisk().Volumes[v].Entries)
        tree[e.Path] =
            e.Directory ? std::string("<dir>") : std::string(e.Data.begin(), e.Data.end());
      trees.push_back(tree);
    }
    return trees;
  }

  // The members on the command line, one of them missing when asked.
  std::string MemberArgs(int missing, const std::string& mapfiles = "") {
    std::string args = "--raid " + RaidValue(GetParam(), kOffset) + mapfiles;
    for (size_t m = 0; m < paths.size(); ++m)
      args += " " + (static_cast<int>(m) == missing ? std::string("missing") : Quote(paths[m]));
    return args;
  }

  // Where disk sector s of the source lies: member and member sector.
  void Place(uint64_t s, uint32_t& member, uint64_t& memberSector) {
    uint64_t at = 0;
    ASSERT_TRUE(NwRaidPlace(spec, SourceDisk().Disks[0].size(), s * kSector, member, at));
    memberSector = at / kSector;
  }

  // The disk sectors of the files' data in the volumes that Outputs reads.
  std::vector<uint64_t> FileSectors() {
    std::vector<uint64_t> sectors;
    const tagNwImages& disk = SourceDisk();
    for (uint8_t v : {0, 7})
      for (const tagNwManifestEntry& e : disk.Volumes[v].Entries)
        for (uint32_t b : e.Blocks)
          for (uint32_t k = 0; k < disk.Volumes[v].SectorsPerBlock; ++k) {
            uint8_t d = 0;
            uint64_t absolute = 0;
            if (LocateNwSector(disk, v, b, k, d, absolute)) sectors.push_back(absolute);
          }
    return sectors;
  }

  static constexpr uint64_t kOffset = 24;  // sectors of controller metadata on each member
  TempFolder temp{"nwr-raid"};
  std::string folder, source;
  tagNwRaidSpec spec;
  std::vector<std::vector<uint8_t>> members;
  std::vector<std::string> paths;
};

TEST_P(RaidMembers, ListsAndSavesWhatTheDiskHolds) {
  const tagOutputs want = Outputs(Quote(source), "disk", 0);
  for (int s : want.Status) ASSERT_EQ(s, 0) << want.Err;
  const std::vector<int> allRead(5, 0);
  const tagOutputs got = Outputs(MemberArgs(-1), "set");
  EXPECT_EQ(got.Text, want.Text);
  EXPECT_EQ(got.Trees, WantedTrees());
  EXPECT_EQ(got.Status, allRead) << got.Err;
  EXPECT_EQ(got.Err.find("could not be read"), std::string::npos) << got.Err;
  if (GetParam().Level != 5) return;
  // A member missing: its sectors come from parity and count as read.
  const int missing = static_cast<int>(GetParam().Chunk / 4096 % GetParam().Members);
  const tagOutputs without = Outputs(MemberArgs(missing), "missing");
  EXPECT_EQ(without.Text, want.Text);
  EXPECT_EQ(without.Trees, WantedTrees());
  EXPECT_EQ(without.Status, allRead) << without.Err;
}

// raid-scan, given the members in a shuffled order, ranks the geometry they
// were made with first, alone, at least kClearGap points ahead of the next
// candidate. The hard rows are the 1 MiB chunks: there this disk's tables
// lie in a few chunks, and geometries that read every table right but some
// files' data from the wrong chunk fall behind by where those files end.
TEST_P(RaidMembers, RaidScanRanksTheTrueGeometryFirst) {
  constexpr int kClearGap = 15;
  const tagRaidCase& c = GetParam();
  // The members in a shuffled order: image k on the command line is member
  // shuffled[k].
  std::vector<uint32_t> shuffled(c.Members);
  for (uint32_t k = 0; k < c.Members; ++k) shuffled[k] = (k * 2 + 1) % c.Members;
  if (c.Members % 2 == 0)
    for (uint32_t k = 0; k < c.Members; ++k) shuffled[k] = c.Members - 1 - k;
  std::string images;
  for (uint32_t k = 0; k < c.Members; ++k) images += " " + Quote(paths[shuffled[k]]);
  const tagRun r = RunProgram("raid-scan --json" + images, folder);
  ASSERT_EQ(r.Status, 0) << r.Err;
  const JsonValue list = JsonValue::parse(r.Out, nullptr, false);
  ASSERT_TRUE(list.is_array() && !list.empty()) << r.Out;
  auto isTrue = [&](const JsonValue& candidate) {
    if (c.Level == kNwRaidSpan ? candidate["level"] != "span" || !candidate["chunk"].is_null()
                               : candidate["level"] != c.Level || candidate["chunk"] != c.Chunk)
      return false;
    if (c.Level == 5 ? candidate["layout"] != kLayoutWords[c.Layout]
                     : !candidate["layout"].is_null())
      return false;
    if (candidate["offset"] != kOffset || candidate["members"].size() != c.Members) return false;
    for (uint32_t m = 0; m < c.Members; ++m)
      if (shuffled[candidate["members"][m].get<uint32_t>()] != m) return false;
    return true;
  };
  const int best = list[0]["score"].get<int>();
  EXPECT_GE(best, 90) << r.Out;
  EXPECT_TRUE(isTrue(list[0])) << r.Out;
  if (list.size() > 1) {
    EXPECT_GE(best - list[1]["score"].get<int>(), kClearGap) << r.Out;
  }
}

// Member images of a disk without NetWare, and NetWare disks that make no
// set together: no candidate, status 1.
TEST(RaidScan, FindsNoSetWhereThereIsNone) {
  TempFolder temp("nwr-raid-none");
  ASSERT_TRUE(temp.Made());
  const std::string folder = temp.Path();
  std::string randomImages, unrelatedImages;
  for (uint32_t m = 0; m < 3; ++m) {
    const std::vector<uint8_t> bytes = Bytes(4u << 20, 900 + m);
    WriteAll(folder + "/r" + std::to_string(m), std::string(bytes.begin(), bytes.end()));
    randomImages += " r" + std::to_string(m);
    // A disk of its own: the source disk with other files.
    tagNwImageSpec spec;
    spec.Disks = {{}};
    for (uint32_t v = 0; v < 3; ++v) {
      tagNwVolumeSpec vol;
      vol.Name = kVolumes[v];
      vol.Segments = {{0, 700 + 50 * m}};
      for (uint32_t i = 0; i < 40; ++i)
        vol.Root.push_back(NwFile("F" + std::to_string(i), Bytes(5000 + 900 * i, m * 77 + i)));
      spec.Volumes.push_back(vol);
    }
    tagNwImages disk;
    std::string errorText;
    ASSERT_TRUE(BuildNwImages(spec, disk, errorText)) << errorText;
    WriteAll(folder + "/u" + std::to_string(m),
             std::string(disk.Disks[0].begin(), disk.Disks[0].end()));
    unrelatedImages += " u" + std::to_string(m);
  }
  for (const std::string& images : {randomImages, unrelatedImages}) {
    const tagRun r =
        RunProgram("raid-scan --json" + images, folder, "cd " + Quote(folder) + " && ");
    EXPECT_EQ(r.Status, 1) << images << ": " << r.Out << r.Err;
    const JsonValue list = JsonValue::parse(r.Out, nullptr, false);
    ASSERT_TRUE(list.is_array()) << r.Out;
    for (const JsonValue& candidate : list) EXPECT_LT(candidate["score"].get<int>(), 50) << r.Out;
  }
  const tagRun r = RunProgram("raid-scan" + randomImages + " r0 r1 r2 r0 r1 r2", folder,
                              "cd " + Quote(folder) + " && ");
  EXPECT_EQ(r.Status, 2);
  EXPECT_NE(r.Err.find("raid-scan takes 2 to 8 member images, not 9"), std::string::npos) << r.Err;
}

// Level 5 sets, which read a failed sector from parity.
class FailingMembers : public RaidMembers {};

// Two members fail 100 scattered sectors each, where files lie: never two
// of one row, so everything is read from parity where a member fails (exit
// 0, the sectors in the members' reports); then one row more where both
// fail, whose file is lost (exit 1).
TEST_P(FailingMembers, InOtherRowsLoseNothing) {
  const tagRaidCase& c = GetParam();
  // The two members that hold the most of the files read.
  std::vector<uint32_t> held(c.Members);
  for (uint64_t s : FileSectors()) {
    uint32_t member = 0;
    uint64_t at = 0;
    Place(s, member, at);
    ++held[member];
  }
  uint32_t a = 0, b = 1;
  for (uint32_t m = 0; m < c.Members; ++m) {
    if (held[m] > held[a]) {
      b = a;
      a = m;
    } else if (m != a && held[m] > held[b]) {
      b = m;
    }
  }
  if (a == b) b = (a + 1) % c.Members;
  std::set<uint64_t> badA, badB;
  for (uint64_t s : FileSectors()) {
    uint32_t member = 0;
    uint64_t at = 0;
    Place(s, member, at);
    // Every third sector of the files on a and on b, never the same member
    // sector on both.
    if (s % 3 != 0) continue;
    if (member == a && badA.size() < 100 && !badB.count(at)) badA.insert(at);
    if (member == b && badB.size() < 100 && !badA.count(at)) badB.insert(at);
  }
  ASSERT_EQ(badA.size(), 100u);
  ASSERT_EQ(badB.size(), 100u);
  auto mapfiles = [&](const std::set<uint64_t>& onA, const std::set<uint64_t>& onB) {
    WriteAll(folder + "/a.map", Mapfile(members[a].size() / kSector, onA));
    WriteAll(folder + "/b.map", Mapfile(members[b].size() / kSector, onB));
    return " --mapfile " + Quote(paths[a] + "=" + folder + "/a.map") + " --mapfile " +
           Quote(paths[b] + "=" + folder + "/b.map");
  };
  const tagOutputs got = Outputs(MemberArgs(-1, mapfiles(badA, badB)), "failing");
  EXPECT_EQ(got.Trees, WantedTrees());
  EXPECT_EQ(got.Status, std::vector<int>(5, 0)) << got.Err;
  EXPECT_NE(got.Err.find("member " + std::to_string(a) + " (" + paths[a] + "): "),
            std::string::npos)
      << got.Err;
  EXPECT_NE(got.Err.find("member " + std::to_string(b) + " (" + paths[b] + "): "),
            std::string::npos)
      << got.Err;
  EXPECT_EQ(got.Err.find("disk 0:"), std::string::npos) << got.Err;
  // The map marks no sector of the set: every one is rebuilt.
  tagRun map = RunProgram("map --json " + MemberArgs(-1, mapfiles(badA, badB)), folder);
  EXPECT_EQ(map.Status, 0) << map.Err;
  EXPECT_EQ(UnreadableSectors(map.Out), std::set<uint64_t>()) << map.Out;

  // The first data sector of SYS:FOLDER/IN5.DAT fails on its member and on
  // another one at the same place.
  const tagNwImages& disk = SourceDisk();
  const tagNwManifestEntry* lost = nullptr;
  for (const tagNwManifestEntry& e : disk.Volumes[0].Entries)
    if (e.Name == "IN5.DAT") lost = &e;
  ASSERT_TRUE(lost);
  uint8_t d = 0;
  uint64_t absolute = 0;
  ASSERT_TRUE(LocateNwSector(disk, 0, lost->Blocks[0], 0, d, absolute));
  uint32_t member = 0;
  uint64_t at = 0;
  Place(absolute, member, at);
  std::set<uint64_t> onA = badA, onB = badB;
  (member == a ? onA : onB).insert(at);
  (member == a ? onB : onA).insert(at);
  if (member != a && member != b) {
    // Then it fails on its own member and on a.
    const std::string extra = folder + "/c.map";
    WriteAll(extra, Mapfile(members[member].size() / kSector, {at}));
    onB.erase(at);
  }
  std::string maps = mapfiles(onA, onB);
  if (member != a && member != b)
    maps += " --mapfile " + Quote(paths[member] + "=" + folder + "/c.map");
  const tagRun r = RunProgram(
      "extract -p SYS: -o " + Quote(folder + "/lost") + " " + MemberArgs(-1, maps).substr(0),
      folder);
  EXPECT_EQ(r.Status, 1) << r.Err;
  EXPECT_NE(r.Err.find("IN5.DAT"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("disk 0: "), std::string::npos) << r.Err;
  // The map marks the set sectors of the two failing members' data at that
  // member sector, and no other.
  const uint32_t other = member == a ? b : a;
  std::set<uint64_t> lostSectors;
  for (uint64_t s = 0; s < disk.Disks[0].size() / kSector; ++s) {
    uint32_t m = 0;
    uint64_t where = 0;
    Place(s, m, where);
    if (where == at && (m == member || m == other)) lostSectors.insert(s);
  }
  ASSERT_FALSE(lostSectors.empty());
  map = RunProgram("map --json " + MemberArgs(-1, maps), folder);
  EXPECT_EQ(map.Status, 1) << map.Err;
  EXPECT_EQ(UnreadableSectors(map.Out), lostSectors) << map.Out;
}

// The byte runs of a DFXML report of a set lie on the members: the member's
// image holds the file's bytes at img_offset, the set (the source disk) at
// nwr:set_offset; those of a missing member are marked so, and the set
// holds them.
TEST(RaidDfxml, ByteRunsLieOnTheMembers) {
  TempFolder temp("nwr-raid-dfxml");
  ASSERT_TRUE(temp.Made());
  const std::string folder = temp.Path();
  const std::vector<uint8_t>& disk = SourceDisk().Disks[0];
  // The span's last volume lies on its last members.
  const struct {
    tagNwRaidSpec Spec;
    std::string Raid;
    int Missing;
    uint32_t Volume;
  } sets[] = {
      {{5, kNwRaidLeftSymmetric, 65536, 4, 8}, "level=5,chunk=64K,offset=8", 2, 0},
      {{0, 0, 4096, 3, 0}, "level=0,chunk=4K", -1, 0},
      {{kNwRaidSpan, 0, 0, 3, 0}, "level=span", -1, 7},
  };
  for (const auto& set : sets) {
    SCOPED_TRACE(set.Raid);
    const std::string volume = kVolumes[set.Volume];
    std::map<std::string, std::string> files;  // by path, as the report gives it
    for (const tagNwManifestEntry& e : SourceDisk().Volumes[set.Volume].Entries)
      if (!e.Directory) files[volume + ":" + e.Path] = std::string(e.Data.begin(), e.Data.end());
    std::vector<std::vector<uint8_t>> members;
    std::string errorText;
    ASSERT_TRUE(SplitNwRaidMembers(disk, set.Spec, members, errorText)) << errorText;
    std::string args = "--raid " + set.Raid;
    for (size_t m = 0; m < members.size(); ++m) {
      WriteAll(folder + "/m" + std::to_string(m),
               std::string(members[m].begin(), members[m].end()));
      args += static_cast<int>(m) == set.Missing ? " missing" : " m" + std::to_string(m);
    }
    const tagRun r = RunProgram("report --format dfxml -p " + volume + ": " + args, folder,
                                "cd " + Quote(folder) + " && ");
    ASSERT_EQ(r.Status, 0) << r.Err;
    xmlDoc* doc = xmlReadMemory(r.Out.data(), static_cast<int>(r.Out.size()), nullptr, nullptr,
                                XML_PARSE_NONET);
    ASSERT_TRUE(doc);
    auto attribute = [](xmlNode* node, const char* name) -> int64_t {
      xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
      const int64_t n = value ? std::stoll(reinterpret_cast<const char*>(value)) : -1;
      xmlFree(value);
      return n;
    };
    auto text = [](xmlNode* node) {
      xmlChar* t = xmlNodeGetContent(node);
      std::string s = reinterpret_cast<const char*>(t);
      xmlFree(t);
      return s;
    };
    uint32_t checked = 0, onMissing = 0;
    std::set<int64_t> onMembers;
    std::vector<xmlNode*> stack{xmlDocGetRootElement(doc)};
    while (!stack.empty()) {
      xmlNode* node = stack.back();
      stack.pop_back();
      for (xmlNode* c = node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) stack.push_back(c);
      if (std::string(reinterpret_cast<const char*>(node->name)) != "fileobject") continue;
      std::string name;
      for (xmlNode* c = node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE &&
            std::string(reinterpret_cast<const char*>(c->name)) == "filename")
          name = text(c);
      if (!files.count(name)) continue;
      const std::string& data = files[name];
      uint64_t covered = 0;
      for (xmlNode* c = node->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE ||
            std::string(reinterpret_cast<const char*>(c->name)) != "byte_runs")
          continue;
        for (xmlNode* run = c->children; run; run = run->next) {
          if (run->type != XML_ELEMENT_NODE) continue;
          const int64_t file = attribute(run, "file_offset"), image = attribute(run, "img_offset");
          const int64_t length = attribute(run, "len"), member = attribute(run, "member");
          const int64_t at = attribute(run, "set_offset");
          ASSERT_GE(member, 0) << name;
          ASSERT_LT(member, static_cast<int64_t>(members.size())) << name;
          ASSERT_GE(at, 0) << name;
          ASSERT_LE(static_cast<uint64_t>(file + length), data.size()) << name;
          const std::string want =
              data.substr(static_cast<size_t>(file), static_cast<size_t>(length));
          EXPECT_EQ(std::string(disk.begin() + at, disk.begin() + at + length), want) << name;
          EXPECT_EQ(attribute(run, "missing"), member == set.Missing ? 1 : -1) << name;
          const std::vector<uint8_t>& on = members[static_cast<size_t>(member)];
          ASSERT_LE(static_cast<uint64_t>(image + length), on.size()) << name;
          EXPECT_EQ(std::string(on.begin() + image, on.begin() + image + length), want) << name;
          onMembers.insert(member);
          onMissing += member == set.Missing;
          covered += static_cast<uint64_t>(length);
        }
      }
      EXPECT_EQ(covered, data.size()) << name;
      ++checked;
    }
    xmlFreeDoc(doc);
    EXPECT_GT(checked, 50u);
    if (set.Spec.Level == kNwRaidSpan) {
      EXPECT_GT(*onMembers.rbegin(), 0);
    } else {
      EXPECT_EQ(onMembers.size(), members.size());
    }
    if (set.Missing >= 0) {
      EXPECT_GT(onMissing, 0u);
    }
  }
}

// What the command line says of a set that cannot be, of members of
// different sizes, and the mapfile --bad-sectors-out writes for a member.
TEST(RaidCommandLine, RefusedSetsWarningsAndMemberMapfiles) {
  TempFolder temp("nwr-raid-line");
  ASSERT_TRUE(temp.Made());
  const std::string folder = temp.Path();
  const tagNwRaidSpec spec{5, kNwRaidLeftSymmetric, 65536, 3, 0};
  std::vector<std::vector<uint8_t>> members;
  std::string errorText;
  ASSERT_TRUE(SplitNwRaidMembers(SourceDisk().Disks[0], spec, members, errorText)) << errorText;
  std::string images;
  for (size_t m = 0; m < members.size(); ++m) {
    WriteAll(folder + "/m" + std::to_string(m) + ".img",
             std::string(members[m].begin(), members[m].end()));
    images += " m" + std::to_string(m) + ".img";
  }
  const struct {
    std::string Args;
    std::string Error;
  } refused[] = {
      {"--raid level=0,chunk=64K m0.img missing m2.img",
       "only a RAID 5 set can do without a member"},
      {"--raid level=5,chunk=64K missing missing m2.img",
       "a RAID 5 set can do without one member, not 2"},
      {"--raid level=5,chunk=64K m0.img m1.img nothere.img", "nothere.img"},
      {"--raid level=5,chunk=64K,offset=99999999" + images, "ends before the data offset"},
  };
  for (const auto& t : refused) {
    const tagRun r = RunProgram("volumes " + t.Args, folder, "cd " + Quote(folder) + " && ");
    EXPECT_EQ(r.Status, 2) << t.Args;
    EXPECT_NE(r.Err.find(t.Error), std::string::npos) << t.Args << ": " << r.Err;
  }
  // Member 1 a sector short: read from parity, with a warning.
  WriteAll(folder + "/m1.img", std::string(members[1].begin(), members[1].end() - 512));
  tagRun r = RunProgram("volumes --raid level=5,chunk=64K" + images, folder,
                        "cd " + Quote(folder) + " && ");
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Err.find("warning: member 1 (m1.img) is 1 sector(s) shorter than the set: they are "
                       "read from parity"),
            std::string::npos)
      << r.Err;
  // The first sector of a file of SYS fails on its member: the file is
  // read whole, and that member's mapfile marks the sector.
  const tagNwImages& disk = SourceDisk();
  uint8_t d = 0;
  uint64_t absolute = 0;
  const tagNwManifestEntry* file = nullptr;
  for (const tagNwManifestEntry& e : disk.Volumes[0].Entries)
    if (!file && !e.Deleted && !e.Blocks.empty()) file = &e;
  ASSERT_TRUE(file);
  ASSERT_TRUE(LocateNwSector(disk, 0, file->Blocks[0], 0, d, absolute));
  uint32_t member = 0;
  uint64_t at = 0;
  ASSERT_TRUE(NwRaidPlace(spec, disk.Disks[0].size(), absolute * kSector, member, at));
  const std::string name = "m" + std::to_string(member) + ".img";
  WriteAll(folder + "/bad.map", Mapfile(members[member].size() / kSector, {at / kSector}));
  r = RunProgram("extract -p SYS: -o saved --mapfile " + name + "=bad.map --bad-sectors-out " +
                     name + "=out.map --raid level=5,chunk=64K" + images,
                 folder, "cd " + Quote(folder) + " && ");
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Err.find("member " + std::to_string(member) + " (" + name + "): 1 sector(s) could " +
                       "not be read: " + std::to_string(at / kSector)),
            std::string::npos)
      << r.Err;
  const std::string map = ReadAll(folder + "/out.map");
  char line[64];
  std::snprintf(line, sizeof line, "0x%llX  0x200  -\n", static_cast<unsigned long long>(at));
  EXPECT_NE(map.find(line), std::string::npos) << map;
  r = RunProgram(
      "volumes --bad-sectors-out missing=x.map --raid level=5,chunk=64K m0.img missing "
      "m2.img",
      folder, "cd " + Quote(folder) + " && ");
  EXPECT_NE(r.Err.find("--bad-sectors-out names 'missing', which is not one of the images"),
            std::string::npos)
      << r.Err;
}

INSTANTIATE_TEST_SUITE_P(Geometries, RaidMembers, testing::ValuesIn(Cases()), CaseName);

std::vector<tagRaidCase> Level5Cases() {
  std::vector<tagRaidCase> cases;
  for (const tagRaidCase& c : Cases())
    if (c.Level == 5) cases.push_back(c);
  return cases;
}
INSTANTIATE_TEST_SUITE_P(Geometries, FailingMembers, testing::ValuesIn(Level5Cases()), CaseName);

}  // namespace
