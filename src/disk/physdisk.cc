#include "disk/physdisk.h"

#include <cstdint>
#include <cstring>

#include "platform/bios_disk.h"

namespace {

constexpr int kAttempts = 3;
constexpr uint32_t kHighestChsCylinder = 1023;  // ten bits in CH and CL

}  // namespace

uint8_t PhysDisk::SetDisk(uint8_t drive) {
  DiskNo = drive;
  ExtensionsPresent = GetExtension();
  return ExtensionsPresent ? GetExtendedParameters() : GetParas();
}

uint8_t PhysDisk::GetExtension() {
  tagBiosRegs r;
  r.AH = kBiosCheckExtensions;
  r.BX = kBiosExtensionsAsk;
  r.DL = DiskNo;
  BiosInt13(r);
  if (r.Carry || r.BX != kBiosExtensionsAnswer) return 0;
  return r.CL & 1;
}

uint8_t PhysDisk::GetExtendedParameters() {
  tagExtendedParametersTable table;
  table.Size = sizeof table;
  tagBiosRegs r;
  r.AH = kBiosExtendedParameters;
  r.DL = DiskNo;
  r.DsSi = &table;
  BiosInt13(r);
  if (r.Carry) return 0;
  // Sector numbers are 32 bits: a drive of 2 TiB or more is reached up to
  // its sector 0xFFFFFFFE, never through a count cut to its low bits.
  TotalSectors =
      table.TotalSectors > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(table.TotalSectors);
  if (table.Cylinders == 0) {
    Heads = 255;
    SectorsPerTrack = 63;
    Cylinders = static_cast<int16_t>(TotalSectors / 16065);
  } else {
    Cylinders = static_cast<int16_t>(table.Cylinders & 0xFFFF);
    Heads = static_cast<uint8_t>(table.Heads);
    SectorsPerTrack = static_cast<uint8_t>(table.SectorsPerTrack);
  }
  return 1;
}

uint8_t PhysDisk::GetParas() {
  tagBiosRegs r;
  r.AH = kBiosGetParameters;
  r.DL = DiskNo;
  BiosInt13(r);
  uint8_t result = r.AH == kBiosOk ? 1 : 0;
  Heads = static_cast<uint8_t>(r.DH + 1);
  SectorsPerTrack = r.CL & 0x3F;
  Cylinders = static_cast<int16_t>(((r.CL >> 6) << 8) | r.CH);
  TotalSectors = static_cast<uint32_t>(Cylinders) * Heads * SectorsPerTrack;
  return result;
}

void PhysDisk::PhysicalSectors(uint32_t sector) {
  uint32_t spc = uint32_t{Heads} * SectorsPerTrack;
  if (spc == 0) {
    CurrentCHS = tagCHS{};
    return;
  }
  CurrentCHS.Cylinder = static_cast<uint16_t>(sector / spc);
  CurrentCHS.Head = static_cast<uint8_t>((sector % spc) / SectorsPerTrack);
  CurrentCHS.Sector = static_cast<uint8_t>((sector % spc) % SectorsPerTrack + 1);
}

uint8_t PhysDisk::ExtendedIO(uint32_t sector, int16_t count, void* buffer, int8_t write) {
  tagDiskAddressPacket packet;
  packet.Size = sizeof packet;
  packet.Count = static_cast<uint16_t>(count);
  // The 32-bit address field cannot hold a host pointer; the BIOS takes the
  // buffer from the registers and the field keeps the pointer's low half.
  packet.Buffer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer));
  packet.Sector = sector;
  tagBiosRegs r;
  r.AH = write ? kBiosExtendedWrite : kBiosExtendedRead;
  r.AL = 0;
  r.DL = DiskNo;
  r.DsSi = &packet;
  r.Buffer = buffer;
  BiosInt13(r);
  return r.Carry ? 0 : 1;
}

uint8_t PhysDisk::DiskIO(uint32_t sector, int16_t count, void* buffer, int8_t write) {
  if (!buffer || count < 1) return 0;
  // A run longer than one BIOS call (a 64 KB block is 128 sectors) goes in
  // pieces, each with its own attempts. A read goes on past a failed piece,
  // which is left as zeros, so the caller gets every sector that could be
  // read; a write stops at the first failure.
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  uint8_t result = 1;
  for (int16_t done = 0; done < count;) {
    int16_t n = static_cast<int16_t>(count - done);
    if (n > static_cast<int16_t>(kMaxTransfer)) n = static_cast<int16_t>(kMaxTransfer);
    uint8_t* piece = bytes + size_t(done) * kSectorBytes;
    uint64_t first = uint64_t{sector} + static_cast<uint64_t>(done);
    uint8_t ok = 0;
    if (first <= UINT32_MAX)
      ok = TransferPiece(static_cast<uint32_t>(first), n, piece, write);
    else if (!write)  // past the last sector number; never wrap onto sector 0
      std::memset(piece, 0, n * size_t{kSectorBytes});
    if (!ok) {
      result = 0;
      if (write) break;
    }
    done = static_cast<int16_t>(done + n);
  }
  return result;
}

uint8_t PhysDisk::ReadRun(uint32_t sector, uint32_t count, void* buffer) {
  // Past the last sector number the run fails, as DiskIO's pieces do.
  return ExtensionsPresent && count > 0 && uint64_t{sector} + count - 1 <= UINT32_MAX &&
         BiosReadRun(DiskNo, sector, count, buffer);
}

uint8_t PhysDisk::TransferPiece(uint32_t sector, int16_t count, void* buffer, int8_t write) {
  uint8_t result = 0;
  if (ExtensionsPresent) {
    for (int attempt = 0; attempt < kAttempts && !result; ++attempt)
      result = ExtendedIO(sector, count, buffer, write);
    return result;
  }
  // A run that reaches beyond cylinder 1023, or any sector of a drive
  // without a geometry, has no CHS address: refuse it rather than let the
  // cylinder wrap onto a different sector. The quotient is taken before it
  // is cut to the 16 bits that CurrentCHS keeps.
  uint32_t spc = uint32_t{Heads} * SectorsPerTrack;
  uint64_t last = uint64_t{sector} + static_cast<uint64_t>(count) - 1;
  if (spc == 0 || last / spc > kHighestChsCylinder) {
    if (!write) std::memset(buffer, 0, count * size_t{kSectorBytes});
    return 0;
  }
  PhysicalSectors(sector);
  tagBiosRegs r;
  for (int attempt = 0; attempt < kAttempts && !result; ++attempt) {
    r = tagBiosRegs{};
    r.AH = write ? kBiosWriteChs : kBiosReadChs;
    r.AL = static_cast<uint8_t>(count);
    r.CH = static_cast<uint8_t>(CurrentCHS.Cylinder & 0xFF);
    r.CL = static_cast<uint8_t>((CurrentCHS.Sector & 0x3F) | ((CurrentCHS.Cylinder >> 8) << 6));
    r.DH = CurrentCHS.Head;
    r.DL = DiskNo;
    r.Buffer = buffer;
    BiosInt13(r);
    result = r.AH == kBiosOk ? 1 : 0;
  }
  return result;
}
