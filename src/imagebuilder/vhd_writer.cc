/*
 * Builds a fixed VHD for the parent and a differencing VHD for the child, both complete in memory
 * before WriteImageFile stores them. Footer makes the 512-byte footer of either kind; the parent's
 * follows its raw data, the child's stands at both ends of its file. The child's header repeats
 * the unique id from the parent's footer, so that footer must be made first. Blocks are then
 * appended in order, and the table entry of each takes its place from the buffer's size at that
 * moment.
 */
#include "imagebuilder/vhd_writer.h"

#include <cstring>

#include "imagebuilder/image_file.h"

namespace {

constexpr uint64_t kSector = 512;
constexpr uint32_t kBlockBytes = 2u << 20;  // the usual block of 2 MiB
constexpr uint32_t kSectorsPerBlock = kBlockBytes / kSector;
constexpr uint32_t kBitmapBytes = kSectorsPerBlock / 8;  // 512: one sector
constexpr uint32_t kTypeFixed = 2;
constexpr uint32_t kTypeDifferencing = 4;
constexpr uint32_t kUnusedBlock = 0xFFFFFFFF;
constexpr uint32_t kTimestamp = 0x2A000000;  // seconds from 2000-01-01, fixed for the same bytes

void Be16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Be32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void Be64(uint8_t* p, uint64_t v) {
  Be32(p, static_cast<uint32_t>(v >> 32));
  Be32(p + 4, static_cast<uint32_t>(v));
}

// Ones' complement of the sum of the bytes, the checksum field counted as 0.
uint32_t Checksum(const uint8_t* bytes, size_t n, size_t field) {
  // Skipping the four bytes at field gives the same sum whether or not a checksum is already
  // stored there.
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i)
    if (i < field || i >= field + 4) sum += bytes[i];
  return ~sum;
}

// Cylinders, heads and sectors per track as the format computes them.
uint32_t Geometry(uint64_t size) {
  uint64_t total = size / kSector;
  // The cap keeps the cylinders within their 16 bits: at 255 sectors and 16 heads the largest
  // count is 65535.
  if (total > 65535ull * 16 * 255) total = 65535ull * 16 * 255;
  uint64_t spt, heads, cylTimesHeads;
  if (total >= 65535ull * 16 * 63) {
    spt = 255;
    heads = 16;
    cylTimesHeads = total / spt;
  } else {
    // For 10 MiB, total is 20480 and 20480 / 17 gives 1204 tracks; the heads round up to 2, are
    // raised to 4, and the cylinders become 301.
    spt = 17;
    cylTimesHeads = total / spt;
    heads = (cylTimesHeads + 1023) / 1024;
    if (heads < 4) heads = 4;
    // When 17 sectors per track would take 1024 cylinders or more, or over 16 heads, 31 is tried,
    // and after it 63.
    if (cylTimesHeads >= heads * 1024 || heads > 16) {
      spt = 31;
      heads = 16;
      cylTimesHeads = total / spt;
    }
    if (cylTimesHeads >= heads * 1024) {
      spt = 63;
      heads = 16;
      cylTimesHeads = total / spt;
    }
  }
  uint64_t cylinders = cylTimesHeads / heads;
  return static_cast<uint32_t>(cylinders << 16 | heads << 8 | spt);
}

// Fills the 512 bytes at f. The checksum goes in last because it covers all the other fields.
// idSeed makes the unique id: seed 1 gives the bytes 0x11 to 0x20, so parent and child need
// different seeds.
void Footer(uint8_t* f, uint64_t size, uint32_t type, uint8_t idSeed) {
  std::memset(f, 0, kSector);
  std::memcpy(f, "conectix", 8);
  Be32(f + 8, 2);                                      // features: reserved bit set
  Be32(f + 12, 0x00010000);                            // format version 1.0
  Be64(f + 16, type == kTypeFixed ? ~0ull : kSector);  // the dynamic header
  Be32(f + 24, kTimestamp);
  std::memcpy(f + 28, "nwr ", 4);  // creator application
  Be32(f + 32, 0x00010000);
  std::memcpy(f + 36, "Wi2k", 4);  // creator host
  Be64(f + 40, size);
  Be64(f + 48, size);
  Be32(f + 56, Geometry(size));
  Be32(f + 60, type);
  for (int i = 0; i < 16; ++i) f[68 + i] = static_cast<uint8_t>(idSeed * 16 + i + 1);
  Be32(f + 64, Checksum(f, kSector, 64));
}

}  // namespace

uint8_t WriteDifferencingVhd(const std::string& parentPath, const std::vector<uint8_t>& parent,
                             const std::string& childPath, const std::vector<uint8_t>& child,
                             const std::string& storedParentName, std::string& errorText) {
  const uint64_t size = parent.size();
  if (size == 0 || size % kSector || child.size() != size) {
    errorText = "a parent and a child of the same whole sectors";
    return 0;
  }
  uint8_t parentFooter[kSector];
  Footer(parentFooter, size, kTypeFixed, 1);
  std::vector<uint8_t> fixed(parent);
  fixed.insert(fixed.end(), parentFooter, parentFooter + kSector);
  if (!WriteImageFile(parentPath, fixed, errorText)) return 0;

  // Layout: footer copy, dynamic header (1024), the relative locator's
  // sector, the block table, the blocks (bitmap, data), the footer.
  const uint32_t blocks = static_cast<uint32_t>((size + kBlockBytes - 1) / kBlockBytes);
  const uint64_t locatorOffset = 3 * kSector;
  const uint64_t tableOffset = locatorOffset + kSector;
  // Rounded up to whole sectors so that the first block starts on one: 129 blocks need 516 bytes
  // and get 1024.
  const uint64_t tableBytes = (uint64_t{blocks} * 4 + kSector - 1) / kSector * kSector;
  std::vector<uint8_t> out(tableOffset + tableBytes, 0);
  uint8_t footer[kSector];
  Footer(footer, size, kTypeDifferencing, 2);
  std::memcpy(out.data(), footer, kSector);

  uint8_t* h = out.data() + kSector;
  std::memcpy(h, "cxsparse", 8);
  Be64(h + 8, ~0ull);
  Be64(h + 16, tableOffset);
  Be32(h + 24, 0x00010000);
  Be32(h + 28, blocks);
  Be32(h + 32, kBlockBytes);
  std::memcpy(h + 40, parentFooter + 68, 16);  // the parent's unique id
  Be32(h + 56, kTimestamp);
  // The parent's name in UTF-16 big-endian (ASCII names here).
  for (size_t i = 0; i < storedParentName.size() && i < 256; ++i)
    Be16(h + 64 + 2 * i, static_cast<uint8_t>(storedParentName[i]));
  // One locator: W2ru, the relative Windows path in UTF-16 little-endian.
  std::string relative = storedParentName.find('\\') == std::string::npos &&
                                 storedParentName.find(':') == std::string::npos
                             ? ".\\" + storedParentName
                             : storedParentName;
  // The locator has one sector, room for 256 UTF-16 units including any added ".\". The parent
  // file has already been written when this fails.
  if (relative.size() * 2 > kSector) {
    errorText = "the parent's name is too long";
    return 0;
  }
  uint8_t* loc = h + 576;
  std::memcpy(loc, "W2ru", 4);
  Be32(loc + 4, kSector);  // data space
  Be32(loc + 8, static_cast<uint32_t>(relative.size() * 2));
  Be64(loc + 16, locatorOffset);
  for (size_t i = 0; i < relative.size(); ++i)
    out[locatorOffset + 2 * i] = static_cast<uint8_t>(relative[i]);
  // Every header field must be set by now, as the checksum covers all 1024 bytes. The block table
  // lies outside it and can still change.
  Be32(h + 36, Checksum(h, 1024, 36));

  for (uint32_t b = 0; b < blocks; ++b) {
    Be32(out.data() + tableOffset + 4 * b, kUnusedBlock);
    std::vector<uint8_t> block(kBitmapBytes + kBlockBytes, 0);
    uint8_t any = 0;
    for (uint32_t s = 0; s < kSectorsPerBlock; ++s) {
      uint64_t at = (uint64_t{b} * kSectorsPerBlock + s) * kSector;
      // The last block may reach past the end of the disk; its sectors there stay zero with their
      // bits clear.
      if (at >= size || std::memcmp(&child[at], &parent[at], kSector) == 0) continue;
      any = 1;
      // The highest bit stands for the lowest sector: sector 10 of a block sets 0x20 in byte 1.
      block[s / 8] |= static_cast<uint8_t>(0x80 >> (s % 8));  // the sector is in this file
      std::memcpy(&block[kBitmapBytes + uint64_t{s} * kSector], &child[at], kSector);
    }
    if (!any) continue;
    // The entry is the sector number of the block's bitmap, with the data one sector later. It
    // must be taken before the insert: with a table of one sector, the first stored block gets
    // 2560 / 512 = 5.
    Be32(out.data() + tableOffset + 4 * b, static_cast<uint32_t>(out.size() / kSector));
    out.insert(out.end(), block.begin(), block.end());
  }
  out.insert(out.end(), footer, footer + kSector);
  return WriteImageFile(childPath, out, errorText);
}
