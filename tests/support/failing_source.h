// A disk source for tests of failing media: the bytes of an image, chosen
// sectors that fail every read whose range holds them, and a count of the
// reads it receives (per bad sector, and in all). It reads through the same
// read-ahead windows as an image file, so what a real disk would be asked
// is what it is asked. A failed read can take time, as on a drive that
// retries (the benchmarks use it).
#pragma once

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/bios_disk.h"
#include "platform/disk_kinds.h"
#include "platform/disk_source.h"

class FailingDiskSource : public WindowedDiskSource {
 public:
  FailingDiskSource(std::vector<uint8_t> bytes, std::set<uint64_t> bad,
                    std::chrono::microseconds failedReadTime = {})
      : Bytes(std::move(bytes)), Bad(std::move(bad)), FailedReadTime(failedReadTime) {
    Kind = kDiskSourceFile;
    Sectors = Bytes.size() / kDiskSourceSector;
    Description = "failing test disk";
    StartWindows();
  }

  // Reads received whose range held the bad sector.
  uint32_t ReadsOf(uint64_t sector) const {
    auto it = ReadsOfBad.find(sector);
    return it == ReadsOfBad.end() ? 0 : it->second;
  }
  uint32_t MostReadsOfABadSector() const {
    uint32_t most = 0;
    for (const auto& [sector, reads] : ReadsOfBad) most = reads > most ? reads : most;
    return most;
  }
  uint64_t Reads = 0;        // every read received
  uint64_t BytesRead = 0;    // what they asked for
  uint64_t FailedReads = 0;  // those that failed

 protected:
  uint8_t ReadBytes(uint64_t offset, uint64_t length, uint8_t* buffer) override {
    ++Reads;
    BytesRead += length;
    const uint64_t first = offset / kDiskSourceSector;
    const uint64_t end = (offset + length + kDiskSourceSector - 1) / kDiskSourceSector;
    uint8_t failed = 0;
    for (auto it = Bad.lower_bound(first); it != Bad.end() && *it < end; ++it) {
      ++ReadsOfBad[*it];
      failed = 1;
    }
    if (failed) {
      ++FailedReads;
      if (FailedReadTime.count()) std::this_thread::sleep_for(FailedReadTime);
      return 0;
    }
    std::memcpy(buffer, Bytes.data() + offset, length);
    return 1;
  }

 private:
  std::vector<uint8_t> Bytes;
  std::set<uint64_t> Bad;
  std::chrono::microseconds FailedReadTime;
  std::map<uint64_t, uint32_t> ReadsOfBad;
};

// A disk opened for writing whose writes fail from sector First on (every
// write from 0), as on a drive that takes reads but no longer writes. Its
// reads are those of the source it wraps.
class WriteFailingDiskSource : public DiskSourceLayer {
 public:
  explicit WriteFailingDiskSource(std::unique_ptr<DiskSource> inner, uint64_t first = 0)
      : DiskSourceLayer(std::move(inner)), First(first) {
    Writable = 1;
  }
  uint32_t FailedWrites = 0;

 protected:
  uint8_t WriteSectors(uint64_t sector, uint32_t count, const uint8_t* buffer) override {
    if (sector + count > First) {
      ++FailedWrites;
      return 0;
    }
    return DiskSourceLayer::WriteSectors(sector, count, buffer);
  }

 private:
  uint64_t First;
};

// The images attached as drives 0x80, 0x81, ... from memory, disk `disk`
// through a WriteFailingDiskSource from sector first on; the others
// writable. 0 when one cannot be attached.
inline uint8_t AttachWithFailingWrites(const std::vector<std::vector<uint8_t>>& disks, size_t disk,
                                       uint64_t first = 0) {
  BiosDetachAll();
  for (size_t i = 0; i < disks.size(); ++i) {
    std::unique_ptr<DiskSource> source = OpenMemoryDisk(disks[i], 1);
    if (i == disk) source = std::make_unique<WriteFailingDiskSource>(std::move(source), first);
    std::string error;
    if (!BiosAttachSource(std::move(source), error)) return 0;
  }
  return 1;
}
