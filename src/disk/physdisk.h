// One BIOS hard disk: its size and geometry, learnt once when the drive
// number is set, and transfers of whole 512-byte sectors addressed by their
// absolute number. A drive with the packet functions is driven by sector
// number; any other by cylinder, head and sector.
#pragma once

#include <cstdint>

struct tagCHS {
  uint16_t Cylinder = 0;
  uint8_t Head = 0;
  uint8_t Sector = 0;  // from 1
};

class PhysDisk {
 public:
  PhysDisk() = default;

  // Sets the drive and learns its geometry; 1 when the parameters were read.
  uint8_t SetDisk(uint8_t drive);
  uint8_t GetExtension();
  uint8_t GetExtendedParameters();
  uint8_t GetParas();
  // Sector number to CurrentCHS. A drive without heads or sectors per track
  // converts everything to cylinder 0, head 0, sector 0, which no drive has.
  void PhysicalSectors(uint32_t sector);
  // count consecutive sectors from sector into or out of buffer, which
  // holds count x 512 bytes; up to three attempts per BIOS call of at most
  // 127 sectors. 1 on success. The sectors of a failed read hold zeros.
  [[nodiscard]] uint8_t DiskIO(uint32_t sector, int16_t count, void* buffer, int8_t write);
  // count consecutive sectors from sector into buffer in one read, past
  // the BIOS calls' 127-sector limit and attempts (BiosReadRun), for a
  // reader of long runs: 1 when all were read; 0 when one was not or the
  // drive has no packet functions, and the caller reads them through
  // DiskIO, which then decides each sector's result as it always does.
  [[nodiscard]] uint8_t ReadRun(uint32_t sector, uint32_t count, void* buffer);
  // One attempt through the packet functions (count 1 to 127).
  [[nodiscard]] uint8_t ExtendedIO(uint32_t sector, int16_t count, void* buffer, int8_t write);

  uint8_t GetDiskNo() const { return DiskNo; }
  uint32_t GetTotalSectors() const { return TotalSectors; }

  int16_t Cylinders = 0;  // 08h: highest cylinder number; 48h: cylinder count (low 16 bits)
  uint8_t Heads = 0;
  uint8_t SectorsPerTrack = 0;
  uint32_t TotalSectors = 0;
  tagCHS CurrentCHS;
  uint8_t DiskNo = 0;
  uint8_t ExtensionsPresent = 0;

 private:
  // One BIOS call's worth of sectors (1 to 127), with its three attempts.
  [[nodiscard]] uint8_t TransferPiece(uint32_t sector, int16_t count, void* buffer, int8_t write);
};
