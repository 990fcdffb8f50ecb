/*
 * Answers questions about the loaded directory records (which record has an identifier, which
 * records share a parent, how many there are) from memory. Build reads the records in chunks and
 * hands them in record order to the same Add that Append uses for a later record. Add files the
 * record number under the entry identifier in one map and the parent's group number in another,
 * then links the record behind its siblings through Next. A lookup by parent goes from the group
 * map to Groups. When Build or Append fails midway the index is emptied, since Add does not undo
 * its partial work.
 */
#include "netware/volume_index.h"

#include <cstdlib>
#include <cstring>

#include "util/heap.h"
#include "xms/xms.h"

namespace {

// Records read from extended memory at a time while building.
constexpr uint32_t kBuildChunk = 512;

// Grows a heap array to capacity elements; 1, or 0 with the array unchanged.
template <typename T>
uint8_t GrowArray(T*& array, uint32_t capacity) {
  void* grown = HeapRealloc(array, static_cast<size_t>(capacity) * sizeof(T));
  if (grown == nullptr) return 0;
  array = static_cast<T*>(grown);
  return 1;
}

// Doubles from at least 64, so 64 with 65 needed gives 128. The sum is 64 bits wide so that
// doubling cannot wrap, and the cap keeps record numbers below kNoRecord. At the cap the result
// may be less than needed, which is why callers compare it again.
uint32_t NextCapacity(uint32_t current, uint32_t needed) {
  uint64_t capacity = current < 64 ? 64 : current;
  while (capacity < needed) capacity *= 2;
  return capacity > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<uint32_t>(capacity);
}

}  // namespace

// ---------------------------------------------------------------- CIdMap

uint32_t CIdMap::SlotOf(uint32_t key) const {
  // The top bits of the 64-bit product pick the slot: 16 slots give Shift 60 and results 0 to 15.
  // Needs an allocated table, because Clear leaves Shift at 64, which is no valid shift.
  return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> Shift);
}

// Keeps at least two slots per key, so 16 keys get 32 slots and Shift 59. Probing relies on this,
// as it stops only at an empty slot or the key. On failure the old table stays in use.
uint8_t CIdMap::Reserve(uint32_t count) {
  uint64_t slots = 16;
  uint8_t bits = 4;
  while (slots < 2ull * count) {
    slots *= 2;
    ++bits;
  }
  if (Slots != nullptr && slots <= static_cast<uint64_t>(Mask) + 1) return 1;
  if (slots > 0x80000000ull) return 0;
  auto* fresh = static_cast<tagSlot*>(HeapAllocZeroed(slots, sizeof(tagSlot)));
  if (fresh == nullptr) return 0;
  tagSlot* old = Slots;
  const uint64_t oldSlots = old ? static_cast<uint64_t>(Mask) + 1 : 0;
  Slots = fresh;
  Mask = static_cast<uint32_t>(slots - 1);
  Shift = static_cast<uint8_t>(64 - bits);
  // A key's slot depends on Shift and Mask, so each one is placed anew; the keys are distinct and
  // need no comparison.
  for (uint64_t i = 0; i < oldSlots; ++i) {
    if (old[i].Value == 0) continue;
    uint32_t s = SlotOf(old[i].Key);
    while (Slots[s].Value != 0) s = (s + 1) & Mask;
    Slots[s] = old[i];
  }
  std::free(old);
  return 1;
}

// Refused once keys exist: a key below DenseSize is sought only in Dense, so one already hashed
// would no longer be found.
uint8_t CIdMap::ReserveDense(uint32_t size) {
  if (NoOfKeys != 0) return 0;
  std::free(Dense);
  DenseSize = 0;
  Dense = size ? static_cast<uint32_t*>(HeapAllocZeroed(size, sizeof(uint32_t))) : nullptr;
  if (size && Dense == nullptr) return 0;
  DenseSize = size;
  return 1;
}

uint32_t CIdMap::Find(uint32_t key) const {
  if (key < DenseSize) return Dense[key] - 1;  // 0 - 1 is kNoRecord
  if (Slots == nullptr) return kNoRecord;
  for (uint32_t s = SlotOf(key);; s = (s + 1) & Mask) {
    if (Slots[s].Value == 0) return kNoRecord;
    if (Slots[s].Key == key) return Slots[s].Value - 1;
  }
}

// The first value of a key wins; a duplicate returns 1 with inserted 0. Values are stored plus one
// because zero marks a free place, so kNoRecord itself cannot be stored.
uint8_t CIdMap::Insert(uint32_t key, uint32_t value, uint8_t& inserted) {
  inserted = 0;
  if (key < DenseSize) {
    if (Dense[key] == 0) {
      Dense[key] = value + 1;
      ++NoOfKeys;
      inserted = 1;
    }
    return 1;
  }
  // Grows before the table is more than half full: with 32 slots and 16 hashed keys, the next one
  // makes it 64.
  if (Slots == nullptr || 2ull * (HashKeys + 1) > static_cast<uint64_t>(Mask) + 1) {
    if (!Reserve(HashKeys < 8 ? 16 : HashKeys * 2)) return 0;
  }
  uint32_t s = SlotOf(key);
  while (Slots[s].Value != 0) {
    if (Slots[s].Key == key) return 1;
    s = (s + 1) & Mask;
  }
  Slots[s] = tagSlot{key, value + 1};
  ++HashKeys;
  ++NoOfKeys;
  inserted = 1;
  return 1;
}

void CIdMap::Clear() {
  std::free(Dense);
  Dense = nullptr;
  DenseSize = 0;
  std::free(Slots);
  Slots = nullptr;
  Mask = 0;
  Shift = 64;
  HashKeys = 0;
  NoOfKeys = 0;
}

// -------------------------------------------------------------- CIdStack

uint8_t CIdStack::Push(uint32_t value) {
  if (Count == Capacity) {
    const uint32_t capacity = NextCapacity(Capacity, Count + 1);
    if (capacity <= Count || !GrowArray(Values, capacity)) return 0;
    Capacity = capacity;
  }
  Values[Count++] = value;
  return 1;
}

void CIdStack::Clear() {
  std::free(Values);
  Values = nullptr;
  Count = 0;
  Capacity = 0;
}

// ------------------------------------------------------------- CDirIndex

uint8_t CDirIndex::GrowRecords(uint32_t count) {
  if (count <= RecordCapacity) return 1;
  const uint32_t capacity = NextCapacity(RecordCapacity, count);
  if (capacity < count) return 0;
  // RecordCapacity rises only after all three arrays have grown; if a later one fails, the earlier
  // ones are merely larger than recorded.
  if (!GrowArray(Parent, capacity) || !GrowArray(Next, capacity) || !GrowArray(Flags, capacity)) {
    return 0;
  }
  RecordCapacity = capacity;
  return 1;
}

uint8_t CDirIndex::Add(const tagNWDIRENTRY& record) {
  if (!GrowRecords(NoOfRecords + 1)) return 0;
  const uint32_t r = NoOfRecords;
  const uint32_t parent = record.ParentID;
  uint8_t inserted = 0;
  // With a repeated identifier the map keeps the first record, yet the later one is still linked
  // and counted under its parent.
  if (!Entries.Insert(record.EntryID, r, inserted)) return 0;

  uint32_t group = GroupOfParent.Find(parent);
  if (group == kNoRecord) {
    if (NoOfGroups == GroupCapacity) {
      const uint32_t capacity = NextCapacity(GroupCapacity, NoOfGroups + 1);
      if (capacity <= NoOfGroups || !GrowArray(Groups, capacity)) return 0;
      GroupCapacity = capacity;
    }
    if (!GroupOfParent.Insert(parent, NoOfGroups, inserted)) return 0;
    group = NoOfGroups++;
    Groups[group] = tagGroup{r, r, {}};
  } else {
    // Appending at the tail keeps siblings in record order: children 3 and 7 give Next[3] = 7 and
    // Next[7] = kNoRecord.
    Next[Groups[group].Last] = r;
    Groups[group].Last = r;
  }

  const uint8_t directory = (record.Attributes & kAttrDirectory) != 0;
  tagChildCounts& counts = Groups[group].Counts;
  ++(directory ? counts.Dirs : counts.Files);
  // Deleted and compressed records are counted on top of Dirs or Files, so a deleted file raises
  // both Files and Deleted.
  counts.Deleted += record.Deleted != 0;
  counts.Compressed += record.Compressed != 0;
  Parent[r] = parent;
  Next[r] = kNoRecord;
  Flags[r] = directory;
  NoOfRecords = r + 1;
  return 1;
}

uint8_t CDirIndex::Build(uint16_t handle, uint32_t size) {
  Clear();
  const uint32_t records = size / kDirRecordSize;
  // Entry numbers of a directory stay below a few times its record count.
  const uint64_t dense = uint64_t{records} * 4 + 1024;
  // 100 records give 1424 directly indexed identifiers; larger identifiers go to the hash table,
  // so the cap costs speed, not correctness.
  const uint32_t denseSize = dense > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(dense);
  if (!GrowRecords(records) || !Entries.ReserveDense(denseSize) ||
      !GroupOfParent.ReserveDense(denseSize) || !Entries.Reserve(16) ||
      !GroupOfParent.Reserve(16)) {
    Clear();
    return 0;
  }
  tagNWDIRENTRY chunk[kBuildChunk];
  for (uint32_t first = 0; first < records; first += kBuildChunk) {
    const uint32_t n = records - first < kBuildChunk ? records - first : kBuildChunk;
    if (!RestoreFromXMS(handle, chunk, first * kDirRecordSize, n * kDirRecordSize)) {
      Clear();
      return 0;
    }
    for (uint32_t i = 0; i < n; ++i) {
      if (!Add(chunk[i])) {
        Clear();
        return 0;
      }
    }
  }
  Handle = handle;
  Size = size;
  IsBuilt = 1;
  return 1;
}

// The record must be the one stored right behind those indexed, as it takes the next record number
// and Size grows by one record to match.
uint8_t CDirIndex::Append(const tagNWDIRENTRY& record) {
  if (!IsBuilt) return 0;
  if (!Add(record)) {
    Clear();
    return 0;
  }
  Size += kDirRecordSize;
  return 1;
}

void CDirIndex::Clear() {
  std::free(Parent);
  std::free(Next);
  std::free(Flags);
  std::free(Groups);
  Parent = Next = nullptr;
  Flags = nullptr;
  Groups = nullptr;
  Entries.Clear();
  GroupOfParent.Clear();
  IsBuilt = 0;
  Handle = 0;
  Size = 0;
  NoOfRecords = 0;
  RecordCapacity = 0;
  NoOfGroups = 0;
  GroupCapacity = 0;
}

uint32_t CDirIndex::FirstChild(uint32_t parent) const {
  const uint32_t group = GroupOfParent.Find(parent);
  return group == kNoRecord ? kNoRecord : Groups[group].First;
}

tagChildCounts CDirIndex::Counts(uint32_t parent) const {
  const uint32_t group = GroupOfParent.Find(parent);
  return group == kNoRecord ? tagChildCounts{} : Groups[group].Counts;
}
