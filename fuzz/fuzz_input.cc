#include "fuzz_input.h"

#include <algorithm>

namespace {

uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> Disk(uint32_t sectors, const uint8_t* bytes, size_t count) {
  sectors = std::min(std::max<uint32_t>(sectors, 1), kFuzzMaxSectors);
  std::vector<uint8_t> disk(static_cast<size_t>(sectors) * 512);
  std::copy_n(bytes, std::min(count, disk.size()), disk.begin());
  return disk;
}

}  // namespace

std::vector<std::vector<uint8_t>> FuzzDisks(const uint8_t* data, size_t size) {
  std::vector<std::vector<uint8_t>> disks;
  if (size < kFuzzHeaderSize) return disks;
  const uint8_t* body = data + kFuzzHeaderSize;
  const size_t rest = size - kFuzzHeaderSize;
  const size_t first = std::min<size_t>(Le32(data + 5), rest);
  disks.push_back(Disk(Le32(data + 1), body, first));
  if (data[0] & 1) disks.push_back(Disk(Le32(data + 9), body + first, rest - first));
  return disks;
}

std::vector<uint8_t> FuzzInput(const std::vector<std::vector<uint8_t>>& disks) {
  std::vector<uint8_t> out;
  out.push_back(disks.size() > 1 ? 1 : 0);
  std::vector<size_t> used;
  for (size_t d = 0; d < 2; ++d) {
    size_t n = 0;
    if (d < disks.size()) {
      n = disks[d].size();
      while (n > 0 && disks[d][n - 1] == 0) --n;
    }
    used.push_back(n);
  }
  PutLe32(out, disks.empty() ? 0 : static_cast<uint32_t>(disks[0].size() / 512));
  PutLe32(out, static_cast<uint32_t>(used[0]));
  PutLe32(out, disks.size() > 1 ? static_cast<uint32_t>(disks[1].size() / 512) : 0);
  for (size_t d = 0; d < disks.size() && d < 2; ++d)
    out.insert(out.end(), disks[d].begin(), disks[d].begin() + used[d]);
  return out;
}
