/*
 * Builds a differencing VHDX in one buffer and writes it out at the end: fixed regions fill the
 * first 5 MiB, and each block that differs from the parent adds 1 MiB after them. The parent must
 * already exist as a VHDX file, because its data write GUID is read from there and stored in the
 * child's parent locator; the parent bytes passed in serve only for the comparison. Headers,
 * region tables and metadata are filled before the blocks. The buffer grows only in the block
 * loop, so pointers into it hold until then.
 */
#include "imagebuilder/vhdx_writer.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

#include "imagebuilder/image_file.h"

namespace {

constexpr uint64_t kMiB = 1u << 20;
constexpr uint64_t kSector = 512;
constexpr uint64_t kBlockBytes = kMiB;
constexpr uint64_t kSectorsPerBlock = kBlockBytes / kSector;
// Payload blocks described by one sector bitmap block of 2^23 sectors.
constexpr uint64_t kChunkRatio = (uint64_t{1} << 23) * kSector / kBlockBytes;

// Where the child's parts lie (every one on a MiB boundary).
constexpr uint64_t kLogOffset = 1 * kMiB;
constexpr uint64_t kMetadataOffset = 2 * kMiB;
constexpr uint64_t kBatOffset = 3 * kMiB;
constexpr uint64_t kBitmapOffset = 4 * kMiB;
// Payload starts here and grows by whole MiB, which keeps every block on a MiB boundary as the BAT
// entries need.
constexpr uint64_t kFirstBlockOffset = 5 * kMiB;

// BAT entry states.
constexpr uint64_t kBlockNotPresent = 0;
constexpr uint64_t kBlockFullyPresent = 6;
constexpr uint64_t kBlockPartiallyPresent = 7;
constexpr uint64_t kBitmapPresent = 6;

struct tagGuid {
  uint8_t Bytes[16];
};

// "2DC27766-F623-4200-9D64-115E9BFD4A08" as stored: the first three groups
// little-endian, the last two as written.
tagGuid Guid(const char* text) {
  // The bytes begin 66 77 C2 2D for the text above. Groups four and five are scanned byte by byte,
  // so they keep their written order.
  tagGuid g{};
  unsigned v[11] = {};
  std::sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &v[0], &v[1], &v[2], &v[3], &v[4],
              &v[5], &v[6], &v[7], &v[8], &v[9], &v[10]);
  for (int i = 0; i < 4; ++i) g.Bytes[i] = static_cast<uint8_t>(v[0] >> (8 * i));
  for (int i = 0; i < 2; ++i) g.Bytes[4 + i] = static_cast<uint8_t>(v[1] >> (8 * i));
  for (int i = 0; i < 2; ++i) g.Bytes[6 + i] = static_cast<uint8_t>(v[2] >> (8 * i));
  for (int i = 0; i < 8; ++i) g.Bytes[8 + i] = static_cast<uint8_t>(v[3 + i]);
  return g;
}

// The lowercase text with braces that a parent locator stores.
std::string GuidText(const uint8_t* b) {
  char text[40];
  std::snprintf(text, sizeof text,
                "{%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x}", b[3],
                b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  return text;
}

void Le16(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 2; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Le32(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Le64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutGuid(uint8_t* p, const tagGuid& g) {
  std::memcpy(p, g.Bytes, 16);
}

// CRC-32C (Castagnoli), as the headers and region tables carry it.
uint32_t Crc32c(const uint8_t* bytes, size_t n) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= bytes[i];
    // 0x82F63B78 is the Castagnoli polynomial with its bits reversed, which fits shifting right
    // with the lowest bit first.
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0x82F63B78 : crc >> 1;
  }
  return ~crc;
}

// ASCII text as UTF-16 little-endian.
std::vector<uint8_t> Utf16(const std::string& text) {
  std::vector<uint8_t> out;
  for (char c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

// The data write GUID of the parent's current header (the valid one with
// the higher sequence number).
uint8_t ParentDataWriteGuid(const std::string& path, uint8_t* guid, std::string& errorText) {
  std::ifstream in(path, std::ios::binary);
  // Covers the first 192 KiB, up to the end of the second header's 64 KiB slot. A missing or
  // shorter file fails the read, and then neither header is considered.
  std::vector<uint8_t> head(3 * 64 * 1024);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  uint64_t best = 0;
  uint8_t found = 0;
  for (uint64_t at : {uint64_t{64 * 1024}, uint64_t{128 * 1024}}) {
    if (!in || std::memcmp(&head[at], "head", 4) != 0) continue;
    uint64_t sequence = 0;
    // The sequence number is little-endian, so it is put together from its highest byte down.
    for (int i = 7; i >= 0; --i) sequence = sequence << 8 | head[at + 8 + i];
    // On equal numbers the first header stays chosen; found lets a first header with sequence 0
    // count.
    if (found && sequence <= best) continue;
    best = sequence;
    found = 1;
    std::memcpy(guid, &head[at + 32], 16);
  }
  if (!found) errorText = "'" + path + "' has no VHDX header";
  return found;
}

}  // namespace

uint8_t WriteDifferencingVhdx(const std::string& parentPath, const std::vector<uint8_t>& parent,
                              const std::string& childPath, const std::vector<uint8_t>& child,
                              const std::string& relativePath, const std::string& absolutePath,
                              std::string& errorText) {
  const uint64_t size = child.size();
  if (size == 0 || size % kMiB || parent.size() != size) {
    errorText = "a parent and a child of the same whole MiB";
    return 0;
  }
  uint8_t parentGuid[16];
  if (!ParentDataWriteGuid(parentPath, parentGuid, errorText)) return 0;

  const uint64_t blocks = size / kBlockBytes;
  // BAT entry 4096 belongs to the chunk's sector bitmap. A larger disk would need a second chunk,
  // with its payload entries shifted by one and a bitmap of its own.
  if (blocks > kChunkRatio) {
    errorText = "a child of at most one chunk (4 GiB)";
    return 0;
  }
  // All starts as zero, so fields and regions not written below read as zero or not present.
  std::vector<uint8_t> out(kFirstBlockOffset, 0);

  // The file type identifier, then two headers and two region tables.
  std::memcpy(out.data(), "vhdxfile", 8);
  const std::vector<uint8_t> creator = Utf16("nwrecover image builder");
  std::memcpy(out.data() + 8, creator.data(), creator.size());
  for (uint64_t copy = 0; copy < 2; ++copy) {
    uint8_t* h = out.data() + (1 + copy) * 64 * 1024;
    std::memcpy(h, "head", 4);
    // The copies get sequence numbers 1 and 2, which makes the second header the current one.
    Le64(h + 8, copy + 1);                                          // sequence number
    PutGuid(h + 16, Guid("6E5C7A10-2B3D-4C4E-9F60-718293A4B5C6"));  // file write
    PutGuid(h + 32, Guid("6E5C7A11-2B3D-4C4E-9F60-718293A4B5C6"));  // data write
    // Log GUID zero: the log is empty.
    Le16(h + 66, 1);  // version
    Le32(h + 68, kMiB);
    Le64(h + 72, kLogOffset);
    // The checksum field is still zero here, as the CRC requires, so this must stay the last write
    // to the header.
    Le32(h + 4, Crc32c(h, 4096));
  }
  for (uint64_t copy = 0; copy < 2; ++copy) {
    uint8_t* r = out.data() + (3 + copy) * 64 * 1024;
    std::memcpy(r, "regi", 4);
    Le32(r + 8, 2);
    PutGuid(r + 16, Guid("2DC27766-F623-4200-9D64-115E9BFD4A08"));  // the BAT
    Le64(r + 32, kBatOffset);
    Le32(r + 40, kMiB);
    Le32(r + 44, 1);                                                // required
    PutGuid(r + 48, Guid("8B7CA206-4790-4B9A-B8FE-575F050F886E"));  // the metadata
    Le64(r + 64, kMetadataOffset);
    Le32(r + 72, kMiB);
    Le32(r + 76, 1);
    // Unlike a header's 4 KiB, the CRC of a region table covers its whole 64 KiB, again with the
    // checksum field zero.
    Le32(r + 4, Crc32c(r, 64 * 1024));
  }

  // The metadata table and its items (from 64 KiB into the region).
  uint8_t* meta = out.data() + kMetadataOffset;
  std::memcpy(meta, "metadata", 8);
  uint32_t itemOffset = 64 * 1024;
  uint16_t entries = 0;
  constexpr uint32_t kVirtualDisk = 2, kRequired = 4;
  // Adds one table entry and its data. Offsets count from the start of the metadata region and
  // advance in steps of 8 bytes: the first items of 8, 8 and 16 bytes lie at 65536, 65544 and
  // 65552, and the next begins at 65568. The entry count is stored only after the last call.
  auto item = [&](const char* guid, const std::vector<uint8_t>& bytes, uint32_t flags) {
    uint8_t* e = meta + 32 + 32 * entries++;
    PutGuid(e, Guid(guid));
    Le32(e + 16, itemOffset);
    Le32(e + 20, bytes.size());
    Le32(e + 24, flags);
    std::memcpy(meta + itemOffset, bytes.data(), bytes.size());
    itemOffset += static_cast<uint32_t>((bytes.size() + 7) / 8 * 8);
  };
  std::vector<uint8_t> fileParameters(8, 0);
  Le32(fileParameters.data(), kBlockBytes);
  Le32(fileParameters.data() + 4, 2);  // has a parent
  item("CAA16737-FA36-4D43-B3B6-33F0AA44E76B", fileParameters, kRequired);
  std::vector<uint8_t> diskSize(8, 0);
  Le64(diskSize.data(), size);
  item("2FA54224-CD1B-4876-B211-5DBED83BF4B8", diskSize, kVirtualDisk | kRequired);
  std::vector<uint8_t> diskId(16, 0);
  PutGuid(diskId.data(), Guid("6E5C7A12-2B3D-4C4E-9F60-718293A4B5C6"));
  item("BECA12AB-B2E6-4523-93EF-C309E000C746", diskId, kVirtualDisk | kRequired);
  std::vector<uint8_t> sectorSize(4, 0);
  Le32(sectorSize.data(), kSector);
  item("8141BF1D-A96F-4709-BA47-F233A8FAAB5F", sectorSize, kVirtualDisk | kRequired);
  item("CDA348C7-445D-4471-9CC9-E9885251C556", sectorSize, kVirtualDisk | kRequired);
  // The parent locator: a header of 20 bytes, the key-value entries of 12,
  // then the keys and values in UTF-16.
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"parent_linkage", GuidText(parentGuid)}};
  // An empty path leaves its key out, while the linkage to the parent is always stored.
  if (!relativePath.empty()) pairs.push_back({"relative_path", relativePath});
  if (!absolutePath.empty()) pairs.push_back({"absolute_win32_path", "\\\\?\\" + absolutePath});
  std::vector<uint8_t> locator(20 + 12 * pairs.size(), 0);
  PutGuid(locator.data(), Guid("B04AEFB7-D19E-4A81-B789-25B8E9445913"));
  Le16(locator.data() + 18, pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    const std::vector<uint8_t> key = Utf16(pairs[i].first), value = Utf16(pairs[i].second);
    uint8_t* e = locator.data() + 20 + 12 * i;
    // Offsets count from the start of the locator, and its size before each insert is where the
    // text will land. With the linkage alone, the key lies at 32 and, being 28 bytes long, is
    // followed by the value at 60.
    Le32(e, locator.size());
    Le16(e + 8, key.size());
    locator.insert(locator.end(), key.begin(), key.end());
    // The insert may have moved the vector's storage, so the entry is located again.
    e = locator.data() + 20 + 12 * i;
    Le32(e + 4, locator.size());
    Le16(e + 10, value.size());
    locator.insert(locator.end(), value.begin(), value.end());
  }
  item("A8D35F2D-B30B-454D-ABF7-D3D84834AB0C", locator, kRequired);
  Le16(meta + 10, entries);

  // The blocks: the sectors that differ, and the bitmap of the chunk.
  std::vector<uint8_t> bitmap(kMiB, 0);
  uint8_t anyPartial = 0;
  for (uint64_t b = 0; b < blocks; ++b) {
    // Valid only until out grows: in each branch the entry is written before the block is
    // appended.
    uint8_t* entry = out.data() + kBatOffset + 8 * b;
    const uint64_t first = b * kBlockBytes;
    uint64_t differing = 0;
    for (uint64_t s = 0; s < kSectorsPerBlock; ++s)
      differing +=
          std::memcmp(&child[first + s * kSector], &parent[first + s * kSector], kSector) != 0;
    if (differing == 0) {
      Le64(entry, kBlockNotPresent);
      continue;
    }
    const uint64_t at = out.size();
    if (differing == kSectorsPerBlock) {
      // The state sits in the low bits and the file offset in MiB from bit 20 up: a full block at
      // 5 MiB gives 0x500006. Such a block sets no bits in the bitmap.
      Le64(entry, kBlockFullyPresent | (at / kMiB) << 20);
      out.insert(out.end(), child.begin() + static_cast<std::ptrdiff_t>(first),
                 child.begin() + static_cast<std::ptrdiff_t>(first + kBlockBytes));
      continue;
    }
    anyPartial = 1;
    Le64(out.data() + kBatOffset + 8 * b, kBlockPartiallyPresent | (at / kMiB) << 20);
    out.resize(at + kBlockBytes, 0xEE);  // what the bitmap leaves to the parent
    for (uint64_t s = 0; s < kSectorsPerBlock; ++s) {
      const uint64_t sector = b * kSectorsPerBlock + s;
      if (std::memcmp(&child[first + s * kSector], &parent[first + s * kSector], kSector) == 0)
        continue;
      // The lowest bit stands for the lowest sector, counted over the whole chunk: sector 3 of
      // block 1 is sector 2051 and sets 0x08 in byte 256.
      bitmap[sector / 8] |= static_cast<uint8_t>(1u << (sector % 8));
      std::memcpy(&out[at + s * kSector], &child[first + s * kSector], kSector);
    }
  }
  // The chunk's sector bitmap entry follows its payload entries.
  uint8_t* bitmapEntry = out.data() + kBatOffset + 8 * kChunkRatio;
  // Without a partial block the bitmap entry stays zero, which means not present, though its MiB
  // remains reserved in the file. With one, the bitmap fills that MiB exactly, since 4096 blocks
  // of 2048 sectors take 2^20 bytes of bits.
  if (anyPartial) {
    Le64(bitmapEntry, kBitmapPresent | (kBitmapOffset / kMiB) << 20);
    std::memcpy(out.data() + kBitmapOffset, bitmap.data(), bitmap.size());
  }

  return WriteImageFile(childPath, out, errorText);
}
