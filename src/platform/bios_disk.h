// Emulated BIOS disk services (INT 13h) over attached disk images.
#pragma once

#include <cstdint>

// Number of attached drives (0x80 + i for i below it).
uint8_t BiosDriveCount();
