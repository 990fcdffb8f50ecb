// A disk held in memory (tests, the demo): its bytes are the sectors.
#include <cstring>
#include <new>

#include "platform/disk_kinds.h"
#include "util/heap.h"

namespace {

// Serves sector reads and writes by copying to and from a byte vector it owns. The constructor
// derives the sector count from the vector's size, and both copies rely on the requested range
// lying within that count.
class MemoryDiskSource : public DiskSource {
 public:
  MemoryDiskSource(std::vector<uint8_t> bytes, uint8_t writable) : Bytes(std::move(bytes)) {
    Kind = kDiskSourceMemory;
    Writable = writable ? 1 : 0;
    // Rounds down: with 512-byte sectors, 1300 bytes make 2 sectors, and the last 276 bytes stay
    // in Bytes without an address.
    Sectors = Bytes.size() / kDiskSourceSector;
    Description = "memory disk";
  }
  // The pointer is into Bytes itself, so it shows later writes and must not outlive this object.
  const uint8_t* MemoryBytes() const override { return Bytes.data(); }

 protected:
  uint8_t ReadSectors(uint64_t sector, uint32_t count, uint8_t* buffer,
                      uint8_t* sectorOk) override {
    std::memcpy(buffer, Bytes.data() + sector * kDiskSourceSector,
                uint64_t{count} * kDiskSourceSector);
    if (sectorOk) std::memset(sectorOk, 1, count);
    return 1;
  }
  uint8_t WriteSectors(uint64_t sector, uint32_t count, const uint8_t* buffer) override {
    std::memcpy(Bytes.data() + sector * kDiskSourceSector, buffer,
                uint64_t{count} * kDiskSourceSector);
    return 1;
  }

 private:
  std::vector<uint8_t> Bytes;
};

}  // namespace

std::unique_ptr<DiskSource> OpenMemoryDisk(std::vector<uint8_t> bytes, uint8_t writable) {
  return std::unique_ptr<DiskSource>(HeapNew<MemoryDiskSource>(std::move(bytes), writable));
}
