// `nwrecover ls -R --json` of a flat volume of 1 000 000 files with TZ
// unset (the usual case) against TZ=:/etc/localtime (the same zone, named),
// interleaved, five rounds. The output is the same; with TZ unset the C
// library would look at /etc/localtime again at every time it converts
// unless the program settles the zone once. time_ratio (unset / named, of
// the medians) is the figure: at most 1.05.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "flat_volume.h"
#include "support/peak/child_peak.h"

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_LsRecursiveJsonTimeZoneUnset(benchmark::State& state) {
  static const tagFlatVolume volume(1000000);
  if (!volume.Error.empty() || volume.Disks.empty()) {
    state.SkipWithError(("cannot build the volume: " + volume.Error).c_str());
    return;
  }
  std::string listing = std::string("'") + NWR_BINARY + "' ls -R --json -p SYS:";
  for (const std::string& d : volume.Disks) listing += " '" + d + "'";
  listing += " >/dev/null";
  const std::string unset = "unset TZ; " + listing;
  const std::string named = "TZ=:/etc/localtime " + listing;
  std::vector<double> unsetSeconds, namedSeconds;
  RunMeasured(named);  // fills the page cache
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      const tagMeasuredRun u = RunMeasured(unset);
      const tagMeasuredRun n = RunMeasured(named);
      if (u.Status != 0 || n.Status != 0) {
        state.SkipWithError("a listing failed");
        return;
      }
      unsetSeconds.push_back(u.Seconds);
      namedSeconds.push_back(n.Seconds);
    }
  }
  state.counters["unset_s"] = Median(unsetSeconds);
  state.counters["named_s"] = Median(namedSeconds);
  state.counters["time_ratio"] = Median(unsetSeconds) / Median(namedSeconds);
}
BENCHMARK(BM_LsRecursiveJsonTimeZoneUnset)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
