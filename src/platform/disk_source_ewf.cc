// An Expert Witness (E01) image: the whole segment set from any one of its
// files, read through libewf; never written. Chunks whose checksum does not
// match read as failures, never as data.
#include <fcntl.h>
#include <libewf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/byte_order.h"
#include "platform/disk_kinds.h"
#include "platform/libyal_glue.h"
#include "util/heap.h"

namespace {

// The file name of a path.
std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name of the segment file k after the one named (X.E01 -> X.E02, ...
// X.E99 -> X.EAA, ...; the case kept); empty past the last name the
// numbering has.
std::string SegmentName(const std::string& name, int k) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.size() - dot != 4) return "";
  std::string ext = name.substr(dot + 1);
  const char first = ext[0];
  const uint8_t lower = first >= 'a' && first <= 'z';
  // Segment numbers: 1-99 as two digits, then two letters AA.. (base 26).
  auto number = [&](const std::string& e) -> int {
    if (e[1] >= '0' && e[1] <= '9' && e[2] >= '0' && e[2] <= '9')
      return (e[1] - '0') * 10 + (e[2] - '0');
    const char a = static_cast<char>(e[1] & ~0x20), b = static_cast<char>(e[2] & ~0x20);
    if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z') return -1;
    return 100 + (a - 'A') * 26 + (b - 'A');
  };
  const int n = number(ext);
  if (n < 0) return "";
  const int m = n + k;
  char tail[3];
  if (m <= 99) {
    tail[0] = static_cast<char>('0' + m / 10);
    tail[1] = static_cast<char>('0' + m % 10);
  } else {
    const int r = m - 100;
    if (r >= 26 * 26) return "";
    tail[0] = static_cast<char>((lower ? 'a' : 'A') + r / 26);
    tail[1] = static_cast<char>((lower ? 'a' : 'A') + r % 26);
  }
  tail[2] = 0;
  return name.substr(0, dot + 2) + tail;
}

// The first segment file of segments (in order) that is cut short: its
// chain of sections (after the 13-byte file header, each a 76-byte
// descriptor: its type, 16 bytes, then the offset of the next one, 64-bit
// little-endian) leaves the file before the "next" or "done" section that
// ends every whole segment file. "" when none is, or when a file is not of
// the layout (the later format has other sections).
std::string FirstCutSegment(const std::vector<std::string>& segments) {
  constexpr uint64_t kFileHeader = 13, kDescriptor = 76;
  for (const std::string& path : segments) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    struct stat st {};
    uint8_t head[8] = {};
    uint8_t known = fstat(fd, &st) == 0 && PreadAll(fd, head, sizeof head, 0) &&
                    (std::memcmp(head, "EVF\x09\x0d\x0a\xff\x00", 8) == 0 ||
                     std::memcmp(head, "LVF\x09\x0d\x0a\xff\x00", 8) == 0);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    uint8_t whole = 0;
    // Each section lies after the one before, so the walk ends.
    for (uint64_t at = kFileHeader; known && !whole;) {
      uint8_t d[32] = {};
      if (at + kDescriptor > size || !PreadAll(fd, d, sizeof d, at)) break;
      if (std::memcmp(d, "next\0", 5) == 0 || std::memcmp(d, "done\0", 5) == 0) {
        whole = 1;
        break;
      }
      const uint64_t next = ReadLE64(d + 16);
      if (next <= at) known = 0;  // not a chain of this layout: no judgement
      at = next;
    }
    close(fd);
    if (!known) return "";
    if (!whole) return path;
  }
  return "";
}

struct tagEwfCalls {
  using Handle = libewf_handle_t;
  using Error = libewf_error_t;
  static constexpr auto ErrorSprint = libewf_error_sprint;
  static constexpr auto ErrorFree = libewf_error_free;
  static constexpr auto Close = libewf_handle_close;
  static constexpr auto Free = libewf_handle_free;
};

constexpr auto EwfErrorText = LibraryErrorText<tagEwfCalls>;

class EwfDiskSource : public WindowedDiskSource {
 public:
  ~EwfDiskSource() override { CloseLibraryHandle<tagEwfCalls>(Handle); }

  uint8_t Open(const std::string& path, std::string& errorText) {
    libewf_error_t* error = nullptr;
    char** names = nullptr;
    int count = 0;
    if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &error) !=
            1 ||
        count <= 0) {
      errorText = "cannot find the segment files of '" + path + "': " + EwfErrorText(error);
      return 0;
    }
    // A set with a gap: libewf finds the files up to the gap and reads the
    // chunks of the missing ones as zeros. Any segment file numbered past
    // the last one found means the next one is missing.
    const std::string last = names[count - 1];
    const std::string next = SegmentName(last, 1);
    for (int k = 2; !next.empty() && k <= 16; ++k) {
      const std::string later = SegmentName(last, k);
      struct stat st;
      if (!later.empty() && stat(later.c_str(), &st) == 0) {
        errorText = "cannot open '" + path + "': " + BaseName(next) + " is missing";
        libewf_error_t* ignored = nullptr;
        libewf_glob_free(names, count, &ignored);
        DropLibraryError<tagEwfCalls>(ignored);
        return 0;
      }
    }
    for (int i = 0; i < count; ++i) Segments.push_back(names[i]);
    uint8_t ok = libewf_handle_initialize(&Handle, &error) == 1;
    if (ok) ok = libewf_handle_open(Handle, names, count, LIBEWF_OPEN_READ, &error) == 1;
    libewf_error_t* ignored = nullptr;
    libewf_glob_free(names, count, &ignored);
    DropLibraryError<tagEwfCalls>(ignored);
    // The last file found does not close the set: later ones are gone.
    // It ends where a segment file is cut short (later ones may be there),
    // else after the last one found.
    if (ok && libewf_handle_segment_files_corrupted(Handle, &ignored) == 1) {
      const std::string cut = FirstCutSegment(Segments);
      errorText = "cannot open '" + path + "': the set ends early after " +
                  BaseName(cut.empty() ? last : cut);
      return 0;
    }
    DropLibraryError<tagEwfCalls>(ignored);
    size64_t size = 0;
    if (ok) ok = libewf_handle_get_media_size(Handle, &size, &error) == 1;
    // A chunk that fails its checksum reads as zeros; ReadSectors reports it.
    if (ok) ok = libewf_handle_set_read_zero_chunk_on_error(Handle, 1, &error) == 1;
    if (!ok) {
      errorText = "cannot open the Expert Witness image '" + path + "': " + EwfErrorText(error);
      return 0;
    }
    if (size < kDiskSourceSector) {
      errorText = "the Expert Witness image '" + path + "' holds less than one sector";
      return 0;
    }
    // The sectors the acquisition could not read are stored as zeros: they
    // read as failed transfers, never as data.
    uint32_t acquiry = 0;
    if (libewf_handle_get_number_of_acquiry_errors(Handle, &acquiry, &error) != 1) {
      errorText = "cannot open the Expert Witness image '" + path + "': " + EwfErrorText(error);
      return 0;
    }
    for (uint32_t i = 0; i < acquiry; ++i) {
      uint64_t first = 0, sectors = 0;
      if (libewf_handle_get_acquiry_error(Handle, i, &first, &sectors, &error) != 1) {
        errorText = "cannot open the Expert Witness image '" + path + "': " + EwfErrorText(error);
        return 0;
      }
      BadRuns.push_back({first, sectors});
    }
    MergeSectorRuns(BadRuns);
    Kind = kDiskSourceEwf;
    Sectors = size / kDiskSourceSector;
    Description = path;
    StartWindows();
    return 1;
  }

  std::vector<std::string> OtherFiles() const override { return Segments; }
  // What the acquisition could not read was never rescued; with it the
  // chunks found so far to fail their checksums.
  std::vector<tagSectorRun> NotRescued() const override { return BadRuns; }

 protected:
  uint8_t ReadBytes(uint64_t offset, uint64_t length, uint8_t* buffer) override {
    libewf_error_t* error = nullptr;
    while (length > 0) {
      ssize_t got =
          libewf_handle_read_random(Handle, buffer, length, static_cast<off64_t>(offset), &error);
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
    if (libewf_handle_get_number_of_checksum_errors(Handle, &errors, &error) != 1) {
      if (error) libewf_error_free(&error);
      return 0;
    }
    if (errors != ChecksumErrors) {
      for (uint32_t i = ChecksumErrors; i < errors; ++i) {
        uint64_t first = 0, count = 0;
        if (libewf_handle_get_checksum_error(Handle, i, &first, &count, &error) != 1) {
          if (error) libewf_error_free(&error);
          return 0;
        }
        BadRuns.push_back({first, count});
      }
      ChecksumErrors = errors;
      MergeSectorRuns(BadRuns);
    }
    return 1;
  }

  uint8_t ReadSectors(uint64_t sector, uint32_t count, uint8_t* buffer,
                      uint8_t* sectorOk) override {
    // A chunk known to fail its checksum is not read again.
    if (!sectorOk && SectorRunsOverlap(BadRuns, sector, count)) return 0;
    uint8_t ok = WindowedDiskSource::ReadSectors(sector, count, buffer, sectorOk);
    // This read may have found chunks that fail their checksum.
    if (!SectorRunsOverlap(BadRuns, sector, count)) return ok;
    if (!sectorOk) return 0;
    for (uint32_t i = 0; i < count; ++i)
      if (SectorRunsOverlap(BadRuns, sector + i, 1)) sectorOk[i] = 0;
    return 0;
  }

 private:
  libewf_handle_t* Handle = nullptr;
  uint32_t ChecksumErrors = 0;        // how many of them BadRuns holds
  std::vector<tagSectorRun> BadRuns;  // sorted, merged
  std::vector<std::string> Segments;  // the segment files of the set
};

}  // namespace

uint8_t EwfSupported() {
  return 1;
}

uint8_t OpenEwfDisk(const std::string& path, uint8_t, std::unique_ptr<DiskSource>& source,
                    std::string& errorText) {
  std::unique_ptr<EwfDiskSource> ewf(HeapNew<EwfDiskSource>());
  if (!ewf) {
    errorText = "out of memory";
    return 0;
  }
  if (!ewf->Open(path, errorText)) return 0;
  source = std::move(ewf);
  return 1;
}
