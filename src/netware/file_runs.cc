/*
 * Turns a directory entry into stretches of disk sectors and reads the file's bytes from them.
 * Create must come first: it fetches the block list, settles how many bytes the data can give and
 * records why that is fewer than the size. Next then describes the run at the current position and
 * moves past it, while Read fetches a described run without touching the position. ReadAt combines
 * Seek, Next and Read for random access. The volume is held by pointer, so it must outlive the
 * reader's use of it.
 */
#include "netware/file_runs.h"

#include <cstring>
#include <iterator>

#include "disk/physdisk.h"
#include "netware/fat.h"
#include "netware/ondisk.h"
#include "netware/partition.h"
#include "netware/segment.h"
#include "netware/volume.h"
#include "platform/bios_disk.h"
#include "platform/byte_order.h"

namespace {

std::string Count(uint64_t value) {
  return std::to_string(static_cast<unsigned long long>(value));
}

}  // namespace

// The table is indexed by the reason value, so its order must follow the enum in the header. A
// value past its end gives an empty text.
const char* FileDataReason(uint8_t why) {
  static const char* const kReasons[] = {
      "",
      "It Has No Data Blocks",
      "Its Piece Address Is Invalid",
      "Its Data Is One Piece, Shorter Than Its Size",
      "The Volume's Block Size Is Invalid",
      "Out Of Memory For Its Block List",
      "Its Block Chain Loops",
      "Its Block Chain Could Not Be Read",
      "Its Block Chain Is Longer Than The Volume",
      "Its Block Chain Ends Early",
  };
  return why < std::size(kReasons) ? kReasons[why] : "";
}

uint8_t FileDataEndsEarly(uint8_t why) {
  return why == kDataShortPiece || why == kDataChainEndsEarly;
}

std::string FileShortMessage(uint8_t why, uint64_t done, uint64_t size, const char* verb) {
  return std::string(FileDataReason(why)) + ": " + Count(done) + " Of " + Count(size) + " Bytes " +
         verb;
}

// Ranges are printed with their last byte included: offset 1024 with length 512 shows as
// 1024-1535.
std::string FileZerosMessage(uint32_t failed, const std::vector<tagByteRange>& zeroed,
                             const char* verb) {
  std::string message =
      "Read Error: " + Count(failed) + " Unreadable Sectors " + verb + " As Zeros";
  const size_t shown = zeroed.size() < 8 ? zeroed.size() : 8;
  for (size_t i = 0; i < shown; ++i) {
    const tagByteRange& z = zeroed[i];
    message +=
        (i == 0 ? ", Bytes " : ", ") + Count(z.Offset) + "-" + Count(z.Offset + z.Length - 1);
  }
  if (shown < zeroed.size()) message += ", ...";
  return message;
}

// Only the last stretch is looked at, so callers add in ascending order to get joined ranges.
// Offsets 0 and 512, each of length 512, become one stretch of 1024. Empty stretches are dropped
// because the message prints offset + length - 1.
void AddByteRange(std::vector<tagByteRange>& zeroed, uint64_t offset, uint64_t length) {
  if (length == 0) return;
  if (!zeroed.empty() && zeroed.back().Offset + zeroed.back().Length == offset) {
    zeroed.back().Length += length;
    return;
  }
  zeroed.push_back({offset, length});
}

void CFileRuns::CleanUp() {
  List.Release();
  Volume = nullptr;
  Size = DataBytes = 0;
  Reason = kDataWhole;
  SectorsPerBlock = BlockBytes = 0;
  Records = Blocks = Piece = 0;
  PieceStart = At = 0;
  // An empty window makes Record load afresh; otherwise records of the former list could be served
  // for a new one.
  WindowFirst = WindowCount = 0;
}

void CFileRuns::Create(CNetWareVolume& volume, const tagNWDIRENTRY& entry) {
  CleanUp();
  Volume = &volume;
  Size = entry.FileSize;
  SectorsPerBlock = volume.GetVolumeInfoPtr()->SectorsPerBlock;
  BlockBytes = volume.BlockBytes();
  const uint32_t first = entry.FirstBlock;
  // An empty file counts as whole, whatever its first block says.
  if (Size == 0 || first == kNoData) {
    if (Size > 0) Reason = kDataNoBlocks;
    return;
  }
  // A one-piece file keeps Blocks and PieceStart at 0, so Next takes its piece branch from the
  // first byte.
  if (first & kPieceFlag) {
    if (!IsPieceAddress(first)) {
      Reason = kDataBadPiece;
      return;
    }
    Piece = first;
    const uint64_t bytes = uint64_t{PieceSectors(first)} * kSectorSize;
    DataBytes = bytes < Size ? bytes : Size;
    if (DataBytes < Size) Reason = kDataShortPiece;
    return;
  }
  if (BlockBytes == 0) {
    Reason = kDataBadBlockSize;
    return;
  }
  uint32_t listSize = 0;
  List = volume.ReturnXMSBlocksList(first, listSize);
  const uint8_t status = volume.GetLastChainStatus();
  Records = List != 0 ? listSize / kBlockListRecordSize : 0;
  Blocks = Records;
  uint8_t badPiece = 0;
  // Only the last record can name a piece: a piece ends the chain.
  const uint32_t last = Records ? Record(Records - 1) : 0;
  // Record gives kChainEnd when the list cannot be read, so that value must not be taken for a
  // piece.
  if (Records && (last & kPieceFlag) && last != kChainEnd) {
    --Blocks;
    // The piece matters only when the whole blocks fall short of the size. With 4096-byte blocks,
    // 512-byte sectors, size 9000 and a list of two blocks and a 2-sector piece, the piece starts
    // at 8192 and the total of 9216 is cut to 9000.
    if (uint64_t{Blocks} * BlockBytes < Size) {
      if (IsPieceAddress(last)) {
        Piece = last;
        PieceStart = uint64_t{Blocks} * BlockBytes;
      } else {
        badPiece = 1;
      }
    }
  }
  uint64_t bytes = uint64_t{Blocks} * BlockBytes;
  if (Piece) bytes += uint64_t{PieceSectors(Piece)} * kSectorSize;
  DataBytes = bytes < Size ? bytes : Size;
  // A chain that covers the size counts as whole, even if its walk ended with an error further on.
  if (DataBytes == Size) return;
  if (badPiece)
    Reason = kDataBadPiece;
  else if (List == 0 || status == kChainNoMemory)
    Reason = kDataNoMemory;
  else if (status == kChainCycle)
    Reason = kDataChainLoops;
  else if (status == kChainReadFailed)
    Reason = kDataChainUnreadable;
  else if (status == kChainTooLong)
    Reason = kDataChainTooLong;
  else
    Reason = kDataChainEndsEarly;
}

// The window starts at the record asked for, so reading forward costs one move per 512 records,
// while a step back before the window loads it again.
uint32_t CFileRuns::Record(uint32_t r) {
  if (r >= Records) return kChainEnd;
  if (r < WindowFirst || r - WindowFirst >= WindowCount) {
    WindowFirst = r;
    WindowCount = Records - r < kWindowRecords ? Records - r : kWindowRecords;
    if (!RestoreFromXMS(List, Window, r * kBlockListRecordSize,
                        WindowCount * kBlockListRecordSize)) {
      // The window's contents are unknown after a failed move; a count of 0 makes the next call
      // try again.
      WindowCount = 0;
      return kChainEnd;
    }
  }
  return ReadLE32(Window + (r - WindowFirst) * kBlockListRecordSize + kFatLink);
}

CNetWareSegment* CFileRuns::SegmentOf(uint32_t block) const {
  if (block > Volume->GetVolumeInfoPtr()->VolumeSizeInBlocks) return nullptr;
  CNetWareSegment** segments = Volume->GetSegments();
  for (uint8_t i = 0; segments && i < Volume->GetNoOfSegments(); ++i) {
    CNetWareSegment* segment = segments[Volume->GetFirstSegment() + i];
    if (segment && segment->Holds(block)) return segment;
  }
  return nullptr;
}

// Expects at least one sector and returns at least one, which is what keeps Next moving forward.
uint32_t CFileRuns::Place(const CNetWareSegment* segment, uint32_t block, uint32_t sector,
                          uint32_t sectors, tagFileRun& run) const {
  run.Located = 0;
  uint64_t e = 0, at = 0;
  const CNetWarePartition* partition = segment ? segment->GetPartition() : nullptr;
  const uint8_t found = segment && segment->PartitionSector(block, sector, e) &&
                        partition->GetPhysicalDisk() && partition->Locate(e, at);
  // Up to the end of the first unit, where a redirection may move on.
  const uint32_t unitLeft = kSectorsPerUnit - static_cast<uint32_t>(e % kSectorsPerUnit);
  if (!found) return sectors < unitLeft ? sectors : unitLeft;
  run.Located = 1;
  run.Disk = static_cast<uint32_t>(partition->GetPhysicalDisk()->GetDiskNo() - kFirstHardDisk);
  run.ImageOffset = at * kSectorSize;
  uint64_t next = 0;
  // Without redirected blocks, finding the last sector at the expected distance from the first
  // settles the whole stretch in two lookups.
  if (partition->GetNoOfRedirectedBlocks() == 0 && partition->Locate(e + sectors - 1, next) &&
      next == at + sectors - 1)
    return sectors;
  // Unit by unit: each lies where the one before ends, or the run ends.
  uint32_t done = unitLeft < sectors ? unitLeft : sectors;
  // With 8-sector units, 20 sectors from partition sector 13 are taken as 3, 8, 8 and 1. If the
  // unit at 24 was moved elsewhere, the run ends after 11 sectors and the following one starts
  // there.
  while (done < sectors) {
    if (!partition->Locate(e + done, next) || next != at + done) break;
    done += sectors - done < kSectorsPerUnit ? sectors - done : kSectorsPerUnit;
  }
  return done;
}

void CFileRuns::Seek(uint64_t offset) {
  // Next finds its sector by division, which drops a remainder, so the position has to be a sector
  // start. With 512-byte sectors, offset 1000 becomes 512.
  At = offset < DataBytes ? offset / kSectorSize * kSectorSize : DataBytes;
}

uint8_t CFileRuns::Next(tagFileRun& run, uint32_t most) {
  if (At >= DataBytes || Volume == nullptr) return 0;
  if (most < kSectorSize) most = kSectorSize;
  run = tagFileRun();
  run.FileOffset = At;
  uint64_t limit = DataBytes - At;
  if (limit > most) limit = most;
  uint32_t sectors = 0;  // of the run, the last one perhaps in part
  if (Piece && At >= PieceStart) {
    // The sectors of the piece that lie in one block of its chain.
    const uint32_t i = static_cast<uint32_t>((At - PieceStart) / kSectorSize);
    uint32_t offset = 0;
    run.Piece = Piece;
    run.Block = Volume->PieceBlock(Piece, i, offset);
    run.Sector = offset;
    uint32_t n = PieceSectors(Piece) - i;
    // A piece may cross a block's end. With 8 sectors per block, the 5-sector piece of index 1
    // covers chain sectors 5 to 9, so its first run has at most 3 sectors and the rest follows in
    // the next block.
    if (SectorsPerBlock > offset && n > SectorsPerBlock - offset) n = SectorsPerBlock - offset;
    const uint64_t want = (limit + kSectorSize - 1) / kSectorSize;
    sectors = want < n ? static_cast<uint32_t>(want) : n;
    if (run.Block != kChainEnd)
      sectors = Place(SegmentOf(run.Block), run.Block, run.Sector, sectors, run);
  } else {
    // Consecutive blocks of one segment.
    const uint32_t r = static_cast<uint32_t>(At / BlockBytes);
    const uint32_t s = static_cast<uint32_t>(At % BlockBytes / kSectorSize);
    run.Block = Record(r);
    run.Sector = s;
    const uint64_t blockEnd = uint64_t{Blocks} * BlockBytes;
    // The last block must not run on into the piece, which lies elsewhere.
    if (limit > blockEnd - At) limit = blockEnd - At;
    // Cut at a block's end when the limit falls inside a later block.
    const uint64_t end = At + limit;
    if (end % BlockBytes != 0 && end - end % BlockBytes > At && end < DataBytes)
      limit = end - end % BlockBytes - At;
    const CNetWareSegment* segment = SegmentOf(run.Block);
    const uint32_t wanted = static_cast<uint32_t>((limit + kSectorSize - 1) / kSectorSize);
    uint32_t have = SectorsPerBlock - s;  // in the first block
    uint32_t block = run.Block;
    for (uint32_t k = r + 1; segment && have < wanted; ++k) {
      const uint32_t following = Record(k);
      // Blocks 20, 21, 22, 40 give one run of three blocks; 40 starts the next. A block in another
      // segment ends the run even when its number follows on.
      if (following != block + 1 || !segment->Holds(following)) break;
      block = following;
      have += SectorsPerBlock;
    }
    sectors = have < wanted ? have : wanted;
    if (segment) sectors = Place(segment, run.Block, s, sectors, run);
  }
  // The last sector may count in part: 1300 remaining bytes take three 512-byte sectors, but the
  // run's length is 1300.
  uint64_t length = uint64_t{sectors} * kSectorSize;
  if (length > limit) length = limit;
  run.Length = static_cast<uint32_t>(length);
  At += length;
  return 1;
}

uint32_t CFileRuns::Read(const tagFileRun& run, uint8_t* buffer,
                         std::vector<tagByteRange>* zeroed) {
  if (run.Length == 0 || Volume == nullptr) return 0;
  CNetWareSegment* segment = run.Block == kChainEnd ? nullptr : SegmentOf(run.Block);
  const uint32_t whole = run.Length / kSectorSize;  // sectors read straight into buffer
  const uint32_t tail = run.Length % kSectorSize;   // bytes of a last sector in part
  uint8_t last[kSectorSize];
  // The count is narrowed to 16 bits, so a run must stay below 65536 sectors. Without a segment
  // every read fails, which turns the run into zeros.
  auto read = [&](uint32_t from, uint32_t count, uint8_t* to) -> uint8_t {
    return segment &&
           segment->RunIO(run.Block, run.Sector + from, to, static_cast<uint16_t>(count), 0);
  };
  uint32_t failed = 0;
  // Clears the target, as a failed read may have left part of its data there. The range added has
  // only the file's own bytes, so a partial last sector does not reach past the file's end.
  auto fail = [&](uint32_t j, uint8_t* to, uint32_t bytes) {
    std::memset(to, 0, bytes);
    ++failed;
    if (zeroed) AddByteRange(*zeroed, run.FileOffset + uint64_t{j} * kSectorSize, bytes);
  };
  // A run that lies in one place of one disk is read there in one piece
  // first (where the half read first is that disk's); where that does not
  // read whole, through the segment as every read goes: the run at once,
  // then block by block, and in a block that fails sector by sector, so
  // that only the bad sectors are lost.
  const CNetWarePartition* partition = segment ? segment->GetPartition() : nullptr;
  PhysDisk* disk = partition ? partition->GetPhysicalDisk() : nullptr;
  const uint8_t inOnePiece =
      whole > 1 && run.Located && disk && !partition->GetPreferMirror() &&
      run.ImageOffset / kSectorSize <= UINT32_MAX &&
      disk->ReadRun(static_cast<uint32_t>(run.ImageOffset / kSectorSize), whole, buffer);
  if (whole > 0 && !inOnePiece && !read(0, whole, buffer)) {
    for (uint32_t j = 0; j < whole;) {
      // The first step may start inside a block: from sector 3 with 8 sectors per block, 20
      // sectors are tried as 5, 8 and 7.
      const uint32_t inBlock = SectorsPerBlock - (run.Sector + j) % SectorsPerBlock;
      const uint32_t n = inBlock < whole - j ? inBlock : whole - j;
      if (!read(j, n, buffer + size_t{j} * kSectorSize)) {
        for (uint32_t k = j; k < j + n; ++k) {
          if (!read(k, 1, buffer + size_t{k} * kSectorSize))
            fail(k, buffer + size_t{k} * kSectorSize, kSectorSize);
        }
      }
      j += n;
    }
  }
  // The last sector goes through a buffer of its own, because the caller's buffer has room for
  // run.Length bytes only.
  if (tail > 0) {
    if (read(whole, 1, last))
      std::memcpy(buffer + size_t{whole} * kSectorSize, last, tail);
    else
      fail(whole, buffer + size_t{whole} * kSectorSize, tail);
  }
  return failed;
}

// Moves the same position that Next uses, so a caller going through the runs must Seek again
// afterwards.
uint64_t CFileRuns::ReadAt(uint64_t offset, uint8_t* buffer, uint64_t count, uint32_t& failed,
                           std::vector<tagByteRange>* zeroed) {
  failed = 0;
  if (offset >= DataBytes || count == 0) return 0;
  if (count > DataBytes - offset) count = DataBytes - offset;
  // Allocated at the first read and kept for later ones; CleanUp leaves it in place.
  if (Scratch.empty()) Scratch.resize(kFileRunBytes);
  Seek(offset);
  uint64_t given = 0;
  std::vector<tagByteRange> runZeroed;
  tagFileRun run;
  while (given < count && Next(run, static_cast<uint32_t>(Scratch.size()))) {
    runZeroed.clear();
    (void)Read(run, Scratch.data(), &runZeroed);  // counted below, within the bytes asked for
    // The part of the run that was asked for.
    const uint64_t from = offset + given;
    // Only the first run can begin before the bytes asked for. With 512-byte sectors, offset 1000
    // starts a run at 512 and skips 488 bytes; later runs start exactly where the last copy ended.
    const uint64_t skip = from - run.FileOffset;
    uint64_t n = run.Length - skip;
    if (n > count - given) n = count - given;
    std::memcpy(buffer + given, Scratch.data() + skip, n);
    for (const tagByteRange& z : runZeroed) {
      const uint64_t a = z.Offset > from ? z.Offset : from;
      const uint64_t b = z.Offset + z.Length < from + n ? z.Offset + z.Length : from + n;
      if (b <= a) continue;
      // Counts the sectors touched by the clipped range. With 512-byte sectors, bytes 1000 to 1099
      // give 1099 / 512 - 1000 / 512 + 1 = 2. Runs start at sector boundaries, so no sector is
      // counted in two runs.
      failed += static_cast<uint32_t>((b - 1) / kSectorSize - a / kSectorSize + 1);
      if (zeroed) AddByteRange(*zeroed, a, b - a);
    }
    given += n;
  }
  return given;
}
