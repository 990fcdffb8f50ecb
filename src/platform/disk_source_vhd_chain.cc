// A differencing VHD (Virtual PC, Virtual Server) read with its parents,
// by a reader of our own: qemu reads such a disk as if it had no parent
// (its vpc driver takes no backing file), and libvhdi reads some of the
// sectors a child does not hold as the child's (those after a sector it
// holds in the same byte of the block's bitmap) instead of its parent's.
// Never written.
//
// Every file of the chain is a VHD (big-endian fields). The footer, in the
// last 512 bytes (511 in old files; a dynamic disk has a copy at 0): 16 the
// dynamic header's offset, 48 the disk's size, 60 its type (2 fixed, 3
// dynamic, 4 differencing). The dynamic header ("cxsparse"): 16 the block
// table's offset, 28 its entries, 32 the block size, 64 the parent's name
// (UTF-16 big-endian, 512 bytes), 576 eight parent locators of 24 bytes
// (platform code, data space, data length, reserved, data offset; W2ru a
// relative Windows path and W2ku an absolute one, UTF-16 little-endian).
// A block table entry is the block's sector in the file (all ones: none);
// the block is its sector bitmap (bit 7 of byte 0 is its first sector),
// padded to whole sectors, then its data. A differencing disk holds a
// sector where its bit is set, and its parent gives every other one; a
// dynamic disk's absent blocks read as zeros (its bitmap is not read, as
// qemu does not read it); a fixed disk is its data followed by the footer.
//
// What lies past the end of a file (a block, its bitmap, a part of the
// table) reads as a failed sector, never as zeros or as the parent's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/codepage.h"
#include "platform/disk_kinds.h"
#include "util/heap.h"

namespace {

constexpr uint32_t kFixed = 2;
constexpr uint32_t kDynamic = 3;
constexpr uint32_t kDifferencing = 4;
constexpr uint32_t kNoBlock = 0xFFFFFFFFu;

// UTF-16 text (big- or little-endian) up to its first zero, as UTF-8.
std::string Utf16Name(const uint8_t* p, size_t bytes, uint8_t bigEndian) {
  std::string out;
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    uint32_t c = bigEndian ? static_cast<uint32_t>(p[i] << 8 | p[i + 1]) : ReadLE16(p + i);
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xE000) c = '?';  // a name of the BMP is all that is read here
    char utf8[4];
    out.append(utf8, EncodeUtf8(c, utf8));
  }
  return out;
}

// One file of the chain.
struct tagVhdLayer {
  std::string Path;
  int Fd = -1;
  uint32_t Type = 0;
  uint64_t Bytes = 0;    // the disk's size as its footer gives it
  uint64_t DataEnd = 0;  // a fixed disk: where its data ends
  uint64_t FileBytes = 0;
  uint32_t BlockBytes = 0;
  uint64_t BitmapBytes = 0;
  std::unique_ptr<uint32_t[]> Table;  // the block table, as far as the file holds it
  uint64_t Entries = 0;               // its entries in the header
  uint64_t Held = 0;                  // those the file holds
  uint64_t CachedBlock = ~0ull;       // whose bitmap Bitmap holds
  std::unique_ptr<uint8_t[]> Bitmap;
};

class VhdChainDiskSource : public WindowedDiskSource {
 public:
  ~VhdChainDiskSource() override {
    for (tagVhdLayer& l : Layers)
      if (l.Fd >= 0) close(l.Fd);
  }

  std::vector<std::string> OtherFiles() const override { return Parents; }

  uint8_t Open(const std::string& path, std::string& errorText) {
    std::vector<std::pair<dev_t, ino_t>> seen;
    std::string current = path;
    for (uint32_t depth = 0;; ++depth) {
      Layers.emplace_back();
      tagVhdLayer& layer = Layers.back();
      layer.Path = current;
      layer.Fd = open(current.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st;
      if (layer.Fd < 0 || fstat(layer.Fd, &st) != 0) {
        errorText = "cannot open '" + current + "': " + std::strerror(errno);
        return 0;
      }
      for (const auto& [dev, ino] : seen)
        if (dev == st.st_dev && ino == st.st_ino) {
          errorText =
              "cannot open '" + path + "': its chain of parents loops back to '" + current + "'";
          return 0;
        }
      seen.push_back({st.st_dev, st.st_ino});
      layer.FileBytes = static_cast<uint64_t>(st.st_size);
      std::string stored;
      std::vector<std::string> names;
      if (!ReadLayer(layer, depth == 0, names, stored, errorText)) return 0;
      if (layer.Type != kDifferencing) break;
      // The header's name first, then each locator's path.
      std::string found = stored.empty() ? "" : FindStoredFile(current, stored);
      for (const std::string& n : names)
        if (found.empty() && !n.empty()) found = FindStoredFile(current, n);
      if (found.empty() && stored.empty()) {
        errorText = "cannot open '" + current +
                    "': it is a differencing disk whose parent's name cannot be read";
        return 0;
      }
      if (found.empty() || depth + 1 >= kMaxParentDepth)
        found = FindParentFile(path, current, stored.empty() ? names[0] : stored, depth, "parent",
                               errorText);
      if (found.empty()) return 0;
      DiskSourceNote("'" + current + "' reads through its parent '" + found + "'");
      Parents.push_back(found);
      current = found;
    }
    const uint64_t bytes = Layers[0].Bytes;
    if (bytes < kDiskSourceSector) {
      errorText = "the VHD disk '" + path + "' holds less than one sector";
      return 0;
    }
    Kind = kDiskSourceVhd;
    Sectors = bytes / kDiskSourceSector;
    Description = path;
    StartWindows();
    return 1;
  }

 protected:
  uint8_t ReadBytes(uint64_t offset, uint64_t length, uint8_t* buffer) override {
    // Sectors that come from one place one after the other are read at once.
    uint64_t sector = offset / kDiskSourceSector;
    const uint64_t end = sector + length / kDiskSourceSector;
    while (sector < end) {
      int fd = -1;
      uint64_t at = 0;
      if (!Locate(sector, fd, at)) return 0;
      uint64_t run = 1;
      for (int nextFd = -1; sector + run < end; ++run) {
        uint64_t nextAt = 0;
        if (!Locate(sector + run, nextFd, nextAt) || nextFd != fd ||
            (fd >= 0 && nextAt != at + run * kDiskSourceSector))
          break;
      }
      const uint64_t n = run * kDiskSourceSector;
      if (fd < 0)
        std::memset(buffer, 0, n);
      else if (!PreadAll(fd, buffer, n, at))
        return 0;
      buffer += n;
      sector += run;
    }
    return 1;
  }

 private:
  // The footer and, for a dynamic or differencing disk, its header and
  // block table; the names a differencing disk gives its parent (its
  // locators' paths in names, the header's name in stored).
  uint8_t ReadLayer(tagVhdLayer& l, uint8_t first, std::vector<std::string>& names,
                    std::string& stored, std::string& errorText) {
    const std::string what = "cannot open the VHD disk '" + l.Path + "': ";
    uint64_t footerBytes = 512;
    std::vector<uint8_t> footer =
        l.FileBytes >= 512 ? ReadFilePart(l.Fd, l.FileBytes - 512, 512) : std::vector<uint8_t>();
    if (footer.size() == 512 && std::memcmp(footer.data(), "conectix", 8) != 0 &&
        std::memcmp(footer.data() + 1, "conectix", 8) == 0) {
      footer.erase(footer.begin());
      footerBytes = 511;
    }
    // A file cut short keeps the copy at its start.
    if (footer.size() < 64 || std::memcmp(footer.data(), "conectix", 8) != 0) {
      footer = ReadFilePart(l.Fd, 0, 512);
      footerBytes = 0;
      if (footer.size() < 64 || std::memcmp(footer.data(), "conectix", 8) != 0) {
        errorText = what + (first ? "its footer cannot be read" : "it is not a VHD disk");
        return 0;
      }
    }
    l.Type = ReadBE32(footer.data() + 60);
    l.Bytes = ReadBE64(footer.data() + 48) / kDiskSourceSector * kDiskSourceSector;
    if (l.Type == kFixed) {
      if (footerBytes == 0) {
        errorText = what + "its footer is cut away";
        return 0;
      }
      l.DataEnd = l.FileBytes - footerBytes;
      return 1;
    }
    if (l.Type != kDynamic && l.Type != kDifferencing) {
      errorText =
          what + "its disk type " + std::to_string(l.Type) + " is none that nwrecover reads";
      return 0;
    }
    const std::vector<uint8_t> h = ReadFilePart(l.Fd, ReadBE64(footer.data() + 16), 1024);
    if (h.size() < 1024 || std::memcmp(h.data(), "cxsparse", 8) != 0) {
      errorText = what + "its dynamic header cannot be read";
      return 0;
    }
    l.BlockBytes = ReadBE32(h.data() + 32);
    l.Entries = ReadBE32(h.data() + 28);
    const uint64_t blocks = l.BlockBytes ? (l.Bytes + l.BlockBytes - 1) / l.BlockBytes : 0;
    if (l.BlockBytes < kDiskSourceSector || l.BlockBytes > (256u << 20) ||
        (l.BlockBytes & (l.BlockBytes - 1)) || l.Entries < blocks) {
      errorText = what + "its dynamic header gives a block size of " +
                  std::to_string(l.BlockBytes) + " and " + std::to_string(l.Entries) +
                  " blocks, which do not make its size";
      return 0;
    }
    l.Entries = blocks;  // the entries past the disk's end are never read
    l.BitmapBytes = (l.BlockBytes / kDiskSourceSector / 8 + kDiskSourceSector - 1) /
                    kDiskSourceSector * kDiskSourceSector;
    l.Table.reset(HeapNewArray<uint32_t>(blocks ? blocks : 1));
    l.Bitmap.reset(HeapNewArray<uint8_t>(l.BitmapBytes));
    if (!l.Table || !l.Bitmap) {
      errorText = "out of memory";
      return 0;
    }
    const std::vector<uint8_t> table = ReadFilePart(l.Fd, ReadBE64(h.data() + 16), blocks * 4);
    l.Held = table.size() / 4;
    for (uint64_t b = 0; b < l.Held; ++b) l.Table[b] = ReadBE32(table.data() + 4 * b);
    if (l.Type != kDifferencing) return 1;
    stored = Utf16Name(h.data() + 64, 512, 1);
    for (const char* code : {"W2ru", "W2ku"})
      for (int i = 0; i < 8; ++i) {
        const uint8_t* e = h.data() + 576 + 24 * i;
        const uint32_t length = ReadBE32(e + 8);
        if (std::memcmp(e, code, 4) != 0 || length == 0 || length > 4096) continue;
        const std::vector<uint8_t> name = ReadFilePart(l.Fd, ReadBE64(e + 16), length);
        names.push_back(Utf16Name(name.data(), name.size(), 0));
      }
    if (names.empty()) names.push_back("");
    return 1;
  }

  // Where a sector of the disk lies: in a file (fd, at), or zeros (fd -1).
  // 0 when it cannot be known (a table, a bitmap or a block past the end
  // of its file, a sector past a parent's size).
  uint8_t Locate(uint64_t sector, int& fd, uint64_t& at) {
    const uint64_t offset = sector * kDiskSourceSector;
    for (tagVhdLayer& l : Layers) {
      if (offset >= l.Bytes) return 0;
      if (l.Type == kFixed) {
        if (offset + kDiskSourceSector > l.DataEnd) return 0;
        fd = l.Fd;
        at = offset;
        return 1;
      }
      const uint64_t block = offset / l.BlockBytes;
      if (block >= l.Held) return 0;
      const uint32_t entry = l.Table[block];
      if (entry == kNoBlock) {
        if (l.Type == kDifferencing) continue;
        fd = -1;
        return 1;
      }
      const uint64_t start = uint64_t{entry} * kDiskSourceSector;
      const uint64_t within = (offset % l.BlockBytes) / kDiskSourceSector;
      if (l.Type == kDifferencing) {
        if (l.CachedBlock != block) {
          l.CachedBlock = ~0ull;
          if (!PreadAll(l.Fd, l.Bitmap.get(), l.BitmapBytes, start)) return 0;
          l.CachedBlock = block;
        }
        if (!(l.Bitmap[within / 8] & (0x80 >> (within % 8)))) continue;
      }
      fd = l.Fd;
      at = start + l.BitmapBytes + within * kDiskSourceSector;
      return 1;
    }
    return 0;  // a differencing disk without a parent below it
  }

  std::vector<tagVhdLayer> Layers;  // the disk, then its parents
  std::vector<std::string> Parents;
};

}  // namespace

uint8_t OpenVhdWithParents(const std::string& path, uint8_t, std::unique_ptr<DiskSource>& source,
                           std::string& errorText) {
  std::unique_ptr<VhdChainDiskSource> vhd(HeapNew<VhdChainDiskSource>());
  if (!vhd) {
    errorText = "out of memory";
    return 0;
  }
  if (!vhd->Open(path, errorText)) return 0;
  source = std::move(vhd);
  return 1;
}
