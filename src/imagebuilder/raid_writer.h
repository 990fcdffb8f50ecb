// Cuts a built disk into the member images of a RAID set, as a controller
// would have laid it out, for the tests of the RAID layer: levels 0 and 5
// (the four parity layouts of Linux md) and spans, any chunk, data offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint8_t kNwRaidSpan = 0xFF;

// md's numbers of the level 5 layouts.
inline constexpr uint8_t kNwRaidLeftAsymmetric = 0;
inline constexpr uint8_t kNwRaidRightAsymmetric = 1;
inline constexpr uint8_t kNwRaidLeftSymmetric = 2;
inline constexpr uint8_t kNwRaidRightSymmetric = 3;

struct tagNwRaidSpec {
  uint8_t Level = 5;  // 0, 5 or kNwRaidSpan
  uint8_t Layout = kNwRaidLeftSymmetric;
  uint32_t ChunkBytes = 64 * 1024;  // a power of two, 512 .. 4 MiB (not for a span)
  uint32_t Members = 3;
  uint64_t OffsetSectors = 0;  // sectors of controller metadata (junk) before the data
};

// The member images of disk: each starts with the offset's junk, then its
// chunks row by row. Levels 0 and 5 give every member whole rows, the disk
// padded with zeros to the last; level 5 puts the exclusive or of a row's
// data chunks in its parity chunk. A span cuts the disk into members of
// about equal whole sectors, the first ones a little larger. 1, or 0 with
// errorText when the set it describes cannot be made.
uint8_t SplitNwRaidMembers(const std::vector<uint8_t>& disk, const tagNwRaidSpec& spec,
                           std::vector<std::vector<uint8_t>>& members, std::string& errorText);

// The member and the byte on it of byte `offset` of the disk (offset
// included), as SplitNwRaidMembers lays it out; 0 past the end.
uint8_t NwRaidPlace(const tagNwRaidSpec& spec, uint64_t diskBytes, uint64_t offset,
                    uint32_t& member, uint64_t& memberOffset);
