// raid-scan: the geometries that make RAID set member images a NetWare
// set, best first (search/raid_scan.h).
#include <algorithm>
#include <cstdio>
#include <memory>

#include "cli/commands.h"
#include "cli/json.h"
#include "cli/options.h"
#include "cli/session.h"
#include "platform/disk_sources.h"
#include "search/raid_scan.h"

namespace {

// Candidates shown at most.
constexpr uint32_t kShownCandidates = 20;

}  // namespace

// Ranks the RAID geometries that could join the given images and prints them, as a JSON array or
// as one text line each. Options that contradict the search and a bad image count are refused
// before any image is opened. The exit code depends on the best score alone, so candidates can be
// listed and the command still fail.
int RunRaidScanCommand(const tagBatchOptions& options) {
  if (options.HaveRaid) {
    BatchError("raid-scan finds the geometry itself: give it no --raid");
    return kExitUsage;
  }
  if (!options.BadSectorsOut.empty()) {
    BatchError("raid-scan writes no mapfile: give it no --bad-sectors-out");
    return kExitUsage;
  }
  const size_t n = options.Images.size();
  if (n < kRaidScanMinMembers || n > kRaidScanMaxMembers) {
    BatchError("raid-scan takes 2 to 8 member images, not " + std::to_string(n));
    return kExitUsage;
  }
  std::vector<std::unique_ptr<DiskSource>> sources;
  std::string errorText;
  if (!OpenDiskSources(options.Images, options.Mapfiles, sources, errorText)) {
    BatchError(errorText);
    return kExitUsage;
  }
  // The scan gets plain pointers; sources keeps ownership and must outlive the call.
  std::vector<DiskSource*> images;
  for (const auto& s : sources) images.push_back(s.get());
  std::vector<tagRaidCandidate> ranked;
  if (!ScanRaidLayouts(images, kShownCandidates, ranked, errorText)) {
    BatchError(errorText);
    return kExitUsage;
  }
  JsonValue json = JsonValue::array();
  for (const tagRaidCandidate& c : ranked) {
    const tagRaidGeometry& g = c.Geometry;
    if (options.Json) {
      JsonValue members = JsonValue::array();
      // A negative member is an absent one and becomes null; the others are positions in
      // options.Images, from 0.
      for (int32_t m : c.Members) members.push_back(m < 0 ? JsonValue() : JsonValue(m));
      JsonValue item = {{"score", c.Score}};
      item["level"] = g.Level == kRaidSpan ? JsonValue("span") : JsonValue(g.Level);
      item["layout"] = g.Level == kRaidLevel5 ? JsonValue(RaidLayoutName(g.Layout)) : JsonValue();
      // Bytes, widened before multiplying: 128 sectors give 65536. A span has no chunk, hence
      // null.
      item["chunk"] =
          g.Level == kRaidSpan ? JsonValue() : JsonValue(uint64_t{g.ChunkSectors} * 512);
      item["offset"] = g.Offset;
      item["members"] = members;
      json.push_back(item);
      continue;
    }
    std::string line = std::to_string(c.Score);
    // Right-aligns to three columns: 95 gets one space. The min keeps the unsigned subtraction
    // from wrapping on longer scores.
    line.insert(0, 3 - std::min<size_t>(3, line.size()), ' ');
    line += "  --raid " + RaidGeometryText(g);
    for (int32_t m : c.Members)
      line +=
          " " + (m < 0 ? std::string(kRaidMissingMember) : options.Images[static_cast<size_t>(m)]);
    std::fputs((line + "\n").c_str(), stdout);
  }
  // Printed even with no candidates, so a JSON reader still gets an array.
  if (options.Json) std::fputs((JsonText(json) + "\n").c_str(), stdout);
  // The list is best first, so its first entry decides; the empty test must precede the index.
  const uint8_t found = !ranked.empty() && ranked[0].Score >= kRaidNetWareScore;
  if (!found) BatchError("the images make no NetWare RAID set that raid-scan can find");
  return found ? kExitOk : kExitFailed;
}
