// Lookups over a volume's loaded directory records, built in one pass so
// that parent, children and count questions cost a hash probe instead of a
// pass over every record.
//
// For each record it keeps the parent identifier, its flags and the next
// record with the same parent; for each parent identifier the first and
// last child and the child counts; for each entry identifier the first
// record that carries it. Children are linked in record order, so walking a
// parent's children gives the records in the order a pass would meet them.
// A made-up record appended at the end keeps the lookups current.
//
// All memory is checked: a build or append that cannot get memory leaves
// the lookups empty, and the caller answers by passes instead.
#pragma once

#include <cstdint>

#include "netware/dir_entry.h"

inline constexpr uint32_t kNoRecord = 0xFFFFFFFF;
inline constexpr uint32_t kDirRecordSize = sizeof(tagNWDIRENTRY);

// Children of one parent identifier, as the tree rows count them.
struct tagChildCounts {
  uint32_t Dirs = 0;
  uint32_t Files = 0;
  uint32_t Deleted = 0;
  uint32_t Compressed = 0;
};

// Map of 32-bit keys to 32-bit values (values below kNoRecord). Keys below
// the dense size live in a plain array, so the small, mostly ascending
// numbers of a directory are found without scattered probes; all other
// keys in an open-addressing table. Find answers kNoRecord for a key that
// is not held.
class CIdMap {
 public:
  CIdMap() = default;
  ~CIdMap() { Clear(); }
  CIdMap(const CIdMap&) = delete;
  CIdMap& operator=(const CIdMap&) = delete;

  // Room for count keys without growing; 1, or 0 when memory is short.
  uint8_t Reserve(uint32_t count);
  // Keys below size go to the array (only while the map is empty); 1, or 0
  // when memory is short.
  uint8_t ReserveDense(uint32_t size);
  uint32_t Find(uint32_t key) const;
  // Stores value for key unless the key is held already; inserted is 1 when
  // it was stored. 1, or 0 when memory is short (nothing changed then).
  uint8_t Insert(uint32_t key, uint32_t value, uint8_t& inserted);
  void Clear();

 private:
  struct tagSlot {
    uint32_t Key;
    uint32_t Value;  // value + 1; 0 marks an empty slot
  };
  uint32_t SlotOf(uint32_t key) const;

  uint32_t* Dense = nullptr;  // value + 1 per key below DenseSize; 0 when not held
  uint32_t DenseSize = 0;
  tagSlot* Slots = nullptr;
  uint32_t Mask = 0;  // slots - 1
  uint8_t Shift = 64;
  uint32_t HashKeys = 0;  // keys in Slots
  uint32_t NoOfKeys = 0;
};

// A growing array of 32-bit values with checked allocation.
class CIdStack {
 public:
  CIdStack() = default;
  ~CIdStack() { Clear(); }
  CIdStack(const CIdStack&) = delete;
  CIdStack& operator=(const CIdStack&) = delete;

  uint8_t Push(uint32_t value);
  uint32_t Pop() { return Values[--Count]; }
  uint8_t Empty() const { return Count == 0; }
  void Clear();

 private:
  uint32_t* Values = nullptr;
  uint32_t Count = 0;
  uint32_t Capacity = 0;
};

class CDirIndex {
 public:
  CDirIndex() = default;
  ~CDirIndex() { Clear(); }
  CDirIndex(const CDirIndex&) = delete;
  CDirIndex& operator=(const CDirIndex&) = delete;

  // Reads the size / 40 records of the block. 1, or 0 when memory is short
  // or a record cannot be read (the lookups are then empty).
  uint8_t Build(uint16_t handle, uint32_t size);
  // 1 while the lookups describe exactly these records.
  uint8_t IsFor(uint16_t handle, uint32_t size) const {
    return IsBuilt && Handle == handle && Size == size;
  }
  // Adds the record just stored behind the last one (the block's size grows
  // by one record). 1, or 0 when memory is short (the lookups are dropped).
  uint8_t Append(const tagNWDIRENTRY& record);
  void Clear();

  uint32_t Records() const { return NoOfRecords; }
  // The first record whose EntryID is id, or kNoRecord.
  uint32_t FindEntry(uint32_t id) const { return Entries.Find(id); }
  // The first record whose ParentID is parent, and the one after record
  // with the same parent; kNoRecord past the last.
  uint32_t FirstChild(uint32_t parent) const;
  uint32_t NextSibling(uint32_t record) const { return Next[record]; }
  uint32_t ParentOf(uint32_t record) const { return Parent[record]; }
  uint8_t IsDirectory(uint32_t record) const { return Flags[record]; }
  tagChildCounts Counts(uint32_t parent) const;

 private:
  struct tagGroup {
    uint32_t First;
    uint32_t Last;
    tagChildCounts Counts;
  };

  uint8_t GrowRecords(uint32_t count);
  uint8_t Add(const tagNWDIRENTRY& record);

  uint8_t IsBuilt = 0;
  uint16_t Handle = 0;
  uint32_t Size = 0;
  uint32_t NoOfRecords = 0;
  uint32_t RecordCapacity = 0;
  uint32_t* Parent = nullptr;  // per record
  uint32_t* Next = nullptr;    // per record: next sibling
  uint8_t* Flags = nullptr;    // per record: 1 for a directory
  tagGroup* Groups = nullptr;  // per parent identifier
  uint32_t NoOfGroups = 0;
  uint32_t GroupCapacity = 0;
  CIdMap Entries;        // EntryID -> first record
  CIdMap GroupOfParent;  // ParentID -> group
};
