// INT 13h calls as the tests make them.
#pragma once

#include <cstdint>

#include "platform/bios_disk.h"

// An extended read or write (function 42h or 43h) of count sectors from
// sector, through a packet of its own; the registers the call returns.
inline tagBiosRegs PacketTransfer(uint8_t function, uint8_t drive, uint64_t sector, uint16_t count,
                                  void* buffer) {
  tagDiskAddressPacket p;
  p.Size = sizeof p;
  p.Count = count;
  p.Sector = sector;
  tagBiosRegs r;
  r.AH = function;
  r.DL = drive;
  r.DsSi = &p;
  r.Buffer = buffer;
  BiosInt13(r);
  return r;
}
