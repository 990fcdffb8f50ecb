// A qcow disk of QEMU (qcow2, and the older qcow), compressed clusters
// included, read through libqcow; never written. A backing file is opened
// by its stored name relative to the overlay's folder (then as stored) and
// must be a qcow disk itself; a missing one is refused by name.
//
// libqcow copies a whole cluster even when the file ends inside it (a
// cut-short copy), reading past its own buffer: before any read, the
// cluster tables of every qcow2 file of the chain are checked against the
// file's size, and the disk's clusters whose data lies past the end (or
// whose table does) read as failed sectors without asking libqcow.
#include <fcntl.h>
#include <libqcow.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/disk_kinds.h"
#include "platform/libyal_glue.h"
#include "util/heap.h"

namespace {

struct tagQcowCalls {
  using Handle = libqcow_file_t;
  using Error = libqcow_error_t;
  static constexpr auto ErrorSprint = libqcow_error_sprint;
  static constexpr auto ErrorFree = libqcow_error_free;
  static constexpr auto Close = libqcow_file_close;
  static constexpr auto Free = libqcow_file_free;
};

constexpr auto QcowErrorText = LibraryErrorText<tagQcowCalls>;

uint8_t HasQcowSignature(const std::string& path) {
  static const uint8_t kSignature[4] = {'Q', 'F', 'I', 0xfb};
  uint8_t head[4] = {};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t got = pread(fd, head, sizeof head, 0);
  close(fd);
  return got == 4 && std::memcmp(head, kSignature, 4) == 0;
}

// The disk sectors of a qcow2 file whose clusters (or cluster tables) lie
// past the end of the file, added to bad. Header fields (big-endian): 4
// version, 20 cluster bits, 24 disk size, 36 L1 entries, 40 L1 offset, 72
// incompatible features (version 3). An L1 entry's bits 9-55 give its L2
// table; an L2 entry's bit 62 marks a compressed cluster (its offset in
// the bits below 62 - (cluster bits - 8)), else bits 9-55 give the data.
// 0 only when memory ran out (what cannot be read is left to libqcow).
uint8_t FindClustersPastEnd(const std::string& path, std::vector<tagSectorRun>& bad) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  struct stat st;
  uint8_t h[80] = {};
  if (fstat(fd, &st) != 0 || !PreadAll(fd, h, sizeof h, 0)) {
    close(fd);
    return 1;
  }
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  const uint32_t version = ReadBE32(h + 4);
  const uint32_t clusterBits = ReadBE32(h + 20);
  const uint64_t diskSize = ReadBE64(h + 24);
  const uint64_t l1Entries = ReadBE32(h + 36);
  const uint64_t l1Offset = ReadBE64(h + 40);
  // Version 1 has other tables, extended L2 entries (feature bit 4) other
  // entries: libqcow alone reads those.
  if ((version != 2 && version != 3) || clusterBits < 9 || clusterBits > 21 ||
      (version == 3 && (ReadBE64(h + 72) & 0x10))) {
    close(fd);
    return 1;
  }
  const uint64_t cluster = 1ull << clusterBits;
  const uint64_t sectorsPerCluster = cluster / kDiskSourceSector;
  const uint64_t l2Entries = cluster / 8;
  const uint64_t clusters = diskSize / cluster + (diskSize % cluster != 0);
  auto markBad = [&](uint64_t first, uint64_t count) {
    if (first >= clusters) return;
    if (count > clusters - first) count = clusters - first;
    bad.push_back({first * sectorsPerCluster, count * sectorsPerCluster});
  };
  const uint64_t mask = 0x00fffffffffffe00ull;
  // Only the entries that map the disk are read.
  const uint64_t l1Used =
      l1Entries < clusters / l2Entries + 1 ? l1Entries : clusters / l2Entries + 1;
  const uint64_t l1Bytes = l1Used * 8;
  if (l1Offset > fileSize || l1Bytes > fileSize - l1Offset) {
    markBad(0, clusters);
    close(fd);
    MergeSectorRuns(bad);
    return 1;
  }
  std::unique_ptr<uint8_t[]> l1(HeapNewArray<uint8_t>(l1Bytes));
  std::unique_ptr<uint8_t[]> l2(HeapNewArray<uint8_t>(cluster));
  if (!l1 || !l2) {
    close(fd);
    return 0;
  }
  if (!PreadAll(fd, l1.get(), l1Bytes, l1Offset)) {
    markBad(0, clusters);
    close(fd);
    MergeSectorRuns(bad);
    return 1;
  }
  for (uint64_t i = 0; i < l1Used && i * l2Entries < clusters; ++i) {
    const uint64_t table = ReadBE64(l1.get() + i * 8) & mask;
    if (table == 0) continue;
    if (table > fileSize || cluster > fileSize - table || !PreadAll(fd, l2.get(), cluster, table)) {
      markBad(i * l2Entries, l2Entries);
      continue;
    }
    for (uint64_t j = 0; j < l2Entries; ++j) {
      const uint64_t entry = ReadBE64(l2.get() + j * 8);
      uint8_t past = 0;
      if (entry & (1ull << 62)) {
        const uint64_t offset = entry & ((1ull << (62 - (clusterBits - 8))) - 1);
        past = offset >= fileSize;
      } else {
        const uint64_t offset = entry & mask;
        past = offset != 0 && (offset > fileSize || cluster > fileSize - offset);
      }
      if (past) markBad(i * l2Entries + j, 1);
    }
  }
  close(fd);
  MergeSectorRuns(bad);
  return 1;
}

class QcowDiskSource : public WindowedDiskSource {
 public:
  ~QcowDiskSource() override {
    // The overlay before the files it reads through.
    for (libqcow_file_t*& f : Files) CloseLibraryHandle<tagQcowCalls>(f);
  }

  uint8_t Open(const std::string& path, std::string& errorText) {
    std::string current = path;
    if (!FindClustersPastEnd(current, BadRuns)) {
      errorText = "out of memory";
      return 0;
    }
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
        DropLibraryError<tagQcowCalls>(error);
        errorText = "cannot open '" + current + "': encrypted qcow disks are not supported";
        return 0;
      }
      if (Files.size() > 1) {
        if (libqcow_file_set_parent_file(Files[Files.size() - 2], file, &error) != 1) {
          errorText = "cannot read '" + current + "' as the backing file: " + QcowErrorText(error);
          return 0;
        }
      }
      std::string stored;
      if (!ReadLibraryName(file, libqcow_file_get_utf8_backing_filename_size,
                           libqcow_file_get_utf8_backing_filename, stored, error)) {
        errorText = "cannot open the qcow disk '" + current + "': " + QcowErrorText(error);
        return 0;
      }
      if (stored.empty()) break;
      const std::string found =
          FindParentFile(path, current, stored, depth, "backing file", errorText);
      if (found.empty()) return 0;
      if (!HasQcowSignature(found)) {
        errorText =
            "cannot open '" + current + "': its backing file '" + found + "' is not a qcow disk";
        return 0;
      }
      DiskSourceNote("'" + current + "' reads through its backing file '" + found + "'");
      current = found;
      Parents.push_back(found);
      if (!FindClustersPastEnd(current, BadRuns)) {
        errorText = "out of memory";
        return 0;
      }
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

  std::vector<std::string> OtherFiles() const override { return Parents; }

 protected:
  uint8_t ReadSectors(uint64_t sector, uint32_t count, uint8_t* buffer,
                      uint8_t* sectorOk) override {
    if (!SectorRunsOverlap(BadRuns, sector, count))
      return WindowedDiskSource::ReadSectors(sector, count, buffer, sectorOk);
    if (!sectorOk) return 0;
    // Only the sectors in good clusters are asked for.
    std::memset(sectorOk, 0, count);
    for (uint32_t i = 0; i < count; ++i)
      if (!SectorRunsOverlap(BadRuns, sector + i, 1))
        WindowedDiskSource::ReadSectors(sector + i, 1, buffer + uint64_t{i} * kDiskSourceSector,
                                        sectorOk + i);
    return 0;
  }

  uint8_t ReadBytes(uint64_t offset, uint64_t length, uint8_t* buffer) override {
    // A window over a cluster past the end is never read whole.
    if (SectorRunsOverlap(BadRuns, offset / kDiskSourceSector, length / kDiskSourceSector))
      return 0;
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
  std::vector<std::string> Parents;    // the parents or backing files read through
  std::vector<libqcow_file_t*> Files;  // the overlay, then its backing files
  std::vector<tagSectorRun> BadRuns;   // clusters past the end of a file, sorted
};

}  // namespace

uint8_t OpenQcowDisk(const std::string& path, uint8_t, std::unique_ptr<DiskSource>& source,
                     std::string& errorText) {
  std::unique_ptr<QcowDiskSource> qcow(HeapNew<QcowDiskSource>());
  if (!qcow) {
    errorText = "out of memory";
    return 0;
  }
  if (!qcow->Open(path, errorText)) return 0;
  source = std::move(qcow);
  return 1;
}
