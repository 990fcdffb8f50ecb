// The list pane's sort. Its order is that of an exchange sort over the 40-byte
// rows of a block: for each slot i, each row j behind it is compared with the
// row now at i and the two exchanged when they are out of order. Equal keys
// are never exchanged with each other, yet other exchanges reorder them, and
// users see that order, so it is kept exactly. Run as written the sort takes
// a minute and a half on 100 000 rows; here its result is worked out in
// n log n time instead:
//
// - The keys are sorted once, the row index breaking ties. When no two keys
//   are equal, that is the only sorted order and so the exchange sort's.
// - Otherwise only the order within each run of equal keys is open. The row
//   at i takes the first smaller row behind it, leaves itself in that row's
//   slot, and so on, ending with the smallest row at i. Seen from the rows
//   of one key v, rows with a greater key never matter, and each pass moves
//   at most one row of key v: the front one, when no smaller row stands
//   before it, into the slot of the next smaller row, that is behind the
//   rows of key v standing before that one. So the counts of smaller rows in
//   the gaps between the rows of key v (in their first order) decide it: the
//   smaller rows before the first are taken out and change nothing; from
//   there on each smaller row turns the group round by one (its front row
//   goes to its back), and each next row of key v joins at the back; when
//   the smaller rows are used up the group stands in its final order.
//   The turns are kept as a front index into a circle; the circle itself is
//   rebuilt from the places where the rows joined it.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "explorer/explorer.h"
#include "util/heap.h"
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

// The exchange sort as written, row by row in the block; used only when the
// memory for the rows and their keys cannot be had.
void ExchangeSortInBlock(uint16_t handle, uint32_t rows, uint8_t column, int8_t descending) {
  tagNWDIRENTRY a, b;
  for (uint32_t i = 0; i + 1 < rows; ++i) {
    RestoreFromXMS(handle, &a, i * kListRowSize, kListRowSize);
    for (uint32_t j = i + 1; j < rows; ++j) {
      RestoreFromXMS(handle, &b, j * kListRowSize, kListRowSize);
      if (!Exchange(a, b, column, descending)) continue;
      SaveToXMS(handle, &a, j * kListRowSize, kListRowSize);
      SaveToXMS(handle, &b, i * kListRowSize, kListRowSize);
      a = b;
    }
  }
}

// A row's key as two words compared as unsigned numbers, in the order in
// which the rows must end (a descending sort inverts the words).
struct RowKey {
  uint64_t High;
  uint64_t Low;
  uint32_t Index;  // the row's slot before the sort
};

RowKey KeyOf(const tagNWDIRENTRY& row, uint8_t column, int8_t descending, uint32_t index) {
  RowKey key{0, 0, index};
  if (column == 0) {
    // The name's bytes up to its first zero, big-endian, zeros after: the
    // words compare as strncmp compares the field.
    uint8_t bytes[16]{};
    for (size_t k = 0; k < sizeof row.Name && row.Name[k] != 0; ++k)
      bytes[k] = static_cast<uint8_t>(row.Name[k]);
    for (int k = 0; k < 8; ++k) key.High = key.High << 8 | bytes[k];
    for (int k = 8; k < 16; ++k) key.Low = key.Low << 8 | bytes[k];
  } else if (column == 1) {
    key.High = uint64_t{row.FileSize};
  } else {
    key.High = uint64_t{row.DateStamp};
  }
  if (descending) {
    key.High = ~key.High;
    key.Low = ~key.Low;
  }
  return key;
}

bool SameKey(const RowKey& a, const RowKey& b) {
  return a.High == b.High && a.Low == b.Low;
}

bool KeyBefore(const RowKey& a, const RowKey& b) {
  if (a.High != b.High) return a.High < b.High;
  if (a.Low != b.Low) return a.Low < b.Low;
  return a.Index < b.Index;
}

// Counts over the slots 0 .. size-1 (a Fenwick tree in tree[1 .. size]).
struct SlotCounts {
  uint32_t* Tree;
  uint32_t Size;

  void Clear() { std::fill(Tree, Tree + Size + 1, 0u); }
  // Every slot counted once.
  void Fill() {
    for (uint32_t x = 1; x <= Size; ++x) Tree[x] = x & (0u - x);
  }
  void Add(uint32_t slot, int32_t delta) {
    for (uint32_t x = slot + 1; x <= Size; x += x & (0u - x))
      Tree[x] += static_cast<uint32_t>(delta);
  }
  // The count over the slots before slot.
  uint32_t Before(uint32_t slot) const {
    uint32_t sum = 0;
    for (uint32_t x = slot; x > 0; x -= x & (0u - x)) sum += Tree[x];
    return sum;
  }
  // The slot holding the k-th count (from 0); k below the total.
  uint32_t Find(uint32_t k) const {
    uint32_t step = 1;
    while (step <= Size / 2) step <<= 1;
    uint32_t pos = 0, left = k + 1;
    for (; step > 0; step >>= 1) {
      if (pos + step <= Size && Tree[pos + step] < left) {
        pos += step;
        left -= Tree[pos];
      }
    }
    return pos;
  }
};

// Scratch of as many entries as rows, for GroupOrder.
struct Scratch {
  SlotCounts Circle;
  uint32_t* JoinedAt;
  uint32_t* Ring;
};

// Puts the count rows of one key (group, in their first order) into the
// order the exchange sort leaves them; smaller counts by slot the rows of
// smaller keys, of which there are placed.
void GroupOrder(RowKey* group, uint32_t count, const SlotCounts& smaller, uint32_t placed,
                Scratch& scratch) {
  uint64_t front = 0, length = 1;
  scratch.JoinedAt[0] = 0;
  uint32_t before = smaller.Before(group[0].Index);
  for (uint32_t t = 0; t < count; ++t) {
    const uint32_t next = t + 1 < count ? smaller.Before(group[t + 1].Index) : placed;
    front = (front + (next - before)) % length;
    before = next;
    if (t + 1 == count) break;
    // The next row joins at the back, just before the front of the circle.
    scratch.JoinedAt[t + 1] = static_cast<uint32_t>(front);
    ++front;
    ++length;
  }
  // A row that joined at place p stands at the p-th slot of those not taken
  // by the rows that joined after it.
  SlotCounts circle{scratch.Circle.Tree, count};
  circle.Fill();
  for (uint32_t t = count; t-- > 0;) {
    const uint32_t slot = circle.Find(scratch.JoinedAt[t]);
    scratch.Ring[slot] = group[t].Index;
    circle.Add(slot, -1);
  }
  for (uint32_t k = 0; k < count; ++k) group[k].Index = scratch.Ring[(front + k) % count];
}

// The rows' slots before the sort, in the order the exchange sort leaves
// them, in keys[k].Index.
void SortKeys(RowKey* keys, uint32_t rows, SlotCounts& smaller, Scratch& scratch) {
  std::sort(keys, keys + rows, KeyBefore);
  uint32_t first = 1;
  while (first < rows && !SameKey(keys[first - 1], keys[first])) ++first;
  if (first == rows) return;
  smaller.Clear();
  for (uint32_t start = 0; start < rows;) {
    uint32_t end = start + 1;
    while (end < rows && SameKey(keys[start], keys[end])) ++end;
    if (end - start > 1) GroupOrder(keys + start, end - start, smaller, start, scratch);
    // The group's slots, in whatever order, count as smaller for the next.
    for (uint32_t k = start; k < end; ++k) smaller.Add(keys[k].Index, 1);
    start = end;
  }
}

}  // namespace

void SortDosDirectory(uint16_t handle, uint32_t size, uint8_t column, int8_t descending) {
  const uint32_t rows = size / kListRowSize;
  if (rows < 2 || column > 2) return;
  const size_t n = rows;
  uint8_t ready = 0;
  {
    const CHeapPtr<tagNWDIRENTRY> in = HeapAllocOwned<tagNWDIRENTRY>(n);
    const CHeapPtr<tagNWDIRENTRY> out = HeapAllocOwned<tagNWDIRENTRY>(n);
    const CHeapPtr<RowKey> keys = HeapAllocOwned<RowKey>(n);
    const CHeapPtr<uint32_t> words = HeapAllocOwned<uint32_t>(4 * n + 2);
    ready = in && out && keys && words && RestoreFromXMS(handle, in.get(), 0, rows * kListRowSize);
    if (ready) {
      uint32_t* w = words.get();
      SlotCounts smaller{w, rows};
      Scratch scratch{{w + n + 1, rows}, w + 2 * n + 2, w + 3 * n + 2};
      for (uint32_t k = 0; k < rows; ++k) keys.get()[k] = KeyOf(in.get()[k], column, descending, k);
      SortKeys(keys.get(), rows, smaller, scratch);
      for (uint32_t k = 0; k < rows; ++k) out.get()[k] = in.get()[keys.get()[k].Index];
      SaveToXMS(handle, out.get(), 0, rows * kListRowSize);
    }
  }
  // Short of memory: row by row in the block itself, the blocks above freed.
  if (!ready) ExchangeSortInBlock(handle, rows, column, descending);
}
