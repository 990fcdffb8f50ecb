/*
 * Answers reads of the BIOS data area from the fixed screen size and the number of attached
 * drives. A word without a case of its own is its byte answer with a zero high byte.
 */
#include "platform/bios_data.h"

#include "platform/bios_disk.h"
#include "platform/screen.h"

uint16_t BiosDataWord(uint16_t offset) {
  switch (offset) {
    case kBdaEquipment:
      return 0;  // no floppy drives
    case kBdaColumns:
      return kScreenCols;
    default:
      return BiosDataByte(offset);
  }
}

uint8_t BiosDataByte(uint16_t offset) {
  switch (offset) {
    case kBdaColumns:
      return kScreenCols;
    case kBdaHardDisks:
      return BiosDriveCount();
    case kBdaRowsMinus1:
      return kScreenRows - 1;
    default:
      return 0;
  }
}
