#include "imagebuilder/vdi_writer.h"

#include <cstring>

#include "imagebuilder/image_file.h"

namespace {

constexpr uint32_t kBlockBytes = 1u << 20;
constexpr uint32_t kHeaderBytes = 0x1D8;  // the text, then the header of version 1.1
constexpr uint32_t kMapOffset = 0x200;
constexpr uint32_t kTypeDynamic = 1;
constexpr uint32_t kTypeDifferencing = 4;
constexpr uint32_t kUnallocated = 0xFFFFFFFF;

void Le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Le64(uint8_t* p, uint64_t v) {
  Le32(p, static_cast<uint32_t>(v));
  Le32(p + 4, static_cast<uint32_t>(v >> 32));
}

// A UUID of fixed bytes, so that the same disk gives the same file.
void Uuid(uint8_t* p, uint8_t seed) {
  for (int i = 0; i < 16; ++i) p[i] = static_cast<uint8_t>(seed * 16 + i + 1);
}

// The disk as a VDI of type, its UUIDs made from seed; block b (1 MiB) is
// stored when keep[b] is set, else left to the parent (a differencing disk)
// or zeros. linkSeed: the parent's seed (0 for none).
std::vector<uint8_t> Vdi(const std::vector<uint8_t>& disk, uint32_t type, uint8_t seed,
                         uint8_t linkSeed, const std::vector<uint8_t>& keep) {
  const uint32_t blocks = static_cast<uint32_t>(disk.size() / kBlockBytes);
  const uint64_t dataOffset =
      (kMapOffset + uint64_t{blocks} * 4 + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
  std::vector<uint8_t> out(dataOffset, 0);
  static const char kText[] = "<<< Oracle VM VirtualBox Disk Image >>>\n";
  std::memcpy(out.data(), kText, sizeof kText - 1);
  uint8_t* h = out.data();
  Le32(h + 0x40, 0xBEDA107F);
  Le32(h + 0x44, 0x00010001);
  Le32(h + 0x48, kHeaderBytes - 0x48);
  Le32(h + 0x4C, type);
  Le32(h + 0x154, kMapOffset);
  Le32(h + 0x158, static_cast<uint32_t>(dataOffset));
  // The legacy geometry (cylinders, heads, sectors per track, sector size).
  Le32(h + 0x15C, static_cast<uint32_t>(disk.size() / (16 * 63 * 512)));
  Le32(h + 0x160, 16);
  Le32(h + 0x164, 63);
  Le32(h + 0x168, 512);
  Le64(h + 0x170, disk.size());
  Le32(h + 0x178, kBlockBytes);
  Le32(h + 0x17C, 0);
  Le32(h + 0x180, blocks);
  Uuid(h + 0x188, seed);      // this image
  Uuid(h + 0x198, seed + 1);  // its last change
  if (linkSeed) {
    Uuid(h + 0x1A8, linkSeed);      // the parent
    Uuid(h + 0x1B8, linkSeed + 1);  // the parent's last change
  }
  uint32_t stored = 0;
  for (uint32_t b = 0; b < blocks; ++b) {
    uint8_t* entry = out.data() + kMapOffset + 4 * b;
    if (!keep[b]) {
      Le32(entry, kUnallocated);
      continue;
    }
    Le32(entry, stored++);
    const uint8_t* at = disk.data() + uint64_t{b} * kBlockBytes;
    out.insert(out.end(), at, at + kBlockBytes);
  }
  Le32(out.data() + 0x184, stored);  // out has grown: h is gone
  return out;
}

}  // namespace

uint8_t WriteDifferencingVdi(const std::string& parentPath, const std::vector<uint8_t>& parent,
                             const std::string& childPath, const std::vector<uint8_t>& child,
                             std::string& errorText) {
  const uint64_t size = parent.size();
  if (size == 0 || size % kBlockBytes || child.size() != size) {
    errorText = "a parent and a child of the same whole MiB";
    return 0;
  }
  const size_t blocks = size / kBlockBytes;
  std::vector<uint8_t> nonZero(blocks, 0), differs(blocks, 0);
  for (size_t b = 0; b < blocks; ++b) {
    const uint8_t* p = parent.data() + b * kBlockBytes;
    const uint8_t* c = child.data() + b * kBlockBytes;
    for (uint32_t i = 0; i < kBlockBytes && !nonZero[b]; ++i) nonZero[b] = p[i] != 0;
    differs[b] = std::memcmp(p, c, kBlockBytes) != 0;
  }
  return WriteImageFile(parentPath, Vdi(parent, kTypeDynamic, 1, 0, nonZero), errorText) &&
         WriteImageFile(childPath, Vdi(child, kTypeDifferencing, 3, 1, differs), errorText);
}
