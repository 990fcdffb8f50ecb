// Writes the seed inputs of the VDI and split-set fuzz targets: small VDI
// files (dynamic, fixed, differencing, one with a block past the end) into
// the first folder, and split-set name lists into the second.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  Put32(b, at, static_cast<uint32_t>(v));
  Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// A VDI of blocks of 4 KiB whose map is entries; the stored blocks follow.
std::vector<uint8_t> Vdi(uint32_t type, const std::vector<uint32_t>& entries, uint32_t stored) {
  const uint32_t block = 4096;
  std::vector<uint8_t> b(0x400 + stored * block, 0);
  const char text[] = "<<< Oracle VM VirtualBox Disk Image >>>\n";
  std::memcpy(b.data(), text, sizeof text - 1);
  Put32(b, 0x40, 0xBEDA107F);
  Put32(b, 0x44, 0x00010001);
  Put32(b, 0x48, 0x180);
  Put32(b, 0x4C, type);
  Put32(b, 0x154, 0x200);
  Put32(b, 0x158, 0x400);
  Put32(b, 0x168, 512);
  Put64(b, 0x170, uint64_t{block} * entries.size());
  Put32(b, 0x178, block);
  Put32(b, 0x180, static_cast<uint32_t>(entries.size()));
  Put32(b, 0x184, stored);
  for (size_t i = 0; i < entries.size(); ++i) Put32(b, 0x200 + 4 * i, entries[i]);
  for (size_t i = 0x400; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7);
  return b;
}

int Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return out.good() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_disk_seeds VDI_FOLDER SPLIT_FOLDER\n");
    return 2;
  }
  const std::string vdi = argv[1], split = argv[2];
  const std::vector<uint8_t> seeds[] = {
      Vdi(1, {1, 0xFFFFFFFF, 0, 0xFFFFFFFE}, 2), Vdi(2, {0, 1, 2}, 3), Vdi(4, {0}, 1),
      Vdi(1, {0, 7}, 1),  // a block past the end of the file
  };
  int failed = 0;
  for (size_t i = 0; i < sizeof seeds / sizeof seeds[0]; ++i)
    failed |=
        Write(vdi + "/vdi-" + std::to_string(i), std::string(seeds[i].begin(), seeds[i].end()));
  const char* lists[] = {
      "d.img.002\nd.img.001\nd.img.002\nd.img.003\n",
      "/x/d.00\nd.00\nd.01\nd.02\nd.04\n",
      "d.ab\nd.aa\nd.ab\nd.ac\nd.zz\n",
      "disk.img\ndisk.img\ndisk.aaa\n",
  };
  for (size_t i = 0; i < sizeof lists / sizeof lists[0]; ++i)
    failed |= Write(split + "/split-" + std::to_string(i), lists[i]);
  return failed;
}
