/*
 * Remembers which sectors of the wrapped source fail to read, and stops asking for one that fails
 * twice in a row. ReadSectors hands failures to Failed and a successful retry to Read, which move
 * the sector between FailedOnce, KnownBad and Avoid. A sector in KnownBad is answered with zeros
 * and a failed result, without a read.
 */
#include <cstring>

#include "platform/bad_sector_memory.h"

namespace {

constexpr uint64_t kSector = kDiskSourceSector;

// Adds sector to sorted, apart runs.
void AddSector(std::vector<tagSectorRun>& runs, uint64_t sector) {
  if (SectorRunsContain(runs, sector, 1)) return;
  runs.push_back({sector, 1});
  MergeSectorRuns(runs);
}

// Takes sector out of sorted, apart runs.
void RemoveSector(std::vector<tagSectorRun>& runs, uint64_t sector) {
  for (size_t i = 0; i < runs.size(); ++i) {
    tagSectorRun r = runs[i];
    if (sector < r.First || sector >= r.First + r.Count) continue;
    // Splits the run around sector: {10, 5} without 12 becomes {10, 2} and {13, 2}. The right part
    // goes in first, so the left part, inserted at the same index, lands before it and the runs
    // stay sorted.
    runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(i));
    if (sector + 1 < r.First + r.Count)
      runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(i),
                  {sector + 1, r.First + r.Count - sector - 1});
    if (sector > r.First)
      runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(i), {r.First, sector - r.First});
    return;
  }
}

}  // namespace

BadSectorMemory::BadSectorMemory(std::unique_ptr<DiskSource> inner)
    : DiskSourceLayer(std::move(inner)) {
  // Inner keeps the pointer, so later changes to Avoid steer its read-ahead without another call.
  Inner->SetAvoidedSectors(&Avoid);
}

std::vector<tagSectorRun> BadSectorMemory::Unreadable() const {
  std::vector<tagSectorRun> runs = FailedOnce;
  runs.insert(runs.end(), KnownBad.begin(), KnownBad.end());
  MergeSectorRuns(runs);
  return runs;
}

// The second failure leaves the sector in Avoid, so read-ahead still keeps off it.
void BadSectorMemory::Failed(uint64_t sector) {
  if (SectorRunsContain(FailedOnce, sector, 1)) {
    RemoveSector(FailedOnce, sector);
    AddSector(KnownBad, sector);
  } else {
    AddSector(FailedOnce, sector);
    AddSector(Avoid, sector);
  }
}

void BadSectorMemory::Read(uint64_t sector) {
  RemoveSector(FailedOnce, sector);
  RemoveSector(Avoid, sector);
}

uint8_t BadSectorMemory::ReadSectors(uint64_t sector, uint32_t count, uint8_t* buffer,
                                     uint8_t* sectorOk) {
  // The per-sector results, on the stack for the short runs every scan
  // and load asks for.
  uint8_t local[256];
  std::vector<uint8_t> own;
  // Inner needs an array even when the caller gave none: without it a read may stop at the first
  // failure and not tell which sector failed.
  if (!sectorOk) {
    if (count <= sizeof local) {
      sectorOk = local;
    } else {
      own.resize(count);
      sectorOk = own.data();
    }
  }
  // Nothing has failed yet on this drive: one read of the whole run.
  if (KnownBad.empty() && FailedOnce.empty() && Avoid.empty()) {
    const uint8_t whole = Inner->Read(sector, count, buffer, sectorOk);
    if (!whole)
      for (uint32_t k = 0; k < count; ++k)
        if (!sectorOk[k]) Failed(sector + k);
    return whole;
  }
  uint8_t ok = 1;
  for (uint32_t i = 0; i < count;) {
    const uint64_t s = sector + i;
    uint8_t* at = buffer + uint64_t{i} * kSector;
    if (SectorRunsContain(KnownBad, s, 1)) {
      std::memset(at, 0, kSector);
      sectorOk[i] = 0;
      ok = 0;
      ++Refused;
      ++i;
      continue;
    }
    // A sector that failed once is read alone; the others in runs up to
    // the next such sector.
    uint32_t n = 1;
    // With 102 in FailedOnce and 105 in KnownBad, a read of 100 to 107 asks Inner for 100-101,
    // 102, 103-104 and 106-107.
    if (!SectorRunsContain(FailedOnce, s, 1)) {
      while (i + n < count && !SectorRunsOverlap(Avoid, s + n, 1) &&
             !SectorRunsContain(KnownBad, s + n, 1))
        ++n;
    }
    // A suspect is read with n of 1, so a success clears that sector alone.
    const uint8_t suspect = SectorRunsContain(FailedOnce, s, 1);
    if (!Inner->Read(s, n, at, sectorOk + i)) ok = 0;
    for (uint32_t k = 0; k < n; ++k) {
      if (!sectorOk[i + k])
        Failed(s + k);
      else if (suspect)
        Read(s + k);
    }
    i += n;
  }
  return ok;
}

uint8_t BadSectorMemory::WriteSectors(uint64_t sector, uint32_t count, const uint8_t* buffer) {
  return Inner->Write(sector, count, buffer);
}
