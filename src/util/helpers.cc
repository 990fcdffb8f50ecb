/*
 * Scans zero-terminated code lists and swaps the halves of a byte.
 */
#include "util/helpers.h"

uint8_t SearchArray(const uint16_t* codes, uint16_t value) {
  if (!codes || value == 0) return 0;
  for (; *codes; ++codes)
    if (*codes == value) return 1;
  return 0;
}

uint8_t reversebits(uint8_t value) {
  // 0x1F becomes 0xF1.
  return static_cast<uint8_t>((value << 4) | (value >> 4));
}
