// Disk contents in which every byte tells where it lies (its sector number
// and its offset in the sector), so a test sees at once which sectors a
// buffer holds; and the checks that go with them.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/bios_disk.h"

inline uint8_t Stamp(uint64_t byte) {
  return static_cast<uint8_t>((byte / kSectorBytes) * 7 + byte % kSectorBytes);
}

// length stamped bytes from byte 0 of a disk.
inline std::vector<uint8_t> StampedBytes(uint64_t length) {
  std::vector<uint8_t> bytes(length);
  for (uint64_t i = 0; i < length; ++i) bytes[i] = Stamp(i);
  return bytes;
}

// Whether buffer holds count stamped sectors from sector first.
inline ::testing::AssertionResult HoldsSectors(const uint8_t* buffer, uint64_t first,
                                               uint32_t count) {
  for (uint64_t i = 0; i < count * uint64_t{kSectorBytes}; ++i)
    if (buffer[i] != Stamp(first * kSectorBytes + i))
      return ::testing::AssertionFailure() << "byte " << i << " of a run from sector " << first;
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult AllZero(const uint8_t* buffer, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (buffer[i]) return ::testing::AssertionFailure() << "byte " << i << " is not 0";
  return ::testing::AssertionSuccess();
}
