// The form of a fuzz input: one or two disk images, each given by its size
// in sectors and its leading bytes (the rest of the disk reads as zeros), so
// that the inputs stay small while the disks are as large as a volume needs.
//
//   byte 0       bit 0: a second disk follows
//   bytes 1-4    sectors of disk 0 (little-endian, at most kFuzzMaxSectors)
//   bytes 5-8    bytes of disk 0 given in the input
//   bytes 9-12   sectors of disk 1
//   then         the bytes of disk 0, then those of disk 1 (the rest)
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr uint32_t kFuzzHeaderSize = 13;
inline constexpr uint32_t kFuzzMaxSectors = 16384;  // 8 MB a disk

// The disk images an input describes (none when it is too short).
std::vector<std::vector<uint8_t>> FuzzDisks(const uint8_t* data, size_t size);
// The input that describes the given disks, trailing zeros left out.
std::vector<uint8_t> FuzzInput(const std::vector<std::vector<uint8_t>>& disks);
