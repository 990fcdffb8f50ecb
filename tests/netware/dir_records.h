// Test support: directory records placed straight into a volume's
// directory block, as a load leaves them, without any disk.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "netware/volume.h"
#include "xms/xms.h"

struct Rec {
  const char* Name;
  uint32_t Id;
  uint32_t Parent;
  uint8_t Dir = 0;
  uint8_t Deleted = 0;
  uint8_t Compressed = 0;
  uint32_t Size = 0;
  uint32_t First = 0;
};

inline tagNWDIRENTRY MakeRecord(const Rec& r) {
  tagNWDIRENTRY e;
  // Name stays zero-terminated: at most 12 bytes of the name are copied.
  std::memcpy(e.Name, r.Name, std::min(std::strlen(r.Name), sizeof e.Name - 1));
  e.EntryID = r.Id;
  e.ParentID = r.Parent;
  e.Attributes = r.Dir ? 0x10 : 0x20;
  e.Deleted = r.Deleted;
  e.Compressed = r.Compressed;
  e.FileSize = r.Dir ? 0 : r.Size;
  e.FirstBlock = r.First;
  return e;
}

// Replaces the volume's records by these, in a new block, as a new load
// does (the lost-entry position and count start afresh); without cleanUp
// only the directory block is replaced.
inline void PlaceRecords(CNetWareVolume& v, const std::vector<tagNWDIRENTRY>& records,
                         bool cleanUp = true) {
  if (cleanUp) v.CleanUp();
  const uint32_t bytes = static_cast<uint32_t>(records.size() * sizeof(tagNWDIRENTRY));
  CXMSBlock block;
  ASSERT_TRUE(block.Allocate(bytes / 1024 + 1));
  if (bytes) {
    ASSERT_TRUE(SaveToXMS(block, records.data(), 0, bytes));
  }
  v.SetDirRecords(std::move(block), bytes);
}

inline void PlaceRecords(CNetWareVolume& v, const std::vector<Rec>& recs, bool cleanUp = true) {
  std::vector<tagNWDIRENTRY> records;
  for (const Rec& r : recs) records.push_back(MakeRecord(r));
  PlaceRecords(v, records, cleanUp);
}

inline std::vector<tagNWDIRENTRY> Records(uint16_t handle, uint32_t size) {
  std::vector<tagNWDIRENTRY> records(size / sizeof(tagNWDIRENTRY));
  if (!records.empty()) {
    EXPECT_TRUE(RestoreFromXMS(handle, records.data(), 0, size));
  }
  return records;
}

inline std::string Names(const std::vector<tagNWDIRENTRY>& records) {
  std::string names;
  for (const tagNWDIRENTRY& r : records) names += std::string(names.empty() ? "" : " ") + r.Name;
  return names;
}

inline bool SameRecords(const std::vector<tagNWDIRENTRY>& a, const std::vector<tagNWDIRENTRY>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}
