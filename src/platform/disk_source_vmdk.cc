// A VMDK disk of VMware (monolithic flat and sparse, split into extents,
// stream-optimised) from its descriptor, read through libvmdk; never
// written. A snapshot delta reads through the parent its descriptor names,
// looked for beside it (then as stored); a missing one is refused by name.
// A sparse extent given alone is refused: the descriptor says how the
// extents make the disk.
#include <fcntl.h>
#include <libvmdk.h>
#include <unistd.h>

#include <cstring>

#include "platform/byte_order.h"
#include "platform/disk_kinds.h"
#include "platform/libyal_glue.h"
#include "util/heap.h"

namespace {

struct tagVmdkCalls {
  using Handle = libvmdk_handle_t;
  using Error = libvmdk_error_t;
  static constexpr auto ErrorSprint = libvmdk_error_sprint;
  static constexpr auto ErrorFree = libvmdk_error_free;
  static constexpr auto Close = libvmdk_handle_close;
  static constexpr auto Free = libvmdk_handle_free;
};

constexpr auto VmdkErrorText = LibraryErrorText<tagVmdkCalls>;

// 1 for a VMDK descriptor or a sparse extent that holds one; 0 with
// errorText for a sparse extent without a descriptor.
uint8_t HasDescriptor(const std::string& path, std::string& errorText) {
  static const char kDescriptor[] = "# Disk DescriptorFile";
  uint8_t head[64] = {};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;  // libvmdk says why
  ssize_t got = pread(fd, head, sizeof head, 0);
  auto isDescriptor = [](const uint8_t* text, ssize_t n) {
    return n >= static_cast<ssize_t>(sizeof kDescriptor - 1) &&
           std::memcmp(text, kDescriptor, sizeof kDescriptor - 1) == 0;
  };
  uint8_t found = isDescriptor(head, got);
  if (!found && got >= 36 && std::memcmp(head, "KDMV", 4) == 0) {
    // The sector of the descriptor a sparse extent holds (0: none; the
    // extents of a split disk may leave it empty).
    const uint64_t sector = ReadLE64(head + 0x1C);
    uint8_t text[sizeof kDescriptor] = {};
    if (sector != 0 && sector < (1ull << 40)) {
      ssize_t n = pread(fd, text, sizeof text, static_cast<off_t>(sector * 512));
      found = isDescriptor(text, n);
    }
  } else if (!found) {
    close(fd);
    errorText = "cannot open '" + path + "': it is not a VMDK descriptor";
    return 0;
  }
  close(fd);
  if (found) return 1;
  // NAME-s001.vmdk and NAME-f001.vmdk are extents of NAME.vmdk.
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  std::string descriptor = "NAME.vmdk";
  size_t dash = name.rfind('-');
  if (dash != std::string::npos && name.size() > dash + 2 &&
      (name[dash + 1] == 's' || name[dash + 1] == 'f'))
    descriptor = name.substr(0, dash) + ".vmdk";
  errorText = "cannot open '" + path + "': it is one extent of a VMDK disk: give the descriptor " +
              descriptor;
  return 0;
}

class VmdkDiskSource : public WindowedDiskSource {
 public:
  ~VmdkDiskSource() override {
    // The delta before the parents it reads through.
    for (libvmdk_handle_t*& f : Files) CloseLibraryHandle<tagVmdkCalls>(f);
  }

  uint8_t Open(const std::string& path, std::string& errorText) {
    std::string current = path;
    if (!HasDescriptor(path, errorText)) return 0;
    for (uint32_t depth = 0;; ++depth) {
      libvmdk_handle_t* file = nullptr;
      libvmdk_error_t* error = nullptr;
      if (libvmdk_handle_initialize(&file, &error) != 1) {
        errorText = "cannot open the VMDK disk '" + current + "': " + VmdkErrorText(error);
        return 0;
      }
      Files.push_back(file);
      if (libvmdk_handle_open(file, current.c_str(), LIBVMDK_OPEN_READ, &error) != 1) {
        errorText = "cannot open the VMDK disk '" + current + "': " + VmdkErrorText(error);
        return 0;
      }
      const std::string folder = FolderOf(current);
      if (libvmdk_handle_set_extent_data_files_path(file, folder.c_str(), folder.size(), &error) !=
              1 ||
          libvmdk_handle_open_extent_data_files(file, &error) != 1) {
        errorText =
            "cannot open the extents of the VMDK disk '" + current + "': " + VmdkErrorText(error);
        return 0;
      }
      if (Files.size() > 1) {
        if (libvmdk_handle_set_parent_handle(Files[Files.size() - 2], file, &error) != 1) {
          errorText = "cannot read '" + current + "' as the parent: " + VmdkErrorText(error);
          return 0;
        }
      }
      std::string stored;
      if (!ReadLibraryName(file, libvmdk_handle_get_utf8_parent_filename_size,
                           libvmdk_handle_get_utf8_parent_filename, stored, error)) {
        errorText = "cannot open the VMDK disk '" + current + "': " + VmdkErrorText(error);
        return 0;
      }
      if (stored.empty()) break;
      const std::string found = FindParentFile(path, current, stored, depth, "parent", errorText);
      if (found.empty()) return 0;
      if (!HasDescriptor(found, errorText)) return 0;
      DiskSourceNote("'" + current + "' reads through its parent '" + found + "'");
      current = found;
      Parents.push_back(found);
    }
    libvmdk_error_t* error = nullptr;
    size64_t size = 0;
    if (libvmdk_handle_get_media_size(Files[0], &size, &error) != 1) {
      errorText = "cannot open the VMDK disk '" + path + "': " + VmdkErrorText(error);
      return 0;
    }
    if (size < kDiskSourceSector) {
      errorText = "the VMDK disk '" + path + "' holds less than one sector";
      return 0;
    }
    Kind = kDiskSourceVmdk;
    Sectors = size / kDiskSourceSector;
    Description = path;
    StartWindows();
    return 1;
  }

  std::vector<std::string> OtherFiles() const override { return Parents; }

 protected:
  uint8_t ReadBytes(uint64_t offset, uint64_t length, uint8_t* buffer) override {
    libvmdk_error_t* error = nullptr;
    while (length > 0) {
      ssize_t got = libvmdk_handle_read_buffer_at_offset(Files[0], buffer, length,
                                                         static_cast<off64_t>(offset), &error);
      if (got <= 0) {
        if (error) libvmdk_error_free(&error);
        return 0;
      }
      buffer += got;
      length -= static_cast<uint64_t>(got);
      offset += static_cast<uint64_t>(got);
    }
    return 1;
  }

 private:
  std::vector<std::string> Parents;      // the parents or backing files read through
  std::vector<libvmdk_handle_t*> Files;  // the disk, then its parents
};

}  // namespace

uint8_t OpenVmdkDisk(const std::string& path, uint8_t, std::unique_ptr<DiskSource>& source,
                     std::string& errorText) {
  std::unique_ptr<VmdkDiskSource> vmdk(HeapNew<VmdkDiskSource>());
  if (!vmdk) {
    errorText = "out of memory";
    return 0;
  }
  if (!vmdk->Open(path, errorText)) return 0;
  source = std::move(vmdk);
  return 1;
}
