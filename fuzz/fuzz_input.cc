/*
 * Turns a fuzz input into disks held in memory and serves them as disk sources. FuzzDisks reads
 * sizes and runs through FuzzReader and stores the runs with Put; FuzzAttach then wraps each disk
 * in a FuzzSource and attaches it. FuzzInput goes the other way, from full images to an input.
 */
#include "fuzz_input.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/bios_disk.h"

namespace {

void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

class FuzzSource : public DiskSource {
 public:
  explicit FuzzSource(tagFuzzDisk disk) : Disk(std::move(disk)) {
    Kind = kDiskSourceMemory;
    Sectors = Disk.Sectors;
    Description = "fuzz disk";
  }
  // A failing sector counts as data, so a scan that skips zeros still meets it. With sectors 5 and
  // 40 held and 20 bad, 6 gives 20 and 41 gives Sectors, the end.
  uint64_t NextData(uint64_t sector) override {
    if (Whole()) return sector;
    uint64_t next = Sectors;
    auto held = Disk.Held.lower_bound(sector);
    if (held != Disk.Held.end()) next = std::min(next, held->first);
    auto bad = Disk.Bad.lower_bound(sector);
    if (bad != Disk.Bad.end()) next = std::min(next, *bad);
    return next;
  }

 protected:
  uint8_t ReadSectors(uint64_t sector, uint32_t count, uint8_t* buffer,
                      uint8_t* sectorOk) override {
    uint8_t all = 1;
    const uint8_t* whole = Whole();
    if (whole) {
      std::memcpy(buffer, whole + sector * kDiskSourceSector, uint64_t{count} * kDiskSourceSector);
    } else {
      std::memset(buffer, 0, uint64_t{count} * kDiskSourceSector);
      for (auto it = Disk.Held.lower_bound(sector);
           it != Disk.Held.end() && it->first < sector + count; ++it)
        std::memcpy(buffer + (it->first - sector) * kDiskSourceSector, it->second.data(),
                    kDiskSourceSector);
    }
    if (sectorOk) std::memset(sectorOk, 1, count);
    // Comes after the copying, so a failing sector gives zeros even where the disk has bytes for
    // it; its neighbours keep theirs.
    for (auto it = Disk.Bad.lower_bound(sector); it != Disk.Bad.end() && *it < sector + count;
         ++it) {
      std::memset(buffer + (*it - sector) * kDiskSourceSector, 0, kDiskSourceSector);
      if (sectorOk) sectorOk[*it - sector] = 0;
      all = 0;
    }
    return all;
  }

 private:
  // Shared wins over Whole; null means the disk is sparse and Held applies.
  const uint8_t* Whole() const {
    if (Disk.Shared) return Disk.Shared->data();
    return Disk.Whole.empty() ? nullptr : Disk.Whole.data();
  }

  tagFuzzDisk Disk;
};

}  // namespace

// Splits the bytes at sector borders: 100 bytes at offset 1000 put 24 at byte 488 of sector 1 and
// 76 at the start of sector 2. Where runs overlap, the later one wins.
void tagFuzzDisk::Put(uint64_t offset, const uint8_t* bytes, size_t count) {
  const uint64_t end = Sectors * kDiskSourceSector;
  if (offset >= end) return;
  count = static_cast<size_t>(std::min<uint64_t>(count, end - offset));
  while (count > 0) {
    std::vector<uint8_t>& sector = Held[offset / kDiskSourceSector];
    // Only a sector new to the map is filled with zeros; one already held keeps the bytes of
    // earlier runs.
    if (sector.empty()) sector.resize(kDiskSourceSector);
    const size_t at = offset % kDiskSourceSector;
    const size_t n = std::min<size_t>(count, kDiskSourceSector - at);
    std::memcpy(sector.data() + at, bytes, n);
    bytes += n;
    offset += n;
    count -= n;
  }
}

std::vector<uint8_t> FuzzReader::Bytes(size_t count) {
  count = std::min(count, Left());
  std::vector<uint8_t> out(Data + Pos, Data + Pos + count);
  Pos += count;
  return out;
}

std::vector<tagFuzzDisk> FuzzDisks(const uint8_t* data, size_t size) {
  std::vector<tagFuzzDisk> disks;
  if (size < kFuzzHeaderSize) return disks;
  FuzzReader in(data, size);
  const uint8_t two = in.U8() & 1;
  // Both sizes are read even for a single disk, so the runs start at byte 9 either way.
  for (int d = 0; d < 2; ++d) {
    tagFuzzDisk disk;
    disk.Sectors = std::min(std::max<uint32_t>(in.U32(), 1), kFuzzMaxSectors);
    if (d == 0 || two) disks.push_back(std::move(disk));
  }
  while (!in.AtEnd()) {
    const uint8_t d = in.U8() & 1;
    const uint32_t offset = in.U32();
    const std::vector<uint8_t> bytes = in.Bytes(in.U16());
    // A run for an absent second disk is dropped only after its bytes are read, which keeps the
    // next run aligned.
    if (d < disks.size()) disks[d].Put(offset, bytes.data(), bytes.size());
  }
  return disks;
}

std::vector<uint8_t> FuzzInput(const std::vector<std::vector<uint8_t>>& disks) {
  std::vector<uint8_t> out;
  out.push_back(disks.size() > 1 ? 1 : 0);
  for (size_t d = 0; d < 2; ++d)
    PutLe32(out, d < disks.size() ? static_cast<uint32_t>(disks[d].size() / 512) : 0);
  // Runs of non-zero bytes, joined over gaps of zeros shorter than a run's
  // own header costs.
  for (size_t d = 0; d < disks.size() && d < 2; ++d) {
    const std::vector<uint8_t>& disk = disks[d];
    size_t i = 0;
    while (i < disk.size()) {
      while (i < disk.size() && disk[i] == 0) ++i;
      if (i == disk.size()) break;
      size_t end = i, zeros = 0;
      // Up to 7 zeros in a row stay inside a run and the eighth ends it; 0xFFFF is the most its
      // two-byte length can hold.
      while (end < disk.size() && end - i < 0xFFFF && zeros < 8) {
        zeros = disk[end] == 0 ? zeros + 1 : 0;
        ++end;
      }
      // Leaves off the zeros at the end: 5, 0, 6 and eight zeros give a length of 3.
      const size_t last = end - zeros;
      out.push_back(static_cast<uint8_t>(d));
      PutLe32(out, static_cast<uint32_t>(i));
      out.push_back(static_cast<uint8_t>((last - i) & 0xFF));
      out.push_back(static_cast<uint8_t>((last - i) >> 8));
      out.insert(out.end(), disk.begin() + i, disk.begin() + last);
      i = end;
    }
  }
  return out;
}

std::unique_ptr<DiskSource> FuzzDiskSource(tagFuzzDisk disk) {
  return std::make_unique<FuzzSource>(std::move(disk));
}

// On failure the disks attached before the failing one stay attached until the next BiosDetachAll.
uint8_t FuzzAttach(std::vector<tagFuzzDisk> disks) {
  BiosDetachAll();
  for (tagFuzzDisk& disk : disks) {
    std::string errorText;
    if (!BiosAttachSource(FuzzDiskSource(std::move(disk)), errorText)) return 0;
  }
  return 1;
}
