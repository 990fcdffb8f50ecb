// A qcow disk of QEMU (qcow2, and the older qcow), compressed clusters
// included, read through libqcow; never written. A backing file is opened
// by its stored name relative to the overlay's folder (then as stored) and
// must be a qcow disk itself; a missing one is refused by name.
#include <fcntl.h>
#include <libqcow.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "platform/disk_kinds.h"

namespace {

std::string QcowErrorText(libqcow_error_t*& error) {
  char text[512] = "unknown error";
  if (error) {
    libqcow_error_sprint(error, text, sizeof text);
    libqcow_error_free(&error);
  }
  std::string s(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '.')) s.pop_back();
  return s;
}

uint8_t HasQcowSignature(const std::string& path) {
  static const uint8_t kSignature[4] = {'Q', 'F', 'I', 0xfb};
  uint8_t head[4] = {};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t got = pread(fd, head, sizeof head, 0);
  close(fd);
  return got == 4 && std::memcmp(head, kSignature, 4) == 0;
}

void FreeFile(libqcow_file_t*& file) {
  if (!file) return;
  libqcow_error_t* ignored = nullptr;
  libqcow_file_close(file, &ignored);
  if (ignored) libqcow_error_free(&ignored);
  libqcow_file_free(&file, &ignored);
  if (ignored) libqcow_error_free(&ignored);
}

class QcowDiskSource : public WindowedDiskSource {
 public:
  ~QcowDiskSource() override {
    // The overlay before the files it reads through.
    for (libqcow_file_t*& f : Files) FreeFile(f);
  }

  uint8_t Open(const std::string& path, std::string& errorText) {
    std::string current = path;
    for (uint32_t depth = 0;; ++depth) {
      libqcow_file_t* file = nullptr;
      libqcow_error_t* error = nullptr;
      if (libqcow_file_initialize(&file, &error) != 1) {
        errorText = "cannot open the qcow disk '" + current + "': " + QcowErrorText(error);
        return 0;
      }
      Files.push_back(file);
      if (libqcow_file_open(file, current.c_str(), LIBQCOW_OPEN_READ, &error) != 1) {
        errorText = "cannot open the qcow disk '" + current + "': " + QcowErrorText(error);
        return 0;
      }
      uint32_t method = 0;
      if (libqcow_file_get_encryption_method(file, &method, &error) != 1 ||
          method != LIBQCOW_ENCRYPTION_METHOD_NONE) {
        if (error) libqcow_error_free(&error);
        errorText = "cannot open '" + current + "': encrypted qcow disks are not supported";
        return 0;
      }
      if (Files.size() > 1) {
        if (libqcow_file_set_parent_file(Files[Files.size() - 2], file, &error) != 1) {
          errorText = "cannot read '" + current + "' as the backing file: " + QcowErrorText(error);
          return 0;
        }
      }
      size_t size = 0;
      int has = libqcow_file_get_utf8_backing_filename_size(file, &size, &error);
      if (has == -1) {
        errorText = "cannot open the qcow disk '" + current + "': " + QcowErrorText(error);
        return 0;
      }
      if (has == 0 || size <= 1) break;
      std::vector<uint8_t> name(size + 1, 0);
      if (libqcow_file_get_utf8_backing_filename(file, name.data(), size, &error) != 1) {
        errorText = "cannot open the qcow disk '" + current + "': " + QcowErrorText(error);
        return 0;
      }
      std::string stored(reinterpret_cast<const char*>(name.data()));
      if (depth + 1 >= kMaxParentDepth) {
        errorText = "cannot open '" + path + "': its backing files go deeper than " +
                    std::to_string(kMaxParentDepth);
        return 0;
      }
      std::string found = FindStoredFile(current, stored);
      if (found.empty()) {
        errorText = "cannot open '" + current + "': its backing file '" + stored + "' is missing";
        return 0;
      }
      if (!HasQcowSignature(found)) {
        errorText =
            "cannot open '" + current + "': its backing file '" + found + "' is not a qcow disk";
        return 0;
      }
      DiskSourceNote("'" + current + "' reads through its backing file '" + found + "'");
      current = found;
    }
    libqcow_error_t* error = nullptr;
    size64_t size = 0;
    if (libqcow_file_get_media_size(Files[0], &size, &error) != 1) {
      errorText = "cannot open the qcow disk '" + path + "': " + QcowErrorText(error);
      return 0;
    }
    if (size < kDiskSourceSector) {
      errorText = "the qcow disk '" + path + "' holds less than one sector";
      return 0;
    }
    Kind = kDiskSourceQcow;
    Sectors = size / kDiskSourceSector;
    Description = path;
    StartWindows();
    return 1;
  }

 protected:
  uint8_t ReadBytes(uint64_t offset, uint64_t length, uint8_t* buffer) override {
    libqcow_error_t* error = nullptr;
    while (length > 0) {
      ssize_t got = libqcow_file_read_buffer_at_offset(Files[0], buffer, length,
                                                       static_cast<off64_t>(offset), &error);
      if (got <= 0) {
        if (error) libqcow_error_free(&error);
        return 0;
      }
      buffer += got;
      length -= static_cast<uint64_t>(got);
      offset += static_cast<uint64_t>(got);
    }
    return 1;
  }

 private:
  std::vector<libqcow_file_t*> Files;  // the overlay, then its backing files
};

}  // namespace

uint8_t OpenQcowDisk(const std::string& path, uint8_t, std::unique_ptr<DiskSource>& source,
                     std::string& errorText) {
  std::unique_ptr<QcowDiskSource> qcow(new (std::nothrow) QcowDiskSource);
  if (!qcow) {
    errorText = "out of memory";
    return 0;
  }
  if (!qcow->Open(path, errorText)) return 0;
  source = std::move(qcow);
  return 1;
}
