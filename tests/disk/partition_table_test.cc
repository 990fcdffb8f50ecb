/*
 * Builds partition sectors in memory and checks the two steps of reading them: PartOffset searches
 * the four entries for a type and gives the byte offset of the first match, and
 * ReturnPartitionInformation takes start and size from the entry at that offset. An offset of 0
 * means that nothing was found, so it must be checked before the second step.
 */
#include "disk/partition_table.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

struct Entry {
  uint8_t type;
  uint32_t start, size;
};

// Sector 0 with the four given entries; the boot signature only when asked.
std::array<unsigned char, 512> Mbr(const std::array<Entry, 4>& entries, bool signature = true) {
  std::array<unsigned char, 512> s{};
  for (size_t i = 0; i < 4; ++i) {
    // The table starts at 0x1BE with 16 bytes per entry, so the fourth entry lies at 0x1EE.
    unsigned char* e = s.data() + 0x1BE + 16 * i;
    e[0] = i == 0 ? 0x80 : 0;
    std::memset(e + 1, 0xFE, 3);  // CHS fields that must never be used
    std::memset(e + 5, 0xFF, 3);
    e[4] = entries[i].type;
    // Start and size are stored low byte first.
    for (int b = 0; b < 4; ++b) {
      e[8 + b] = static_cast<unsigned char>(entries[i].start >> (8 * b));
      e[12 + b] = static_cast<unsigned char>(entries[i].size >> (8 * b));
    }
  }
  if (signature) {
    s[0x1FE] = 0x55;
    s[0x1FF] = 0xAA;
  }
  return s;
}

TEST(PartitionTable, FindsTheFirstEntryOfAType) {
  const Entry none{0, 0, 0};
  const Entry fat{0x06, 63, 1000};
  const Entry extended{0x05, 2000, 50000};
  const Entry netware{0x65, 4096, 123456};
  const Entry netware2{0x65, 200000, 999};
  struct Case {
    const char* name;
    std::array<Entry, 4> entries;
    bool signature;
    int16_t type;
    int16_t offset;
    uint32_t start, size;
  };
  // Type 0x165 would match 0x65 if it were cut to eight bits, so the comparison must use the full
  // value.
  const Case cases[] = {
      {"first entry", {netware, none, none, none}, true, 0x65, 0x1BE, 4096, 123456},
      {"fourth entry alone", {fat, none, extended, netware}, true, 0x65, 0x1EE, 4096, 123456},
      {"first of two wins", {fat, netware, netware2, none}, true, 0x65, 0x1CE, 4096, 123456},
      {"no boot signature", {none, none, netware, none}, false, 0x65, 0x1DE, 4096, 123456},
      {"only inside an extended partition", {fat, extended, none, none}, true, 0x65, 0, 0, 0},
      {"empty table", {none, none, none, none}, true, 0x65, 0, 0, 0},
      {"type above 255 never matches", {netware, none, none, none}, true, 0x165, 0, 0, 0},
      {"other types", {fat, extended, none, none}, true, 0x05, 0x1CE, 2000, 50000},
      {"type 0 finds an unused entry", {fat, none, none, none}, true, 0, 0x1CE, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<unsigned char, 512> sector = Mbr(c.entries, c.signature);
    int16_t offset = PartOffset(sector.data(), c.type);
    EXPECT_EQ(c.offset, offset);
    if (offset == 0) continue;
    // Starting from 1 proves that the zeros of an unused entry are really written.
    uint32_t start = 1, size = 1;
    ReturnPartitionInformation(sector.data() + offset, start, size);
    EXPECT_EQ(c.start, start);
    EXPECT_EQ(c.size, size);
  }
}

TEST(PartitionTable, TakesStartAndSizeUnvalidated) {
  // The bytes 78 56 34 12 give 0x12345678. Start plus size exceeds 32 bits here and is still
  // returned, so range checks are up to the caller.
  const unsigned char entry[16] = {0,    0,    0,    0,    0x65, 0,    0,    0,
                                   0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF};
  uint32_t start = 0, size = 0;
  ReturnPartitionInformation(entry, start, size);
  EXPECT_EQ(0x12345678u, start);
  EXPECT_EQ(0xFFFFFFFFu, size);
}

}  // namespace
