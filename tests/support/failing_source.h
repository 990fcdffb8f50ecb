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
#include <set>
#include <thread>
#include <vector>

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
  uint64_t FailedReads = 0;  // those that failed

 protected:
  uint8_t ReadBytes(uint64_t offset, uint64_t length, uint8_t* buffer) override {
    ++Reads;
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
