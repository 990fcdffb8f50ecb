// One reader of a file's data, seen from every command that reads it: on
// damaged files, what extract says it saved and what report says it read
// name the same reason and byte ranges, and the byte runs of both records
// are the reader's runs and lie where map shows the volume.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "cli/json.h"
#include "netware/fat.h"
#include "netware/file_runs.h"
#include "support/nw_disks.h"
#include "support/temp_folder.h"

namespace {

// A mapfile of a disk of total sectors whose sectors in bad failed.
std::string Mapfile(uint64_t total, const std::set<uint64_t>& bad) {
  std::string text = "# Mapfile\n";
  char line[96];
  std::snprintf(line, sizeof line, "0x%llX + 1\n", static_cast<unsigned long long>(total * 512));
  text += line;
  uint64_t at = 0;
  auto add = [&](uint64_t from, uint64_t count, char status) {
    std::snprintf(line, sizeof line, "0x%llX 0x%llX %c\n",
                  static_cast<unsigned long long>(from * 512),
                  static_cast<unsigned long long>(count * 512), status);
    text += line;
  };
  for (uint64_t s : bad) {
    if (s > at) add(at, s - at, '+');
    add(s, 1, '-');
    at = s + 1;
  }
  if (at < total) add(at, total - at, '+');
  return text;
}

tagNwEntrySpec Blocks(const std::string& name, size_t size, uint32_t seed) {
  tagNwEntrySpec e = NwFile(name, Bytes(size, seed));
  e.WholeBlocks = 1;
  return e;
}

// SYS: blocks of 4 KB in two segments, one on each disk; the first block
// of REDIR.DAT bad, its unit redirected.
tagNwImageSpec Spec(const std::vector<uint32_t>& badBlocks) {
  tagNwImageSpec spec;
  spec.Disks = {{}, {}};
  tagNwVolumeSpec sys;
  sys.Name = "SYS";
  sys.Segments = {{0, 400}, {1, 400}};
  sys.BadBlocks = badBlocks;
  tagNwEntrySpec packed = Blocks("PACKED.DAT", 0, 0);
  packed.Data = NwCompressedData(50000, Bytes(3000, 7));
  packed.Compressed = 1;
  tagNwEntrySpec loopz = Blocks("LOOPZ.DAT", 5 * 4096, 8);
  loopz.Compressed = 1;
  sys.Root = {Blocks("LOOP.DAT", 5 * 4096, 1),
              Blocks("CUT.DAT", 5 * 4096, 2),
              Blocks("BAD.DAT", 3 * 4096, 3),
              NwFile("PIECE.DAT", Bytes(9000, 4)),
              Blocks("REDIR.DAT", 2 * 4096, 5),
              packed,
              loopz,
              Blocks("WIDE.DAT", 1600 * 1024, 6),
              NwDir("SYSTEM", {Blocks("SERVER.LOG", 3 * 4096, 9)})};
  spec.Volumes = {sys};
  return spec;
}

struct tagRunRow {
  uint64_t FileOffset, ImageOffset, Length, Disk;
  bool operator==(const tagRunRow&) const = default;
};

// The byte runs of each fileobject of a DFXML document, by filename.
std::map<std::string, std::vector<tagRunRow>> DfxmlRuns(const std::string& xml) {
  std::map<std::string, std::vector<tagRunRow>> runs;
  xmlDoc* doc =
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
  if (!doc) return runs;
  auto attribute = [](xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    const uint64_t n = value ? std::stoull(reinterpret_cast<const char*>(value)) : 0;
    xmlFree(value);
    return n;
  };
  std::vector<xmlNode*> stack{xmlDocGetRootElement(doc)};
  while (!stack.empty()) {
    xmlNode* node = stack.back();
    stack.pop_back();
    for (xmlNode* c = node->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE) stack.push_back(c);
    if (std::string(reinterpret_cast<const char*>(node->name)) != "fileobject") continue;
    std::string name;
    std::vector<tagRunRow> rows;
    for (xmlNode* c = node->children; c; c = c->next) {
      const std::string element = reinterpret_cast<const char*>(c->name);
      if (element == "filename") {
        xmlChar* text = xmlNodeGetContent(c);
        name = reinterpret_cast<const char*>(text);
        xmlFree(text);
      } else if (element == "byte_runs") {
        for (xmlNode* r = c->children; r; r = r->next)
          if (r->type == XML_ELEMENT_NODE)
            rows.push_back({attribute(r, "file_offset"), attribute(r, "img_offset"),
                            attribute(r, "len"), attribute(r, "disk")});
      }
    }
    runs[name] = rows;
  }
  xmlFreeDoc(doc);
  return runs;
}

// The messages stderr gives for path ("nwrecover: PATH: MESSAGE"), joined
// by "; " in their order.
std::string Messages(const std::string& err, const std::string& path) {
  const std::string head = "nwrecover: " + path + ": ";
  std::string joined;
  for (size_t at = 0; (at = err.find(head, at)) != std::string::npos;) {
    if (at != 0 && err[at - 1] != '\n') {
      ++at;
      continue;
    }
    const size_t end = err.find('\n', at);
    joined += (joined.empty() ? "" : "; ") + err.substr(at + head.size(), end - at - head.size());
    at = end;
  }
  return joined;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

TEST(FileData, SavesAndRecordsOfDamagedFilesAgreeWithTheReader) {
  NwDisks disks;
  ASSERT_TRUE(disks.Build(Spec({})));
  ASSERT_NE(disks.Entry("REDIR.DAT"), nullptr);
  const uint32_t redirected = disks.Entry("REDIR.DAT")->Blocks.at(0);
  ASSERT_TRUE(disks.Build(Spec({redirected})));
  tagNwImages& images = disks.Images;
  const tagNwManifestEntry* loop = disks.Entry("LOOP.DAT");
  const tagNwManifestEntry* loopz = disks.Entry("LOOPZ.DAT");
  const tagNwManifestEntry* cut = disks.Entry("CUT.DAT");
  const tagNwManifestEntry* bad = disks.Entry("BAD.DAT");
  const tagNwManifestEntry* piece = disks.Entry("PIECE.DAT");
  const tagNwManifestEntry* wide = disks.Entry("WIDE.DAT");
  const tagNwManifestEntry* log = disks.Entry("SERVER.LOG");
  ASSERT_TRUE(loop && loopz && cut && bad && piece && wide && log);
  ASSERT_TRUE(PatchNwFatEntry(images, 0, loop->Blocks[2], 2, loop->Blocks[0], 3));
  ASSERT_TRUE(PatchNwFatEntry(images, 0, loopz->Blocks[2], 2, loopz->Blocks[0], 3));
  ASSERT_TRUE(PatchNwFatEntry(images, 0, cut->Blocks[1], 1, kNwEndOfChain, 3));

  // Unreadable sectors, as a mapfile marks them: two in BAD.DAT's second
  // block, the second sector of PIECE.DAT's piece (the first piece of two
  // sectors: sectors 0 and 1 of that chain's first block), and one in the
  // first block of WIDE.DAT that lies in the second segment, and the
  // first of SYSTEM/SERVER.LOG.
  ASSERT_NE(piece->Piece, 0u);
  ASSERT_EQ(PieceSectors(piece->Piece), 2);
  ASSERT_EQ(PieceIndex(piece->Piece), 0u);
  const uint32_t pieceChain = images.Volumes[0].SubAllocFirst.at(1);
  const uint32_t second = images.Segments[images.Volumes[0].Segments[1]].FirstBlock;
  size_t across = 0;
  while (across < wide->Blocks.size() && wide->Blocks[across] < second) ++across;
  ASSERT_GT(across, 0u);
  ASSERT_LT(across, wide->Blocks.size());
  std::set<uint64_t> badSectors[2];
  auto markBad = [&](uint32_t block, uint32_t sector) {
    uint8_t disk = 0;
    uint64_t absolute = 0;
    ASSERT_TRUE(LocateNwSector(images, 0, block, sector, disk, absolute));
    badSectors[disk].insert(absolute);
  };
  markBad(bad->Blocks[1], 3);
  markBad(bad->Blocks[1], 4);
  markBad(pieceChain, 1);
  markBad(wide->Blocks[across], 2);
  markBad(log->Blocks[0], 0);
  const uint64_t wideBad = across * 4096 + 1024;

  TempFolder temp("nwr-filedata");
  ASSERT_TRUE(temp.Made());
  const std::string folder = temp.Path();
  std::string error;
  ASSERT_TRUE(WriteNwImages(images, folder, error)) << error;
  std::string args;
  for (int d = 0; d < 2; ++d) {
    const std::string map = folder + "/disk" + std::to_string(d) + ".map";
    WriteAll(map, Mapfile(images.DiskInfo[d].Sectors, badSectors[d]));
    args += " --mapfile " + Quote(images.DiskInfo[d].Path + "=" + map);
  }
  for (int d = 0; d < 2; ++d) args += " " + Quote(images.DiskInfo[d].Path);

  const tagRun extract = RunProgram("extract --dfxml " + Quote(folder + "/saved.xml") +
                                        " -p SYS: -o " + Quote(folder + "/saved") + args,
                                    folder);
  EXPECT_EQ(extract.Status, 1) << extract.Err;
  const tagRun report = RunProgram("report --format dfxml -p SYS:" + args, folder);
  EXPECT_EQ(report.Status, 1) << report.Err;

  auto range = [](uint64_t first, uint64_t last) {
    return std::to_string(first) + "-" + std::to_string(last);
  };
  const struct {
    const char* Path;
    std::string Record;  // what report says of it, "" for nothing
  } cases[] = {
      {"LOOP.DAT", "Its Block Chain Loops: 12288 Of 20480 Bytes Read"},
      {"LOOPZ.DAT", "Its Block Chain Loops: 12288 Of 20480 Bytes Read"},
      {"CUT.DAT", "Its Block Chain Ends Early: 8192 Of 20480 Bytes Read"},
      {"BAD.DAT", "Read Error: 2 Unreadable Sectors Read As Zeros, Bytes " + range(5632, 6655)},
      {"PIECE.DAT", "Read Error: 1 Unreadable Sectors Read As Zeros, Bytes " + range(8704, 8999)},
      {"REDIR.DAT", ""},
      {"PACKED.DAT", ""},
      {"WIDE.DAT",
       "Read Error: 1 Unreadable Sectors Read As Zeros, Bytes " + range(wideBad, wideBad + 511)},
      {"SYSTEM/SERVER.LOG",
       "Read Error: 1 Unreadable Sectors Read As Zeros, Bytes " + range(0, 511)},
  };
  // Both name the file by its volume path: the same lines, but for what
  // a save does where a record reads.
  for (const auto& c : cases) {
    const std::string path = std::string("SYS:") + c.Path;
    EXPECT_EQ(Messages(report.Err, path), c.Record) << report.Err;
    EXPECT_EQ(Messages(extract.Err, path),
              Replace(Replace(c.Record, "Read As", "Saved As"), "Bytes Read", "Bytes Saved"))
        << extract.Err;
    EXPECT_EQ(Messages(extract.Err, c.Path), "") << extract.Err;
  }
  // A folder saved by itself is saved as SYSTEM/...: its files keep their
  // volume paths.
  const tagRun folderSave =
      RunProgram("extract -p SYS:SYSTEM -o " + Quote(folder + "/system") + args, folder);
  EXPECT_EQ(folderSave.Status, 1) << folderSave.Err;
  EXPECT_EQ(Messages(folderSave.Err, "SYS:SYSTEM/SERVER.LOG"),
            "Read Error: 1 Unreadable Sectors Saved As Zeros, Bytes " + range(0, 511))
      << folderSave.Err;

  // The runs: the reader's, those of both records, and where map puts the
  // volume (its segments, a redirected unit in the hot-fix area).
  const std::map<std::string, std::vector<tagRunRow>> reported = DfxmlRuns(report.Out);
  const std::map<std::string, std::vector<tagRunRow>> saved =
      DfxmlRuns(ReadAll(folder + "/saved.xml"));
  const tagRun map = RunProgram("map --json" + args, folder);
  const JsonValue mapRuns = JsonValue::parse(map.Out, nullptr, false);
  ASSERT_TRUE(mapRuns.is_array()) << map.Out;
  // Every sector of a run lies in a segment of SYS, a redirected unit, or
  // a sector the mapfile marks unreadable.
  auto mapped = [&](const tagRunRow& run) {
    const uint64_t end = (run.ImageOffset + run.Length + 511) / 512;
    for (uint64_t s = run.ImageOffset / 512; s < end;) {
      const JsonValue* at = nullptr;
      for (const JsonValue& m : mapRuns)
        if (m["disk"] == run.Disk && m["first"] <= s &&
            s < m["first"].get<uint64_t>() + m["count"].get<uint64_t>())
          at = &m;
      if (!at) return false;
      const std::string what = (*at)["what"];
      if (!(what == "segment" && (*at)["volume"] == "SYS") && what != "redirection" &&
          what != "unreadable")
        return false;
      s = (*at)["first"].get<uint64_t>() + (*at)["count"].get<uint64_t>();
    }
    return true;
  };

  ASSERT_TRUE(disks.Attach(0));
  ASSERT_TRUE(disks.FindSegments(1));
  CNetWareVolume volume;
  ASSERT_TRUE(
      volume.Create(2, 0, disks.Segments.data(), static_cast<uint8_t>(disks.Segments.size())));
  NwDisks::Open(volume);
  for (const tagNWDIRENTRY& entry : LoadedRecords(volume)) {
    const std::string name(entry.Name, strnlen(entry.Name, sizeof entry.Name));
    if (entry.Attributes & kAttrDirectory || name.find(".DAT") == std::string::npos) continue;
    CFileRuns reader;
    reader.Create(volume, entry);
    std::vector<tagRunRow> runs;
    tagFileRun run;
    while (reader.Next(run)) {
      ASSERT_TRUE(run.Located) << name;
      tagRunRow row{run.FileOffset, run.ImageOffset, run.Length, run.Disk};
      if (!runs.empty() && runs.back().Disk == row.Disk &&
          runs.back().FileOffset + runs.back().Length == row.FileOffset &&
          runs.back().ImageOffset + runs.back().Length == row.ImageOffset)
        runs.back().Length += row.Length;
      else
        runs.push_back(row);
    }
    ASSERT_FALSE(runs.empty()) << name;
    EXPECT_EQ(reported.at("SYS:" + name), runs) << name;
    EXPECT_EQ(saved.at("SYS:" + name), runs) << name;
    for (const tagRunRow& r : runs) EXPECT_TRUE(mapped(r)) << name << " at " << r.ImageOffset;
    if (name == "REDIR.DAT") {  // the first unit where it was moved to
      uint8_t disk = 0;
      uint64_t absolute = 0;
      ASSERT_TRUE(LocateNwSector(images, 0, redirected, 0, disk, absolute));
      EXPECT_EQ(runs[0].ImageOffset, absolute * 512);
      EXPECT_EQ(runs[0].Length, 4096u);
    }
    if (name == "WIDE.DAT") {
      EXPECT_NE(runs.front().Disk, runs.back().Disk);
    }
  }
  volume.CleanUp();
}

}  // namespace
