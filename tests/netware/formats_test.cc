/*
 * Checks the decoders for raw NetWare directory entries, volume tables, sub-allocation nodes,
 * compressed headers, FAT links and DOS time stamps. Small builders lay out byte buffers at
 * literal offsets with recognisable values, the decoder under test reads them, and the result is
 * compared with a table or a computed list. Noise bytes and preset fields show reads past a
 * field's end and writes to fields that must stay untouched. Block lists from SubAllocatedBlocks
 * belong to the caller and go back through std::free.
 */
#include "netware/formats.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/heap.h"

namespace {

// Stores the low byte first through shifts, so the buffer is little-endian whatever the host's
// byte order.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The defaults describe an ordinary live file that FillDirEntry takes, so a case states only what
// it changes. The name and its length byte are set separately because several cases make them
// disagree.
struct DirBytes {
  uint32_t parent = 5;
  uint8_t attributes = 0x20;
  uint8_t attributesHigh = 0;
  uint8_t flags = 0;
  uint8_t nameSpace = 0;
  uint8_t nameLength = 10;
  const char* name = "README.TXT";  // up to 12 bytes stored
  uint16_t time = 0x5A3C;
  uint16_t date = 0x2E21;
  uint32_t size = 1234;
  uint32_t firstBlock = 77;
  uint32_t id = 9;

  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> e(128, 0xCC);  // unread bytes hold noise
    Put32(&e[0x00], parent);
    e[0x04] = attributes;
    e[0x07] = attributesHigh;
    e[0x09] = flags;
    e[0x0A] = nameSpace;
    e[0x0B] = nameLength;
    std::memset(&e[0x0C], 0, 12);
    // A 12-character name fills its slot without a terminator, and the next byte, at 0x18, is
    // still 0xCC. A reader that trusted a length of 13 would therefore pick up noise.
    std::memcpy(&e[0x0C], name, std::min<size_t>(12, std::strlen(name)));
    Put16(&e[0x28], time);
    Put16(&e[0x2A], date);
    Put32(&e[0x30], size);
    Put32(&e[0x34], firstBlock);
    Put32(&e[0x78], id);
    return e;
  }
};

TEST(FillDirEntry, TakesOrSkipsEntries) {
  // Returns a changed copy of the defaults, so no case affects another.
  auto with = [](auto change) {
    DirBytes d;
    change(d);
    return d;
  };
  const struct {
    const char* what;
    DirBytes in;
    int8_t dirsOnly;
    uint8_t taken;
    const char* name;
    uint32_t size;
    uint32_t parent;
    // A 7 here is the preset from the loop and means the entry was refused before the deleted flag
    // was stored, as for parents above 0x80000000. Entries refused for their name space or by
    // dirsOnly have the flag stored already, hence their 1.
    uint8_t deleted, compressed;
  } cases[] = {
      {"file", DirBytes{}, 0, 1, "README.TXT", 1234, 5, 0, 0},
      {"directory has no size", with([](DirBytes& d) { d.attributes = 0x10; }), 0, 1, "README.TXT",
       0, 5, 0, 0},
      {"deleted compressed file",
       with([](DirBytes& d) { d.flags = 0x20, d.attributesHigh = 0x04; }), 0, 1, "README.TXT", 1234,
       5, 1, 1},
      {"parent 0x80000000 is a parent", with([](DirBytes& d) { d.parent = 0x80000000; }), 0, 1,
       "README.TXT", 1234, 0x80000000, 0, 0},
      {"parent above 0x80000000", with([](DirBytes& d) { d.parent = 0x80000001, d.flags = 0x20; }),
       0, 0, "", 0, 0, 7, 0},
      {"volume entry", with([](DirBytes& d) { d.parent = 0xFFFFFFFD; }), 0, 0, "", 0, 0, 7, 0},
      {"length 12", with([](DirBytes& d) { d.name = "ABCDEFGH.XYZ", d.nameLength = 12; }), 0, 1,
       "ABCDEFGH.XYZ", 1234, 5, 0, 0},
      {"length 13", with([](DirBytes& d) { d.name = "ABCDEFGH.XYZ", d.nameLength = 13; }), 0, 1,
       "ABCDEFGH.XYZ", 1234, 5, 0, 0},
      {"length 255", with([](DirBytes& d) { d.name = "ABCDEFGH.XYZ", d.nameLength = 255; }), 0, 1,
       "ABCDEFGH.XYZ", 1234, 5, 0, 0},
      {"length 0", with([](DirBytes& d) { d.nameLength = 0; }), 0, 1, "", 1234, 5, 0, 0},
      {"length cuts stored bytes", with([](DirBytes& d) { d.nameLength = 6; }), 0, 1, "README",
       1234, 5, 0, 0},
      {"other name space, deleted directory",
       with([](DirBytes& d) { d.nameSpace = 4, d.attributes = 0x10, d.flags = 0x20; }), 0, 0, "", 0,
       0, 1, 0},
      {"directories only: file skipped", with([](DirBytes& d) { d.flags = 0x20; }), 1, 0, "", 0, 0,
       1, 0},
      {"directories only: directory taken", with([](DirBytes& d) { d.attributes = 0x31; }), 1, 1,
       "README.TXT", 0, 5, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> entry = c.in.Build();
    // Members of the packed record are read as values (+r.X): a reference
    // to one would be misaligned.
    tagNWDIRENTRY r;
    // These presets are values the decoder would not produce by chance. Selected, Lost and Spare
    // must survive the call, taken or not.
    r.Deleted = 7;
    r.Selected = 0x55;
    r.Lost = 0x66;
    r.Spare[0] = 0x77;
    ASSERT_EQ(FillDirEntry(&r, entry.data(), c.dirsOnly), c.taken);
    EXPECT_EQ(r.Deleted, c.deleted);
    EXPECT_EQ(r.Selected, 0x55);
    EXPECT_EQ(r.Lost, 0x66);
    EXPECT_EQ(r.Spare[0], 0x77);
    // For a refused entry the remaining fields carry no promise; the name, size and parent in its
    // row are only fillers.
    if (!c.taken) continue;
    EXPECT_EQ(std::string(r.Name), c.name);
    EXPECT_EQ(+r.FileSize, c.size);
    EXPECT_EQ(+r.ParentID, c.parent);
    EXPECT_EQ(r.Compressed, c.compressed);
    EXPECT_EQ(r.Attributes, c.in.attributes);
    EXPECT_EQ(+r.FirstBlock, 77u);
    EXPECT_EQ(+r.EntryID, 9u);
    EXPECT_EQ(+r.TimeStamp, 0x5A3C);
    EXPECT_EQ(+r.DateStamp, 0x2E21);
  }
}

// The record is the stride of an array in extended memory: check where the
// fields land in its bytes.
TEST(FillDirEntry, RecordBytes) {
  DirBytes d;
  d.firstBlock = 0x83000005;  // a piece address is kept as stored
  d.flags = 0x20;
  const std::vector<uint8_t> entry = d.Build();
  tagNWDIRENTRY r;
  ASSERT_EQ(FillDirEntry(&r, entry.data(), 0), 1);
  // The name takes 13 bytes with its terminator, so the first block number starts at the odd
  // offset 0x0D. Date precedes time here, the reverse of the disk entry, where time is at 0x28 and
  // date at 0x2A.
  uint8_t b[40];
  std::memcpy(b, &r, sizeof b);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b)), "README.TXT");
  EXPECT_EQ(ReadLE32(b + 0x0D), 0x83000005u);
  EXPECT_EQ(ReadLE32(b + 0x11), 1234u);
  EXPECT_EQ(ReadLE32(b + 0x15), 5u);
  EXPECT_EQ(ReadLE32(b + 0x19), 9u);
  EXPECT_EQ(b[0x1D], 0x20);
  EXPECT_EQ(ReadLE16(b + 0x20), 0x2E21);
  EXPECT_EQ(ReadLE16(b + 0x22), 0x5A3C);
  EXPECT_EQ(b[0x24], 1);
}

// The byte count is passed in because one name holds a zero in its middle, where strlen would
// stop. At most 19 bytes fit: they fill offsets 1 to 0x13, just before the shift.
std::vector<uint8_t> VolumeEntryBytes(const char* name, size_t nameBytes, uint8_t shift) {
  std::vector<uint8_t> e(60, 0);
  e[0] = 3;  // the length byte has no effect
  std::memcpy(&e[1], name, nameBytes);
  e[0x14] = shift;
  e[0x15] = 2;
  e[0x16] = 1;
  // The four bytes of a value differ, and so do the eight values, so a swapped byte order or a
  // mixed-up field shows.
  for (uint32_t k = 0; k < 8; ++k) Put32(&e[0x18 + 4 * k], 0x01020304u * (k + 1));
  e[0x38] = 0xEE;
  return e;
}

TEST(FillVolumeEntry, CopiesTheEntry) {
  const struct {
    const char* what;
    std::vector<uint8_t> entry;
    const char* name;
    // Sectors per block is 1 shifted left by the stored byte: 3 gives 8 and 7 gives 128. A shift
    // of 8 would need 256, which a byte cannot hold, so 0 marks it as invalid.
    uint8_t spb;
  } cases[] = {
      {"short name", VolumeEntryBytes("SYS", 3, 3), "SYS", 8},
      {"bytes behind the length", VolumeEntryBytes("SYSTEM", 6, 4), "SYSTEM", 16},
      {"zero ends the name", VolumeEntryBytes("VOL\0XYZ", 7, 5), "VOL", 32},
      {"15 characters and more", VolumeEntryBytes("ABCDEFGHIJKLMNOPQRS", 19, 7), "ABCDEFGHIJKLMNO",
       128},
      {"shift 8 does not fit", VolumeEntryBytes("BAD", 3, 8), "BAD", 0},
      {"shift 200", VolumeEntryBytes("BAD", 3, 200), "BAD", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tagNWVOLUME v;
    // With the field full of 'Z', the terminator at index 15 can only come from the call.
    std::memset(v.VolumeName, 'Z', sizeof v.VolumeName);
    FillVolumeEntry(&v, c.entry.data());
    EXPECT_EQ(std::string(v.VolumeName), c.name);
    EXPECT_EQ(v.VolumeName[15], 0);
    // All 15 bytes are copied, including those behind an early zero: "XYZ" after "VOL" is still
    // there.
    EXPECT_EQ(std::memcmp(v.VolumeName, &c.entry[1], 15), 0);
    EXPECT_EQ(v.SectorsPerBlock, c.spb);
    EXPECT_EQ(ValidSectorsPerBlock(v.SectorsPerBlock), c.spb != 0);
    EXPECT_EQ(v.NoOfSegments, 2);
    EXPECT_EQ(v.SegmentNo, 1);
    const uint32_t values[8] = {v.SegmentStartSector, v.SegmentSizeInSectors, v.VolumeSizeInBlocks,
                                v.FirstVolumeBlock,   v.FirstFatBlock1,       v.FirstFatBlock2,
                                v.FirstDirBlock1,     v.FirstDirBlock2};
    for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(values[k], 0x01020304u * (k + 1)) << k;
  }
}

TEST(VolumeTable, SignatureAndEntryCount) {
  uint8_t sector[512] = {};
  std::memcpy(sector, "NetWare Volumes", 15);
  EXPECT_EQ(IsVolumeTable(sector), 1);
  // A sector has room for eight entries, so larger stored counts are cut to 8.
  const struct { uint8_t stored, kept; } counts[] = {{0, 0}, {3, 3}, {8, 8}, {9, 8}, {255, 8}};
  for (const auto& c : counts) {
    sector[0x10] = c.stored;
    EXPECT_EQ(NoOfVolumeTableEntries(sector), c.kept) << int{c.stored};
  }
  // The last entry starts at 452 and its 60 bytes end exactly with the sector.
  EXPECT_EQ(VolumeTableEntry(sector, 7) + 60, sector + 512);
  sector[14] = 'S';  // only "NetWare Volume" left
  EXPECT_EQ(IsVolumeTable(sector), 0);
}

// Each 32-bit slot of the buffer holds its own byte position, so the result
// shows where every value was read.
std::vector<uint8_t> NodeBytes() {
  std::vector<uint8_t> node(5 * 128);
  for (uint32_t p = 0; p < node.size(); p += 4) Put32(&node[p], p);
  return node;
}

TEST(SubAllocatedBlocks, FourKBBlocksReadOneEntry) {
  const std::vector<uint8_t> node = NodeBytes();
  // A block of 8 sectors has 7 list slots, one for each possible tail length of 1 to 7 sectors.
  uint32_t* blocks = SubAllocatedBlocks(node.data(), 8);
  ASSERT_NE(blocks, nullptr);
  EXPECT_EQ(std::vector<uint32_t>(blocks, blocks + 7),
            std::vector<uint32_t>({0x14, 0x18, 0x1C, 0x20, 0x24, 0x28, 0x2C}));
  // The size is the end of the last slot read: 0x14 + 7 * 4 = 0x30.
  EXPECT_EQ(SubAllocNodeSize(8), 0x30u);
  std::free(blocks);
}

TEST(SubAllocatedBlocks, SixtyFourKBBlocksSpanFiveEntries) {
  std::vector<uint32_t> expected;
  for (uint32_t p = 0x14; p <= 0x7C; p += 4) expected.push_back(p);  // 27 in entry N
  for (uint32_t e = 1; e <= 3; ++e) {
    for (uint32_t p = 0x10; p <= 0x7C; p += 4) expected.push_back(e * 128 + p);  // 28 each
  }
  // 127 slots are needed and 27 + 3 * 28 = 111 are filled so far, so the fifth entry gives 16,
  // from 0x10 to 0x4C.
  for (uint32_t p = 0x10; expected.size() < 127; p += 4) expected.push_back(4 * 128 + p);
  ASSERT_EQ(expected.back(), 4 * 128 + 0x4Cu);

  const std::vector<uint8_t> node = NodeBytes();
  uint32_t* blocks = SubAllocatedBlocks(node.data(), 128);
  ASSERT_NE(blocks, nullptr);
  EXPECT_EQ(std::vector<uint32_t>(blocks, blocks + 127), expected);
  EXPECT_EQ(SubAllocNodeSize(128), expected.back() + 4);
  std::free(blocks);
}

TEST(SubAllocatedBlocks, RefusesWhatCannotBeRead) {
  const std::vector<uint8_t> node = NodeBytes();
  EXPECT_EQ(SubAllocatedBlocks(node.data(), 0), nullptr);
  EXPECT_EQ(SubAllocatedBlocks(node.data(), 255), nullptr);
  EXPECT_EQ(SubAllocNodeSize(0), 0u);
  // The failure setting outlives the call, so it is lifted with -1 before other tests allocate.
  HeapFailAfter(0);
  EXPECT_EQ(SubAllocatedBlocks(node.data(), 16), nullptr);
  HeapFailAfter(-1);
}

TEST(DosDateTime, Fields) {
  // 2011-09-30 23:59:58 and the widest fields: 2107-15-31 31:63:62.
  EXPECT_EQ(DosYear(0x3F3E), 2011);
  // 0x3F3E splits into 31, 9 and 30: year counted from 1980 in the top 7 bits, month in 4, day in
  // 5. Seconds are stored halved, so 29 reads as 58.
  EXPECT_EQ(DosMonth(0x3F3E), 9);
  EXPECT_EQ(DosDay(0x3F3E), 30);
  EXPECT_EQ(DosHours(0xBF7D), 23);
  EXPECT_EQ(DosMinutes(0xBF7D), 59);
  EXPECT_EQ(DosSeconds(0xBF7D), 58);
  EXPECT_EQ(DosYear(0xFFFF), 2107);
  EXPECT_EQ(DosMonth(0xFFFF), 15);
  EXPECT_EQ(DosDay(0xFFFF), 31);
  EXPECT_EQ(DosHours(0xFFFF), 31);
  EXPECT_EQ(DosMinutes(0xFFFF), 63);
  EXPECT_EQ(DosSeconds(0xFFFF), 62);
}

TEST(CompressedHeader, Signature) {
  // The size is little-endian: 0x10, 0x27 is 0x2710, or 10000.
  uint8_t sector[8] = {1, 1, 0, 0, 0x10, 0x27, 0, 0};
  EXPECT_EQ(IsCompressedHeader(sector), 1);
  EXPECT_EQ(ReadLE32(sector + kCompressedSize), 10000u);
  sector[2] = 1;
  EXPECT_EQ(IsCompressedHeader(sector), 0);
}

// A link with the top bit set ends the chain; bits 24 to 30 then give the sectors and the low 24
// bits the index, so 0x83001234 is 3 sectors at index 0x1234. 0 and 0xFFFFFFFF end a chain without
// a piece.
TEST(Fat, LinksAndPieceAddresses) {
  const struct {
    uint32_t link;
    uint8_t end, piece, sectors;
    uint32_t index;
  } cases[] = {
      {0, 1, 0, 0, 0},
      {0xFFFFFFFF, 1, 0, 0x7F, 0xFFFFFF},
      {1, 0, 0, 0, 1},
      {0x7FFFFFFF, 0, 0, 0, 0},
      {0x80000005, 1, 0, 0, 5},  // a piece of 0 sectors is refused
      {0x81000000, 1, 1, 1, 0},
      {0x83001234, 1, 1, 3, 0x1234},
      {0xFFFFFFFE, 1, 1, 0x7F, 0xFFFFFE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.link);
    EXPECT_EQ(IsChainEnd(c.link), c.end);
    EXPECT_EQ(IsPieceAddress(c.link), c.piece);
    // Without the top bit there is no piece to decode, and the zeros in those rows are not
    // compared.
    if (c.link & 0x80000000) {
      EXPECT_EQ(PieceSectors(c.link), c.sectors);
      EXPECT_EQ(PieceIndex(c.link), c.index);
    }
  }
}

}  // namespace
