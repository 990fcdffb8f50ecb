// Writes the seed corpus of the fuzz targets, one folder each under FOLDER:
// volume and scan, small volumes of every block size written by the image
// builder, one on two disks, with deleted, lost and sub-allocated files (for
// scan with each kind of scan chosen); build, descriptions of a few trees
// with damage; batch, command lines of every command; explorer, key
// scripts; mapfile, mapfiles; keys, terminal input.
// Usage: make_seeds FOLDER
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_fixture.h"
#include "fuzz_input.h"
#include "imagebuilder/image_builder.h"

namespace {

std::string gFolder;
int gFailed = 0;

void Write(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string folder = gFolder + "/" + target;
  mkdir(folder.c_str(), 0777);
  const std::string path = folder + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
    gFailed = 1;
  }
  if (f) std::fclose(f);
}

void WriteText(const std::string& target, const std::string& name, const std::string& text) {
  Write(target, name, std::vector<uint8_t>(text.begin(), text.end()));
}

tagNwEntrySpec File(const std::string& name, size_t bytes, uint8_t seed) {
  tagNwEntrySpec e;
  e.Name = name;
  for (size_t i = 0; i < bytes; ++i) e.Data.push_back(static_cast<uint8_t>(seed + i * 7));
  return e;
}

tagNwVolumeSpec Volume(const std::string& name, uint8_t shift,
                       std::vector<tagNwSegmentSpec> segments) {
  tagNwVolumeSpec v;
  v.Name = name;
  v.BlockShift = shift;
  v.Segments = std::move(segments);
  tagNwEntrySpec gone = File("GONE.TXT", 700, 3);
  gone.Deleted = 1;
  tagNwEntrySpec lost = NwDir("LOST", {File("L.DAT", 100, 4)});
  lost.LostParent = 1;
  v.Root = {File("A.TXT", 1100, 1), File("E.DAT", 0, 2),
            NwDir("DIR", {File("BIG.BIN", 9000, 5), gone, lost})};
  return v;
}

void DiskSeeds() {
  std::vector<tagNwImageSpec> specs;
  for (uint8_t shift = 3; shift <= 7; ++shift) {
    tagNwImageSpec spec;
    tagNwDiskSpec disk;
    disk.HotFixSectors = 168;
    spec.Disks = {disk};
    spec.Volumes = {Volume("SYS", shift, {{0, 512u / (1u << shift) + 32}})};
    specs.push_back(spec);
  }
  tagNwImageSpec two;
  tagNwDiskSpec plain;
  plain.HotFix = 0;
  two.Disks = {plain, plain};
  two.Volumes = {Volume("DATA", 3, {{0, 96}, {1, 80}}), Volume("SYS", 3, {{1, 96}})};
  specs.push_back(two);
  specs.push_back(FuzzFixedSpec());
  int n = 0;
  for (const tagNwImageSpec& spec : specs) {
    tagNwImages images;
    std::string errorText;
    if (!BuildNwImages(spec, images, errorText)) {
      std::fprintf(stderr, "make_seeds: %s\n", errorText.c_str());
      gFailed = 1;
      continue;
    }
    std::vector<uint8_t> input = FuzzInput(images.Disks);
    Write("volume", "seed" + std::to_string(n), input);
    // The scan target reads bits 1-2 of the first byte as the scan to run;
    // its disks are cut at 2048 sectors, which the small ones fit.
    if (images.Disks[0].size() <= 2048 * 512) {
      for (uint8_t kind = 0; kind < 3; ++kind) {
        input[0] = static_cast<uint8_t>((input[0] & 1) | (kind << 1));
        Write("scan", "seed" + std::to_string(n) + "-" + std::to_string(kind), input);
      }
    }
    ++n;
  }
}

void BuildSeeds() {
  // layout, disk, volume, segment, then the tree (op bytes), then patches.
  const std::vector<std::vector<uint8_t>> seeds = {
      {0x00, 0x00, 0x00, 0x10, 0x00, 0x10, 0x00, 0x01, 0x20, 0x4E, 0x07},
      {0x00, 0x00, 0x03, 0x08, 0x02, 0x00, 0x80, 0x01, 0x03, 0x05, 0x04,
       0x05, 0x05, 0x00, 0x20, 0x00, 0x07, 0x06, 0x07, 0x07, 0x07},
      {0x03, 0x01, 0x10, 0x00, 0x09, 0x00, 0x01, 0x40, 0x01, 0x10, 0x02, 0x00, 0x01, 0x00, 0x30,
       0x07, 0x07, 0x01, 0x00, 0x40, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00},
      // with patches: a FAT link, a directory field, a redirection slot, a
      // table value, unreadable structure and disk sectors
      {0x00, 0x00, 0x00, 0x10, 0x00, 0x10, 0x00, 0x02, 0x00, 0x01, 0x00, 0x10, 0x07, 0x07,
       0x00, 0x03, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x80, 0x00, 0x00, 0x00,
       0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x03,
       0x20, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00,
       0x00, 0x00, 0x00, 0x05, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
  for (size_t i = 0; i < seeds.size(); ++i) Write("build", "seed" + std::to_string(i), seeds[i]);
}

void BatchSeeds() {
  const std::vector<std::vector<std::string>> lines = {
      {"volumes", "--json", "x.img"},
      {"ls", "-R", "-l", "--deleted", "-p", "SYS:", "x.img"},
      {"ls", "--json", "-p", "SYS:DIR", "x.img"},
      {"cat", "-p", "SYS:README.TXT", "x.img"},
      {"extract", "-p", "SYS:", "-o", "out", "--include", "*.TXT", "x.img"},
      {"extract", "-p", "SYS:DIR", "-o", "out", "--dfxml", "d.xml", "--hashes", "h", "x.img"},
      {"scan", "--kind", "start", "x.img"},
      {"scan", "--kind", "partition", "--json", "x.img"},
      {"ls", "--search", "table", "--hit", "0", "-p", "SYS:", "x.img"},
      {"report", "--format", "bodyfile", "-p", "SYS:", "--timezone", "UTC", "x.img"},
      {"ls", "--codepage", "850", "--fat-copy", "2", "--dir-copy", "1", "-p", "SYS:", "x.img"},
      {"--help"},
      {"report", "--format", "dfxml", "-p", "SYS:DIR", "--deleted", "x.img"},
      {"report", "--format", "hashdeep", "-p", "SYS:", "x.img"},
      {"extract", "-p", "SYS:", "-o", "out", "--deleted", "--hashes", "h", "x.img"}};
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string text;
    for (size_t a = 0; a < lines[i].size(); ++a)
      text += (a ? std::string(1, '\0') : "") + lines[i][a];
    WriteText("batch", "seed" + std::to_string(i), text);
  }
}

void ExplorerSeeds() {
  // Byte 0 is Enter, 6 Up, 7 Down, 2 Tab, 1 Esc, 16-25 F1-F10 (see the
  // target's table); printable bytes are themselves.
  const std::vector<std::vector<uint8_t>> seeds = {{0x00, 0x00},
                                                   {0x00, 0x07, 0x02, 0x07, 0x00},
                                                   {0x00, 0x02, 0x07, 0x07, 0x00, 0x13, 0x01},
                                                   {0x00, 0x13, 0x02, 0x07, 0x07, 0x04, 0x11},
                                                   {0x00, 0x19, 0x00, 0x07, 0x00},
                                                   {0x10, 0x01, 0x19, 0x07, 0x00, 0x01}};
  for (size_t i = 0; i < seeds.size(); ++i) Write("explorer", "seed" + std::to_string(i), seeds[i]);
}

void TextSeeds() {
  const std::vector<std::string> maps = {
      "# Mapfile. Created by GNU ddrescue\n0x00000000 + 1\n0x00000000 0x00004000 +\n"
      "0x00004000 0x00000200 -\n0x00004200 0x00003E00 +\n",
      "0 ? 2\n0 1000 +\n1000 200 /\n1200 0x600 *\n", "0x200 F\n0x0 0x8000 +\n", "img=map\n0 +\n"};
  for (size_t i = 0; i < maps.size(); ++i)
    WriteText("mapfile", "seed" + std::to_string(i), maps[i]);
  const std::vector<std::string> keys = {
      std::string("\x00"
                  "abc\r\x1b[A\x1b[1;5H\x1bOP\x1b[11~\x1b[7^",
                  27),
      std::string("\x01\xc3\xa9\xe9\x1bx\x1b\x1b\x1b[[A\x7f", 13),
      std::string("\x06\x1b[15;2~\x1b[24~\xc3", 12), std::string("\x32OQ\x1bOQ\x1b[Z", 9)};
  for (size_t i = 0; i < keys.size(); ++i) WriteText("keys", "seed" + std::to_string(i), keys[i]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds FOLDER\n");
    return 2;
  }
  gFolder = argv[1];
  DiskSeeds();
  BuildSeeds();
  BatchSeeds();
  ExplorerSeeds();
  TextSeeds();
  return gFailed;
}
