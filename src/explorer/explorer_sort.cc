// The list pane's sort: an exchange sort over the 40-byte rows of a block.
#include <cstdlib>
#include <cstring>

#include "explorer/explorer.h"
#include "xms/xms.h"

namespace {

// 1 when a, standing before b, must change places with it.
uint8_t Exchange(const tagNWDIRENTRY& a, const tagNWDIRENTRY& b, uint8_t column,
                 int8_t descending) {
  switch (column) {
    case 0: {
      const int c = std::strncmp(a.Name, b.Name, sizeof a.Name);
      return descending ? c < 0 : c > 0;
    }
    case 1: {
      const uint32_t x = a.FileSize, y = b.FileSize;
      return descending ? x < y : x > y;
    }
    case 2: {
      const uint16_t x = a.DateStamp, y = b.DateStamp;
      return descending ? x < y : x > y;
    }
    default:
      return 0;
  }
}

// The sort over rows reached through get and put; A holds the row now at
// slot i, B the row at slot j.
template <typename Get, typename Put>
void ExchangeSort(uint32_t rows, uint8_t column, int8_t descending, Get get, Put put) {
  tagNWDIRENTRY a, b;
  for (uint32_t i = 0; i + 1 < rows; ++i) {
    get(i, a);
    for (uint32_t j = i + 1; j < rows; ++j) {
      get(j, b);
      if (!Exchange(a, b, column, descending)) continue;
      put(j, a);
      put(i, b);
      a = b;
    }
  }
}

}  // namespace

void SortDosDirectory(uint16_t handle, uint32_t size, uint8_t column, int8_t descending) {
  const uint32_t rows = size / kListRowSize;
  if (rows < 2 || column > 2) return;
  auto* all = static_cast<tagNWDIRENTRY*>(std::malloc(size_t{rows} * kListRowSize));
  if (all != nullptr && RestoreFromXMS(handle, all, 0, rows * kListRowSize)) {
    ExchangeSort(
        rows, column, descending, [&](uint32_t k, tagNWDIRENTRY& row) { row = all[k]; },
        [&](uint32_t k, const tagNWDIRENTRY& row) { all[k] = row; });
    SaveToXMS(handle, all, 0, rows * kListRowSize);
    std::free(all);
    return;
  }
  std::free(all);
  // Short of memory: row by row in the block itself.
  ExchangeSort(
      rows, column, descending,
      [&](uint32_t k, tagNWDIRENTRY& row) { RestoreFromXMS(handle, &row, k * kListRowSize, 40); },
      [&](uint32_t k, const tagNWDIRENTRY& row) { SaveToXMS(handle, &row, k * kListRowSize, 40); });
}
