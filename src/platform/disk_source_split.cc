// A split raw image: the pieces that `split` or an imager wrote (d.001,
// d.002, ... or d.aa, d.ab, ...) read as one disk. Any piece names the set;
// every piece but the last has one size, the last is not larger, and a
// sector may span two pieces. A set with a gap is refused.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/disk_kinds.h"
#include "platform/mapped_file.h"
#include "util/heap.h"

namespace {

constexpr size_t kMaxDigits = 18;  // a piece number fits 64 bits
constexpr size_t kMaxLetters = 12;

// A suffix's class (1 digits, 2 letters, 0 neither) and its number.
uint8_t SuffixNumber(const std::string& suffix, uint64_t& number) {
  number = 0;
  if (suffix.empty()) return 0;
  uint8_t digits = 1, letters = 1;
  for (char c : suffix) {
    if (c < '0' || c > '9') digits = 0;
    if (c < 'a' || c > 'z') letters = 0;
  }
  if (digits && suffix.size() <= kMaxDigits) {
    for (char c : suffix) number = number * 10 + static_cast<uint64_t>(c - '0');
    return 1;
  }
  if (letters && suffix.size() <= kMaxLetters) {
    for (char c : suffix) number = number * 26 + static_cast<uint64_t>(c - 'a');
    return 2;
  }
  return 0;
}

std::string SuffixOf(uint8_t kind, size_t width, uint64_t number) {
  std::string s(width, kind == 1 ? '0' : 'a');
  for (size_t i = width; i-- > 0 && number > 0;) {
    uint64_t base = kind == 1 ? 10 : 26;
    s[i] = static_cast<char>((kind == 1 ? '0' : 'a') + number % base);
    number /= base;
  }
  return s;
}

struct tagPiece {
  std::string Path;
  uint64_t Size = 0;
};

class SplitDiskSource : public WindowedDiskSource {
 public:
  ~SplitDiskSource() override {
    for (tagOpenPiece& o : Open)
      if (o.Fd >= 0) close(o.Fd);
  }

  uint8_t Create(const std::string& path, const std::vector<std::string>& names,
                 std::string& errorText) {
    uint64_t total = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      struct stat st;
      if (stat(names[i].c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        errorText = "cannot open '" + path + "': '" + names[i] + "' is not a readable file";
        return 0;
      }
      uint64_t size = static_cast<uint64_t>(st.st_size);
      uint8_t last = i + 1 == names.size();
      if (size == 0 || (i > 0 && (last ? size > Pieces[0].Size : size != Pieces[0].Size))) {
        errorText = "cannot open '" + path + "': '" + names[i] + "' is " + std::to_string(size) +
                    " bytes, the pieces of the set " + std::to_string(Pieces[0].Size);
        return 0;
      }
      Pieces.push_back({names[i], size});
      total += size;
    }
    if (total < kDiskSourceSector) {
      errorText = "'" + path + "' is smaller than one sector";
      return 0;
    }
    Kind = kDiskSourceSplit;
    Sectors = total / kDiskSourceSector;
    Description = path;
    // The pieces are copied straight from their mappings.
    Direct = 1;
    StartWindows();
    return 1;
  }

  std::vector<std::string> OtherFiles() const override {
    std::vector<std::string> files;
    for (const tagPiece& p : Pieces) files.push_back(p.Path);
    return files;
  }

 protected:
  uint8_t ReadBytes(uint64_t offset, uint64_t length, uint8_t* buffer) override {
    return CopyPieces(offset, length, buffer, 0);
  }
  uint8_t ReadDirect(uint64_t offset, uint64_t length, uint8_t* buffer) override {
    return CopyPieces(offset, length, buffer, 1);
  }

 private:
  struct tagOpenPiece {
    uint64_t Index = ~0ull;
    int Fd = -1;
    MappedFile Mapping;  // the piece, when it could be mapped
  };

  // The disk's bytes [offset, offset + length) from their pieces, read with
  // pread or (mapped) copied from the piece's mapping where it has one.
  uint8_t CopyPieces(uint64_t offset, uint64_t length, uint8_t* buffer, uint8_t mapped) {
    const uint64_t pieceSize = Pieces[0].Size;
    while (length > 0) {
      uint64_t index = offset / pieceSize;
      uint64_t at = offset % pieceSize;
      if (index >= Pieces.size() || at >= Pieces[index].Size) return 0;
      uint64_t n = Pieces[index].Size - at;
      if (n > length) n = length;
      tagOpenPiece* piece = OpenPiece(index);
      if (!piece) return 0;
      if (mapped && piece->Mapping.IsMapped()) {
        if (!piece->Mapping.Copy(at, n, buffer)) return 0;
      } else {
        uint64_t done = 0;
        while (done < n) {
          ssize_t got = pread(piece->Fd, buffer + done, n - done, static_cast<off_t>(at + done));
          if (got < 0 && errno == EINTR) continue;
          if (got <= 0) return 0;
          done += static_cast<uint64_t>(got);
        }
      }
      buffer += n;
      offset += n;
      length -= n;
    }
    return 1;
  }

  // A few pieces stay open; a set of thousands does not hold a descriptor
  // for each.
  tagOpenPiece* OpenPiece(uint64_t index) {
    for (tagOpenPiece& o : Open)
      if (o.Index == index && o.Fd >= 0) return &o;
    tagOpenPiece& slot = Open[NextSlot];
    NextSlot = (NextSlot + 1) % kOpenPieces;
    slot.Mapping.Unmap();
    if (slot.Fd >= 0) close(slot.Fd);
    slot.Fd = open(Pieces[index].Path.c_str(), O_RDONLY | O_CLOEXEC);
    slot.Index = index;
    if (slot.Fd < 0) return nullptr;
    slot.Mapping.Map(slot.Fd, Pieces[index].Size);
    return &slot;
  }

  static constexpr size_t kOpenPieces = 4;
  std::vector<tagPiece> Pieces;
  tagOpenPiece Open[kOpenPieces];
  size_t NextSlot = 0;
};

}  // namespace

uint8_t FindSplitSet(const std::string& path, const std::vector<std::string>& namesInFolder,
                     std::vector<std::string>& pieces, std::string& errorText) {
  pieces.clear();
  errorText.clear();
  size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = path.substr(folder.size());
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return 0;
  const std::string prefix = name.substr(0, dot + 1);
  const size_t width = name.size() - prefix.size();
  uint64_t given = 0;
  const uint8_t kind = SuffixNumber(name.substr(dot + 1), given);
  if (!kind) return 0;
  std::map<uint64_t, uint8_t> present;
  present[given] = 1;
  for (const std::string& n : namesInFolder) {
    if (n.size() != name.size() || n.compare(0, prefix.size(), prefix) != 0) continue;
    uint64_t number = 0;
    if (SuffixNumber(n.substr(prefix.size()), number) == kind) present[number] = 1;
  }
  uint64_t first = 0;
  if (!present.count(0)) {
    if (kind != 1 || !present.count(1)) return 0;  // no first piece: not a set
    first = 1;
  }
  uint64_t end = first;
  while (present.count(end)) ++end;
  // A name of letters past the set may be a word ("d.img" beside d.aaa,
  // d.aab): that file is an image of its own.
  if (kind == 2 && given >= end) return 0;
  if (present.rbegin()->first >= end) {
    errorText =
        "cannot open '" + path + "': " + prefix + SuffixOf(kind, width, end) + " is missing";
    return 0;
  }
  if (end - first < 2) return 0;  // one piece is a raw image
  for (uint64_t i = first; i < end; ++i)
    pieces.push_back(folder + prefix + SuffixOf(kind, width, i));
  return 1;
}

uint8_t FindSplitSetOnDisk(const std::string& path, std::vector<std::string>& pieces,
                           std::string& errorText) {
  pieces.clear();
  errorText.clear();
  size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  uint64_t ignored = 0;
  if (dot == std::string::npos || !SuffixNumber(name.substr(dot + 1), ignored)) return 0;
  const std::string prefix = name.substr(0, dot + 1);
  std::vector<std::string> names;
  DIR* dir = opendir(FolderOf(path).c_str());
  if (!dir) return 0;
  while (dirent* e = readdir(dir)) {
    std::string n = e->d_name;
    if (n.size() == name.size() && n.compare(0, prefix.size(), prefix) == 0) names.push_back(n);
  }
  closedir(dir);
  return FindSplitSet(path, names, pieces, errorText);
}

uint8_t OpenSplitDisk(const std::string& path, uint8_t, std::unique_ptr<DiskSource>& source,
                      std::string& errorText) {
  std::vector<std::string> pieces;
  if (!FindSplitSetOnDisk(path, pieces, errorText)) {
    if (errorText.empty()) errorText = "cannot open '" + path + "': it is not a split image";
    return 0;
  }
  std::unique_ptr<SplitDiskSource> split(HeapNew<SplitDiskSource>());
  if (!split) {
    errorText = "out of memory";
    return 0;
  }
  if (!split->Create(path, pieces, errorText)) return 0;
  source = std::move(split);
  return 1;
}
