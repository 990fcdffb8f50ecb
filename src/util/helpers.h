// Small helpers shared by the toolkit and the viewers.
#pragma once

#include <cstdint>

// 1 when value occurs in codes before its terminating 0, else 0 (0 itself is
// never found; a null list holds nothing). Key code lists hold a plain key as
// its character code and an extended key as its scan code x 256.
uint8_t SearchArray(const uint16_t* codes, uint16_t value);

// The byte with its two halves exchanged: a text attribute with foreground
// and background swapped.
uint8_t reversebits(uint8_t value);
