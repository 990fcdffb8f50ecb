/*
 * Decides which kind of disk a path holds and gives the image readers the helpers they share.
 * RecognizeDisk gathers a probe (device flag, first and last bytes) with one stat and at most two
 * reads, then offers it to the rows of kDiskKinds in order; the row that accepts it carries the
 * Open function for the caller. The readers come back here to find parent files, to read VHDX
 * tables and to report messages. The messages go through one process-wide store behind a mutex,
 * which either passes them to stderr or holds them until they are taken.
 */
#include "platform/disk_kinds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/byte_order.h"

namespace {

// The size is checked before the compare, so a file too short to hold the signature simply does
// not match. Looking for 8 bytes at offset 1 needs at least 9 bytes.
uint8_t StartsWith(const std::vector<uint8_t>& bytes, uint64_t at, const void* what, size_t n) {
  return bytes.size() >= at + n && std::memcmp(bytes.data() + at, what, n) == 0;
}

uint8_t IsDevice(const tagDiskProbe& p) {
  return p.Device;
}

uint8_t IsEwf(const tagDiskProbe& p) {
  static const uint8_t kSignature[8] = {'E', 'V', 'F', 0x09, 0x0d, 0x0a, 0xff, 0x00};
  return !p.Device && StartsWith(p.Head, 0, kSignature, sizeof kSignature);
}

uint8_t IsVmdk(const tagDiskProbe& p) {
  // The array ends in a NUL that the file does not have, hence the sizeof less one in the compare.
  static const char kDescriptor[] = "# Disk DescriptorFile";
  return !p.Device && (StartsWith(p.Head, 0, "KDMV", 4) ||
                       StartsWith(p.Head, 0, kDescriptor, sizeof kDescriptor - 1));
}

uint8_t IsVhdx(const tagDiskProbe& p) {
  return !p.Device && StartsWith(p.Head, 0, "vhdxfile", 8);
}

uint8_t IsQcow(const tagDiskProbe& p) {
  static const uint8_t kSignature[4] = {'Q', 'F', 'I', 0xfb};
  return !p.Device && StartsWith(p.Head, 0, kSignature, sizeof kSignature);
}

uint8_t IsVdi(const tagDiskProbe& p) {
  static const uint8_t kSignature[4] = {0x7f, 0x10, 0xda, 0xbe};  // 0xBEDA107F
  return !p.Device && StartsWith(p.Head, 0x40, kSignature, sizeof kSignature);
}

// A VHD's footer is its last sector (511 bytes in images of old programs).
uint8_t IsVhd(const tagDiskProbe& p) {
  // Tail holds the last 512 bytes, so a full footer starts at 0 in it, while a 511-byte footer is
  // preceded by one byte of other data and starts at 1. A file shorter than a sector has no room
  // for a footer.
  if (p.Device || p.Tail.size() < kDiskSourceSector) return 0;
  // A dynamic disk also has a copy of it at the start.
  return StartsWith(p.Tail, 0, "conectix", 8) || StartsWith(p.Tail, 1, "conectix", 8) ||
         StartsWith(p.Head, 0, "conectix", 8);
}

// Goes by the name and its folder, not by the bytes of the file. The pieces and the message are
// dropped here, since only the yes or no matters. It stands after the signature rows, so an image
// with a known signature is not taken for a piece because of its suffix.
uint8_t IsSplit(const tagDiskProbe& p) {
  if (p.Device) return 0;
  std::vector<std::string> pieces;
  std::string errorText;
  // A set with a gap is recognised too: opening it says what is missing.
  return FindSplitSetOnDisk(p.Path, pieces, errorText) || !errorText.empty();
}

// Accepts whatever is not a device, so its row has to stay last: a row placed after it would never
// be reached by a file.
uint8_t IsRaw(const tagDiskProbe& p) {
  return !p.Device;
}

// Recognition order: a device by what it is; then a signature at the start
// of the file; then one in its last sector; then the name of a split set;
// whatever is left is a raw image, whatever its extension.
const tagDiskKind kDiskKinds[] = {
    {kDiskSourceDevice, "a block device", 0, IsDevice, OpenDeviceDisk},
    {kDiskSourceEwf, "an Expert Witness (E01) image", 1, IsEwf, OpenEwfDisk},
    {kDiskSourceVmdk, "a VMDK disk", 1, IsVmdk, OpenVmdkDisk},
    {kDiskSourceVhd, "a VHDX disk", 1, IsVhdx, OpenVhdDisk},
    {kDiskSourceQcow, "a qcow disk", 1, IsQcow, OpenQcowDisk},
    {kDiskSourceVdi, "a VDI disk", 1, IsVdi, OpenVdiDisk},
    {kDiskSourceVhd, "a VHD disk", 1, IsVhd, OpenVhdDisk},
    {kDiskSourceSplit, "a split raw image", 1, IsSplit, OpenSplitDisk},
    {kDiskSourceFile, "a raw image", 0, IsRaw, OpenFileDisk},
};

// Reads until length bytes are in, the file ends or an error comes, retrying when a signal
// interrupts. The vector is cut to what arrived, so its size tells how much is real data; the
// result is 1 only when nothing is short.
uint8_t ReadAt(int fd, uint64_t offset, uint64_t length, std::vector<uint8_t>& bytes) {
  bytes.resize(length);
  uint64_t done = 0;
  while (done < length) {
    ssize_t got = pread(fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<uint64_t>(got);
  }
  bytes.resize(done);
  return done == length;
}

}  // namespace

// Two rows carry kDiskSourceVhd, and the first of them, the VHDX one, is returned for it. Both
// have the same ReadOnly and Open and differ in What and Recognize.
const tagDiskKind* DiskKindRow(uint8_t kind) {
  for (const tagDiskKind& k : kDiskKinds)
    if (k.Kind == kind) return &k;
  return nullptr;
}

const tagDiskKind* RecognizeDisk(const std::string& path, std::string& errorText) {
  tagDiskProbe probe;
  probe.Path = path;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    errorText = "cannot open '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  // stat follows symbolic links, so a link to a block device counts as the device itself. Its
  // bytes are not read here, and Head and Tail stay empty.
  if (S_ISBLK(st.st_mode)) {
    probe.Device = 1;
  } else if (!S_ISREG(st.st_mode)) {
    errorText = "'" + path + "' is not a disk image or block device";
    return nullptr;
  } else {
    probe.Size = static_cast<uint64_t>(st.st_size);
    // A file that cannot be read here is left to the raw kind, whose Open
    // says why.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // When the open fails, Head and Tail stay empty and no signature row can match.
    if (fd >= 0) {
      uint64_t head =
          probe.Size < tagDiskProbe::kProbeBytes ? probe.Size : tagDiskProbe::kProbeBytes;
      // Never more than the file has, so the subtraction for the tail's offset cannot go below
      // zero. A file of 10000 bytes gives a head of 4096 and a tail from 9488; one of 100 bytes
      // gives all 100 in both.
      uint64_t tail = probe.Size < kDiskSourceSector ? probe.Size : kDiskSourceSector;
      ReadAt(fd, 0, head, probe.Head);
      ReadAt(fd, probe.Size - tail, tail, probe.Tail);
      close(fd);
    }
  }
  for (const tagDiskKind& k : kDiskKinds)
    if (k.Recognize(probe)) return &k;
  errorText = "'" + path + "' is not a disk image or block device";
  return nullptr;
}

// "img/a.vmdk" gives "img", "a.vmdk" gives "." and "/a.vmdk" gives "/", where cutting at the slash
// would leave an empty string.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Builds the candidates in order of preference and returns the first that is a regular file. For
// the image /img/child.vhdx, the stored name ..\vm\base.vhdx is tried as /img/../vm/base.vhdx and
// then /img/base.vhdx; C:\vm\base.vhdx only as /img/base.vhdx. A file beside the image therefore
// wins over the absolute path stored in it.
std::string FindStoredFile(const std::string& image, const std::string& stored) {
  if (stored.empty()) return "";
  const std::string folder = FolderOf(image);
  // Names stored by Windows programs have backslashes and a drive letter.
  size_t cut = stored.find_last_of("/\\");
  std::string last = cut == std::string::npos ? stored : stored.substr(cut + 1);
  std::vector<std::string> candidates;
  if (stored[0] != '/' && stored.find('\\') == std::string::npos)
    candidates.push_back(folder + "/" + stored);
  // A relative Windows path, as in ..\vm\base.vhdx (not one from a drive
  // or a share).
  if (stored.find('\\') != std::string::npos && stored[0] != '\\' &&
      stored.find(':') == std::string::npos) {
    std::string relative = stored;
    for (char& c : relative)
      if (c == '\\') c = '/';
    candidates.push_back(folder + "/" + relative);
  }
  // Empty when the stored name ends in a separator; there is then no file name to look for.
  if (!last.empty()) candidates.push_back(folder + "/" + last);
  // An absolute name as stored; a relative one is never looked for in the
  // working folder.
  if (stored[0] == '/') candidates.push_back(stored);
  for (const std::string& c : candidates) {
    struct stat st;
    if (stat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return c;
  }
  return "";
}

std::string FindParentFile(const std::string& path, const std::string& current,
                           const std::string& stored, uint32_t depth, const std::string& role,
                           std::string& errorText) {
  // With a limit of 16, depth 14 may still go on and depth 15 is refused. This is also what ends a
  // chain whose files name each other in a circle.
  if (depth + 1 >= kMaxParentDepth) {
    errorText = "cannot open '" + path + "': its " + role + "s go deeper than " +
                std::to_string(kMaxParentDepth);
    return "";
  }
  std::string found = FindStoredFile(current, stored);
  if (found.empty())
    errorText = "cannot open '" + current + "': its " + role + " '" + stored + "' is missing";
  return found;
}

namespace {

// ReadFilePart as text, for the tables read here.
std::string ReadPart(int fd, uint64_t offset, uint64_t length) {
  const std::vector<uint8_t> bytes = ReadFilePart(fd, offset, length);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

uint8_t ReadVhdxTables(const std::string& path, tagVhdxTables& tables) {
  static const uint8_t kBatRegion[16] = {0x66, 0x77, 0xC2, 0x2D, 0x23, 0xF6, 0x00, 0x42,
                                         0x9D, 0x64, 0x11, 0x5E, 0x9B, 0xFD, 0x4A, 0x08};
  static const uint8_t kMetadataRegion[16] = {0x06, 0xA2, 0x7C, 0x8B, 0x90, 0x47, 0x9A, 0x4B,
                                              0xB8, 0xFE, 0x57, 0x5F, 0x05, 0x0F, 0x88, 0x6E};
  static const uint8_t kFileParameters[16] = {0x37, 0x67, 0xA1, 0xCA, 0x36, 0xFA, 0x43, 0x4D,
                                              0xB3, 0xB6, 0x33, 0xF0, 0xAA, 0x44, 0xE7, 0x6B};
  static const uint8_t kDiskSize[16] = {0x24, 0x42, 0xA5, 0x2F, 0x1B, 0xCD, 0x76, 0x48,
                                        0xB2, 0x11, 0x5D, 0xBE, 0xD8, 0x3B, 0xF4, 0xB8};
  static const uint8_t kLogicalSector[16] = {0x1D, 0xBF, 0x41, 0x81, 0x6F, 0xA9, 0x09, 0x47,
                                             0xBA, 0x47, 0xF2, 0x33, 0xA8, 0xFA, 0xAB, 0x5F};
  static const uint8_t kParentLocator[16] = {0x2D, 0x5F, 0xD3, 0xA8, 0x0B, 0xB3, 0x4D, 0x45,
                                             0xAB, 0xF7, 0xD3, 0xD8, 0x48, 0x34, 0xAB, 0x0C};
  constexpr uint64_t kTableBytes = 64 * 1024;
  // Cleared first, so nothing of an earlier file remains. After a result of 0 the fields found
  // before the failure may still be set.
  tables = tagVhdxTables{};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const std::string regions = ReadPart(fd, 3 * kTableBytes, kTableBytes);
  const uint8_t* r = reinterpret_cast<const uint8_t*>(regions.data());
  uint8_t bat = 0, metadata = 0;
  if (regions.size() == kTableBytes && regions.starts_with("regi")) {
    const uint32_t entries = ReadLE32(r + 8);
    // The second condition keeps the whole entry inside the 64 KiB read, which allows 2047
    // entries. The index is 64 bits wide, so the product cannot wrap for a large count.
    for (uint64_t i = 0; i < entries && 16 + 32 * (i + 1) <= kTableBytes; ++i) {
      const uint8_t* e = r + 16 + 32 * i;
      if (!bat && std::memcmp(e, kBatRegion, 16) == 0) {
        bat = 1;
        tables.Bat = ReadLE64(e + 16);
        tables.BatBytes = ReadLE32(e + 24);
      }
      if (!metadata && std::memcmp(e, kMetadataRegion, 16) == 0) {
        metadata = 1;
        tables.Metadata = ReadLE64(e + 16);
        tables.MetadataBytes = ReadLE32(e + 24);
      }
    }
  }
  // A metadata offset of 0 stands for no region found. A missing block table does not fail the
  // call: Bat just stays 0, and the caller has to look at it.
  const std::string table = tables.Metadata ? ReadPart(fd, tables.Metadata, kTableBytes) : "";
  if (table.size() < kTableBytes || !table.starts_with("metadata")) {
    close(fd);
    return 0;
  }
  const uint8_t* t = reinterpret_cast<const uint8_t*>(table.data());
  uint8_t parameters = 0, size = 0, sector = 0, locator = 0;
  const uint16_t items = ReadLE16(t + 10);
  for (uint64_t i = 0; i < items && 32 + 32 * (i + 1) <= kTableBytes; ++i) {
    const uint8_t* e = t + 32 + 32 * i;
    if (!locator && std::memcmp(e, kParentLocator, 16) == 0) {
      locator = 1;
      tables.ParentLocator = ReadLE32(e + 16);
      tables.ParentLocatorBytes = ReadLE32(e + 20);
    }
    // The pointer both says which item the entry is and leads to its flag, so one test below drops
    // unknown items and repeated ones.
    uint8_t* seen = std::memcmp(e, kFileParameters, 16) == 0  ? &parameters
                    : std::memcmp(e, kDiskSize, 16) == 0      ? &size
                    : std::memcmp(e, kLogicalSector, 16) == 0 ? &sector
                                                              : nullptr;
    // The flag is set before the item is read, so a first entry that cannot be read is not
    // replaced by a later one of the same GUID.
    if (!seen || *seen) continue;
    *seen = 1;
    // Item offsets count from the start of the metadata region, not of the file. Eight bytes are
    // asked for whatever the item, though the sector size uses only the first four.
    const std::string item = ReadPart(fd, tables.Metadata + ReadLE32(e + 16), 8);
    if (item.size() < 8) continue;
    const uint8_t* v = reinterpret_cast<const uint8_t*>(item.data());
    if (seen == &parameters) {
      tables.BlockBytes = ReadLE32(v);
      tables.FileFlags = ReadLE32(v + 4);
    }
    if (seen == &size) tables.DiskBytes = ReadLE64(v);
    if (seen == &sector) tables.SectorBytes = ReadLE32(v);
  }
  close(fd);
  return 1;
}

namespace {

// The notes kept for the full-screen program. A reader may note from a
// thread of its own (the mount serves reads on several).
struct tagKeptNotes {
  // Guards the three fields below; both the choice between stderr and List and the change of Keep
  // are made under it.
  std::mutex Lock;
  uint8_t Keep = 0;
  std::vector<std::string> List;
  uint64_t LeftOut = 0;
};

// Made at the first call, which C++ does once even when several threads arrive together.
tagKeptNotes& KeptNotes() {
  static tagKeptNotes notes;
  return notes;
}

// The kept notes, with the one that counts those left out; emptied.
std::vector<std::string> TakeLocked(tagKeptNotes& notes) {
  // The caller must already hold Lock; taking it again here would block, as a std::mutex is not
  // recursive.
  std::vector<std::string> list;
  list.swap(notes.List);
  if (notes.LeftOut > 0)
    list.push_back(std::to_string(notes.LeftOut) + " more message(s) about the disks left out");
  notes.LeftOut = 0;
  return list;
}

}  // namespace

void DiskSourceNote(const std::string& text) {
  tagKeptNotes& notes = KeptNotes();
  std::lock_guard<std::mutex> hold(notes.Lock);
  if (!notes.Keep) {
    std::fprintf(stderr, "nwrecover: %s\n", text.c_str());
    return;
  }
  // The oldest notes are the ones kept. Of 70 notes, 64 are stored and 6 counted, and the next
  // taking returns 65 lines, the last one giving the 6.
  if (notes.List.size() < kMaxKeptDiskNotes)
    notes.List.push_back(text);
  else
    ++notes.LeftOut;
}

void DiskSourceKeepNotes(uint8_t keep) {
  tagKeptNotes& notes = KeptNotes();
  std::lock_guard<std::mutex> hold(notes.Lock);
  notes.Keep = keep;
  if (keep) return;
  // Written while the lock is still held, so a note from another thread cannot get to stderr ahead
  // of the older ones.
  for (const std::string& text : TakeLocked(notes))
    std::fprintf(stderr, "nwrecover: %s\n", text.c_str());
}

std::vector<std::string> DiskSourceTakeNotes() {
  tagKeptNotes& notes = KeptNotes();
  std::lock_guard<std::mutex> hold(notes.Lock);
  return TakeLocked(notes);
}

std::vector<uint8_t> ReadFilePart(int fd, uint64_t offset, uint64_t length) {
  // The whole length is allocated before anything is read, so a caller that takes a length from a
  // file should bound it first.
  std::vector<uint8_t> bytes(length);
  uint64_t done = 0;
  // The limit of 2^62 keeps the position within a signed 64-bit off_t. A wild offset from a
  // damaged table thus gives an empty result instead of turning negative in the cast.
  while (done < length && offset + done < (uint64_t{1} << 62)) {
    const ssize_t got =
        pread(fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<uint64_t>(got);
  }
  bytes.resize(done);
  return bytes;
}
