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
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/disk_kinds.h"
#include "util/heap.h"

namespace {

// The copy out of a mapping in progress on this thread, if any.
struct tagMapCopy {
  const uint8_t* Start = nullptr;
  uint64_t Length = 0;
  sigjmp_buf Jump;
};
thread_local tagMapCopy* volatile g_copy = nullptr;
struct sigaction g_previousSigbus;
uint8_t g_sigbusInstalled = 0;

void OnSigbus(int signal, siginfo_t* info, void* context) {
  tagMapCopy* copy = g_copy;
  const uint8_t* at = static_cast<const uint8_t*>(info->si_addr);
  if (copy && at >= copy->Start && at < copy->Start + copy->Length) {
    g_copy = nullptr;
    siglongjmp(copy->Jump, 1);
  }
  // Not a fault of ours: as before this handler (the fault comes again).
  sigaction(SIGBUS, &g_previousSigbus, nullptr);
  (void)signal;
  (void)context;
}

uint8_t InstallSigbusHandler() {
  if (g_sigbusInstalled) return 1;
  struct sigaction action = {};
  action.sa_sigaction = OnSigbus;
  // SA_NODEFER: a jump out of the handler leaves SIGBUS unblocked, so the
  // copies need not save the signal mask.
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGBUS, &action, &g_previousSigbus) != 0) return 0;
  g_sigbusInstalled = 1;
  return 1;
}

// 1 when the bytes were copied, 0 when the mapping faulted.
uint8_t CopyFromMap(uint8_t* to, const uint8_t* from, uint64_t length, const uint8_t* map,
                    uint64_t mapLength) {
  tagMapCopy copy;
  copy.Start = map;
  copy.Length = mapLength;
  if (sigsetjmp(copy.Jump, 0)) return 0;
  g_copy = &copy;
  std::memcpy(to, from, length);
  g_copy = nullptr;
  return 1;
}

class FileDiskSource : public DescriptorDiskSource {
 public:
  ~FileDiskSource() override {
    if (Map) munmap(Map, MapLength);
  }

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
    if (!writable && InstallSigbusHandler()) {
      void* map = mmap(nullptr, Sectors * kDiskSourceSector, PROT_READ, MAP_SHARED, fd, 0);
      if (map != MAP_FAILED) {
        Map = static_cast<uint8_t*>(map);
        MapLength = Sectors * kDiskSourceSector;
        madvise(Map, MapLength, MADV_SEQUENTIAL);
      }
    }
    // The windows serve the reads that the mapping cannot.
    StartWindows();
    return 1;
  }

 protected:
  uint8_t ReadSectors(uint64_t sector, uint32_t count, uint8_t* buffer,
                      uint8_t* sectorOk) override {
    // Sectors known to fail are not copied from the mapping again; a fault
    // counts as a failed read-ahead window of those sectors.
    if (Map && !(Avoided && SectorRunsOverlap(*Avoided, sector, count))) {
      const uint64_t offset = sector * kDiskSourceSector;
      if (CopyFromMap(buffer, Map + offset, uint64_t{count} * kDiskSourceSector, Map, MapLength)) {
        if (sectorOk) std::memset(sectorOk, 1, count);
        return 1;
      }
      NoteFailedWindow(sector, count);
    }
    return DescriptorDiskSource::ReadSectors(sector, count, buffer, sectorOk);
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
  uint8_t* Map = nullptr;
  uint64_t MapLength = 0;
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
