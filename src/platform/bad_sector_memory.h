// The bad-sector memory of one drive, a layer right below the BIOS: a
// sector that has failed twice (two attempts of PhysDisk, the first of
// which may have been a read-ahead window and the sector alone) is known
// bad, and a later read that touches it fails for that sector at once
// without asking the source; a sector that has failed once is read on its
// own, never again inside a range. So no bad sector is in more than three
// reads that the disk receives in one run, and a sector that fails once and
// then reads is good. Read-ahead windows are filled around every sector
// that has failed. What failed is kept for the report at the end of a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/disk_source.h"

class BadSectorMemory : public DiskSourceLayer {
 public:
  explicit BadSectorMemory(std::unique_ptr<DiskSource> inner);

  // The sectors whose last read failed (sorted, apart runs).
  std::vector<tagSectorRun> Unreadable() const;
  // Sector reads answered as failed at once, without the source, because
  // the sector is known bad.
  uint64_t GetSectorsRefused() const { return Refused; }

 protected:
  uint8_t ReadSectors(uint64_t sector, uint32_t count, uint8_t* buffer, uint8_t* sectorOk) override;
  uint8_t WriteSectors(uint64_t sector, uint32_t count, const uint8_t* buffer) override;

 private:
  void Failed(uint64_t sector);
  void Read(uint64_t sector);

  std::vector<tagSectorRun> FailedOnce;  // suspects: read alone from now on
  std::vector<tagSectorRun> KnownBad;    // never read again
  std::vector<tagSectorRun> Avoid;       // both: no window is filled over them
  uint64_t Refused = 0;                  // sector reads answered without the source
};
