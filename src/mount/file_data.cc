/*
 * Turns a directory entry into a list of blocks plus an optional trailing piece, then serves reads
 * at any offset from it. OpenMountFile walks the chain once and fills tagMountFile; ReadMountFile
 * looks up nothing more and fetches sectors through BlockIO or PieceIO. Both rely on one layout:
 * the blocks lie end to end from offset 0 and the piece starts right after the last. An unreadable
 * sector does not fail a read: it becomes zeros, counted in the result, and a stretch in bad.
 */
#include "mount/file_data.h"

#include <cstring>

#include "netware/fat.h"
#include "netware/volume.h"
#include "platform/byte_order.h"
#include "xms/xms.h"

namespace {

constexpr uint32_t kSector = 512;

// Adds a stretch, joined to the last one when it follows on.
void AddBad(std::vector<tagByteRange>& bad, uint64_t offset, uint64_t length) {
  if (length == 0) return;
  if (!bad.empty() && bad.back().Offset + bad.back().Length == offset) {
    bad.back().Length += length;
    return;
  }
  bad.push_back({offset, length});
}

}  // namespace

uint8_t OpenMountFile(CNetWareVolume& volume, const tagNWDIRENTRY& entry, tagMountFile& file) {
  file = tagMountFile();
  uint64_t remaining = entry.FileSize;
  const uint32_t first = entry.FirstBlock;
  file.BlockBytes = volume.BlockBytes();
  // An entry without data still opens with success: Size stays 0, so every read of it returns 0.
  if (remaining == 0 || first == kNoData) return 1;
  auto takePiece = [&](uint32_t piece) {
    if (!IsPieceAddress(piece)) return;
    const uint32_t pieceBytes = PieceSectors(piece) * kSector;
    file.Piece = piece;
    // With 700 bytes remaining, a piece of 2 sectors gives PieceBytes 700; a piece of 1 sector
    // gives 512, and Size ends there.
    file.PieceBytes = static_cast<uint32_t>(remaining < pieceBytes ? remaining : pieceBytes);
    file.Size += file.PieceBytes;
  };
  if (first & kPieceFlag) {
    takePiece(first);
    return 1;
  }
  if (file.BlockBytes == 0) return 1;
  uint32_t listSize = 0;
  CXMSBlock list = volume.ReturnXMSBlocksList(first, listSize);
  if (list == 0) return 0;
  std::vector<uint8_t> records(listSize);
  if (listSize != 0 && !RestoreFromXMS(list, records.data(), 0, listSize)) return 0;
  list.Release();
  const size_t count = records.size() / kBlockListRecordSize;
  for (size_t r = 0; r < count && remaining > 0; ++r) {
    const uint32_t number = ReadLE32(&records[r * kBlockListRecordSize + kFatLink]);
    if (number & kPieceFlag) {
      takePiece(number);  // a piece ends the chain
      break;
    }
    // A block used in part brings remaining to 0 and ends the loop, so a piece found in the chain
    // follows full blocks only.
    const uint64_t n = remaining < file.BlockBytes ? remaining : file.BlockBytes;
    file.Blocks.push_back(number);
    file.Size += n;
    remaining -= n;
  }
  return 1;
}

uint32_t ReadMountFile(CNetWareVolume& volume, const tagMountFile& file, uint64_t offset,
                       uint32_t count, uint8_t* buffer, std::vector<tagByteRange>& bad) {
  if (offset >= file.Size) return 0;
  if (count > file.Size - offset) count = static_cast<uint32_t>(file.Size - offset);
  const uint64_t end = offset + count;
  const uint64_t blocksEnd = static_cast<uint64_t>(file.Blocks.size()) * file.BlockBytes;
  // The sectors of one stretch, read at once, one at a time where that fails.
  std::vector<uint8_t> sectors;
  uint64_t at = offset;
  while (at < end) {
    const uint8_t inPiece = at >= blocksEnd;
    // A file that is just a piece may have BlockBytes 0; inPiece is then set from offset 0 and the
    // modulo is not evaluated.
    const uint64_t base = inPiece ? blocksEnd : at - at % file.BlockBytes;
    const uint64_t limit = inPiece ? blocksEnd + file.PieceBytes : base + file.BlockBytes;
    const uint64_t stop = end < limit ? end : limit;
    // With blocks of 4096, bytes 5000 to 5100 give base 4096, first 1 and last 2: one sector is
    // read, and the copy below starts 392 bytes into it.
    const uint32_t first = static_cast<uint32_t>((at - base) / kSector);
    const uint32_t last = static_cast<uint32_t>((stop - base + kSector - 1) / kSector);
    const uint32_t n = last - first;
    sectors.resize(static_cast<size_t>(n) * kSector);
    auto readSectors = [&](uint32_t sector, uint32_t k, uint8_t* into) -> uint8_t {
      if (inPiece) {
        uint32_t failed = 0;
        uint8_t lastResult = 0;
        volume.PieceIO(file.Piece, sector, k, into, 0, failed, lastResult);
        return failed == 0;
      }
      const uint32_t block = file.Blocks[static_cast<size_t>(at / file.BlockBytes)];
      return volume.BlockIO(block, static_cast<uint16_t>(sector), into, static_cast<uint16_t>(k),
                            0) != 0;
    };
    if (!readSectors(first, n, sectors.data())) {
      for (uint32_t s = 0; s < n; ++s) {
        uint8_t* into = sectors.data() + static_cast<size_t>(s) * kSector;
        if (readSectors(first + s, 1, into)) continue;
        std::memset(into, 0, kSector);
        const uint64_t from = base + static_cast<uint64_t>(first + s) * kSector;
        // Only the bytes asked for are reported, though the whole sector was zeroed.
        const uint64_t lo = from < at ? at : from;
        const uint64_t hi = from + kSector < stop ? from + kSector : stop;
        AddBad(bad, lo, hi - lo);
      }
    }
    std::memcpy(buffer + (at - offset),
                sectors.data() + (at - base - static_cast<uint64_t>(first) * kSector),
                static_cast<size_t>(stop - at));
    at = stop;
  }
  return count;
}
