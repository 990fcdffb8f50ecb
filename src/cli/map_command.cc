// nwrecover map: what lies where on each disk, from discovery, the scan
// of --search, and the sectors that could not be read.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/disk_map.h"
#include "cli/commands.h"
#include "cli/json.h"
#include "cli/session.h"

int RunMapCommand(const tagBatchOptions& options) {
  CBatchSession session;
  const int started = session.Start(options);
  if (started != kExitOk) return started;
  // What discovery and the scan of --search found, and the sectors that
  // could not be read or that a mapfile does not mark as read: the map the
  // full-screen program draws.
  const std::vector<tagMapRun> map = DiskMapRuns(session.Screen);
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
