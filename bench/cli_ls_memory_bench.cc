// The peak memory of `nwrecover ls -R --json` on flat volumes of 10 000,
// 100 000 and 1 000 000 empty files, each run from a small helper process
// (support/peak), so that the size of this one does not show. The listing
// is written as it goes, so what grows with the volume is only the
// directory the program holds open (128 bytes a record, as the explorer
// holds it), not the listing (about 300 bytes an entry, and three times
// that while a whole listing was kept): ratio_100k and ratio_1m (peak /
// the 10k run's peak) are the figures to watch, with bytes_per_entry (the
// growth from 10k to 1M, per entry added).
#include <benchmark/benchmark.h>

#include <string>

#include "flat_volume.h"
#include "support/peak/child_peak.h"

namespace {

// The peak resident size in KB of `nwrecover ls -R --json -p SYS: DISKS`
// with stdout to /dev/null; -1 when it could not be run or failed.
long PeakKilobytes(const tagFlatVolume& volume) {
  std::string command = std::string("'") + NWR_BINARY + "' ls -R --json -p SYS:";
  for (const std::string& d : volume.Disks) command += " '" + d + "'";
  const tagMeasuredRun run = RunMeasured(command + " >/dev/null");
  return run.Status == 0 ? run.PeakKilobytes : -1;
}

void BM_LsRecursiveJsonPeakMemory(benchmark::State& state) {
  static const tagFlatVolume volumes[] = {tagFlatVolume(10000), tagFlatVolume(100000),
                                          tagFlatVolume(1000000)};
  for (const tagFlatVolume& v : volumes)
    if (!v.Error.empty() || v.Disks.empty()) {
      state.SkipWithError(("cannot build the volume: " + v.Error).c_str());
      return;
    }
  long peak[3] = {};
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      peak[i] = PeakKilobytes(volumes[i]);
      if (peak[i] <= 0) {
        state.SkipWithError("the listing failed");
        return;
      }
    }
  }
  state.counters["peak_10k_mb"] = peak[0] / 1024.0;
  state.counters["peak_100k_mb"] = peak[1] / 1024.0;
  state.counters["peak_1m_mb"] = peak[2] / 1024.0;
  state.counters["ratio_100k"] = static_cast<double>(peak[1]) / peak[0];
  state.counters["ratio_1m"] = static_cast<double>(peak[2]) / peak[0];
  state.counters["bytes_per_entry"] = (peak[2] - peak[0]) * 1024.0 / (1000000 - 10000);
}
BENCHMARK(BM_LsRecursiveJsonPeakMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
