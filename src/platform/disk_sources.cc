#include "platform/disk_sources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "platform/bios_disk.h"

#ifdef NWR_HAVE_LIBEWF
#include <libewf.h>
#endif

namespace {

constexpr uint64_t kSector = 512;
constexpr uint64_t kMaxMapfileBytes = 64ull << 20;
constexpr char kEwfSignature[8] = {'E', 'V', 'F', 0x09, 0x0d, 0x0a, static_cast<char>(0xff), 0};

// A whole unsigned number in hex (0x...) or decimal, without overflow.
uint8_t ParseNumber(const std::string& token, uint64_t& value) {
  value = 0;
  size_t i = 0;
  unsigned base = 10;
  if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i >= token.size()) return 0;
  for (; i < token.size(); ++i) {
    char c = token[i];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return 0;
    if (value > (~0ull - digit) / base) return 0;
    value = value * base + digit;
  }
  return 1;
}

std::vector<std::string> Tokens(const std::string& line) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] == '#') break;  // the rest is a comment
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    tokens.push_back(line.substr(start, i - start));
  }
  return tokens;
}

uint8_t LineError(size_t lineNo, const std::string& what, std::string& errorText) {
  errorText = "line " + std::to_string(lineNo) + ": " + what;
  return 0;
}

uint8_t HasEwfExtension(const std::string& path) {
  if (path.size() < 4) return 0;
  std::string ext = path.substr(path.size() - 4);
  return ext == ".E01" || ext == ".e01";
}

uint8_t HasEwfSignature(const std::string& path) {
  char head[sizeof kEwfSignature] = {};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t got = pread(fd, head, sizeof head, 0);
  close(fd);
  return got == static_cast<ssize_t>(sizeof head) &&
         std::memcmp(head, kEwfSignature, sizeof head) == 0;
}

uint8_t SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

uint8_t ParseMapfileOption(const std::string& value, tagMapfileOption& option,
                           std::string& errorText) {
  size_t eq = value.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == value.size()) {
    errorText = "--mapfile takes IMAGE=MAPFILE, not '" + value + "'";
    return 0;
  }
  option.Image = value.substr(0, eq);
  option.Mapfile = value.substr(eq + 1);
  return 1;
}

uint8_t ParseRescueMap(const std::string& text, std::vector<tagSectorRun>& finished,
                       std::string& errorText) {
  finished.clear();
  uint8_t haveStatus = 0;
  uint64_t previousEnd = 0;
  // The finished byte run being gathered; touching '+' blocks join it.
  uint64_t runStart = 0, runEnd = 0;
  auto closeRun = [&]() {
    uint64_t first = (runStart + kSector - 1) / kSector;
    uint64_t end = runEnd / kSector;
    if (end > first) finished.push_back({first, end - first});
    runStart = runEnd = 0;
  };
  size_t lineNo = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t eol = text.find('\n', at);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(at, eol - at);
    at = eol + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> t = Tokens(line);
    if (t.empty()) continue;
    if (!haveStatus) {
      uint64_t pos = 0, pass = 0;
      uint64_t number = 0;
      if (t.size() < 2 || t.size() > 3 || (t.size() == 3 && ParseNumber(t[1], number)))
        return LineError(lineNo, "expected the status line 'pos status [pass]' first", errorText);
      if (!ParseNumber(t[0], pos))
        return LineError(lineNo, "bad position '" + t[0] + "'", errorText);
      if (t[1].size() != 1 || !std::strchr("?*/-FG+", t[1][0]))
        return LineError(lineNo, "bad status '" + t[1] + "'", errorText);
      if (t.size() == 3 && (!ParseNumber(t[2], pass) || t[2].starts_with("0x")))
        return LineError(lineNo, "bad pass '" + t[2] + "'", errorText);
      haveStatus = 1;
      continue;
    }
    uint64_t pos = 0, size = 0;
    if (t.size() != 3) return LineError(lineNo, "expected 'pos size status'", errorText);
    if (!ParseNumber(t[0], pos)) return LineError(lineNo, "bad position '" + t[0] + "'", errorText);
    if (!ParseNumber(t[1], size)) return LineError(lineNo, "bad size '" + t[1] + "'", errorText);
    if (t[2].size() != 1 || !std::strchr("?*/-+", t[2][0]))
      return LineError(lineNo, "bad status '" + t[2] + "'", errorText);
    if (size > ~0ull - pos) return LineError(lineNo, "block ends beyond 2^64", errorText);
    if (pos < previousEnd)
      return LineError(lineNo, "block overlaps or comes before the one above", errorText);
    previousEnd = pos + size;
    if (t[2][0] != '+' || size == 0) continue;
    if (runEnd != runStart && pos != runEnd) closeRun();
    if (runEnd == runStart) runStart = pos;
    runEnd = pos + size;
  }
  if (!haveStatus) return LineError(lineNo + 1, "no status line", errorText);
  if (runEnd != runStart) closeRun();
  return 1;
}

uint8_t ReadRescueMap(const std::string& path, std::vector<tagSectorRun>& finished,
                      std::string& errorText) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    errorText = "cannot open the mapfile '" + path + "': " + std::strerror(errno);
    return 0;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > kMaxMapfileBytes) {
    errorText = "'" + path + "' is not a mapfile";
    close(fd);
    return 0;
  }
  std::string text;
  char chunk[65536];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      errorText = "cannot read the mapfile '" + path + "': " + std::strerror(errno);
      close(fd);
      return 0;
    }
    if (got == 0) break;
    if (text.size() + static_cast<size_t>(got) > kMaxMapfileBytes) {
      errorText = "'" + path + "' is not a mapfile";
      close(fd);
      return 0;
    }
    text.append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  std::string why;
  if (!ParseRescueMap(text, finished, why)) {
    errorText = "mapfile '" + path + "', " + why;
    return 0;
  }
  return 1;
}

uint8_t DiskSourceKind(const std::string& path, std::string& errorText) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    errorText = "cannot open '" + path + "': " + std::strerror(errno);
    return 0;
  }
  if (S_ISBLK(st.st_mode)) return kDiskSourceDevice;
  if (!S_ISREG(st.st_mode)) {
    errorText = "'" + path + "' is not a disk image or block device";
    return 0;
  }
  if (HasEwfSignature(path)) return kDiskSourceEwf;
  return HasEwfExtension(path) ? kDiskSourceEwf : kDiskSourceFile;
}

uint8_t BiosAttachDisk(const std::string& path, const std::string& mapfile, uint8_t writable,
                       std::string& errorText) {
  uint8_t kind = DiskSourceKind(path, errorText);
  if (!kind) return 0;
  if (kind == kDiskSourceEwf && writable) {
    errorText = "'" + path +
                "' is an Expert Witness (E01) image, which is never written: open it without "
                "--writable";
    return 0;
  }
  std::vector<tagSectorRun> finished;
  if (!mapfile.empty() && !ReadRescueMap(mapfile, finished, errorText)) return 0;
  std::unique_ptr<DiskSource> source(new (std::nothrow) DiskSource);
  if (!source) {
    errorText = "out of memory";
    return 0;
  }
  uint8_t ok = kind == kDiskSourceEwf ? source->CreateFromEwf(path, errorText)
                                      : source->CreateFromFile(path, writable, errorText);
  if (!ok) {
    if (kind == kDiskSourceEwf && EwfSupported() && !HasEwfSignature(path))
      errorText += " (the file does not start with the E01 signature)";
    return 0;
  }
  if (!mapfile.empty()) source->SetReadableRuns(std::move(finished));
  std::string why;
  uint8_t drive = BiosAttachSource(std::move(source), why);
  if (!drive) errorText = "cannot attach '" + path + "': " + why;
  return drive;
}

uint8_t BiosAttachDisks(const std::vector<std::string>& images,
                        const std::vector<tagMapfileOption>& mapfiles, uint8_t writable,
                        std::string& errorText) {
  BiosDetachAll();
  std::vector<std::string> mapfileOf(images.size());
  for (const tagMapfileOption& m : mapfiles) {
    size_t found = images.size();
    for (size_t i = 0; i < images.size() && found == images.size(); ++i)
      if (images[i] == m.Image) found = i;
    for (size_t i = 0; i < images.size() && found == images.size(); ++i)
      if (SameFile(images[i], m.Image)) found = i;
    if (found == images.size()) {
      errorText = "--mapfile names '" + m.Image + "', which is not one of the images";
      return 0;
    }
    if (!mapfileOf[found].empty()) {
      errorText = "two mapfiles for '" + images[found] + "'";
      return 0;
    }
    mapfileOf[found] = m.Mapfile;
  }
  for (size_t i = 0; i < images.size(); ++i) {
    if (!BiosAttachDisk(images[i], mapfileOf[i], writable, errorText)) {
      BiosDetachAll();
      return 0;
    }
  }
  return 1;
}

uint8_t WriteEwfImage(const std::string& base, const uint8_t* bytes, uint64_t length,
                      uint64_t segmentBytes, uint8_t compress, std::string& errorText) {
#ifdef NWR_HAVE_LIBEWF
  if (length == 0 || length % kSector) {
    errorText = "an image is whole sectors";
    return 0;
  }
  libewf_error_t* error = nullptr;
  libewf_handle_t* handle = nullptr;
  char* names[1] = {const_cast<char*>(base.c_str())};
  uint8_t ok = libewf_handle_initialize(&handle, &error) == 1;
  if (ok) ok = libewf_handle_open(handle, names, 1, LIBEWF_OPEN_WRITE, &error) == 1;
  if (ok) ok = libewf_handle_set_format(handle, LIBEWF_FORMAT_ENCASE6, &error) == 1;
  if (ok) ok = libewf_handle_set_bytes_per_sector(handle, kSector, &error) == 1;
  if (ok) ok = libewf_handle_set_media_size(handle, length, &error) == 1;
  if (ok && segmentBytes)
    ok = libewf_handle_set_maximum_segment_size(handle, segmentBytes, &error) == 1;
  if (ok)
    ok = libewf_handle_set_compression_values(
             handle, compress ? LIBEWF_COMPRESSION_FAST : LIBEWF_COMPRESSION_NONE, 0, &error) == 1;
  const uint64_t piece = 1u << 20;
  for (uint64_t at = 0; ok && at < length; at += piece) {
    size_t n = static_cast<size_t>(length - at < piece ? length - at : piece);
    ok = libewf_handle_write_buffer(handle, bytes + at, n, &error) == static_cast<ssize_t>(n);
  }
  if (ok) ok = libewf_handle_write_finalize(handle, &error) >= 0;
  if (!ok) {
    char text[512] = "unknown error";
    if (error) {
      libewf_error_sprint(error, text, sizeof text);
      libewf_error_free(&error);
    }
    errorText = "cannot write '" + base + ".E01': " + text;
  }
  libewf_error_t* ignored = nullptr;
  if (handle) {
    if (libewf_handle_close(handle, &ignored) != 0) ok = 0;
    if (ignored) libewf_error_free(&ignored);
    libewf_handle_free(&handle, &ignored);
    if (ignored) libewf_error_free(&ignored);
  }
  return ok;
#else
  (void)bytes;
  (void)length;
  (void)segmentBytes;
  (void)compress;
  errorText = "cannot write '" + base + ".E01': E01 support was not built in";
  return 0;
#endif
}
