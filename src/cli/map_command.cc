// nwrecover map: what lies where on each disk, from discovery and the
// sectors that could not be read.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/disk_map.h"
#include "cli/commands.h"
#include "cli/json.h"
#include "cli/session.h"
#include "platform/disk_source.h"
#include "platform/disk_sources.h"

int RunMapCommand(const tagBatchOptions& options) {
  CBatchSession session;
  const int started = session.Start(options);
  if (started != kExitOk) return started;
  // Unreadable: what the reads so far failed, and what a mapfile does not
  // mark as read (the map reads nothing of its own).
  std::vector<tagMapRun> unreadable;
  for (const tagUnreadableRun& u : session.Unreadable())
    unreadable.push_back({u.Disk, u.First, u.Count, MapKind::Unreadable, ""});
  for (const tagMapfileOption& m : options.Mapfiles) {
    for (size_t k = 0; k < options.Images.size(); ++k) {
      if (options.Images[k] != m.Image) continue;
      std::vector<tagSectorRun> finished;
      std::string errorText;
      if (!ReadRescueMap(m.Mapfile, finished, errorText)) continue;  // refused at the start
      std::sort(finished.begin(), finished.end(),
                [](const tagSectorRun& a, const tagSectorRun& b) { return a.First < b.First; });
      // The gaps between the read runs, and all after the last; the map
      // cuts them at the disk's end.
      uint64_t at = 0;
      for (const tagSectorRun& r : finished) {
        if (r.First > at)
          unreadable.push_back(
              {static_cast<uint32_t>(k), at, r.First - at, MapKind::Unreadable, ""});
        at = std::max(at, r.First + r.Count);
      }
      unreadable.push_back(
          {static_cast<uint32_t>(k), at, UINT64_MAX / 2 - at, MapKind::Unreadable, ""});
    }
  }
  const std::vector<tagMapRun> map = BuildDiskMap(session.Screen, unreadable);
  if (options.Json) {
    JsonValue json = JsonValue::array();
    for (const tagMapRun& run : map)
      json.push_back({{"disk", run.Disk},
                      {"first", run.First},
                      {"count", run.Count},
                      {"what", MapKindWord(run.What)},
                      {"volume", run.Volume.empty() ? JsonValue(nullptr) : JsonValue(run.Volume)}});
    std::printf("%s\n", JsonText(json).c_str());
  } else {
    for (const tagMapRun& run : map)
      std::printf("disk %u  %10llu-%-10llu %10llu  %s%s%s\n", run.Disk,
                  static_cast<unsigned long long>(run.First),
                  static_cast<unsigned long long>(run.First + run.Count - 1),
                  static_cast<unsigned long long>(run.Count), MapKindWord(run.What),
                  run.Volume.empty() ? "" : "  ", run.Volume.c_str());
  }
  // Sectors that cannot be read make the run fail, as in the other commands.
  for (const tagMapRun& run : map)
    if (run.What == MapKind::Unreadable) return kExitFailed;
  return kExitOk;
}
