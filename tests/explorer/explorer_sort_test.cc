// The list sort against the plain exchange sort it must match row for row,
// ties included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "explorer/explorer.h"
#include "platform/xms_driver.h"
#include "xms/xms.h"

namespace {

// The exchange sort written out plainly: the row at i is compared with each
// row behind it and exchanged when out of order.
void ReferenceSort(std::vector<tagNWDIRENTRY>& rows, uint8_t column, int8_t descending) {
  auto exchange = [&](const tagNWDIRENTRY& a, const tagNWDIRENTRY& b) {
    int c = 0;
    if (column == 0) c = std::strncmp(a.Name, b.Name, sizeof a.Name);
    if (column == 1) c = a.FileSize < b.FileSize ? -1 : a.FileSize > b.FileSize;
    if (column == 2) c = a.DateStamp < b.DateStamp ? -1 : a.DateStamp > b.DateStamp;
    return descending ? c < 0 : c > 0;
  };
  for (size_t i = 0; i + 1 < rows.size(); ++i)
    for (size_t j = i + 1; j < rows.size(); ++j)
      if (exchange(rows[i], rows[j])) std::swap(rows[i], rows[j]);
}

// Rows with few distinct keys in every column; EntryID tells them apart.
// Names carry bytes after their zero, bytes above 0x7F and full 13-byte
// fields without a zero.
std::vector<tagNWDIRENTRY> RandomRows(std::mt19937& random, size_t count) {
  static const char* const kNames[] = {"A", "B", "AB", "a", "\xE9", "", "ABCDEFGHIJKLM"};
  static const uint32_t kSizes[] = {0, 1, 2, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  const uint32_t names = 1 + random() % 7, sizes = 1 + random() % 6, dates = 1 + random() % 5;
  std::vector<tagNWDIRENTRY> rows(count);
  for (size_t k = 0; k < count; ++k) {
    tagNWDIRENTRY& row = rows[k];
    const char* name = kNames[random() % names];
    std::memcpy(row.Name, name, std::min(std::strlen(name), sizeof row.Name));
    // Garbage behind the zero must not count.
    for (size_t b = std::strlen(name) + 1; b < sizeof row.Name; ++b)
      row.Name[b] = static_cast<char>(random() % 3 == 0 ? random() : 0);
    row.FileSize = kSizes[random() % sizes];
    row.DateStamp = static_cast<uint16_t>(random() % dates * 0x7FFF);
    row.TimeStamp = static_cast<uint16_t>(random());
    row.EntryID = static_cast<uint32_t>(k);
  }
  return rows;
}

std::string Ids(const std::vector<tagNWDIRENTRY>& rows) {
  std::string text;
  for (const tagNWDIRENTRY& row : rows) text += std::to_string(row.EntryID) + " ";
  return text;
}

class ExplorerSortTest : public ::testing::Test {
 protected:
  // Sorts rows through the block, a partial row of marker bytes behind
  // them, and checks the rows against the reference and the marker bytes
  // untouched; rows then hold the sorted rows.
  void SortAndCompare(std::vector<tagNWDIRENTRY>& rows, uint8_t column, int8_t descending) {
    const uint32_t size = static_cast<uint32_t>(rows.size() * kListRowSize);
    const uint8_t tail[20] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x11, 0x22, 0x33, 0x44, 0x55,
                              0x66, 0x77, 0x88, 0x99, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    uint16_t handle = 0;
    ASSERT_TRUE(AllocateMemory((size + sizeof tail) / 1024 + 1, handle));
    if (size) {
      ASSERT_TRUE(SaveToXMS(handle, rows.data(), 0, size));
    }
    ASSERT_TRUE(SaveToXMS(handle, tail, size, sizeof tail));
    SortDosDirectory(handle, size + sizeof tail, column, descending);

    ReferenceSort(rows, column, descending);
    std::vector<tagNWDIRENTRY> sorted(rows.size());
    if (size) {
      ASSERT_TRUE(RestoreFromXMS(handle, sorted.data(), 0, size));
    }
    uint8_t after[20];
    ASSERT_TRUE(RestoreFromXMS(handle, after, size, sizeof after));
    ReleaseMemory(handle);
    EXPECT_EQ(std::memcmp(after, tail, sizeof tail), 0);
    ASSERT_EQ(Ids(sorted), Ids(rows))
        << "column " << int{column} << " descending " << int{descending};
    if (size) {
      EXPECT_EQ(std::memcmp(sorted.data(), rows.data(), size), 0);
    }
  }
};

// Small lists, each sorted several times over so that lists already sorted
// one way or the other (the user turning the direction round) come up too.
TEST_F(ExplorerSortTest, SmallListsMatchTheExchangeSort) {
  std::mt19937 random(6101);
  for (int list = 0; list < 3000 && !HasFatalFailure(); ++list) {
    std::vector<tagNWDIRENTRY> rows = RandomRows(random, random() % 24);
    for (int turn = 0; turn < 4 && !HasFatalFailure(); ++turn)
      SortAndCompare(rows, static_cast<uint8_t>(random() % 4), static_cast<int8_t>(random() % 2));
  }
}

// Groups of hundreds of equal keys, with the smaller keys spread among them
// at random, in runs, or all behind them.
TEST_F(ExplorerSortTest, LargeTieGroupsMatchTheExchangeSort) {
  std::mt19937 random(6102);
  for (int list = 0; list < 12 && !HasFatalFailure(); ++list) {
    std::vector<tagNWDIRENTRY> rows = RandomRows(random, 1500 + random() % 500);
    auto bySize = [](const tagNWDIRENTRY& a, const tagNWDIRENTRY& b) {
      return a.FileSize < b.FileSize;
    };
    if (list % 3 == 1) std::sort(rows.rbegin(), rows.rend(), bySize);
    if (list % 3 == 2) std::sort(rows.begin(), rows.end(), bySize);
    for (int turn = 0; turn < 3 && !HasFatalFailure(); ++turn)
      SortAndCompare(rows, static_cast<uint8_t>(random() % 3), static_cast<int8_t>(turn % 2));
  }
}

// Thousands of pairs and triples of equal keys, far apart, in sizes, dates
// and names.
TEST_F(ExplorerSortTest, ManySmallTieGroupsMatchTheExchangeSort) {
  std::mt19937 random(6103);
  for (int list = 0; list < 3 && !HasFatalFailure(); ++list) {
    std::vector<tagNWDIRENTRY> rows(5000);
    for (size_t k = 0; k < rows.size(); ++k) {
      const uint32_t v = static_cast<uint32_t>(random() % 2300);
      std::snprintf(rows[k].Name, sizeof rows[k].Name, "N%u", v);
      rows[k].FileSize = v * 0x10001u;
      rows[k].DateStamp = static_cast<uint16_t>(v * 28);
      rows[k].EntryID = static_cast<uint32_t>(k);
    }
    for (int turn = 0; turn < 2 && !HasFatalFailure(); ++turn)
      SortAndCompare(rows, static_cast<uint8_t>(list), static_cast<int8_t>(turn));
  }
}

}  // namespace
