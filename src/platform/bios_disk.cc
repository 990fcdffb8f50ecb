#include "platform/bios_disk.h"

uint8_t BiosDriveCount() {
  return 0;
}
