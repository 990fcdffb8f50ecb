#include "platform/disk_source.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#ifdef NWR_HAVE_LIBEWF
#include <libewf.h>
#endif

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

// Windows are page-aligned: the kernel copies a page-cache read into a
// buffer 16 bytes off a 32-byte boundary several times slower (measured
// 0.78 s against 0.14 s for 2 GB on AMD EPYC), and new[] of a large array
// returns just such a buffer.
constexpr std::align_val_t kWindowAlignment{4096};

void FreeWindow(tagReadWindow& w) {
  if (w.Bytes) ::operator delete[](w.Bytes, kWindowAlignment);
  w = tagReadWindow{};
}

void AllocateWindow(tagReadWindow& w, uint32_t size) {
  w = tagReadWindow{};
  w.Bytes = static_cast<uint8_t*>(::operator new[](size, kWindowAlignment, std::nothrow));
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

// The last run (of sorted, apart runs) that starts at or before sector, or
// runs.end().
std::vector<tagSectorRun>::const_iterator RunAtOrBefore(const std::vector<tagSectorRun>& runs,
                                                        uint64_t sector) {
  auto it = std::upper_bound(runs.begin(), runs.end(), sector,
                             [](uint64_t s, const tagSectorRun& r) { return s < r.First; });
  return it == runs.begin() ? runs.end() : it - 1;
}

uint8_t Overlaps(const std::vector<tagSectorRun>& runs, uint64_t sector, uint32_t count) {
  auto it = RunAtOrBefore(runs, sector + count - 1);
  return it != runs.end() && it->First + it->Count > sector;
}

uint8_t Contains(const std::vector<tagSectorRun>& runs, uint64_t sector, uint32_t count) {
  auto it = RunAtOrBefore(runs, sector);
  return it != runs.end() && sector + count <= it->First + it->Count;
}

#ifdef NWR_HAVE_LIBEWF
std::string EwfErrorText(libewf_error_t*& error) {
  char text[512] = "unknown error";
  if (error) {
    libewf_error_sprint(error, text, sizeof text);
    libewf_error_free(&error);
  }
  std::string s(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '.')) s.pop_back();
  return s;
}
#endif

}  // namespace

uint8_t EwfSupported() {
#ifdef NWR_HAVE_LIBEWF
  return 1;
#else
  return 0;
#endif
}

void MergeSectorRuns(std::vector<tagSectorRun>& runs) {
  std::erase_if(runs, [](const tagSectorRun& r) { return r.Count == 0; });
  std::sort(runs.begin(), runs.end(),
            [](const tagSectorRun& a, const tagSectorRun& b) { return a.First < b.First; });
  size_t kept = 0;
  for (const tagSectorRun& r : runs) {
    if (kept > 0 && r.First <= runs[kept - 1].First + runs[kept - 1].Count) {
      tagSectorRun& last = runs[kept - 1];
      last.Count = std::max(last.First + last.Count, r.First + r.Count) - last.First;
    } else {
      runs[kept++] = r;
    }
  }
  runs.resize(kept);
}

uint8_t DiskSource::CreateFromFile(const std::string& path, uint8_t writable,
                                   std::string& errorText) {
  CleanUp();
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    errorText = "cannot open '" + path + "': " + std::strerror(errno);
    return 0;
  }
  const uint8_t device = S_ISBLK(st.st_mode) ? 1 : 0;
  if (!device && !S_ISREG(st.st_mode)) {
    errorText = "'" + path + "' is not a disk image or block device";
    return 0;
  }
  int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  if (device && writable) flags |= O_EXCL;  // not while mounted or in use
  int fd = open(path.c_str(), flags);
  if (fd < 0) {
    errorText = "cannot open '" + path + "'" + (writable ? " for writing" : "") + ": " +
                std::strerror(errno);
    return 0;
  }
  uint64_t size = 0;
  if (fstat(fd, &st) != 0 || S_ISBLK(st.st_mode) != device) {
    errorText = "'" + path + "' changed while it was opened";
    close(fd);
    return 0;
  }
  if (device) {
    if (ioctl(fd, BLKGETSIZE64, &size) != 0) {
      errorText = "cannot find the size of '" + path + "': " + std::strerror(errno);
      close(fd);
      return 0;
    }
  } else {
    size = static_cast<uint64_t>(st.st_size);
  }
  if (size < kSector) {
    errorText = "'" + path + "' is smaller than one sector";
    close(fd);
    return 0;
  }
  Kind = device ? kDiskSourceDevice : kDiskSourceFile;
  Writable = writable ? 1 : 0;
  Fd = fd;
  Sectors = size / kSector;
  StartWindows();
  return 1;
}

uint8_t DiskSource::CreateFromEwf(const std::string& path, std::string& errorText) {
  CleanUp();
#ifdef NWR_HAVE_LIBEWF
  libewf_error_t* error = nullptr;
  char** names = nullptr;
  int count = 0;
  if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &error) != 1 ||
      count <= 0) {
    errorText = "cannot find the segment files of '" + path + "': " + EwfErrorText(error);
    return 0;
  }
  libewf_handle_t* handle = nullptr;
  uint8_t ok = libewf_handle_initialize(&handle, &error) == 1;
  if (ok) ok = libewf_handle_open(handle, names, count, LIBEWF_OPEN_READ, &error) == 1;
  libewf_error_t* ignored = nullptr;
  libewf_glob_free(names, count, &ignored);
  if (ignored) libewf_error_free(&ignored);
  size64_t size = 0;
  if (ok) ok = libewf_handle_get_media_size(handle, &size, &error) == 1;
  // A chunk that fails its checksum reads as zeros; Read reports it failed.
  if (ok) ok = libewf_handle_set_read_zero_chunk_on_error(handle, 1, &error) == 1;
  Ewf = handle;  // CleanUp closes and frees it from here on
  if (!ok) {
    errorText = "cannot open the Expert Witness image '" + path + "': " + EwfErrorText(error);
    CleanUp();
    return 0;
  }
  if (size < kSector) {
    errorText = "the Expert Witness image '" + path + "' holds less than one sector";
    CleanUp();
    return 0;
  }
  Kind = kDiskSourceEwf;
  Sectors = size / kSector;
  StartWindows();
  return 1;
#else
  errorText = "cannot open '" + path + "': E01 support was not built in (install libewf-dev " +
              "with scripts/setup-deps and build again)";
  return 0;
#endif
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
  // Writes to a device wait in its cache; they reach it before it is let go.
  if (Fd >= 0 && Writable && Kind == kDiskSourceDevice) fsync(Fd);
  if (Fd >= 0) close(Fd);
  Fd = -1;
#ifdef NWR_HAVE_LIBEWF
  if (Ewf) {
    libewf_handle_t* handle = static_cast<libewf_handle_t*>(Ewf);
    libewf_error_t* ignored = nullptr;
    libewf_handle_close(handle, &ignored);
    if (ignored) libewf_error_free(&ignored);
    libewf_handle_free(&handle, &ignored);
    if (ignored) libewf_error_free(&ignored);
  }
#endif
  Ewf = nullptr;
  EwfChecksumErrors = 0;
  BadRuns.clear();
  ReadableRuns.clear();
  Restricted = 0;
  FreeWindow(Stream);
  FreeWindow(Small);
  NextOffset = ~0ull;
  Memory.clear();
  Memory.shrink_to_fit();
  Sectors = 0;
  Writable = 0;
  Kind = kDiskSourceNone;
}

void DiskSource::StartWindows() {
  // Without a window every read goes to the source: slower, still correct.
  AllocateWindow(Stream, kWindowBytes);
  AllocateWindow(Small, kSmallWindowBytes);
}

void DiskSource::SetReadableRuns(std::vector<tagSectorRun> runs) {
  MergeSectorRuns(runs);
  ReadableRuns = std::move(runs);
  Restricted = 1;
}

uint8_t DiskSource::InRange(uint64_t sector, uint32_t count) const {
  return sector <= Sectors && count <= Sectors - sector;
}

uint8_t DiskSource::Readable(uint64_t sector, uint32_t count) const {
  if (Restricted && !Contains(ReadableRuns, sector, count)) return 0;
  return BadRuns.empty() || !Overlaps(BadRuns, sector, count);
}

uint8_t DiskSource::ReadEwf(uint64_t offset, uint64_t length, uint8_t* buffer) {
#ifdef NWR_HAVE_LIBEWF
  libewf_handle_t* handle = static_cast<libewf_handle_t*>(Ewf);
  libewf_error_t* error = nullptr;
  while (length > 0) {
    ssize_t got =
        libewf_handle_read_random(handle, buffer, length, static_cast<off64_t>(offset), &error);
    if (got <= 0) {
      if (error) libewf_error_free(&error);
      return 0;
    }
    buffer += got;
    length -= static_cast<uint64_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  // Chunks that failed their checksum in this read join the bad runs.
  uint32_t errors = 0;
  if (libewf_handle_get_number_of_checksum_errors(handle, &errors, &error) != 1) {
    if (error) libewf_error_free(&error);
    return 0;
  }
  if (errors != EwfChecksumErrors) {
    for (uint32_t i = EwfChecksumErrors; i < errors; ++i) {
      uint64_t first = 0, count = 0;
      if (libewf_handle_get_checksum_error(handle, i, &first, &count, &error) != 1) {
        if (error) libewf_error_free(&error);
        return 0;
      }
      BadRuns.push_back({first, count});
    }
    EwfChecksumErrors = errors;
    MergeSectorRuns(BadRuns);
  }
  return 1;
#else
  (void)offset;
  (void)length;
  (void)buffer;
  return 0;
#endif
}

uint8_t DiskSource::ReadRaw(uint64_t offset, uint64_t length, uint8_t* buffer) {
  if (Kind == kDiskSourceEwf) return ReadEwf(offset, length, buffer);
  return PreadAll(Fd, buffer, length, offset);
}

uint8_t DiskSource::FillWindow(tagReadWindow& w, uint64_t offset) {
  uint64_t start = offset / w.Size * w.Size;
  uint64_t end = Sectors * kSector;
  uint64_t length = end - start < w.Size ? end - start : w.Size;
  // On a failing device every attempt at a bad spot costs its retries:
  // try a window once, then leave its sectors to the direct reads.
  if (start == w.FailedStart) return 0;
  w.Valid = 0;
  if (!ReadRaw(start, length, w.Bytes)) {
    w.FailedStart = start;
    return 0;
  }
  w.Start = start;
  w.Valid = static_cast<uint32_t>(length);
  return 1;
}

uint8_t DiskSource::ReadCached(uint64_t offset, uint64_t length, uint8_t* buffer) {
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
    if (!w.Bytes || !FillWindow(w, offset)) return ReadRaw(offset, length, buffer);
  }
  return 1;
}

uint8_t DiskSource::Read(uint64_t sector, uint32_t count, uint8_t* buffer) {
  if (!InRange(sector, count) || !buffer) return 0;
  if (count == 0) return 1;
  if (!Readable(sector, count)) return 0;
  uint64_t offset = sector * kSector;
  uint64_t length = static_cast<uint64_t>(count) * kSector;
  switch (Kind) {
    case kDiskSourceMemory:
      std::memcpy(buffer, Memory.data() + offset, length);
      return 1;
    case kDiskSourceFile:
    case kDiskSourceDevice:
    case kDiskSourceEwf: {
      uint8_t ok = ReadCached(offset, length, buffer);
      NextOffset = offset + length;
      // This read may have found chunks that fail their checksum.
      return ok && Readable(sector, count);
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
    case kDiskSourceFile:
    case kDiskSourceDevice: {
      uint8_t ok = PwriteAll(Fd, buffer, length, offset);
      UpdateWindow(Stream, offset, length, buffer, ok);
      UpdateWindow(Small, offset, length, buffer, ok);
      return ok;
    }
    default:
      return 0;
  }
}
