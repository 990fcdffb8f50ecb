// A differencing VHDX disk (Hyper-V), which qemu refuses, read with its
// parents through libvhdi; never written. (qemu reads every other VHDX, and
// a differencing VHD has a reader of its own, disk_source_vhd_chain.cc.)
// The parent is looked for beside the disk (then as stored) and must be a
// VHD or VHDX disk itself; a missing one is refused by name.
#include <fcntl.h>
#include <libvhdi.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/codepage.h"
#include "platform/disk_kinds.h"
#include "platform/libyal_glue.h"
#include "util/heap.h"

namespace {

struct tagVhdiCalls {
  using Handle = libvhdi_file_t;
  using Error = libvhdi_error_t;
  static constexpr auto ErrorSprint = libvhdi_error_sprint;
  static constexpr auto ErrorFree = libvhdi_error_free;
  static constexpr auto Close = libvhdi_file_close;
  static constexpr auto Free = libvhdi_file_free;
};

constexpr auto VhdErrorText = LibraryErrorText<tagVhdiCalls>;

uint8_t IsVhdFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char head[8] = {}, tail[9] = {};
  off_t end = lseek(fd, 0, SEEK_END);
  ssize_t gotHead = pread(fd, head, sizeof head, 0);
  ssize_t gotTail = end >= 512 ? pread(fd, tail, sizeof tail, end - 512) : 0;
  close(fd);
  return (gotHead == 8 &&
          (std::memcmp(head, "vhdxfile", 8) == 0 || std::memcmp(head, "conectix", 8) == 0)) ||
         (gotTail == 9 &&
          (std::memcmp(tail, "conectix", 8) == 0 || std::memcmp(tail + 1, "conectix", 8) == 0));
}

uint8_t ReadAt(int fd, uint64_t offset, uint64_t length, std::vector<uint8_t>& bytes) {
  bytes.assign(length, 0);
  return PreadAll(fd, bytes.data(), length, offset);
}

// UTF-16 little-endian text as UTF-8 (a broken surrogate becomes '?').
std::string Utf16ToUtf8(const uint8_t* p, size_t bytes) {
  std::string out;
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    uint32_t c = ReadLE16(p + i);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes && ReadLE16(p + i + 2) >= 0xDC00 &&
        ReadLE16(p + i + 2) < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (ReadLE16(p + i + 2) - 0xDC00u);
      i += 2;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = '?';
    }
    char utf8[4];
    out.append(utf8, EncodeUtf8(c, utf8));
  }
  return out;
}

// The relative path of a differencing VHDX's parent ("..\vm\base.vhdx"),
// which libvhdi does not give (it gives the absolute Windows path only);
// "" when the file holds none. From its parent locator item, found through
// the region and metadata tables (ReadVhdxTables): key-value count at 18,
// entries of 12 bytes from 20 (key offset, value offset, key length, value
// length; keys and values UTF-16 within the item). Every offset is checked
// before use.
std::string VhdxRelativeParentPath(const std::string& path) {
  constexpr uint64_t kTableBytes = 64 * 1024;
  constexpr uint64_t kMaxItemBytes = 1u << 20;
  tagVhdxTables tables;
  if (!ReadVhdxTables(path, tables)) return "";
  const uint64_t regionBytes = tables.MetadataBytes;
  const uint64_t itemOffset = tables.ParentLocator, itemBytes = tables.ParentLocatorBytes;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string found;
  std::vector<uint8_t> item;
  if (regionBytes >= kTableBytes && itemBytes >= 20 && itemBytes <= kMaxItemBytes &&
      itemOffset <= regionBytes && itemBytes <= regionBytes - itemOffset &&
      ReadAt(fd, tables.Metadata + itemOffset, itemBytes, item)) {
    const uint16_t pairs = ReadLE16(item.data() + 18);
    for (uint64_t i = 0; i < pairs && 20 + 12 * (i + 1) <= itemBytes && found.empty(); ++i) {
      const uint8_t* e = item.data() + 20 + 12 * i;
      const uint64_t keyAt = ReadLE32(e), valueAt = ReadLE32(e + 4);
      const uint64_t keyBytes = ReadLE16(e + 8), valueBytes = ReadLE16(e + 10);
      if (keyAt > itemBytes || keyBytes > itemBytes - keyAt || valueAt > itemBytes ||
          valueBytes > itemBytes - valueAt)
        continue;
      if (Utf16ToUtf8(item.data() + keyAt, keyBytes) == "relative_path")
        found = Utf16ToUtf8(item.data() + valueAt, valueBytes);
    }
  }
  close(fd);
  return found;
}

class VhdDiskSource : public WindowedDiskSource {
 public:
  ~VhdDiskSource() override {
    // The child before the parents it reads through.
    for (libvhdi_file_t*& f : Files) CloseLibraryHandle<tagVhdiCalls>(f);
  }

  uint8_t Open(const std::string& path, std::string& errorText) {
    std::string current = path;
    for (uint32_t depth = 0;; ++depth) {
      libvhdi_file_t* file = nullptr;
      libvhdi_error_t* error = nullptr;
      if (libvhdi_file_initialize(&file, &error) != 1) {
        errorText = "cannot open the VHD disk '" + current + "': " + VhdErrorText(error);
        return 0;
      }
      Files.push_back(file);
      if (libvhdi_file_open(file, current.c_str(), LIBVHDI_OPEN_READ, &error) != 1) {
        errorText = "cannot open the VHD disk '" + current + "': " + VhdErrorText(error);
        return 0;
      }
      uint32_t type = 0;
      if (libvhdi_file_get_disk_type(file, &type, &error) != 1) {
        errorText = "cannot open the VHD disk '" + current + "': " + VhdErrorText(error);
        return 0;
      }
      if (Files.size() > 1) {
        if (libvhdi_file_set_parent_file(Files[Files.size() - 2], file, &error) != 1) {
          errorText = "cannot read '" + current + "' as the parent: " + VhdErrorText(error);
          return 0;
        }
      }
      if (type != LIBVHDI_DISK_TYPE_DIFFERENTIAL) break;
      std::string stored;
      if (!ReadLibraryName(file, libvhdi_file_get_utf8_parent_filename_size,
                           libvhdi_file_get_utf8_parent_filename, stored, error)) {
        errorText = "cannot open the VHD disk '" + current + "': " + VhdErrorText(error);
        return 0;
      }
      // A VHDX's relative path is tried first, as Hyper-V does; its
      // absolute path (what libvhdi gives) after it.
      const std::string relative = VhdxRelativeParentPath(current);
      std::string found = FindStoredFile(current, relative);
      if (found.empty() && stored.empty()) stored = relative;
      // Read without its parent, every sector the child does not hold
      // would fail.
      if (found.empty() && stored.empty()) {
        errorText = "cannot open '" + current +
                    "': it is a differencing disk whose parent's name cannot be read";
        return 0;
      }
      if (found.empty() || depth + 1 >= kMaxParentDepth)
        found = FindParentFile(path, current, stored, depth, "parent", errorText);
      if (found.empty()) return 0;
      if (!IsVhdFile(found)) {
        errorText =
            "cannot open '" + current + "': its parent '" + found + "' is not a VHD or VHDX disk";
        return 0;
      }
      DiskSourceNote("'" + current + "' reads through its parent '" + found + "'");
      current = found;
      Parents.push_back(found);
    }
    libvhdi_error_t* error = nullptr;
    size64_t size = 0;
    if (libvhdi_file_get_media_size(Files[0], &size, &error) != 1) {
      errorText = "cannot open the VHD disk '" + path + "': " + VhdErrorText(error);
      return 0;
    }
    if (size < kDiskSourceSector) {
      errorText = "the VHD disk '" + path + "' holds less than one sector";
      return 0;
    }
    Kind = kDiskSourceVhd;
    Sectors = size / kDiskSourceSector;
    Description = path;
    StartWindows();
    return 1;
  }

  std::vector<std::string> OtherFiles() const override { return Parents; }

 protected:
  uint8_t ReadBytes(uint64_t offset, uint64_t length, uint8_t* buffer) override {
    libvhdi_error_t* error = nullptr;
    while (length > 0) {
      ssize_t got = libvhdi_file_read_buffer_at_offset(Files[0], buffer, length,
                                                       static_cast<off64_t>(offset), &error);
      if (got <= 0) {
        if (error) libvhdi_error_free(&error);
        return 0;
      }
      buffer += got;
      length -= static_cast<uint64_t>(got);
      offset += static_cast<uint64_t>(got);
    }
    return 1;
  }

 private:
  std::vector<std::string> Parents;    // the parents or backing files read through
  std::vector<libvhdi_file_t*> Files;  // the disk, then its parents
};

}  // namespace

uint8_t OpenDifferencingVhdDisk(const std::string& path, uint8_t,
                                std::unique_ptr<DiskSource>& source, std::string& errorText) {
  std::unique_ptr<VhdDiskSource> vhd(HeapNew<VhdDiskSource>());
  if (!vhd) {
    errorText = "out of memory";
    return 0;
  }
  if (!vhd->Open(path, errorText)) return 0;
  source = std::move(vhd);
  return 1;
}
