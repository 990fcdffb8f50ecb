// libFuzzer target: arbitrary bytes as a VDI file. Opens it as the program
// does and reads the sectors a scan would start with and a few in every
// block, so a header field that is not checked against the file shows up
// as a crash, a leak or a hang here.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/disk_kinds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("fuzz.vdi", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    ssize_t put = write(fd, data + done, size - done);
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  std::unique_ptr<DiskSource> source;
  std::string errorText;
  if (OpenVdiDisk(path, 0, source, errorText)) {
    std::vector<uint8_t> buffer(127 * 512);
    std::vector<uint8_t> ok(127);
    const uint64_t sectors = source->GetSectors();
    for (uint64_t s = 0; s < sectors && s < 2048; s += 127) {
      uint32_t n = static_cast<uint32_t>(sectors - s < 127 ? sectors - s : 127);
      // Damaged input reads as failed sectors; only a crash or a hang matters here.
      (void)source->Read(s, n, buffer.data(), ok.data());
    }
    // One sector in each of the first blocks of up to 1 MiB, and the last.
    for (uint64_t s = 0, i = 0; s < sectors && i < 256; s += 2048, ++i)
      (void)source->Read(s, 1, buffer.data());
    (void)source->Read(sectors - 1, 1, buffer.data(), ok.data());
  }
  source.reset();
  close(fd);
  return 0;
}
