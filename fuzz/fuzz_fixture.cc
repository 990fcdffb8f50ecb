/*
 * Describes one small fixed volume and, on request, builds its disk and writes it to an image file
 * in a new temporary folder. FuzzWriteFixedImage starts from the same FuzzFixedSpec that callers
 * can build in memory, and an exit handler removes the file and folder.
 */
#include "fuzz_fixture.h"

#include <cstdio>
#include <cstdlib>

namespace {

tagNwEntrySpec File(const std::string& name, size_t bytes, uint8_t seed) {
  tagNwEntrySpec e;
  e.Name = name;
  // Starts at seed and steps by 7 modulo 256, so seed 3 gives 3, 10, 17.
  for (size_t i = 0; i < bytes; ++i) e.Data.push_back(static_cast<uint8_t>(seed + i * 7));
  return e;
}

}  // namespace

tagNwImageSpec FuzzFixedSpec() {
  tagNwImageSpec spec;
  tagNwDiskSpec disk;
  disk.HotFixSectors = 168;
  spec.Disks = {disk};
  tagNwVolumeSpec v;
  v.Name = "SYS";
  v.BlockShift = 3;
  v.Segments = {{0, 96}};
  tagNwEntrySpec gone = File("GONE.TXT", 700, 3);
  gone.Deleted = 1;
  tagNwEntrySpec lost = NwDir("LOST", {File("L.DAT", 100, 4)});
  lost.LostParent = 1;
  tagNwEntrySpec packed = File("PACKED.DAT", 3000, 6);
  packed.Compressed = 1;
  tagNwEntrySpec text = NwFile("README.TXT", std::vector<uint8_t>(600, 'a'));
  text.LongName = "Read me first.txt";
  v.Root = {text, File("E.DAT", 0, 2),
            NwDir("DIR", {File("BIG.BIN", 9000, 5), gone, lost, packed,
                          NwDir("SUB", {File("DEEP.TXT", 40, 7)})})};
  spec.Volumes = {v};
  return spec;
}

std::string FuzzWriteFixedImage() {
  tagNwImages images;
  std::string errorText;
  if (!BuildNwImages(FuzzFixedSpec(), images, errorText)) return "";
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/nwrecover-fuzz-XXXXXX";
  // mkdtemp replaces the X's inside folder itself, so path can only be built after it.
  if (!mkdtemp(folder.data())) return "";
  const std::string path = folder + "/fixed.img";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return "";
  const std::vector<uint8_t>& bytes = images.Disks[0];
  const size_t n = std::fwrite(bytes.data(), 1, bytes.size(), f);
  if (std::fclose(f) != 0 || n != bytes.size()) return "";
  // Static, as the exit handler runs after this function has returned; the file goes first because
  // a folder must be empty to be removed.
  static std::string made[2];
  made[0] = path;
  made[1] = folder;
  std::atexit([] {
    std::remove(made[0].c_str());
    std::remove(made[1].c_str());
  });
  return path;
}
