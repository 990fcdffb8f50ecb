#include "platform/disk_kinds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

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

uint8_t IsRaw(const tagDiskProbe& p) {
  return !p.Device;
}

// Recognition order: a device by what it is; then a signature at the start
// of the file; then one in its last sector; then the name of a split set;
// whatever is left is a raw image, whatever its extension.
const tagDiskKind kDiskKinds[] = {
    {kDiskSourceDevice, "a block device", 0, IsDevice, OpenDeviceDisk},
    {kDiskSourceEwf, "an Expert Witness (E01) image", 1, IsEwf, OpenEwfDisk},
    {kDiskSourceFile, "a raw image", 0, IsRaw, OpenFileDisk},
};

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
    if (fd >= 0) {
      uint64_t head =
          probe.Size < tagDiskProbe::kProbeBytes ? probe.Size : tagDiskProbe::kProbeBytes;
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
