// Writes NetWare disk images from a description in code.
//
// The builder is independent of the readers in netware/ and disk/: it knows
// the on-disk layouts itself, so tests of the readers are never checked
// against the readers' own idea of a disk. A description lists the disks and
// the volumes; every volume names its segments (the disk each lies on and its
// size in blocks) and its tree of files and directories. BuildNwImages lays
// the disks out, writes every structure and returns the images as byte
// vectors together with a manifest of what it wrote. The same description
// always gives the same bytes.
//
// Layout of every disk:
//   sector 0               master boot record; a DOS partition (type 0x06)
//                          first when asked for, then the NetWare partition
//                          (type 0x65)
//   partition sector 32    hot-fix header, copies at 64, 96 and 128
//   partition sector 160   redirection table (8 sectors); 4 KB units 21 ..
//                          (data area offset / 8 - 1) are the replacement pool
//   data area sector 32    volume table, copies at 64, 96 and 128
//   data area sector 160   the first segment, the others right behind it in
//                          description order
// A partition without a hot-fix area has its data area at its first sector.
//
// Layout of every volume (K = 512 / sectors per block, the blocks in 512
// sectors):
//   - FAT block j lies in the segment that holds volume block
//     j x (entries per FAT block), blocks 0 and 1 always in the first
//     segment; in each segment copy 1 of its FAT blocks starts at the
//     segment's first block and copy 2 K blocks later. Copy 2's chain runs
//     parallel to copy 1's (FAT[K + i] = FAT[i] + K) and both copies hold the
//     same bytes. The FAT has at least two blocks.
//   - Blocks 4, 8, 16, 32 and 64 below K in the first segment stay free, so
//     the first FAT sectors read as the block size they are.
//   - Directory copy 1 from the first free block, copy 2 from the first free
//     block behind FAT copy 2, both with the same entries: entry 0 is the
//     system entry (parent 0xFFFFFFFD; bytes 0x78-0x7B = entry number of the
//     sub-allocation node), the sub-allocation node follows at entry 1, then
//     the files and directories in depth-first order. An entry's EntryID is
//     its entry number. Unused entries hold parent 0xFFFFFFFF, node entries
//     parent 0xFFFFFFFE.
//   - Files from the first free block behind directory copy 1, each chain in
//     ascending free blocks (stepping over FAT copy 2 and directory copy 2);
//     then the chains of sub-allocated pieces, one per piece size in use. A
//     size without a chain has 0xFFFFFFFF in the node.
//   - Free blocks have the FAT entry (0, 0).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// ---------------------------------------------------------------- description

// The further fields of an entry, written as given (0: the bytes stay 0).
// Stamps hold the DOS time in the low half and the DOS date in the high
// half; object IDs are written big-endian.
struct tagNwEntryFieldsSpec {
  uint32_t MoreAttributes = 0;  // attribute bits 8-31 (bytes 0x05-0x07), ORed with Compressed
  uint32_t Created = 0;         // 0x18
  uint32_t Owner = 0;           // 0x1C
  uint32_t Archived = 0;        // 0x20
  uint32_t Archiver = 0;        // 0x24
  uint32_t Modifier = 0;        // 0x2C
  uint16_t Accessed = 0;        // 0x62, a DOS date
  uint32_t DeletedAt = 0;       // 0x68
  uint32_t Deleter = 0;         // 0x6C
};

struct tagNwEntrySpec {
  std::string Name;  // DOS name as stored, 0 to 12 bytes (any bytes: names are outside input)
  uint8_t Directory = 0;
  std::vector<uint8_t> Data;  // the bytes stored for a file; empty: first block 0xFFFFFFFF
  int64_t SizeField = -1;     // the entry's size field; -1 = Data.size()
  uint8_t Attributes = 0;     // further bits of byte 0x04 (0x01 read-only, 0x20 archive, ...)
  uint8_t Deleted = 0;        // flag 0x20 of byte 0x09; the chain stays allocated
  uint8_t Compressed = 0;     // attribute bit 26 (byte 0x07 bit 0x04)
  uint8_t WholeBlocks = 0;    // the last piece takes a whole block, never a sub-allocated piece
  uint8_t LostParent = 0;     // the parent's entry is not written: an unused entry takes its place
  uint16_t Date = 0;          // DOS date and time; 0 = the volume's
  uint16_t Time = 0;
  std::string LongName;  // non-empty: a second entry in the long name space (4), up to 28 bytes
  std::vector<tagNwEntrySpec> Children;
  tagNwEntryFieldsSpec Fields;  // written as given, for directories too
};

// A file entry holding data (date and time 0: the volume's), and a
// directory entry holding children.
tagNwEntrySpec NwFile(const std::string& name, std::vector<uint8_t> data, uint16_t date = 0,
                      uint16_t time = 0);
tagNwEntrySpec NwDir(const std::string& name, std::vector<tagNwEntrySpec> children);

struct tagNwSegmentSpec {
  uint8_t Disk = 0;     // index into tagNwImageSpec::Disks
  uint32_t Blocks = 0;  // size of the segment in volume blocks
};

struct tagNwVolumeSpec {
  std::string Name;        // 1 to 15 characters
  uint8_t BlockShift = 3;  // sectors per block = 1 << BlockShift, 3 .. 7
  uint8_t SubAllocation = 1;
  std::vector<tagNwSegmentSpec> Segments;
  // Volume blocks whose first 4 KB unit is bad: the partition redirects the
  // unit to a replacement in the hot-fix pool, and the bad place holds junk.
  std::vector<uint32_t> BadBlocks;
  uint16_t Date = 0x2264;  // 1997-03-04
  uint16_t Time = 0x4B20;  // 09:25:00
  std::vector<tagNwEntrySpec> Root;
};

struct tagNwDiskSpec {
  uint32_t DosSectors = 0;      // a DOS partition of this size at sector 63 ahead of NetWare
  uint32_t PartitionStart = 0;  // NetWare partition start; 0 = right after sector 62 or the DOS one
  uint8_t HotFix = 1;           // 0: no hot-fix area, the volume table at partition sector 32
  uint32_t HotFixSectors = 512;  // data area offset, a multiple of 8, 168 .. 8192
  uint32_t TailSectors = 0;      // unpartitioned sectors at the end of the disk
};

struct tagNwImageSpec {
  std::vector<tagNwDiskSpec> Disks;
  std::vector<tagNwVolumeSpec> Volumes;
};

// ------------------------------------------------------------------- manifest

struct tagNwManifestEntry {
  std::string Path;  // from the volume root, "/"-separated; a lost entry's path starts at the
                     // topmost entry whose parent is missing
  std::string Name;
  uint8_t NameSpace = 0;  // 0 DOS, 4 long names
  uint8_t Directory = 0;
  uint8_t Deleted = 0;
  uint8_t Compressed = 0;
  uint8_t Lost = 0;        // the entry or one of its ancestors has a missing parent
  uint8_t Attributes = 0;  // byte 0x04 as written
  uint32_t EntryNo = 0;    // = EntryID
  uint32_t ParentId = 0;
  uint32_t Size = 0;        // the entry's size field
  uint32_t FirstBlock = 0;  // as written: a block, a piece address or 0xFFFFFFFF
  uint16_t Date = 0;
  uint16_t Time = 0;
  std::vector<uint32_t> Blocks;  // whole blocks of the chain, in order
  uint32_t Piece = 0;            // the sub-allocated last piece, 0 when none
  std::vector<uint8_t> Data;     // the bytes stored (files)
  tagNwEntryFieldsSpec Fields;   // as written
};

struct tagNwManifestSegment {
  uint8_t Volume = 0;  // index into the manifest's volumes
  uint8_t SegmentNo = 0;
  uint8_t Disk = 0;
  uint8_t TableIndex = 0;      // entry number in its disk's volume table
  uint32_t StartSector = 0;    // from the start of the data area
  uint32_t Sectors = 0;        // SegmentSizeInSectors
  uint32_t FirstBlock = 0;     // FirstVolumeBlock
  uint32_t Blocks = 0;         // size in blocks
  uint64_t AbsoluteStart = 0;  // disk sector of the segment's first block
};

struct tagNwManifestVolume {
  std::string Name;
  uint8_t SectorsPerBlock = 0;
  uint32_t Blocks = 0;                           // VolumeSizeInBlocks
  std::vector<uint32_t> Fat1, Fat2, Dir1, Dir2;  // the blocks of each chain, in order
  uint32_t SubAllocEntry = 0;                    // entry number of the node, 0 = none
  std::vector<uint32_t> SubAllocFirst;           // value k - 1: first block for pieces of k sectors
  std::vector<uint8_t> Segments;                 // indices into the manifest's segments
  std::vector<tagNwManifestEntry> Entries;       // in entry number order, system entries left out
};

struct tagNwManifestDisk {
  std::string Path;  // set by WriteNwImages
  uint64_t Sectors = 0;
  uint32_t DosStart = 0, DosSectors = 0;
  uint32_t PartitionStart = 0, PartitionSectors = 0;
  uint8_t HotFix = 0;
  uint32_t DataAreaOffset = 0;     // sectors from the partition start
  uint32_t RedirectionSector = 0;  // partition-relative, 0 without a hot-fix area
  // (bad, replacement) partition-relative first sectors of redirected 4 KB units.
  std::vector<std::pair<uint32_t, uint32_t>> Redirected;
  std::vector<uint8_t> Segments;  // indices into the manifest's segments, in table order
};

struct tagNwImages {
  std::vector<std::vector<uint8_t>> Disks;  // the image of disk i
  std::vector<tagNwManifestDisk> DiskInfo;
  std::vector<tagNwManifestSegment> Segments;
  std::vector<tagNwManifestVolume> Volumes;
};

// ---------------------------------------------------------------- operations

inline constexpr uint32_t kNwEndOfChain = 0xFFFFFFFF;
inline constexpr uint32_t kNwSystemParent = 0xFFFFFFFD;
inline constexpr uint32_t kNwNodeParent = 0xFFFFFFFE;
inline constexpr uint32_t kNwUnusedParent = 0xFFFFFFFF;
inline constexpr uint8_t kNwLongNameSpace = 4;

// 1 and the images, or 0 with errorText naming what in the description is
// impossible (the images are then empty). The memory of the disks images
// held before is used for the new ones.
uint8_t BuildNwImages(const tagNwImageSpec& spec, tagNwImages& images, std::string& errorText);

// Writes disk i to folder/disk<i>.img and records the paths; 1 or 0.
uint8_t WriteNwImages(tagNwImages& images, const std::string& folder, std::string& errorText);

// The disk and absolute sector that hold sector `sector` of volume block
// `block`, after the redirection of bad units; 1, or 0 when no segment holds it.
uint8_t LocateNwSector(const tagNwImages& images, uint8_t volume, uint32_t block, uint32_t sector,
                       uint8_t& disk, uint64_t& absolute);

// Writes bytes into a volume, starting at byte `offset` of block `block`
// (sectors along the block, redirection applied); 1, or 0 when a sector
// lies outside the volume.
uint8_t WriteNwVolumeBytes(tagNwImages& images, uint8_t volume, uint32_t block, uint32_t offset,
                           const uint8_t* bytes, uint32_t count);

// Damage after building. copies: bit 0 = copy 1, bit 1 = copy 2.
// The FAT entry of `block` becomes (sequence, link) in the chosen copies.
uint8_t PatchNwFatEntry(tagNwImages& images, uint8_t volume, uint32_t block, uint32_t sequence,
                        uint32_t link, uint8_t copies);
// Bytes at `offset` of directory entry `entryNo` in the chosen copies.
uint8_t PatchNwDirEntry(tagNwImages& images, uint8_t volume, uint32_t entryNo, uint32_t offset,
                        const std::vector<uint8_t>& bytes, uint8_t copies);

// Attaches the disks as memory drives 0x80 + i of the emulated BIOS, after
// detaching every drive; 1, or 0 when a drive could not be attached.
uint8_t AttachNwImages(const tagNwImages& images, uint8_t writable);
// Makes `count` sectors from sector `sector` of volume block `block`
// unreadable on the attached drive that holds them (redirection applied);
// 1 or 0.
uint8_t MakeNwSectorsUnreadable(const tagNwImages& images, uint8_t volume, uint32_t block,
                                uint32_t sector, uint32_t count);

// The stored form of a compressed file: the header 01 01 00 00, the original
// size, then the payload.
std::vector<uint8_t> NwCompressedData(uint32_t originalSize, const std::vector<uint8_t>& payload);

// A sub-allocated piece address.
inline uint32_t NwPieceAddress(uint32_t sectors, uint32_t index) {
  return 0x80000000u | (sectors << 24) | (index & 0xFFFFFF);
}

// A readable listing of the images: disks, partitions, segments, volumes and
// every entry with its path, size, first block and flags.
std::string FormatNwManifest(const tagNwImages& images);
