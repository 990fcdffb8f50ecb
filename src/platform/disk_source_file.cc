// A raw image file (`dd` style): its sectors are the file's bytes; the size
// comes from stat and a partial last sector is not addressed.
//
// A file opened read-only is mapped, with sequential advice, and read by
// copying straight from the mapping: a scan then costs one copy a sector
// instead of the kernel's copy into the read-ahead window and ours out of
// it. A fault in the mapping (an I/O error, a file cut short while open)
// raises SIGBUS; the handler sends the copy back, and the read goes through
// pread instead, which reports the error: the program never ends on it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/disk_kinds.h"
#include "platform/mapped_file.h"
#include "util/heap.h"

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
    if (!writable) Direct = Mapping.Map(fd, Sectors * kDiskSourceSector);
    // The windows serve the reads that the mapping cannot.
    StartWindows();
    return 1;
  }

 protected:
  uint8_t ReadDirect(uint64_t offset, uint64_t length, uint8_t* buffer) override {
    return Mapping.Copy(offset, length, buffer);
  }

  uint64_t NextData(uint64_t sector) override {
    if (sector >= DataFrom && sector < DataTo) return sector;
    const off_t data = lseek(Fd, static_cast<off_t>(sector * kDiskSourceSector), SEEK_DATA);
    if (data < 0) return errno == ENXIO ? Sectors : sector;  // ENXIO: only a hole follows
    off_t hole = lseek(Fd, data, SEEK_HOLE);
    if (hole < 0) hole = static_cast<off_t>(Sectors * kDiskSourceSector);
    DataFrom = static_cast<uint64_t>(data) / kDiskSourceSector;
    DataTo = (static_cast<uint64_t>(hole) + kDiskSourceSector - 1) / kDiskSourceSector;
    return DataFrom > sector ? DataFrom : sector;
  }

 private:
  MappedFile Mapping;
  // The data extent found last, in sectors [DataFrom, DataTo).
  uint64_t DataFrom = 0;
  uint64_t DataTo = 0;
};

}  // namespace

uint8_t OpenFileDisk(const std::string& path, uint8_t writable, std::unique_ptr<DiskSource>& source,
                     std::string& errorText) {
  std::unique_ptr<FileDiskSource> file(HeapNew<FileDiskSource>());
  if (!file) {
    errorText = "out of memory";
    return 0;
  }
  if (!file->Open(path, writable, errorText)) return 0;
  source = std::move(file);
  return 1;
}
