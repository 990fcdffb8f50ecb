// A block device (/dev/sdb): its size comes from the device. Opened for
// writing it is opened exclusively, so a device that is mounted or in use
// is refused, and its writes reach it before it is let go.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/disk_kinds.h"
#include "util/heap.h"

namespace {

class DeviceDiskSource : public DescriptorDiskSource {
 public:
  ~DeviceDiskSource() override {
    if (Fd >= 0 && Writable) fsync(Fd);
    if (DirectFd >= 0) close(DirectFd);
    if (Aligned) std::free(Aligned);
    if (Bounce) std::free(Bounce);
  }

  uint8_t Open(const std::string& path, uint8_t writable, std::string& errorText) {
    int flags = (writable ? O_RDWR | O_EXCL : O_RDONLY) | O_CLOEXEC;
    int fd = open(path.c_str(), flags);
    if (fd < 0) {
      errorText = "cannot open '" + path + "'" + (writable ? " for writing" : "") + ": " +
                  std::strerror(errno);
      return 0;
    }
    Fd = fd;  // closed by the destructor from here on
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) {
      errorText = "'" + path + "' changed while it was opened";
      return 0;
    }
    uint64_t size = 0;
    if (ioctl(fd, BLKGETSIZE64, &size) != 0) {
      errorText = "cannot find the size of '" + path + "': " + std::strerror(errno);
      return 0;
    }
    if (size < kDiskSourceSector) {
      errorText = "'" + path + "' is smaller than one sector";
      return 0;
    }
    Kind = kDiskSourceDevice;
    Writable = writable ? 1 : 0;
    Sectors = size / kDiskSourceSector;
    Description = path;
    // The kernel fails a whole page of the page cache around one bad
    // sector, and reads it again for every read that touches the page: a
    // sector that fails is read again on its own, past the cache, at the
    // device's logical sector size, and from the first failure on every
    // read goes past the cache (without O_DIRECT, through the cache as
    // before).
    int logical = 0;
    if (ioctl(fd, BLKSSZGET, &logical) != 0 || logical < static_cast<int>(kDiskSourceSector) ||
        logical > 65536 || (logical & (logical - 1)) != 0)
      logical = static_cast<int>(kDiskSourceSector);
    Logical = static_cast<uint32_t>(logical);
    DirectFd = open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (DirectFd >= 0 && (!AllocationAllowed() || posix_memalign(&Aligned, 4096, Logical) != 0))
      Aligned = nullptr;
    StartWindows();
    return 1;
  }

 protected:
  void ReadPastCache() override {
    if (DirectFd < 0 || !AllocationAllowed() ||
        posix_memalign(&Bounce, 4096, WindowedDiskSource::kWindowBytes) != 0)
      Bounce = nullptr;
  }

  // Through the cache until a read has failed; past it from then on, in
  // pieces of whole logical sectors through an aligned buffer. A read that
  // comes back short stopped at a page that failed: it is not taken up
  // again there (the kernel would read that page from the device once
  // more).
  uint8_t ReadBytes(uint64_t offset, uint64_t length, uint8_t* buffer) override {
    if (!Bounce) {
      ssize_t got = 0;
      do {
        got = pread(Fd, buffer, length, static_cast<off_t>(offset));
      } while (got < 0 && errno == EINTR);
      return got == static_cast<ssize_t>(length);
    }
    while (length > 0) {
      const uint64_t at = offset / Logical * Logical;
      uint64_t span = (offset + length - at + Logical - 1) / Logical * Logical;
      if (span > WindowedDiskSource::kWindowBytes) span = WindowedDiskSource::kWindowBytes;
      ssize_t got = 0;
      do {
        got = pread(DirectFd, Bounce, span, static_cast<off_t>(at));
      } while (got < 0 && errno == EINTR);
      if (got != static_cast<ssize_t>(span)) return 0;
      uint64_t n = at + span - offset;
      if (n > length) n = length;
      std::memcpy(buffer, static_cast<uint8_t*>(Bounce) + (offset - at), n);
      buffer += n;
      offset += n;
      length -= n;
    }
    return 1;
  }

  uint8_t ReadSectorAlone(uint64_t offset, uint8_t* buffer) override {
    if (DirectFd < 0 || !Aligned) return ReadBytes(offset, kDiskSourceSector, buffer);
    const uint64_t at = offset / Logical * Logical;
    for (;;) {
      const ssize_t got = pread(DirectFd, Aligned, Logical, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got != static_cast<ssize_t>(Logical)) return 0;
      break;
    }
    std::memcpy(buffer, static_cast<uint8_t*>(Aligned) + (offset - at), kDiskSourceSector);
    return 1;
  }

 private:
  int DirectFd = -1;
  uint32_t Logical = kDiskSourceSector;
  void* Aligned = nullptr;
  void* Bounce = nullptr;  // reads past the cache, once one has failed
};

}  // namespace

uint8_t OpenDeviceDisk(const std::string& path, uint8_t writable,
                       std::unique_ptr<DiskSource>& source, std::string& errorText) {
  std::unique_ptr<DeviceDiskSource> device(HeapNew<DeviceDiskSource>());
  if (!device) {
    errorText = "out of memory";
    return 0;
  }
  if (!device->Open(path, writable, errorText)) return 0;
  source = std::move(device);
  return 1;
}
