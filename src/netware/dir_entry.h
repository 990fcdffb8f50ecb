// The directory: a chain of volume blocks holding 128-byte entries (32 per
// 4 KB unit; entry n at byte 128 n of the chain's contents), the
// sub-allocation node kept among them, the compressed-file header, DOS
// dates and times, and tagNWDIRENTRY, the 40-byte record kept for every
// entry. An array of these records lives in extended memory, so the
// record's packed size is the array's stride. Its multi-byte members are
// unaligned: read them as values, never bind a reference to one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "netware/ondisk.h"

inline constexpr uint32_t kDirEntrySize = 128;
inline constexpr uint32_t kDirEntriesPerUnit = kUnitSize / kDirEntrySize;

// Directory entry fields that are read; all other bytes are ignored.
// Parent: the EntryID of the directory holding the entry, 0 for the root.
inline constexpr uint32_t kDirParent = 0x00;
inline constexpr uint32_t kDirAttributes = 0x04;      // attribute bits 0-7
inline constexpr uint32_t kDirAttributesHigh = 0x07;  // attribute bits 24-31
inline constexpr uint32_t kDirFlags = 0x09;
inline constexpr uint32_t kDirNameSpace = 0x0A;
inline constexpr uint32_t kDirNameLength = 0x0B;
inline constexpr uint32_t kDirName = 0x0C;  // DOS form, not zero-terminated
inline constexpr uint32_t kDirNameSize = 12;
inline constexpr uint32_t kDirTime = 0x28;        // DOS time of last update
inline constexpr uint32_t kDirDate = 0x2A;        // DOS date of last update
inline constexpr uint32_t kDirFileSize = 0x30;    // ignored for directories
inline constexpr uint32_t kDirFirstBlock = 0x34;  // block or sub-allocated piece address
inline constexpr uint32_t kDirEntryID = 0x78;

inline constexpr uint8_t kAttrDirectory = 0x10;       // in kDirAttributes
inline constexpr uint8_t kAttrHighCompressed = 0x04;  // in kDirAttributesHigh (bit 26)
inline constexpr uint8_t kFlagDeleted = 0x20;         // in kDirFlags
inline constexpr uint8_t kDosNameSpace = 0;

// Parent values above this mark entries that are neither files nor
// directories; the value itself is an ordinary parent.
inline constexpr uint32_t kMaxParentID = 0x80000000;
// Entry 0 of the directory (the first 128 bytes of its first block) is the
// volume's system entry: this parent value, and at kSubAllocNodeEntry the
// entry number of the sub-allocation node (0 when there is none).
inline constexpr uint32_t kVolumeEntryParent = 0xFFFFFFFD;
inline constexpr uint32_t kSubAllocNodeEntry = 0x78;
// FirstBlock of a file without data.
inline constexpr uint32_t kNoData = 0xFFFFFFFF;

// Sub-allocation node: SectorsPerBlock - 1 values of 32 bits, the first 27
// at bytes 0x14..0x7C of entry N, then 28 per following entry at bytes
// 0x10..0x7C. Value k (from 1) is the first block of the chain that holds
// the pieces of k sectors.
inline constexpr uint32_t kSubAllocFirstValue = 0x14;
inline constexpr uint32_t kSubAllocSkip = 0x10;  // bytes skipped at each entry boundary

// A compressed file's first sector starts with 01 01 00 00; bytes 4-7 hold
// its size.
inline constexpr uint8_t kCompressedSignature[4] = {0x01, 0x01, 0x00, 0x00};
inline constexpr uint32_t kCompressedSize = 4;

inline uint8_t IsCompressedHeader(const uint8_t* sector) {
  return std::memcmp(sector, kCompressedSignature, sizeof kCompressedSignature) == 0;
}

// DOS date: day in bits 0-4, month in 5-8, year - 1980 in 9-15. DOS time:
// seconds / 2 in bits 0-4, minutes in 5-10, hours in 11-15.
inline uint8_t DosDay(uint16_t date) {
  return date & 0x1F;
}
inline uint8_t DosMonth(uint16_t date) {
  return (date >> 5) & 0x0F;
}
inline uint16_t DosYear(uint16_t date) {
  return static_cast<uint16_t>(1980 + (date >> 9));
}
inline uint8_t DosSeconds(uint16_t time) {
  return static_cast<uint8_t>((time & 0x1F) * 2);
}
inline uint8_t DosMinutes(uint16_t time) {
  return (time >> 5) & 0x3F;
}
inline uint8_t DosHours(uint16_t time) {
  return static_cast<uint8_t>(time >> 11);
}

#pragma pack(push, 1)
struct tagNWDIRENTRY {
  char Name[13]{};        // zero-terminated
  uint32_t FirstBlock{};  // entry bytes 0x34-0x37
  uint32_t FileSize{};    // 0 for directories
  uint32_t ParentID{};    // entry bytes 0x00-0x03
  uint32_t EntryID{};     // entry bytes 0x78-0x7B
  uint8_t Attributes{};   // entry byte 0x04
  uint8_t Spare[2]{};     // always 0
  uint16_t DateStamp{};   // entry bytes 0x2A-0x2B
  uint16_t TimeStamp{};   // entry bytes 0x28-0x29
  uint8_t Deleted{};      // 1 if the entry is deleted
  uint8_t Compressed{};   // 1 if the file is compressed
  uint8_t Selected{};     // 0 when loaded; the explorer's mark
  uint8_t Lost{};         // 1 only in the made-up directories of lost entries
};
#pragma pack(pop)
static_assert(sizeof(tagNWDIRENTRY) == 40);
static_assert(offsetof(tagNWDIRENTRY, FirstBlock) == 0x0D);
static_assert(offsetof(tagNWDIRENTRY, EntryID) == 0x19);
static_assert(offsetof(tagNWDIRENTRY, DateStamp) == 0x20);
static_assert(offsetof(tagNWDIRENTRY, Lost) == 0x27);

// Fills the record from a 128-byte directory entry; 1 when the entry is
// taken, 0 when it is skipped. In this order: a parent above kMaxParentID
// skips; Deleted is written (also for an entry skipped later); with
// dirsOnly non-zero a non-directory skips; a name space other than DOS
// skips; then the name (cut at its length byte, at most 12), attributes,
// size (0 for a directory), first block, parent, own id, compressed flag,
// time and date. Spare, Selected and Lost are left alone.
uint8_t FillDirEntry(tagNWDIRENTRY* record, const uint8_t* entry, int8_t dirsOnly);

// Bytes of the directory, from the start of node entry N, that the
// sub-allocation node of a volume with spb sectors per block occupies
// (0 for a block size that does not occur).
uint32_t SubAllocNodeSize(uint8_t spb);

// The spb - 1 first blocks of the sub-allocation node that starts at node
// (entry N, the following entries behind it; at least SubAllocNodeSize(spb)
// bytes), in a new array that the caller releases with free(). Null when
// the allocation fails or spb is not a block size that occurs.
uint32_t* SubAllocatedBlocks(const uint8_t* node, uint8_t spb);
