// A raw image file (`dd` style): its sectors are the file's bytes; the size
// comes from stat and a partial last sector is not addressed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/disk_kinds.h"

namespace {

class FileDiskSource : public DescriptorDiskSource {
 public:
  uint8_t Open(const std::string& path, uint8_t writable, std::string& errorText) {
    int fd = open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
      errorText = "cannot open '" + path + "'" + (writable ? " for writing" : "") + ": " +
                  std::strerror(errno);
      return 0;
    }
    Fd = fd;  // closed by the destructor from here on
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      errorText = "'" + path + "' changed while it was opened";
      return 0;
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size < kDiskSourceSector) {
      errorText = "'" + path + "' is smaller than one sector";
      return 0;
    }
    Kind = kDiskSourceFile;
    Writable = writable ? 1 : 0;
    Sectors = size / kDiskSourceSector;
    Description = path;
    StartWindows();
    return 1;
  }
};

}  // namespace

uint8_t OpenFileDisk(const std::string& path, uint8_t writable, std::unique_ptr<DiskSource>& source,
                     std::string& errorText) {
  std::unique_ptr<FileDiskSource> file(new (std::nothrow) FileDiskSource);
  if (!file) {
    errorText = "out of memory";
    return 0;
  }
  if (!file->Open(path, writable, errorText)) return 0;
  source = std::move(file);
  return 1;
}
