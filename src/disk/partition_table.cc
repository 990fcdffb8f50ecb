#include "disk/partition_table.h"

namespace {

constexpr int16_t kFirstEntry = 0x1BE;
constexpr int16_t kEntryBytes = 16;
constexpr int16_t kEntries = 4;
constexpr int16_t kTypeByte = 4;

uint32_t Le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

int16_t PartOffset(const unsigned char* sector, int16_t type) {
  for (int16_t i = 0; i < kEntries; ++i) {
    int16_t entry = static_cast<int16_t>(kFirstEntry + i * kEntryBytes);
    if (sector[entry + kTypeByte] == type) return entry;
  }
  return 0;
}

void ReturnPartitionInformation(const unsigned char* entry, uint32_t& start, uint32_t& size) {
  start = Le32(entry + 0x08);
  size = Le32(entry + 0x0C);
}
