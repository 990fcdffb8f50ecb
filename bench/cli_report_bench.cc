// nwrecover report --format dfxml of a volume of 100 000 files against the
// way to the same hashes without it: extract, then md5sum, sha1sum and
// sha256sum of the extracted files, in the same iteration, both run as the
// real program on the same image. The goal is a time_ratio (report's time
// / the baseline's) of at most 1.0.
//
// Also the peak memory of report against that of ls -R of the same volume
// at 10 000, 100 000 and 1 000 000 entries: report streams its record, so
// report_minus_ls_kb stays flat as the volume grows.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "imagebuilder/image_builder.h"
#include "support/peak/child_peak.h"

namespace fs = std::filesystem;

namespace {

struct tagReportVolume {
  fs::path Folder;
  std::string Image;
  uint64_t Bytes = 0;
  std::string Error;

  ~tagReportVolume() {
    std::error_code ignored;
    if (!Folder.empty()) fs::remove_all(Folder, ignored);
  }

  // files files in folders of 1000; with data, 1 to 2000 bytes each, else
  // none (an entry only).
  uint8_t Build(uint32_t files, uint8_t withData) {
    std::string pattern = (fs::temp_directory_path() / "nwr-report-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 0;
    Folder = pattern;
    std::mt19937 random(11);
    tagNwImageSpec spec;
    spec.Disks.resize(1);
    tagNwVolumeSpec v;
    v.Name = "SYS";
    v.BlockShift = 3;
    for (uint32_t d = 0; d * 1000 < files; ++d) {
      tagNwEntrySpec dir = NwDir("DIR" + std::to_string(d), {});
      for (uint32_t f = 0; f < 1000 && d * 1000 + f < files; ++f) {
        tagNwEntrySpec file;
        file.Name = "F" + std::to_string(f) + ".DAT";
        if (withData) {
          file.Data.resize(1 + random() % 2000);
          for (auto& b : file.Data) b = static_cast<uint8_t>(random());
          Bytes += file.Data.size();
        }
        dir.Children.push_back(std::move(file));
      }
      v.Root.push_back(std::move(dir));
    }
    const uint64_t dirBlocks = (static_cast<uint64_t>(files) + files / 1000 + 64) * 128 / 4096;
    // A segment holds at most 32 768 blocks (its FAT blocks lie in its first
    // 64): the volume takes as many as it needs.
    uint64_t blocks = Bytes * 3 / 4096 + 2 * dirBlocks + 4000;
    while (blocks > 0) {
      const uint32_t part = static_cast<uint32_t>(blocks < 30000 ? blocks : 30000);
      v.Segments.push_back({0, part});
      blocks -= part;
    }
    spec.Volumes.push_back(std::move(v));
    tagNwImages images;
    if (!BuildNwImages(spec, images, Error)) return 0;
    if (!WriteNwImages(images, Folder.string(), Error)) return 0;
    Image = images.DiskInfo[0].Path;
    return 1;
  }
};

// Runs command through the shell; the seconds it took and the peak resident
// size of its largest process in KB (-1 seconds when it failed), measured
// from a small helper process so that this one's size does not show.
double Run(const std::string& command, long& peakKb) {
  const tagMeasuredRun run = RunMeasured(command);
  peakKb = run.PeakKilobytes;
  return run.Status == 0 ? run.Seconds : -1;
}

const std::string kProgram = "'" NWR_BINARY "'";

void BM_ReportVersusExtractAndSums(benchmark::State& state) {
  tagReportVolume v;
  if (!v.Build(static_cast<uint32_t>(state.range(0)), 1)) {
    state.SkipWithError(("cannot build the volume: " + v.Error).c_str());
    return;
  }
  const std::string image = "'" + v.Image + "'";
  const std::string out = "'" + (v.Folder / "x").string() + "'";
  const std::string report =
      "TZ=UTC " + kProgram + " report --format dfxml -p SYS: " + image + " >/dev/null";
  const std::string baseline = "TZ=UTC " + kProgram + " extract -p SYS: -o " + out + " " + image +
                               " 2>/dev/null && cd " + out +
                               " && for s in md5sum sha1sum sha256sum; do find . -type f "
                               "-print0 | xargs -0 $s >/dev/null || exit 1; done";
  long peak = 0;
  Run(report, peak);  // warms the page cache
  double reportSeconds = 0, baselineSeconds = 0;
  for (auto _ : state) {
    const double r = Run(report, peak);
    const double b = Run(baseline, peak);
    if (r < 0 || b < 0) {
      state.SkipWithError("a run failed");
      return;
    }
    reportSeconds += r;
    baselineSeconds += b;
    state.SetIterationTime(r);
    std::error_code ignored;
    fs::remove_all(v.Folder / "x", ignored);
  }
  state.counters["files"] = static_cast<double>(state.range(0));
  state.counters["time_ratio"] = reportSeconds / baselineSeconds;
  state.SetBytesProcessed(static_cast<int64_t>(v.Bytes) * state.iterations());
}
BENCHMARK(BM_ReportVersusExtractAndSums)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_ReportPeakMemory(benchmark::State& state) {
  tagReportVolume v;
  if (!v.Build(static_cast<uint32_t>(state.range(0)), 0)) {
    state.SkipWithError(("cannot build the volume: " + v.Error).c_str());
    return;
  }
  const std::string image = "'" + v.Image + "'";
  long reportKb = 0, lsKb = 0;
  for (auto _ : state) {
    const double r =
        Run(kProgram + " report --format dfxml -p SYS: " + image + " >/dev/null", reportKb);
    const double l = Run(kProgram + " ls -R -p SYS: " + image + " >/dev/null", lsKb);
    if (r < 0 || l < 0) {
      state.SkipWithError("a run failed");
      return;
    }
    state.SetIterationTime(r);
  }
  state.counters["entries"] = static_cast<double>(state.range(0));
  state.counters["report_kb"] = static_cast<double>(reportKb);
  state.counters["ls_kb"] = static_cast<double>(lsKb);
  state.counters["report_minus_ls_kb"] = static_cast<double>(reportKb - lsKb);
}
BENCHMARK(BM_ReportPeakMemory)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The anonymous peak memory (heap and stacks, not the mapped image's pages)
// of `extract --hashes --dfxml` against plain `extract` of the same volume,
// at 10 000, 100 000 and 1 000 000 empty files in folders of 1000: the
// records are written as the save reaches each file, so records_ratio
// (with records / without) stays at most 1.1 at every size. A program that
// held a record per file until the end (NWR_BENCH_PROGRAM=an older build)
// shows a ratio that grows with the files.
void BM_ExtractRecordsPeakMemory(benchmark::State& state) {
  tagReportVolume v;
  const uint32_t files = static_cast<uint32_t>(state.range(0));
  if (!v.Build(files, 0)) {
    state.SkipWithError(("cannot build the volume: " + v.Error).c_str());
    return;
  }
  const char* other = getenv("NWR_BENCH_PROGRAM");
  const std::string program = other ? "'" + std::string(other) + "'" : kProgram;
  const fs::path out = v.Folder / "x";
  const std::string extract =
      program + " extract -p SYS: -o '" + out.string() + "' '" + v.Image + "' >/dev/null 2>&1";
  const std::string records = program + " extract --hashes '" + (v.Folder / "h.txt").string() +
                              "' --dfxml '" + (v.Folder / "d.xml").string() + "' -p SYS: -o '" +
                              out.string() + "' '" + v.Image + "' >/dev/null 2>&1";
  long plainKb = 0, recordsKb = 0, plainRss = 0, recordsRss = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      std::error_code ignored;
      fs::remove_all(out, ignored);
      const tagMeasuredRun run = RunMeasured(k == 0 ? extract : records, true);
      if (run.Status != 0 || run.AnonPeakKilobytes <= 0) {
        state.SkipWithError(k == 0 ? "extract failed" : "extract --hashes --dfxml failed");
        return;
      }
      (k == 0 ? plainKb : recordsKb) = run.AnonPeakKilobytes;
      (k == 0 ? plainRss : recordsRss) = run.PeakKilobytes;
      state.SetIterationTime(run.Seconds);
    }
    std::error_code ignored;
    fs::remove_all(out, ignored);
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["plain_anon_kb"] = static_cast<double>(plainKb);
  state.counters["records_anon_kb"] = static_cast<double>(recordsKb);
  state.counters["records_ratio"] = static_cast<double>(recordsKb) / plainKb;
  state.counters["records_bytes_per_file"] = (recordsKb - plainKb) * 1024.0 / files;
  // The resident peaks, mapped image pages included, for comparison.
  state.counters["plain_rss_kb"] = static_cast<double>(plainRss);
  state.counters["records_rss_kb"] = static_cast<double>(recordsRss);
}
BENCHMARK(BM_ExtractRecordsPeakMemory)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// report --format hashdeep of one folder of 40 000 files of one name
// against one of 40 000 names: every name after the first is numbered
// (NAME~1.DAT, ...), each in one try, so equal_ratio (equal names' time /
// distinct names' time) stays at most 2. Numbering from 1 for every
// duplicate made it grow with the square of the count.
uint8_t BuildOneFolder(tagReportVolume& v, uint32_t files, uint8_t equal) {
  std::string pattern = (fs::temp_directory_path() / "nwr-names-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 0;
  v.Folder = pattern;
  tagNwImageSpec spec;
  spec.Disks.resize(1);
  tagNwVolumeSpec vol;
  vol.Name = "SYS";
  vol.BlockShift = 3;
  tagNwEntrySpec dir = NwDir("SAME", {});
  for (uint32_t f = 0; f < files; ++f) {
    tagNwEntrySpec file;
    file.Name = equal ? std::string("REPORT.DAT") : "R" + std::to_string(f) + ".DAT";
    dir.Children.push_back(std::move(file));
  }
  vol.Root.push_back(std::move(dir));
  vol.Segments.push_back({0, static_cast<uint32_t>(files * 128ull * 3 / 4096 + 4000)});
  spec.Volumes.push_back(std::move(vol));
  tagNwImages images;
  if (!BuildNwImages(spec, images, v.Error)) return 0;
  if (!WriteNwImages(images, v.Folder.string(), v.Error)) return 0;
  v.Image = images.DiskInfo[0].Path;
  return 1;
}

void BM_ReportEqualNames(benchmark::State& state) {
  const uint32_t files = static_cast<uint32_t>(state.range(0));
  tagReportVolume equal, distinct;
  if (!BuildOneFolder(equal, files, 1) || !BuildOneFolder(distinct, files, 0)) {
    state.SkipWithError(("cannot build the volumes: " + equal.Error + distinct.Error).c_str());
    return;
  }
  auto command = [](const tagReportVolume& v) {
    return "TZ=UTC " + kProgram + " report --format hashdeep -p SYS: '" + v.Image + "' >/dev/null";
  };
  long peak = 0;
  Run(command(equal), peak);  // warms the page cache
  Run(command(distinct), peak);
  double equalSeconds = 0, distinctSeconds = 0;
  for (auto _ : state) {
    const double e = Run(command(equal), peak);
    const double d = Run(command(distinct), peak);
    if (e < 0 || d < 0) {
      state.SkipWithError("a run failed");
      return;
    }
    equalSeconds += e;
    distinctSeconds += d;
    state.SetIterationTime(e);
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["equal_ratio"] = equalSeconds / distinctSeconds;
}
BENCHMARK(BM_ReportEqualNames)
    ->Arg(5000)
    ->Arg(40000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
