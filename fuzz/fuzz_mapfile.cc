// libFuzzer target: the ddrescue mapfile parser and the mapfile option,
// then the layer a parsed mapfile makes, read over a small disk: the runs
// must come out sorted and apart, and a sector outside them must fail.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/disk_kinds.h"
#include "platform/disk_sources.h"

namespace {

constexpr uint32_t kDiskSectors = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tagMapfileOption option;
  std::string errorText;
  ParseMapfileOption(text.substr(0, 64), option, errorText);
  std::vector<tagSectorRun> finished;
  if (!ParseRescueMap(text, finished, errorText)) {
    if (errorText.empty()) std::abort();
    return 0;
  }
  for (size_t i = 0; i < finished.size(); ++i) {
    if (finished[i].Count == 0) std::abort();
    if (i > 0 && finished[i].First <= finished[i - 1].First + finished[i - 1].Count) std::abort();
  }
  std::unique_ptr<DiskSource> layer =
      AddMapfileLayer(OpenMemoryDisk(std::vector<uint8_t>(kDiskSectors * 512, 0x5A), 0), finished);
  if (!layer) return 0;
  std::vector<uint8_t> buffer(kDiskSectors * 512);
  std::vector<uint8_t> ok(kDiskSectors);
  // What each sector gave is in ok, checked below against the mapfile.
  (void)layer->Read(0, kDiskSectors, buffer.data(), ok.data());
  for (uint32_t s = 0; s < kDiskSectors; ++s) {
    if (ok[s] != SectorRunsContain(finished, s, 1)) std::abort();
  }
  // Reached for its paths only: the mapfile decides the answer.
  (void)layer->Read(kDiskSectors / 3, 5, buffer.data());
  return 0;
}
