// Units of a NetWare disk and the little-endian readers through which every
// on-disk value is decoded from its byte buffer.
#pragma once

#include <cstdint>

#include "platform/byte_order.h"

inline constexpr uint32_t kSectorSize = 512;
// The partition level and the redirection table address the disk in 4 KB
// units of 8 sectors.
inline constexpr uint32_t kSectorsPerUnit = 8;
inline constexpr uint32_t kUnitSize = kSectorsPerUnit * kSectorSize;

// Volume blocks are 1 << shift sectors; shifts 3 to 7 occur (4 KB to 64 KB).
inline constexpr uint8_t kMinBlockShift = 3;
inline constexpr uint8_t kMaxBlockShift = 7;
inline constexpr uint32_t kMinSectorsPerBlock = 1u << kMinBlockShift;
inline constexpr uint32_t kMaxSectorsPerBlock = 1u << kMaxBlockShift;

// The hot-fix header and the volume table lie at the first of these sectors
// (of the partition, or of its data area) that holds them.
inline constexpr uint32_t kStructureProbeSectors[4] = {32, 64, 96, 128};

inline void WriteLE32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

// 1 when spb is a block size that occurs: 8, 16, 32, 64 or 128 sectors. A
// volume table entry with any other size cannot be addressed.
inline uint8_t ValidSectorsPerBlock(uint32_t spb) {
  return spb >= kMinSectorsPerBlock && spb <= kMaxSectorsPerBlock && (spb & (spb - 1)) == 0;
}
