// Writes the seed corpus of the fuzz target: small volumes of every block
// size written by the image builder, one on two disks, with deleted, lost
// and sub-allocated files. Usage: make_seeds FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "imagebuilder/image_builder.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds FOLDER\n");
    return 2;
  }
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
  int n = 0;
  for (const tagNwImageSpec& spec : specs) {
    tagNwImages images;
    std::string errorText;
    if (!BuildNwImages(spec, images, errorText)) {
      std::fprintf(stderr, "make_seeds: %s\n", errorText.c_str());
      return 1;
    }
    const std::vector<uint8_t> input = FuzzInput(images.Disks);
    const std::string path = std::string(argv[1]) + "/seed" + std::to_string(n++);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(input.data(), 1, input.size(), f) != input.size()) {
      std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
      return 1;
    }
    std::fclose(f);
  }
  return 0;
}
