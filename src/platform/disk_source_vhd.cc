// A VHD or VHDX disk (Virtual PC, Hyper-V, Xen): fixed, dynamic and
// differencing, read through libvhdi; never written. The parent of a
// differencing disk is looked for beside it (then as stored) and must be a
// VHD or VHDX disk itself; a missing one is refused by name.
#include <fcntl.h>
#include <libvhdi.h>
#include <unistd.h>

#include <cstring>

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
      // Read without its parent, every sector the child does not hold
      // would fail.
      if (stored.empty()) {
        errorText = "cannot open '" + current +
                    "': it is a differencing disk whose parent's name cannot be read";
        return 0;
      }
      const std::string found = FindParentFile(path, current, stored, depth, "parent", errorText);
      if (found.empty()) return 0;
      if (!IsVhdFile(found)) {
        errorText =
            "cannot open '" + current + "': its parent '" + found + "' is not a VHD or VHDX disk";
        return 0;
      }
      DiskSourceNote("'" + current + "' reads through its parent '" + found + "'");
      current = found;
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
  std::vector<libvhdi_file_t*> Files;  // the disk, then its parents
};

}  // namespace

uint8_t OpenVhdDisk(const std::string& path, uint8_t, std::unique_ptr<DiskSource>& source,
                    std::string& errorText) {
  std::unique_ptr<VhdDiskSource> vhd(HeapNew<VhdDiskSource>());
  if (!vhd) {
    errorText = "out of memory";
    return 0;
  }
  if (!vhd->Open(path, errorText)) return 0;
  source = std::move(vhd);
  return 1;
}
