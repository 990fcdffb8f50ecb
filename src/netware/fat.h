// The file allocation table: read along its own chain and concatenated, an
// array of one 8-byte entry per volume block, the entry of block b at byte
// 8 b. Files, the directory and the FAT itself are chains through it.
#pragma once

#include <cstdint>

inline constexpr uint32_t kFatEntrySize = 8;
// Sequence number of the block within its chain (the next block has n + 1;
// never negative in a valid FAT).
inline constexpr uint32_t kFatSequence = 0;
// Link to the next block.
inline constexpr uint32_t kFatLink = 4;

// At a volume's start FAT copy 2 begins this many sectors after copy 1.
inline constexpr uint32_t kFatCopyDistance = 512;

// Link values: 0xFFFFFFFF and 0 end the chain (a chain may still start at
// block 0); a value with the top bit set is a sub-allocated piece address
// holding the chain's last data, and ends the chain too; any other value is
// the next block.
inline constexpr uint32_t kChainEnd = 0xFFFFFFFF;
inline constexpr uint32_t kPieceFlag = 0x80000000;

inline uint8_t IsChainEnd(uint32_t link) {
  return link == 0 || (link & kPieceFlag) != 0;
}

// A sub-allocated piece address: bits 24-30 are the piece size in sectors
// (1..127), bits 0-23 the piece index. Pieces of k sectors are packed one
// after another into the chain whose first block is sub-allocation table
// value k; piece p occupies sectors p k .. p k + k - 1 of that chain, counted
// along it. 0xFFFFFFFF is refused by every reader, and so is a size of 0.
inline uint8_t IsPieceAddress(uint32_t value) {
  return (value & kPieceFlag) && value != kChainEnd && ((value >> 24) & 0x7F) != 0;
}

inline uint8_t PieceSectors(uint32_t address) {
  return static_cast<uint8_t>((address >> 24) & 0x7F);
}

inline uint32_t PieceIndex(uint32_t address) {
  return address & 0x00FFFFFF;
}
