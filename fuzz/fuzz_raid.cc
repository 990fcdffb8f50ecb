// libFuzzer target: a RAID set over small member disks from the input (its
// first bytes choose the level, layout, chunk, offset, members and the one
// missing), read whole; then the scores of raid-scan over the same members.
// Reads stay inside the set and give each sector's result; no score leaves
// 0-100, and the candidates come best first.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/disk_kinds.h"
#include "platform/raid_set.h"
#include "search/raid_scan.h"

namespace {

constexpr size_t kHeader = 6;
constexpr uint32_t kSector = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  const uint8_t levels[3] = {kRaidLevel0, kRaidLevel5, kRaidSpan};
  tagRaidGeometry g;
  g.Level = levels[data[0] % 3];
  g.Layout = data[1] % kRaidLayouts;
  g.ChunkSectors = g.Level == kRaidSpan ? 0 : 1u << (data[2] % 4);
  g.Offset = data[3] % 4;
  const uint32_t n = 2 + data[4] % 4;
  const int missing = data[5] % 8 < n ? data[5] % 8 : -1;
  // The members share the rest of the input, each a whole number of sectors
  // (the last ones shorter when it runs out).
  const size_t each = ((size - kHeader) / n + kSector - 1) / kSector * kSector;
  std::vector<std::vector<uint8_t>> images(n);
  for (uint32_t m = 0; m < n; ++m) {
    const size_t from = kHeader + m * each;
    std::vector<uint8_t> bytes(each, 0);
    for (size_t i = 0; i < each && from + i < size; ++i) bytes[i] = data[from + i];
    if (m == n - 1 && each >= kSector) bytes.resize(each - (data[4] >> 4) % 2 * kSector);
    images[m] = bytes;
  }
  std::vector<tagRaidMemberSource> members(n);
  for (uint32_t m = 0; m < n; ++m) {
    members[m].Name = "m" + std::to_string(m);
    if (static_cast<int>(m) != missing) members[m].Source = OpenMemoryDisk(images[m], 0);
  }
  std::unique_ptr<DiskSource> set;
  std::vector<std::string> warnings;
  std::string errorText;
  if (OpenRaidSet(g, std::move(members), set, warnings, errorText)) {
    const uint64_t sectors = set->GetSectors();
    if (sectors > 4096) std::abort();
    std::vector<uint8_t> buffer(sectors * kSector), ok(sectors);
    // Each sector's result is in ok.
    if (sectors) (void)set->Read(0, static_cast<uint32_t>(sectors), buffer.data(), ok.data());
    for (uint64_t s = 0; s < sectors; ++s)
      if (ok[s] > 1) std::abort();
    if (set->Read(sectors, 1, buffer.data())) std::abort();
    if (ScoreRaidSet(*set) > 100) std::abort();
  } else if (errorText.empty()) {
    std::abort();
  }
  std::vector<std::unique_ptr<DiskSource>> sources;
  std::vector<DiskSource*> scanned;
  for (const auto& image : images) {
    sources.push_back(OpenMemoryDisk(image, 0));
    scanned.push_back(sources.back().get());
  }
  std::vector<tagRaidCandidate> ranked;
  if (!ScanRaidLayouts(scanned, 8, ranked, errorText)) return 0;
  for (size_t i = 0; i < ranked.size(); ++i) {
    if (ranked[i].Score == 0 || ranked[i].Score > 100) std::abort();
    if (i > 0 && ranked[i].Score > ranked[i - 1].Score) std::abort();
  }
  return 0;
}
