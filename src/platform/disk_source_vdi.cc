// A VDI disk of VirtualBox, fixed or dynamic (a differencing disk is
// refused); never written. Layout (all little-endian): at 0x40 the
// signature 0xBEDA107F, 0x44 the version (1.1), 0x48 the header's size,
// 0x4C the image type (1 dynamic, 2 fixed, 4 differencing), 0x154 the
// offset of the block map, 0x158 the offset of the data, 0x168 the sector
// size, 0x170 the disk size, 0x178 the block size, 0x17C the extra bytes
// in front of every block, 0x180 the blocks of the disk, 0x184 the blocks
// allocated. Map entry i (32 bits) is the number of the stored block that
// holds disk block i, or 0xFFFFFFFF / 0xFFFFFFFE for a block of zeros; a
// stored block starts at data offset + number x (extra + block size) +
// extra; 0x1A8 holds the UUID of the parent of a differencing disk (zero
// in any other). Every field is checked against the file and the layout
// (offsets and blocks in whole sectors, the map after the header, the data
// after the map) before it is used: a header that does not hold is
// refused, never read into a disk of wrong bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/disk_kinds.h"
#include "platform/mapped_file.h"
#include "util/heap.h"

namespace {

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

constexpr uint32_t kVdiSignature = 0xBEDA107F;
constexpr uint32_t kVdiVersion = 0x00010001;
constexpr uint32_t kHeaderEnd = 0x188;  // the fields read end here
constexpr uint32_t kLinkUuid = 0x1A8;   // the parent's UUID
constexpr uint32_t kTypeDynamic = 1;
constexpr uint32_t kTypeFixed = 2;
constexpr uint32_t kTypeDifferencing = 4;
constexpr uint32_t kMaxBlockBytes = 256u << 20;
constexpr uint64_t kMaxBlocks = 1u << 24;  // 16 TiB in blocks of 1 MiB
constexpr uint32_t kFreeBlock = 0xFFFFFFFF;
constexpr uint32_t kZeroBlock = 0xFFFFFFFE;

class VdiDiskSource : public WindowedDiskSource {
 public:
  ~VdiDiskSource() override {
    if (Fd >= 0) close(Fd);
  }

  uint8_t Open(const std::string& path, std::string& errorText) {
    Fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) {
      errorText = "cannot open '" + path + "': " + std::strerror(errno);
      return 0;
    }
    struct stat st;
    if (fstat(Fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      errorText = "'" + path + "' changed while it was opened";
      return 0;
    }
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    auto bad = [&](const std::string& why) -> uint8_t {
      errorText = "cannot open the VDI disk '" + path + "': " + why;
      return 0;
    };
    uint8_t h[kHeaderEnd] = {};
    if (fileSize < kHeaderEnd || !PreadAll(Fd, h, kHeaderEnd, 0))
      return bad("the header is cut short");
    if (ReadLE32(h + 0x40) != kVdiSignature) return bad("no VDI signature");
    if (ReadLE32(h + 0x44) != kVdiVersion)
      return bad("version " + std::to_string(ReadLE32(h + 0x44) >> 16) + "." +
                 std::to_string(ReadLE32(h + 0x44) & 0xFFFF) + " is not supported");
    const uint64_t headerEnd = 0x40 + uint64_t{ReadLE32(h + 0x48)};
    if (headerEnd < kHeaderEnd) return bad("the header is too small");
    const uint32_t type = ReadLE32(h + 0x4C);
    if (type == kTypeDifferencing) {
      errorText = "cannot open '" + path +
                  "': it is a differencing VDI disk, which nwrecover does not read: merge it "
                  "with its parent (VBoxManage clonemedium) and give the result";
      return 0;
    }
    if (type != kTypeDynamic && type != kTypeFixed)
      return bad("image type " + std::to_string(type) + " is not supported");
    const uint64_t mapOffset = ReadLE32(h + 0x154);
    DataOffset = ReadLE32(h + 0x158);
    const uint32_t sectorSize = ReadLE32(h + 0x168);
    const uint64_t diskSize = ReadLE64(h + 0x170);
    BlockBytes = ReadLE32(h + 0x178);
    ExtraBytes = ReadLE32(h + 0x17C);
    const uint64_t blocks = ReadLE32(h + 0x180);
    if (sectorSize != kDiskSourceSector)
      return bad("sectors of " + std::to_string(sectorSize) + " bytes are not supported");
    if (BlockBytes == 0 || BlockBytes % kDiskSourceSector || BlockBytes > kMaxBlockBytes)
      return bad("a block size of " + std::to_string(BlockBytes) + " bytes");
    if (ExtraBytes > kMaxBlockBytes) return bad("the extra bytes of a block are too many");
    if (ExtraBytes % kDiskSourceSector)
      return bad("the extra bytes of a block (" + std::to_string(ExtraBytes) +
                 ", at 0x17C) are not whole sectors");
    if (mapOffset % kDiskSourceSector)
      return bad("the block map offset " + Hex(mapOffset) + " (at 0x154) is not sector-aligned");
    if (DataOffset % kDiskSourceSector)
      return bad("the data offset " + Hex(DataOffset) + " (at 0x158) is not sector-aligned");
    if (mapOffset < headerEnd)
      return bad("the block map offset " + Hex(mapOffset) + " (at 0x154) lies inside the header");
    if (diskSize < kDiskSourceSector) return bad("the disk holds less than one sector");
    if (blocks * BlockBytes < diskSize)
      return bad("its " + std::to_string(blocks) + " blocks do not hold the disk size");
    if (blocks > kMaxBlocks) return bad(std::to_string(blocks) + " blocks are too many");
    if (mapOffset > fileSize || blocks * 4 > fileSize - mapOffset)
      return bad("the block map lies past the end of the file");
    if (DataOffset > fileSize) return bad("the data lies past the end of the file");
    if (DataOffset < mapOffset + blocks * 4)
      return bad("the data offset " + Hex(DataOffset) + " (at 0x158) lies inside the block map");
    // A disk that names a parent holds only what differs from it.
    uint8_t link[16] = {};
    if (fileSize >= kLinkUuid + sizeof link && PreadAll(Fd, link, sizeof link, kLinkUuid)) {
      for (uint8_t b : link)
        if (b != 0)
          return bad("it names a parent disk (the UUID at 0x1A8) but is not a differencing disk");
    }
    Map.reset(HeapNewArray<uint32_t>(blocks));
    if (!Map) {
      errorText = "out of memory";
      return 0;
    }
    MapEntries = blocks;
    // Read in place: entry i's four bytes become its value.
    uint8_t* raw = reinterpret_cast<uint8_t*>(Map.get());
    if (!PreadAll(Fd, raw, blocks * 4, mapOffset)) return bad("the block map cannot be read");
    for (uint64_t i = 0; i < blocks; ++i) Map[i] = ReadLE32(raw + i * 4);
    FileSize = fileSize;
    Kind = kDiskSourceVdi;
    Sectors = diskSize / kDiskSourceSector;
    Description = path;
    // The blocks are copied straight from a mapping of the file; the
    // windows serve what the mapping cannot.
    Direct = Mapping.Map(Fd, fileSize);
    StartWindows();
    return 1;
  }

 protected:
  uint8_t ReadBytes(uint64_t offset, uint64_t length, uint8_t* buffer) override {
    return CopyBlocks(offset, length, buffer, 0);
  }
  uint8_t ReadDirect(uint64_t offset, uint64_t length, uint8_t* buffer) override {
    return CopyBlocks(offset, length, buffer, 1);
  }

 private:
  // The disk's bytes [offset, offset + length) from their blocks, read
  // with pread or copied from the mapping.
  uint8_t CopyBlocks(uint64_t offset, uint64_t length, uint8_t* buffer, uint8_t mapped) {
    while (length > 0) {
      const uint64_t block = offset / BlockBytes;
      const uint64_t at = offset % BlockBytes;
      uint64_t n = BlockBytes - at;
      if (n > length) n = length;
      if (block >= MapEntries) return 0;
      const uint32_t entry = Map[block];
      if (entry == kFreeBlock || entry == kZeroBlock) {
        std::memset(buffer, 0, n);
      } else {
        // A stored block past the end of the file (a cut-short copy) fails.
        const uint64_t start =
            DataOffset + entry * (uint64_t{ExtraBytes} + BlockBytes) + ExtraBytes + at;
        if (start > FileSize || n > FileSize - start) return 0;
        if (!(mapped ? Mapping.Copy(start, n, buffer) : PreadAll(Fd, buffer, n, start))) return 0;
      }
      buffer += n;
      offset += n;
      length -= n;
    }
    return 1;
  }

  MappedFile Mapping;
  int Fd = -1;
  uint64_t FileSize = 0;
  uint64_t DataOffset = 0;
  uint32_t BlockBytes = 0;
  uint32_t ExtraBytes = 0;
  std::unique_ptr<uint32_t[]> Map;  // MapEntries entries
  uint64_t MapEntries = 0;
};

}  // namespace

uint8_t OpenVdiDisk(const std::string& path, uint8_t, std::unique_ptr<DiskSource>& source,
                    std::string& errorText) {
  std::unique_ptr<VdiDiskSource> vdi(HeapNew<VdiDiskSource>());
  if (!vdi) {
    errorText = "out of memory";
    return 0;
  }
  if (!vdi->Open(path, errorText)) return 0;
  source = std::move(vdi);
  return 1;
}
