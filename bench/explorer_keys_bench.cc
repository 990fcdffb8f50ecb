// The cost of an explorer key on the headless screen, on a volume of
// 10 000 and of 1 000 000 directory records placed straight into the
// volume's directory block: a directory WIDE with 1 000 subdirectories, a
// directory WORK with 100 files and 5 subdirectories where the keys are
// pressed, a directory BIG with a tenth of the records as files, a tree of
// a hundredth of them as directories, and files filling the rest. The time
// per key on the large volume should stay within twice the small one's.
//
// Also the list sort (the exchange sort's order, ties included) on 10 000
// and 100 000 rows against std::sort of the same rows, and the two
// interleaved at 100 000 rows as a ratio (BM_ListSortAgainstStdSort).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "explorer/explorer.h"
#include "netware/volume.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/xms_driver.h"
#include "xms/xms.h"

namespace {

// A set-up step that must succeed, or the figures would measure nothing.
void Require(uint8_t ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "explorer_keys_bench: %s failed\n", what);
  std::abort();
}

constexpr uint32_t kWide = 2, kWork = 3, kBig = 4, kTree = 5, kFill = 6;

tagNWDIRENTRY Record(const char* name, uint32_t id, uint32_t parent, uint8_t dir, uint32_t size) {
  tagNWDIRENTRY e;
  std::snprintf(e.Name, sizeof e.Name, "%.12s", name);
  e.EntryID = id;
  e.ParentID = parent;
  e.Attributes = dir ? kAttrDirectory : 0x20;
  e.FileSize = dir ? 0 : size;
  e.DateStamp = static_cast<uint16_t>((17 << 9) | (3 << 5) | (id % 28 + 1));
  return e;
}

std::vector<tagNWDIRENTRY> Records(uint32_t n) {
  std::vector<tagNWDIRENTRY> r;
  r.reserve(n);
  uint32_t id = 100;
  char name[16];
  r.push_back(Record("WIDE", kWide, 0, 1, 0));
  r.push_back(Record("WORK", kWork, 0, 1, 0));
  r.push_back(Record("BIG", kBig, 0, 1, 0));
  r.push_back(Record("TREE", kTree, 0, 1, 0));
  r.push_back(Record("FILL", kFill, 0, 1, 0));
  for (uint32_t i = 0; i < 1000; ++i) {
    std::snprintf(name, sizeof name, "W%u", i);
    r.push_back(Record(name, id++, kWide, 1, 0));
  }
  for (uint32_t i = 0; i < 105; ++i) {
    std::snprintf(name, sizeof name, i < 5 ? "SUB%u" : "F%u.DAT", i);
    r.push_back(Record(name, id++, kWork, i < 5, i * 37));
  }
  for (uint32_t i = 0; i < n / 10; ++i) {
    std::snprintf(name, sizeof name, "B%u.DAT", i);
    r.push_back(Record(name, id++, kBig, 0, i));
  }
  const uint32_t treeDirs = n / 100 > 1000 ? n / 100 - 1000 : 0;
  const uint32_t firstTree = id;
  for (uint32_t i = 0; i < treeDirs; ++i) {
    std::snprintf(name, sizeof name, "T%u", i);
    r.push_back(Record(name, id++, i < 10 ? kTree : firstTree + i / 10 - 1, 1, 0));
  }
  for (uint32_t i = 0; r.size() < n; ++i) {
    std::snprintf(name, sizeof name, "X%u.TXT", i);
    const uint32_t parent = treeDirs ? firstTree + i % treeDirs : kFill;
    r.push_back(Record(name, id++, parent, 0, i));
  }
  return r;
}

struct tagBenchVolume {
  CNetWareVolume Volume;
  CExplorerDisplay Explorer;
  uint32_t WideRow = 0, WorkRow = 0;
};

tagBenchVolume& Volume(uint32_t n) {
  static std::map<uint32_t, std::unique_ptr<tagBenchVolume>> made;
  auto& v = made[n];
  if (v) return *v;
  KeyboardUseScript();
  v = std::make_unique<tagBenchVolume>();
  const std::vector<tagNWDIRENTRY> records = Records(n);
  const uint32_t bytes = static_cast<uint32_t>(records.size() * sizeof(tagNWDIRENTRY));
  CXMSBlock block;
  Require(block.Allocate(bytes / 1024 + 1), "the records' block");
  Require(SaveToXMS(block, records.data(), 0, bytes), "storing the records");
  v->Volume.SetDirRecords(std::move(block), bytes, bytes);
  v->Explorer.Create(&v->Volume);
  v->WideRow = v->Explorer.LocateTreeItemWithGivenId(kWide, 0) / kTreeRowSize;
  v->WorkRow = v->Explorer.LocateTreeItemWithGivenId(kWork, 0) / kTreeRowSize;
  return *v;
}

// One turn of the key loop as Run does it, then the key.
void Turn(CExplorerDisplay& e, uint16_t key) {
  if (!e.GetListActive()) {
    e.DisplayTree();
    tagTree row;
    Require(RestoreFromXMS(e.GetTreeHandle(), &row, e.GetTreePos(), kTreeRowSize), "a tree row");
    e.SetCurrentTreeItem(row, e.GetTreeRow());
    e.ShowTreeItem(1);
    if (e.GetListSize() == 0 || e.GetCurrentListItem().ParentID != e.GetCurrentTreeItem().DirID)
      e.FillAndDisplayList(e.GetCurrentTreeItem().DirID);
  } else {
    e.DisplayList();
    if (e.GetListSize()) {
      tagNWDIRENTRY entry;
      Require(RestoreFromXMS(e.GetListHandle(), &entry, e.GetListPos(), kListRowSize),
              "a list row");
      e.SetCurrentListItem(entry, e.GetListRow());
      e.ShowListItem(1);
    }
  }
  e.ShowStatusNUpdateScrollBars();
  e.HandleKey(key);
}

// The tree cursor on row, its list shown, the tree pane active.
void OnRow(CExplorerDisplay& e, uint32_t row) {
  e.SetListActive(0);
  e.SetTreeCursor(row * kTreeRowSize, 0);
  e.FillAndDisplayList(e.GetCurrentTreeItem().DirID);
  Turn(e, 0);
}

void BM_Key(benchmark::State& state, uint16_t key) {
  tagBenchVolume& v = Volume(static_cast<uint32_t>(state.range(0)));
  CExplorerDisplay& e = v.Explorer;
  OnRow(e, key == kKeyRight ? v.WideRow : v.WorkRow);
  if (key != kKeyTab && key != kKeyF4 && key != kKeyRight) Turn(e, kKeyTab);
  uint32_t presses = 0;
  for (auto _ : state) {
    if (key == kKeyEnter) {
      state.PauseTiming();
      OnRow(e, v.WorkRow);
      Turn(e, kKeyTab);
      state.ResumeTiming();
      Turn(e, kKeyEnter);
    } else if (key == kKeyRight) {
      Turn(e, kKeyRight);
      Turn(e, kKeyLeft);
    } else {
      Turn(e, key);
      if (++presses % 4 == 0) Turn(e, kKeyHome);
    }
  }
}

void Args(benchmark::internal::Benchmark* b) {
  b->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(BM_Key, Down, kKeyDown)->Apply(Args);
BENCHMARK_CAPTURE(BM_Key, PgDn, kKeyPgDn)->Apply(Args);
BENCHMARK_CAPTURE(BM_Key, Tab, kKeyTab)->Apply(Args);
BENCHMARK_CAPTURE(BM_Key, EnterOnDirectory, kKeyEnter)->Apply(Args);
BENCHMARK_CAPTURE(BM_Key, F4, kKeyF4)->Apply(Args);
BENCHMARK_CAPTURE(BM_Key, RightAndLeftOn1000Subdirs, kKeyRight)->Apply(Args);

// The list sort's cases: names all distinct (an odd multiplier is one to
// one), sizes from 100 values, and those sizes once more on rows that stand
// sorted the other way round, as after the user turns the direction.
enum SortCase { kNamesDistinct, kSizesManyTies, kSizesTurnedRound };

std::vector<tagNWDIRENTRY> SortRows(uint32_t n, SortCase which) {
  std::vector<tagNWDIRENTRY> rows;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t x = i * 2654435761u;
    char name[16];
    std::snprintf(name, sizeof name, "N%08X.DAT", x);
    rows.push_back(Record(name, i, 0, 0, (x >> 8) % 100 * 512));
  }
  if (which == kSizesTurnedRound)
    std::stable_sort(rows.begin(), rows.end(), [](const tagNWDIRENTRY& a, const tagNWDIRENTRY& b) {
      return a.FileSize > b.FileSize;
    });
  return rows;
}

uint8_t SortColumn(SortCase which) {
  return which == kNamesDistinct ? 0 : 1;
}

void BM_ListSort(benchmark::State& state, SortCase which) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const std::vector<tagNWDIRENTRY> rows = SortRows(n, which);
  uint16_t handle = 0;
  Require(AllocateMemory(n * 40 / 1024 + 1, handle), "the rows' block");
  for (auto _ : state) {
    state.PauseTiming();
    Require(SaveToXMS(handle, rows.data(), 0, n * 40), "storing the rows");
    state.ResumeTiming();
    SortDosDirectory(handle, n * 40, SortColumn(which), 0);
  }
  ReleaseMemory(handle);
}

void BM_StdSort(benchmark::State& state, SortCase which) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const std::vector<tagNWDIRENTRY> rows = SortRows(n, which);
  for (auto _ : state) {
    std::vector<tagNWDIRENTRY> copy = rows;
    if (SortColumn(which) == 0)
      std::sort(copy.begin(), copy.end(), [](const tagNWDIRENTRY& a, const tagNWDIRENTRY& b) {
        return std::strncmp(a.Name, b.Name, sizeof a.Name) < 0;
      });
    else
      std::sort(copy.begin(), copy.end(), [](const tagNWDIRENTRY& a, const tagNWDIRENTRY& b) {
        return a.FileSize < b.FileSize;
      });
    benchmark::DoNotOptimize(copy.data());
  }
}

// The std::sort of the same rows by the same column, a fresh copy each time.
void StdSortRows(std::vector<tagNWDIRENTRY> copy, SortCase which) {
  if (SortColumn(which) == 0)
    std::sort(copy.begin(), copy.end(), [](const tagNWDIRENTRY& a, const tagNWDIRENTRY& b) {
      return std::strncmp(a.Name, b.Name, sizeof a.Name) < 0;
    });
  else
    std::sort(copy.begin(), copy.end(), [](const tagNWDIRENTRY& a, const tagNWDIRENTRY& b) {
      return a.FileSize < b.FileSize;
    });
  benchmark::DoNotOptimize(copy.data());
}

// The list sort against std::sort at 100 000 rows, interleaved, 21 rounds:
// time_ratio (list sort / std::sort, of the medians) is the figure, at most 2.
void BM_ListSortAgainstStdSort(benchmark::State& state, SortCase which) {
  const uint32_t n = 100000;
  const std::vector<tagNWDIRENTRY> rows = SortRows(n, which);
  uint16_t handle = 0;
  Require(AllocateMemory(n * 40 / 1024 + 1, handle), "the rows' block");
  std::vector<double> list, plain;
  for (auto _ : state) {
    for (int round = 0; round < 21; ++round) {
      Require(SaveToXMS(handle, rows.data(), 0, n * 40), "storing the rows");
      auto t0 = std::chrono::steady_clock::now();
      SortDosDirectory(handle, n * 40, SortColumn(which), 0);
      auto t1 = std::chrono::steady_clock::now();
      StdSortRows(rows, which);
      auto t2 = std::chrono::steady_clock::now();
      list.push_back(std::chrono::duration<double>(t1 - t0).count());
      plain.push_back(std::chrono::duration<double>(t2 - t1).count());
    }
  }
  ReleaseMemory(handle);
  std::sort(list.begin(), list.end());
  std::sort(plain.begin(), plain.end());
  state.counters["list_ms"] = list[list.size() / 2] * 1000;
  state.counters["std_sort_ms"] = plain[plain.size() / 2] * 1000;
  state.counters["time_ratio"] = list[list.size() / 2] / plain[plain.size() / 2];
}

void SortArgs(benchmark::internal::Benchmark* b) {
  b->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_ListSort, NamesDistinct, kNamesDistinct)->Apply(SortArgs);
BENCHMARK_CAPTURE(BM_StdSort, NamesDistinct, kNamesDistinct)->Apply(SortArgs);
BENCHMARK_CAPTURE(BM_ListSort, SizesManyTies, kSizesManyTies)->Apply(SortArgs);
BENCHMARK_CAPTURE(BM_StdSort, SizesManyTies, kSizesManyTies)->Apply(SortArgs);
BENCHMARK_CAPTURE(BM_ListSort, SizesTurnedRound, kSizesTurnedRound)->Apply(SortArgs);
BENCHMARK_CAPTURE(BM_StdSort, SizesTurnedRound, kSizesTurnedRound)->Apply(SortArgs);
BENCHMARK_CAPTURE(BM_ListSortAgainstStdSort, NamesDistinct, kNamesDistinct)->Iterations(1);
BENCHMARK_CAPTURE(BM_ListSortAgainstStdSort, SizesManyTies, kSizesManyTies)->Iterations(1);
BENCHMARK_CAPTURE(BM_ListSortAgainstStdSort, SizesTurnedRound, kSizesTurnedRound)->Iterations(1);

}  // namespace
