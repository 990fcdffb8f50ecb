// The list pane's sort. Its order is that of an exchange sort over the 40-byte
// rows of a block: for each slot i, each row j behind it is compared with the
// row now at i and the two exchanged when they are out of order. Equal keys
// are never exchanged with each other, yet other exchanges reorder them, and
// users see that order, so it is kept exactly. Run as written the sort takes
// a minute and a half on 100 000 rows; here its result is worked out in
// n log n time instead:
//
// - The keys are sorted once, the row index breaking ties (sizes and dates
//   by a stable radix sort, names by comparison). When no two keys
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
// memory for the rows and their keys cannot be had. A move that fails ends
// it, every row still in the list once.
void ExchangeSortInBlock(uint16_t handle, uint32_t rows, uint8_t column, int8_t descending) {
  tagNWDIRENTRY a, b;
  for (uint32_t i = 0; i + 1 < rows; ++i) {
    if (!RestoreFromXMS(handle, &a, i * kListRowSize, kListRowSize)) return;
    for (uint32_t j = i + 1; j < rows; ++j) {
      if (!RestoreFromXMS(handle, &b, j * kListRowSize, kListRowSize)) return;
      if (!Exchange(a, b, column, descending)) continue;
      if (!SaveToXMS(handle, &a, j * kListRowSize, kListRowSize)) return;
      if (!SaveToXMS(handle, &b, i * kListRowSize, kListRowSize)) {
        // b back in its place, or the list would hold a twice; when that
        // fails as well the driver has lost the block.
        (void)SaveToXMS(handle, &b, j * kListRowSize, kListRowSize);
        return;
      }
      a = b;
    }
  }
}

// A name's key as two words compared as unsigned numbers, in the order in
// which the rows must end (a descending sort inverts the words).
struct NameKey {
  uint64_t High;
  uint64_t Low;
  uint32_t Index;  // the row's slot before the sort
};

// A size's or a date's key, inverted for a descending sort.
struct NumberKey {
  uint32_t Key;
  uint32_t Index;
};

NameKey NameKeyOf(const tagNWDIRENTRY& row, int8_t descending, uint32_t index) {
  // The name's bytes up to its first zero, big-endian, zeros after: the
  // words compare as strncmp compares the field.
  uint8_t bytes[16]{};
  for (size_t k = 0; k < sizeof row.Name && row.Name[k] != 0; ++k)
    bytes[k] = static_cast<uint8_t>(row.Name[k]);
  NameKey key{0, 0, index};
  for (int k = 0; k < 8; ++k) key.High = key.High << 8 | bytes[k];
  for (int k = 8; k < 16; ++k) key.Low = key.Low << 8 | bytes[k];
  if (descending) {
    key.High = ~key.High;
    key.Low = ~key.Low;
  }
  return key;
}

NumberKey NumberKeyOf(const tagNWDIRENTRY& row, uint8_t column, int8_t descending, uint32_t index) {
  const uint32_t key = column == 1 ? row.FileSize : uint32_t{row.DateStamp};
  return {descending ? ~key : key, index};
}

bool SameKey(const NameKey& a, const NameKey& b) {
  return a.High == b.High && a.Low == b.Low;
}
bool SameKey(const NumberKey& a, const NumberKey& b) {
  return a.Key == b.Key;
}
// a strictly before b by key alone.
bool Smaller(const NameKey& a, const NameKey& b) {
  return a.High != b.High ? a.High < b.High : a.Low < b.Low;
}
bool Smaller(const NumberKey& a, const NumberKey& b) {
  return a.Key < b.Key;
}

// The keys in their order, ties in slot order: a sort of names with the
// slot breaking ties; a stable radix sort of numbers by bytes (spare of as
// many keys as keys), skipping the bytes that all keys share.
void SortByKey(NameKey* keys, uint32_t rows, NameKey*) {
  std::sort(keys, keys + rows, [](const NameKey& a, const NameKey& b) {
    if (a.High != b.High) return a.High < b.High;
    if (a.Low != b.Low) return a.Low < b.Low;
    return a.Index < b.Index;
  });
}
void SortByKey(NumberKey* keys, uint32_t rows, NumberKey* spare) {
  uint32_t counts[4][256]{};
  for (uint32_t k = 0; k < rows; ++k)
    for (int b = 0; b < 4; ++b) ++counts[b][keys[k].Key >> (8 * b) & 0xFF];
  NumberKey* from = keys;
  NumberKey* to = spare;
  for (int b = 0; b < 4; ++b) {
    uint32_t* count = counts[b];
    if (count[from[0].Key >> (8 * b) & 0xFF] == rows) continue;
    uint32_t start = 0;
    for (int d = 0; d < 256; ++d) {
      const uint32_t c = count[d];
      count[d] = start;
      start += c;
    }
    for (uint32_t k = 0; k < rows; ++k) to[count[from[k].Key >> (8 * b) & 0xFF]++] = from[k];
    std::swap(from, to);
  }
  if (from != keys) std::memcpy(keys, from, rows * sizeof *keys);
}

constexpr uint64_t kEveryByte = 0x0101010101010101u;

// The set bits of each byte of x, in that byte (without a popcount
// instruction in the build).
uint64_t OnesPerByte(uint64_t x) {
  x -= x >> 1 & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + (x >> 2 & 0x3333333333333333u);
  return (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
}
uint32_t Ones(uint64_t x) {
  return static_cast<uint32_t>(OnesPerByte(x) * kEveryByte >> 56);
}

// kSelectInByte[b][k]: the place of the k-th set bit of byte b.
struct SelectTable {
  uint8_t Place[256][8]{};
  constexpr SelectTable() {
    for (int b = 0; b < 256; ++b) {
      int k = 0;
      for (int bit = 0; bit < 8; ++bit)
        if (b >> bit & 1) Place[b][k++] = static_cast<uint8_t>(bit);
    }
  }
};
constexpr SelectTable kSelectInByte;

// The place of the k-th set bit of x (from 0); k below its set bits. The
// running counts of the bytes say which byte holds it, the table where.
uint32_t SelectInWord(uint64_t x, uint32_t k) {
  const uint64_t running = OnesPerByte(x) * kEveryByte;  // byte i: bits in bytes 0 .. i
  // The bytes whose running count is at most k come before it.
  const uint64_t atMost = ((k * kEveryByte | 0x8080808080808080u) - running) & 0x8080808080808080u;
  const uint32_t byte = static_cast<uint32_t>((atMost >> 7) * kEveryByte >> 56);
  const uint32_t before = byte == 0 ? 0 : static_cast<uint32_t>(running >> (8 * byte - 8) & 0xFF);
  return 8 * byte + kSelectInByte.Place[x >> (8 * byte) & 0xFF][k - before];
}

// A set of the slots 0 .. size-1: a bit a slot, and a Fenwick tree of the
// counts of the 64-slot words (tree[1 .. words]), small enough to stay in
// the nearest cache. Slots marked without the tree (Mark) make it stale
// until the next count rebuilds it.
struct SlotSet {
  uint64_t* Bits;
  uint32_t* Tree;
  uint32_t Words;
  uint32_t TopStep = 1;  // the highest power of two up to Words
  uint8_t Stale = 0;

  SlotSet(uint64_t* bits, uint32_t* tree, uint32_t words) : Bits(bits), Tree(tree), Words(words) {
    while (TopStep * 2 <= Words) TopStep *= 2;
  }
  static uint32_t WordsFor(uint32_t size) { return size / 64 + 1; }

  void Clear() {
    std::fill(Bits, Bits + Words, uint64_t{0});
    std::fill(Tree, Tree + Words + 1, 0u);
    Stale = 0;
  }
  // The tree from the bits.
  void Rebuild() {
    Tree[0] = 0;
    for (uint32_t w = 0; w < Words; ++w) Tree[w + 1] = Ones(Bits[w]);
    for (uint32_t x = 1; x <= Words; ++x) {
      const uint32_t up = x + (x & (0u - x));
      if (up <= Words) Tree[up] += Tree[x];
    }
    Stale = 0;
  }
  // Exactly the slots 0 .. count-1.
  void Fill(uint32_t count) {
    for (uint32_t w = 0; w < Words; ++w) {
      const uint32_t first = w * 64;
      const uint32_t in = count <= first ? 0 : std::min(count - first, 64u);
      Bits[w] = in == 64 ? ~uint64_t{0} : (uint64_t{1} << in) - 1;
    }
    Rebuild();
  }
  void Add(uint32_t slot) {
    Bits[slot / 64] |= uint64_t{1} << (slot % 64);
    if (!Stale)
      for (uint32_t x = slot / 64 + 1; x <= Words; x += x & (0u - x)) ++Tree[x];
  }
  void Mark(uint32_t slot) {
    Bits[slot / 64] |= uint64_t{1} << (slot % 64);
    Stale = 1;
  }
  void Remove(uint32_t slot) {
    Bits[slot / 64] &= ~(uint64_t{1} << (slot % 64));
    for (uint32_t x = slot / 64 + 1; x <= Words; x += x & (0u - x)) --Tree[x];
  }
  // How many of the set's slots lie before slot.
  uint32_t Before(uint32_t slot) {
    if (Stale) Rebuild();
    uint32_t sum = Ones(Bits[slot / 64] & ((uint64_t{1} << (slot % 64)) - 1));
    for (uint32_t x = slot / 64; x > 0; x -= x & (0u - x)) sum += Tree[x];
    return sum;
  }
  // How many of the set's slots lie from slot from to before slot to, given
  // how many lie before from: by the words between them when they are near.
  uint32_t Before(uint32_t to, uint32_t from, uint32_t beforeFrom) {
    if (to / 64 > from / 64 + 8) return Before(to);
    uint32_t sum = beforeFrom - Ones(Bits[from / 64] & ((uint64_t{1} << (from % 64)) - 1));
    for (uint32_t w = from / 64; w < to / 64; ++w) sum += Ones(Bits[w]);
    return sum + Ones(Bits[to / 64] & ((uint64_t{1} << (to % 64)) - 1));
  }
  // The set's k-th slot (from 0); k below the set's size (the tree current).
  uint32_t Find(uint32_t k) const {
    uint32_t word = 0;
    for (uint32_t step = TopStep; step > 0; step >>= 1) {
      if (word + step <= Words && Tree[word + step] <= k) {
        word += step;
        k -= Tree[word];
      }
    }
    return word * 64 + SelectInWord(Bits[word], k);
  }
};

// Scratch for GroupOrder: a set and two arrays of as many entries as rows.
struct Scratch {
  SlotSet Circle;
  uint32_t* JoinedAt;
  uint32_t* Ring;
};

// Puts the count rows of one key (group, in their first order) into the
// order the exchange sort leaves them; smaller holds the slots of the rows
// of smaller keys, of which there are placed.
template <typename Key>
void GroupOrder(Key* group, uint32_t count, SlotSet& smaller, uint32_t placed, Scratch& scratch) {
  uint32_t front = 0, length = 1;
  uint8_t turned = 0;  // the circle turned before its last row joined
  uint32_t lastTurns = 0;
  scratch.JoinedAt[0] = 0;
  uint32_t before = smaller.Before(group[0].Index);
  for (uint32_t t = 0; t < count; ++t) {
    const uint32_t next =
        t + 1 < count ? smaller.Before(group[t + 1].Index, group[t].Index, before) : placed;
    uint32_t turns = next - before;
    if (turns >= length) turns %= length;
    if (turns != 0 && t + 1 < count) turned = 1;
    lastTurns = turns;
    front += turns;
    if (front >= length) front -= length;
    before = next;
    if (t + 1 == count) break;
    // The next row joins at the back, just before the front of the circle.
    scratch.JoinedAt[t + 1] = front;
    ++front;
    ++length;
  }
  // Without turns while the rows joined, the circle holds them in their
  // first order, turned round by the last turns only.
  if (!turned) {
    std::rotate(group, group + lastTurns, group + count);
    return;
  }
  // A row that joined at place p stands at the p-th slot of those not taken
  // by the rows that joined after it.
  SlotSet circle{scratch.Circle.Bits, scratch.Circle.Tree, SlotSet::WordsFor(count)};
  circle.Fill(count);
  for (uint32_t t = count; t-- > 0;) {
    const uint32_t slot = circle.Find(scratch.JoinedAt[t]);
    scratch.Ring[slot] = group[t].Index;
    circle.Remove(slot);
  }
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t at = front + k;
    group[k].Index = scratch.Ring[at < count ? at : at - count];
  }
}

// The rows' slots before the sort, in the order the exchange sort leaves
// them, in keys[k].Index; 0 (nothing to do) when the rows already stand in
// order, where the exchange sort exchanges nothing. 0 too when the scratch
// memory cannot be had, with ok 0.
template <typename Key>
uint8_t OrderKeys(Key* keys, uint32_t rows, uint8_t& ok) {
  ok = 1;
  uint32_t k = 1;
  while (k < rows && !Smaller(keys[k], keys[k - 1])) ++k;
  if (k == rows) return 0;
  {
    const CHeapPtr<Key> spare = HeapAllocOwned<Key>(rows);
    if (!spare) {
      ok = 0;
      return 0;
    }
    SortByKey(keys, rows, spare.get());
  }
  uint32_t first = 1;
  while (first < rows && !SameKey(keys[first - 1], keys[first])) ++first;
  if (first == rows) return 1;
  // Two slot sets (bits and trees) and the two arrays of GroupOrder.
  const uint32_t words = SlotSet::WordsFor(rows);
  const CHeapPtr<uint64_t> bits = HeapAllocOwned<uint64_t>(2 * size_t{words});
  const CHeapPtr<uint32_t> numbers = HeapAllocOwned<uint32_t>(2 * (size_t{words} + 1) + 2 * rows);
  if (!bits || !numbers) {
    ok = 0;
    return 0;
  }
  uint32_t* n = numbers.get();
  SlotSet smaller{bits.get(), n, words};
  Scratch scratch{
      {bits.get() + words, n + words + 1, words}, n + 2 * (words + 1), n + 2 * (words + 1) + rows};
  smaller.Clear();
  for (uint32_t start = 0; start < rows;) {
    uint32_t end = start + 1;
    while (end < rows && SameKey(keys[start], keys[end])) ++end;
    if (end - start > 1) GroupOrder(keys + start, end - start, smaller, start, scratch);
    // The group's slots, in whatever order, count as smaller for the next;
    // a large group's are counted into the tree anew when it is next used.
    if ((end - start) * 16 > words)
      for (uint32_t j = start; j < end; ++j) smaller.Mark(keys[j].Index);
    else
      for (uint32_t j = start; j < end; ++j) smaller.Add(keys[j].Index);
    start = end;
  }
  return 1;
}

// Sorts the rows read from the block (as their keys of type Key) and writes
// them back in their new order when it changed, a part at a time through a
// small buffer; 0 when the memory cannot be had.
template <typename Key, typename KeyOfRow>
uint8_t SortRows(uint16_t handle, const tagNWDIRENTRY* rows, uint32_t count, KeyOfRow keyOf) {
  const CHeapPtr<Key> keys = HeapAllocOwned<Key>(count);
  constexpr uint32_t kPart = 2048;
  const CHeapPtr<tagNWDIRENTRY> part = HeapAllocOwned<tagNWDIRENTRY>(kPart);
  if (!keys || !part) return 0;
  for (uint32_t k = 0; k < count; ++k) keys.get()[k] = keyOf(rows[k], k);
  uint8_t ok = 1;
  if (!OrderKeys(keys.get(), count, ok)) return ok;
  for (uint32_t first = 0; first < count; first += kPart) {
    const uint32_t n = std::min(kPart, count - first);
    for (uint32_t k = 0; k < n; ++k) part.get()[k] = rows[keys.get()[first + k].Index];
    if (!SaveToXMS(handle, part.get(), first * kListRowSize, n * kListRowSize)) {
      // The rows as they stood, unsorted, so that none is lost or doubled;
      // when that fails as well the driver has lost the block.
      (void)SaveToXMS(handle, rows, 0, count * kListRowSize);
      return 1;
    }
  }
  return 1;
}

}  // namespace

void SortDosDirectory(uint16_t handle, uint32_t size, uint8_t column, int8_t descending) {
  const uint32_t rows = size / kListRowSize;
  if (rows < 2 || column > 2) return;
  uint8_t done = 0;
  {
    const CHeapPtr<tagNWDIRENTRY> in = HeapAllocOwned<tagNWDIRENTRY>(rows);
    if (in && RestoreFromXMS(handle, in.get(), 0, rows * kListRowSize)) {
      if (column == 0)
        done = SortRows<NameKey>(handle, in.get(), rows, [&](const tagNWDIRENTRY& r, uint32_t k) {
          return NameKeyOf(r, descending, k);
        });
      else
        done = SortRows<NumberKey>(handle, in.get(), rows, [&](const tagNWDIRENTRY& r, uint32_t k) {
          return NumberKeyOf(r, column, descending, k);
        });
    }
  }
  // Short of memory: row by row in the block itself, the blocks above freed.
  if (!done) ExchangeSortInBlock(handle, rows, column, descending);
}
