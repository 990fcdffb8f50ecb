#include "platform/disk_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace {

constexpr uint64_t kSector = 512;

uint8_t PreadAll(int fd, uint8_t* buffer, uint64_t length, uint64_t offset) {
  while (length > 0) {
    ssize_t got = pread(fd, buffer, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;  // error, or the file ended early
    buffer += got;
    length -= static_cast<uint64_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return 1;
}

uint8_t PwriteAll(int fd, const uint8_t* buffer, uint64_t length, uint64_t offset) {
  while (length > 0) {
    ssize_t put = pwrite(fd, buffer, length, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return 0;
    buffer += put;
    length -= static_cast<uint64_t>(put);
    offset += static_cast<uint64_t>(put);
  }
  return 1;
}

void FreeWindow(tagReadWindow& w) {
  delete[] w.Bytes;
  w = tagReadWindow{};
}

void AllocateWindow(tagReadWindow& w, uint32_t size) {
  w = tagReadWindow{};
  w.Bytes = new (std::nothrow) uint8_t[size];
  w.Size = w.Bytes ? size : 0;
}

uint8_t InWindow(const tagReadWindow& w, uint64_t offset) {
  return w.Valid && offset >= w.Start && offset < w.Start + w.Valid;
}

// Keeps a window what the file holds after a write of [offset, offset +
// length); after a failed write the file's contents are unknown, so the
// window is dropped instead.
void UpdateWindow(tagReadWindow& w, uint64_t offset, uint64_t length, const uint8_t* buffer,
                  uint8_t ok) {
  uint64_t end = w.Start + w.Valid;
  if (!w.Valid || offset >= end || offset + length <= w.Start) return;
  if (!ok) {
    w.Valid = 0;
    return;
  }
  uint64_t from = offset > w.Start ? offset : w.Start;
  uint64_t to = offset + length < end ? offset + length : end;
  std::memcpy(w.Bytes + (from - w.Start), buffer + (from - offset), to - from);
}

}  // namespace

uint8_t DiskSource::CreateFromFile(const std::string& path, uint8_t writable,
                                   std::string& errorText) {
  CleanUp();
  int fd = open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) {
    errorText = "cannot open '" + path + "': " + std::strerror(errno);
    return 0;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
    errorText = "'" + path + "' is not a disk image or block device";
    close(fd);
    return 0;
  }
  off_t end = lseek(fd, 0, SEEK_END);  // also sizes a block device
  if (end < 0) {
    errorText = "cannot find the size of '" + path + "': " + std::strerror(errno);
    close(fd);
    return 0;
  }
  if (static_cast<uint64_t>(end) < kSector) {
    errorText = "'" + path + "' is smaller than one sector";
    close(fd);
    return 0;
  }
  Kind = kDiskSourceFile;
  Writable = writable ? 1 : 0;
  Fd = fd;
  Sectors = static_cast<uint64_t>(end) / kSector;
  // Without a window every read goes to the file: slower, still correct.
  AllocateWindow(Stream, kWindowBytes);
  AllocateWindow(Small, kSmallWindowBytes);
  return 1;
}

uint8_t DiskSource::CreateFromMemory(std::vector<uint8_t> bytes, uint8_t writable) {
  CleanUp();
  Kind = kDiskSourceMemory;
  Writable = writable ? 1 : 0;
  Memory = std::move(bytes);
  Sectors = Memory.size() / kSector;
  return 1;
}

void DiskSource::CleanUp() {
  if (Fd >= 0) close(Fd);
  Fd = -1;
  FreeWindow(Stream);
  FreeWindow(Small);
  NextOffset = ~0ull;
  Memory.clear();
  Memory.shrink_to_fit();
  Sectors = 0;
  Writable = 0;
  Kind = kDiskSourceNone;
}

uint8_t DiskSource::InRange(uint64_t sector, uint32_t count) const {
  return sector <= Sectors && count <= Sectors - sector;
}

uint8_t DiskSource::FillWindow(tagReadWindow& w, uint64_t offset) {
  uint64_t start = offset / w.Size * w.Size;
  uint64_t end = Sectors * kSector;
  uint64_t length = end - start < w.Size ? end - start : w.Size;
  w.Valid = 0;
  if (!PreadAll(Fd, w.Bytes, length, start)) return 0;
  w.Start = start;
  w.Valid = static_cast<uint32_t>(length);
  return 1;
}

uint8_t DiskSource::ReadFile(uint64_t offset, uint64_t length, uint8_t* buffer) {
  uint8_t sequential = offset == NextOffset;
  while (length > 0) {
    tagReadWindow* hit = InWindow(Stream, offset)  ? &Stream
                         : InWindow(Small, offset) ? &Small
                                                   : nullptr;
    if (hit) {
      uint64_t n = hit->Start + hit->Valid - offset;
      if (n > length) n = length;
      std::memcpy(buffer, hit->Bytes + (offset - hit->Start), n);
      buffer += n;
      offset += n;
      length -= n;
      // The rest of this transfer continues a stream.
      sequential = 1;
      continue;
    }
    tagReadWindow& w = sequential ? Stream : Small;
    // A window that cannot be read whole (a bad spot of a device) must not
    // make its good sectors unreadable: fall back to the sectors asked for.
    if (!w.Bytes || !FillWindow(w, offset)) return PreadAll(Fd, buffer, length, offset);
  }
  return 1;
}

uint8_t DiskSource::Read(uint64_t sector, uint32_t count, uint8_t* buffer) {
  if (!InRange(sector, count) || !buffer) return 0;
  if (count == 0) return 1;
  uint64_t offset = sector * kSector;
  uint64_t length = static_cast<uint64_t>(count) * kSector;
  switch (Kind) {
    case kDiskSourceMemory:
      std::memcpy(buffer, Memory.data() + offset, length);
      return 1;
    case kDiskSourceFile: {
      uint8_t ok = ReadFile(offset, length, buffer);
      NextOffset = offset + length;
      return ok;
    }
    default:
      return 0;
  }
}

uint8_t DiskSource::Write(uint64_t sector, uint32_t count, const uint8_t* buffer) {
  if (!Writable || !InRange(sector, count) || !buffer) return 0;
  if (count == 0) return 1;
  uint64_t offset = sector * kSector;
  uint64_t length = static_cast<uint64_t>(count) * kSector;
  switch (Kind) {
    case kDiskSourceMemory:
      std::memcpy(Memory.data() + offset, buffer, length);
      return 1;
    case kDiskSourceFile: {
      uint8_t ok = PwriteAll(Fd, buffer, length, offset);
      UpdateWindow(Stream, offset, length, buffer, ok);
      UpdateWindow(Small, offset, length, buffer, ok);
      return ok;
    }
    default:
      return 0;
  }
}
