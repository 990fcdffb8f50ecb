// The peak memory of `extract` of a chain of folders 5 000, 20 000 and
// 100 000 deep against that of `ls -R` of the same chain, each run from a
// small helper process (support/peak) and measured as its anonymous peak
// (heap and stacks; the image's mapped pages left out). A save keeps the
// loaded directory and a few bytes a level, as the listing does, so the
// ratio stays flat as the chain deepens: flatness (ratio at 100 000 / ratio
// at 5 000) is the figure to watch. A save that kept each level's whole
// path grew with the square of the depth (NWR_BENCH_PROGRAM runs another
// build; NWR_BENCH_MAX_DEPTH leaves out the deeper chains, for a build that
// would not survive them).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "support/deep_chain.h"
#include "support/peak/child_peak.h"

namespace {

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

void BM_ExtractDeepChainPeakMemory(benchmark::State& state) {
  const char* other = getenv("NWR_BENCH_PROGRAM");
  const std::string program = Quote(other ? other : NWR_BINARY);
  const char* cap = getenv("NWR_BENCH_MAX_DEPTH");
  static const uint32_t depths[] = {5000, 20000, 100000};
  double ratio[3] = {};
  int measured = 0;
  std::string base = "/dev/shm/nwr-chainbench-XXXXXX";
  if (!mkdtemp(base.data())) {
    base = "/tmp/nwr-chainbench-XXXXXX";
    if (!mkdtemp(base.data())) {
      state.SkipWithError("cannot make a folder");
      return;
    }
  }
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      if (cap && depths[i] > strtoul(cap, nullptr, 10)) break;
      tagNwImages images;
      std::string error;
      if (!BuildFolderChain(depths[i], images, error) || !WriteNwImages(images, base, error)) {
        state.SkipWithError(("cannot build the chain: " + error).c_str());
        return;
      }
      images = tagNwImages{};
      const std::string image = Quote(base + "/disk0.img");
      const tagMeasuredRun ls =
          RunMeasured(program + " ls -R -p SYS: " + image + " >/dev/null 2>&1", true);
      const std::string out = base + "/x";
      const tagMeasuredRun extract = RunMeasured(
          program + " extract -p SYS: -o " + Quote(out) + " " + image + " >/dev/null 2>&1", true);
      const uint32_t saved = RemoveFolderChain(out, "D", "LAST.TXT");
      if (ls.Status != 0 || extract.Status != 0 || saved != depths[i] ||
          ls.AnonPeakKilobytes <= 0 || extract.AnonPeakKilobytes <= 0) {
        state.SkipWithError("the listing or the save failed");
        return;
      }
      ratio[i] = static_cast<double>(extract.AnonPeakKilobytes) / ls.AnonPeakKilobytes;
      const std::string at = std::to_string(depths[i] / 1000) + "k";
      state.counters["ls_anon_mb_" + at] = ls.AnonPeakKilobytes / 1024.0;
      state.counters["extract_anon_mb_" + at] = extract.AnonPeakKilobytes / 1024.0;
      state.counters["ratio_" + at] = ratio[i];
      measured = i + 1;
    }
  }
  unlink((base + "/disk0.img").c_str());
  rmdir(base.c_str());
  if (measured > 1) state.counters["flatness"] = ratio[measured - 1] / ratio[0];
}
BENCHMARK(BM_ExtractDeepChainPeakMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
