/*
 * Finds a partition entry by its type byte in a raw sector and decodes the start and size, both
 * little-endian, from a pointer to such an entry.
 */
#include "disk/partition_table.h"

#include "platform/byte_order.h"

namespace {

constexpr int16_t kFirstEntry = 0x1BE;
constexpr int16_t kEntryBytes = 16;
constexpr int16_t kEntries = 4;
constexpr int16_t kTypeByte = 4;

}  // namespace

int16_t PartOffset(const unsigned char* sector, int16_t type) {
  for (int16_t i = 0; i < kEntries; ++i) {
    int16_t entry = static_cast<int16_t>(kFirstEntry + i * kEntryBytes);
    if (sector[entry + kTypeByte] == type) return entry;
  }
  // No entry begins at 0, so 0 is free to mean that none matched.
  return 0;
}

void ReturnPartitionInformation(const unsigned char* entry, uint32_t& start, uint32_t& size) {
  start = ReadLE32(entry + 0x08);
  size = ReadLE32(entry + 0x0C);
}
