// A file's data as runs: the one reader of a file's bytes that saving, the
// forensic records, cat and the mount go through.
//
// The data of an entry is its chain of whole blocks, walked through the
// loaded FAT, ending with a sub-allocated piece or not; a file of one
// piece has no blocks at all. A run is a stretch of the file's bytes that
// lies in one place of one disk: consecutive sectors of one segment, a
// redirected unit at the place it was moved to. A run is read with its
// unreadable sectors as zeros, and says which those were.
//
// The reader holds the chain's block list (in extended memory) and a block
// of scratch, nothing that grows with the file's size; it can be kept
// while a file is open and read at any offset. The chain status and the
// wording of every reason a file's data is shorter than its size live
// here, so that every caller says the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "netware/dir_entry.h"
#include "netware/save_names.h"
#include "xms/xms.h"

class CNetWareVolume;
class CNetWareSegment;

// Why a file's data is shorter than its size field (kDataWhole: it is not).
enum : uint8_t {
  kDataWhole = 0,
  kDataNoBlocks,         // a size but no first block
  kDataBadPiece,         // a piece address that cannot be one
  kDataShortPiece,       // the file is one piece, shorter than its size
  kDataBadBlockSize,     // the volume's block size does not occur
  kDataNoMemory,         // the block list could not be held
  kDataChainLoops,       // the chain comes round again
  kDataChainUnreadable,  // a FAT sector of the chain could not be read
  kDataChainTooLong,     // more blocks than the volume holds
  kDataChainEndsEarly,   // the chain simply ends
};

// The words of a reason: "Its Block Chain Loops", ...; "" for kDataWhole.
const char* FileDataReason(uint8_t why);
// 1 for the reasons where the data simply ends before the size says (a
// compressed file's size field may give the size it had before it was
// compressed).
uint8_t FileDataEndsEarly(uint8_t why);
// The message of a short file: "REASON: DONE Of SIZE Bytes VERB" (VERB
// "Saved" for a save, "Read" for a record).
std::string FileShortMessage(uint8_t why, uint64_t done, uint64_t size, const char* verb);
// The message of unreadable sectors: "Read Error: N Unreadable Sectors VERB
// As Zeros, Bytes A-B, C-D, ..." (the first eight stretches, then "...").
std::string FileZerosMessage(uint32_t failed, const std::vector<tagByteRange>& zeroed,
                             const char* verb);
// Adds a stretch to zeroed, joined to the last one when it follows on.
void AddByteRange(std::vector<tagByteRange>& zeroed, uint64_t offset, uint64_t length);

struct tagFileRun {
  uint64_t FileOffset = 0;
  uint32_t Length = 0;  // bytes of the file
  // Where the run's first byte lies: a volume block and the sector in it
  // (Block kChainEnd: a piece's sector that no block holds; such a run
  // reads as unreadable zeros).
  uint32_t Block = 0;
  uint32_t Sector = 0;
  uint32_t Piece = 0;  // the piece address when the run lies in a piece, else 0
  // The disk (its place among the attached disks) and the byte offset on
  // it; Located 0 when the place cannot be reached.
  uint8_t Located = 0;
  uint32_t Disk = 0;
  uint64_t ImageOffset = 0;
};

// The largest run Next gives when not asked for less.
inline constexpr uint32_t kFileRunBytes = 1u << 20;

class CFileRuns {
 public:
  CFileRuns() = default;
  ~CFileRuns() { CleanUp(); }
  CFileRuns(const CFileRuns&) = delete;
  CFileRuns& operator=(const CFileRuns&) = delete;

  // Walks entry's chain through volume's loaded FAT and stands at the
  // data's start. A chain that cannot be walked whole gives what it can,
  // and GetReason says why (kDataNoMemory when no list could be held).
  void Create(CNetWareVolume& volume, const tagNWDIRENTRY& entry);
  void CleanUp();

  // The bytes the data gives (at most the size field) and why that is
  // fewer than the size, when it is.
  uint64_t GetDataBytes() const { return DataBytes; }
  uint64_t GetSize() const { return Size; }
  uint8_t GetReason() const { return Reason; }

  // The next run from where the reader stands, at most most bytes long
  // (taken as at least one sector; a run of blocks is cut at a block's end
  // where it can be); 0 past the data's end.
  uint8_t Next(tagFileRun& run, uint32_t most = kFileRunBytes);
  // Stands at file offset offset (the start of the block or piece sector
  // that holds it); the runs then go on from there.
  void Seek(uint64_t offset);
  // The run's bytes into buffer (run.Length of them), its unreadable
  // sectors as zeros: their count is returned and, with zeroed, the bytes
  // of the file they hold are added to it.
  [[nodiscard]] uint32_t Read(const tagFileRun& run, uint8_t* buffer,
                              std::vector<tagByteRange>* zeroed);
  // count bytes from file offset offset into buffer, unreadable sectors as
  // zeros (their count in failed, their bytes added to zeroed); the bytes
  // given, fewer than count only at the data's end. For a caller that
  // reads one file at random offsets.
  [[nodiscard]] uint64_t ReadAt(uint64_t offset, uint8_t* buffer, uint64_t count, uint32_t& failed,
                                std::vector<tagByteRange>* zeroed);

 private:
  // The block number of list record r; kChainEnd when it cannot be read.
  uint32_t Record(uint32_t r);
  // The segment that holds block (null when none).
  CNetWareSegment* SegmentOf(uint32_t block) const;
  // Of sectors sectors from sector of block (consecutive in one segment),
  // how many from the first lie in one place of one disk; that place in
  // run (Located 0 and one unit's sectors when the first cannot be
  // reached).
  uint32_t Place(const CNetWareSegment* segment, uint32_t block, uint32_t sector, uint32_t sectors,
                 tagFileRun& run) const;

  CNetWareVolume* Volume = nullptr;
  uint64_t Size = 0;
  uint64_t DataBytes = 0;
  uint8_t Reason = kDataWhole;
  uint32_t SectorsPerBlock = 0;
  uint32_t BlockBytes = 0;
  CXMSBlock List;           // the chain's block list
  uint32_t Records = 0;     // records of the list
  uint32_t Blocks = 0;      // whole blocks of the data (records before any piece)
  uint32_t Piece = 0;       // the piece the data ends with, 0 when none
  uint64_t PieceStart = 0;  // file offset of the piece
  // Where the reader stands.
  uint64_t At = 0;
  // A window of the list's records, read in one move.
  static constexpr uint32_t kWindowRecords = 512;
  uint32_t WindowFirst = 0;
  uint32_t WindowCount = 0;
  uint8_t Window[kWindowRecords * 8] = {};
  // The runs of ReadAt are read here.
  std::vector<uint8_t> Scratch;
};
