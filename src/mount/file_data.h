// The data of one file of a mounted volume, read at any offset: the blocks
// of its chain are looked up once when the file is opened and kept while it
// is open, so a read costs the sectors it covers and nothing more.
#pragma once

#include <cstdint>
#include <vector>

#include "netware/dir_entry.h"
#include "netware/save_names.h"

class CNetWareVolume;

struct tagMountFile {
  // The bytes a save of the file writes: the entry's size, cut where its
  // chain ends early (a compressed file reads as stored).
  uint64_t Size = 0;
  uint32_t BlockBytes = 0;
  std::vector<uint32_t> Blocks;  // whole blocks in chain order
  uint32_t Piece = 0;            // the sub-allocated piece behind them, 0 when none
  uint32_t PieceBytes = 0;       // the bytes of the file that the piece holds
};

// The chain of the file's entry; 1, or 0 when memory for its block list
// was short (the file then has no data).
uint8_t OpenMountFile(CNetWareVolume& volume, const tagNWDIRENTRY& entry, tagMountFile& file);

// Bytes [offset, offset + count) of the file (cut at its size) into
// buffer; the number of bytes given. The stretches of unreadable sectors
// are zeros in buffer and are added to bad, in file order.
uint32_t ReadMountFile(CNetWareVolume& volume, const tagMountFile& file, uint64_t offset,
                       uint32_t count, uint8_t* buffer, std::vector<tagByteRange>& bad);
