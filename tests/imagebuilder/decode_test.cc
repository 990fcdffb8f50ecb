// The images the builder writes, read back by an independent decoder and
// compared with the manifest: partitions, hot-fix areas, volume tables, both
// FAT and directory copies, every entry and every file's stored bytes.
#include <gtest/gtest.h>

#include <functional>

#include "imagebuilder/demo.h"
#include "imagebuilder/image_builder.h"
#include "imagebuilder/nw_decoder.h"

namespace {

using nwdecode::Le32;

// A fixed generator, so the same seed and length give the same bytes on each run. The arithmetic
// is unsigned and may wrap. Bits 16 to 23 are taken because the low bits of such a generator
// repeat after a short period.
std::vector<uint8_t> Pattern(uint32_t seed, size_t n) {
  std::vector<uint8_t> out(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(x >> 16);
  }
  return out;
}

tagNwEntrySpec FileOf(const std::string& name, size_t size, uint32_t seed) {
  return NwFile(name, Pattern(seed, size));
}

// A tree whose file sizes sit on the edges of sectors, pieces and blocks.
std::vector<tagNwEntrySpec> EdgeTree(uint32_t blockBytes) {
  std::vector<tagNwEntrySpec> files;
  // With 4096-byte blocks, blockBytes - 512 is 3584 bytes, seven sectors, the largest tail that
  // can go into a piece. One byte more needs eight sectors and so a whole block.
  const size_t sizes[] = {1,
                          511,
                          512,
                          513,
                          blockBytes - 512,
                          blockBytes - 511,
                          blockBytes,
                          blockBytes + 1,
                          2 * blockBytes + 1000};
  uint32_t seed = 1;
  for (size_t size : sizes) {
    files.push_back(FileOf("F" + std::to_string(seed) + ".BIN", size, seed));
    ++seed;
  }
  tagNwEntrySpec empty = FileOf("EMPTY", 0, 0);
  tagNwEntrySpec noData = FileOf("NODATA", 0, 0);
  // The size field claims 1234 bytes although nothing is stored, so the size and the block chain
  // have to be checked apart from each other.
  noData.SizeField = 1234;
  tagNwEntrySpec whole = FileOf("WHOLE.BIN", 100, 50);
  // At 100 bytes this file would fit a piece; the flag keeps it in a whole block, and the shapes
  // test exempts it by name.
  whole.WholeBlocks = 1;
  tagNwEntrySpec deleted = FileOf("GONE.TXT", 700, 51);
  deleted.Deleted = 1;
  tagNwEntrySpec packed;
  packed.Name = "PACKED.DAT";
  packed.Data = NwCompressedData(5000, Pattern(52, 900));
  packed.Compressed = 1;
  // The size field gives the 5000 bytes of the unpacked file, not the length of what is stored.
  packed.SizeField = 5000;
  tagNwEntrySpec longName = FileOf("LONGNA~1.TXT", 300, 53);
  longName.LongName = "A rather long file name.txt";
  tagNwEntrySpec oddSize = NwDir("ODDSIZE", {});
  // A directory with a size field that is not zero, to see that the value is carried through as it
  // is.
  oddSize.SizeField = 0x12345678;
  tagNwEntrySpec lost = NwDir("LOSTDIR", {FileOf("CHILD.TXT", 800, 54), NwDir("SUB", {})});
  lost.LostParent = 1;
  tagNwEntrySpec lostFile = FileOf("ALONE.TXT", 10, 55);
  lostFile.LostParent = 1;
  return {NwDir("DATA", files),
          empty,
          noData,
          whole,
          deleted,
          NwDir("SUB", {packed, longName, NwDir("DEEP", {lostFile})}),
          oddSize,
          lost};
}

// The decoded path of an entry (DOS parents only) and whether a parent is
// missing on the way up.
std::string DecodedPath(const std::map<uint32_t, nwdecode::Entry>& byId, const nwdecode::Entry& e,
                        bool& lost) {
  // Puts each parent's name in front of what it has so far. When A.TXT lies in DIR and DIR's own
  // parent is not in byId, the result is "DIR/A.TXT" with lost set.
  std::string path = e.Name;
  uint32_t parent = e.Parent;
  lost = false;
  // Parent 0 is the root and ends the walk. The limit of 64 steps keeps parents that point at each
  // other from looping forever; running into it does not set lost.
  for (int depth = 0; parent != 0 && depth < 64; ++depth) {
    auto it = byId.find(parent);
    if (it == byId.end()) {
      lost = true;
      break;
    }
    path = it->second.Name + "/" + path;
    parent = it->second.Parent;
  }
  return path;
}

// Compares from the outside in: disks, segments, volumes, entries, file bytes. A failed ASSERT
// leaves only this helper, so the calling test still goes on.
void ExpectDecodesToManifest(const tagNwImages& images) {
  nwdecode::Reader r(images.Disks);
  ASSERT_TRUE(r.ReadAll());

  for (size_t i = 0; i < images.DiskInfo.size(); ++i) {
    SCOPED_TRACE("disk " + std::to_string(i));
    const tagNwManifestDisk& d = images.DiskInfo[i];
    const nwdecode::Partition& p = r.Partitions[i];
    EXPECT_EQ(p.Start, d.PartitionStart);
    EXPECT_EQ(p.Sectors, d.PartitionSectors);
    EXPECT_EQ(d.Sectors * 512, images.Disks[i].size());
    // Widened to 64 bits before the addition, so that a start and a length that are too large
    // cannot wrap and pass the check.
    EXPECT_LE(uint64_t{p.Start} + p.Sectors, d.Sectors);
    EXPECT_EQ(p.HotFix, d.HotFix);
    EXPECT_EQ(p.DataArea, d.DataAreaOffset);
    EXPECT_EQ(p.Redirected, d.Redirected);
    ASSERT_EQ(p.Table.size(), d.Segments.size());
    // Every copy of the hot-fix header and of the volume table is the same.
    for (uint32_t at : {64u, 96u, 128u}) {
      if (d.HotFix) {
        // The first copy lies at sector 32 of the partition, the others at 64, 96 and 128. A disk
        // without hot-fix has no such header to compare.
        EXPECT_EQ(0, std::memcmp(r.Sector(i, p.Start + 32), r.Sector(i, p.Start + at), 512));
      }
      // The volume table uses the same four offsets, counted from the data area and not from the
      // start of the partition.
      EXPECT_EQ(0, std::memcmp(r.Sector(i, p.Start + p.DataArea + 32),
                               r.Sector(i, p.Start + p.DataArea + at), 512));
    }
  }

  for (const tagNwManifestSegment& ms : images.Segments) {
    const tagNwManifestVolume& v = images.Volumes[ms.Volume];
    const nwdecode::Segment& s = r.Partitions[ms.Disk].Table[ms.TableIndex];
    SCOPED_TRACE(v.Name + " segment " + std::to_string(ms.SegmentNo));
    EXPECT_EQ(s.Name, v.Name);
    EXPECT_EQ(s.Spb, v.SectorsPerBlock);
    EXPECT_EQ(s.NoOfSegments, v.Segments.size());
    EXPECT_EQ(s.SegmentNo, ms.SegmentNo);
    EXPECT_EQ(s.Start, ms.StartSector);
    EXPECT_EQ(s.Sectors, ms.Sectors);
    // The block total, the segment count and the starts of the FAT and directory copies describe
    // the whole volume, yet each segment's table entry repeats them, so they are checked for each
    // segment.
    EXPECT_EQ(s.VolumeBlocks, v.Blocks);
    EXPECT_EQ(s.FirstBlock, ms.FirstBlock);
    EXPECT_EQ(s.Fat1, v.Fat1[0]);
    EXPECT_EQ(s.Fat2, v.Fat2[0]);
    EXPECT_EQ(s.Dir1, v.Dir1[0]);
    EXPECT_EQ(s.Dir2, v.Dir2[0]);
    // Three offsets add up to the place on the disk: the partition, its data area, and the segment
    // within that area.
    EXPECT_EQ(uint64_t{r.Partitions[ms.Disk].Start} + r.Partitions[ms.Disk].DataArea + s.Start,
              ms.AbsoluteStart);
  }

  for (const tagNwManifestVolume& v : images.Volumes) {
    SCOPED_TRACE("volume " + v.Name);
    const std::vector<nwdecode::Segment>& vol = r.Volumes[v.Name];
    ASSERT_EQ(vol.size(), v.Segments.size());
    std::vector<uint32_t> chain1, chain2, dirChain1, dirChain2;
    std::vector<uint8_t> fat = r.LoadFat(vol, 1, chain1);
    std::vector<uint8_t> fat2 = r.LoadFat(vol, 2, chain2);
    ASSERT_FALSE(fat.empty());
    EXPECT_EQ(chain1, v.Fat1);
    EXPECT_EQ(chain2, v.Fat2);
    EXPECT_TRUE(fat == fat2) << "the two FAT copies differ";
    // Both directory copies are found through the first FAT copy, which is why the FAT has to be
    // loaded and checked before this.
    std::vector<uint8_t> dir = r.Directory(vol, fat, 1, dirChain1);
    std::vector<uint8_t> dir2 = r.Directory(vol, fat, 2, dirChain2);
    // Stops here on an empty directory, since its first bytes are read directly below.
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dirChain1, v.Dir1);
    EXPECT_EQ(dirChain2, v.Dir2);
    EXPECT_TRUE(dir == dir2) << "the two directory copies differ";
    EXPECT_EQ(Le32(&dir[0]), 0xFFFFFFFDu);
    uint32_t node = 0;
    // Returns the first blocks of the sub-allocation chains and sets node to the entry that holds
    // them. FileBytes needs the list later to find the tails of files.
    std::vector<uint32_t> subAlloc = nwdecode::Reader::SubAllocation(dir, vol[0].Spb, node);
    EXPECT_EQ(node, v.SubAllocEntry);
    EXPECT_EQ(subAlloc, v.SubAllocFirst);

    std::vector<nwdecode::Entry> entries = nwdecode::Reader::Entries(dir);
    // Must hold before the loop, which pairs both lists by index; they have to be in the same
    // order as well.
    ASSERT_EQ(entries.size(), v.Entries.size());
    // Only entries of name space 0 go in, because DecodedPath builds its paths from DOS names.
    std::map<uint32_t, nwdecode::Entry> byId;
    for (const nwdecode::Entry& e : entries)
      if (e.NameSpace == 0) byId[e.EntryId] = e;
    for (size_t i = 0; i < entries.size(); ++i) {
      const nwdecode::Entry& e = entries[i];
      const tagNwManifestEntry& m = v.Entries[i];
      SCOPED_TRACE(m.Path);
      EXPECT_EQ(e.EntryNo, m.EntryNo);
      EXPECT_EQ(e.EntryId, m.EntryNo);
      EXPECT_EQ(e.Parent, m.ParentId);
      EXPECT_EQ(e.Name, m.Name);
      EXPECT_EQ(e.NameSpace, m.NameSpace);
      EXPECT_EQ(e.Attributes, m.Attributes);
      EXPECT_EQ((e.Attributes & 0x10) != 0, m.Directory != 0);
      EXPECT_EQ(e.Deleted, m.Deleted);
      EXPECT_EQ(e.Compressed, m.Compressed);
      EXPECT_EQ(e.Size, m.Size);
      EXPECT_EQ(e.FirstBlock, m.FirstBlock);
      EXPECT_EQ(e.Date, m.Date);
      EXPECT_EQ(e.Time, m.Time);
      if (e.NameSpace == 0) {
        bool lost = false;
        EXPECT_EQ(DecodedPath(byId, e, lost), m.Path);
        EXPECT_EQ(lost, m.Lost != 0);
      }
      // A directory has no block chain to follow. File entries of other name spaces do go on to
      // the chain and content checks.
      if (m.Directory) continue;
      std::vector<uint32_t> blocks;
      uint32_t piece = 0;
      // Splits the chain into whole blocks and the piece at its end; a piece of 0 means the file
      // has none.
      ASSERT_TRUE(nwdecode::Reader::Chain(fat, e.FirstBlock, blocks, piece));
      EXPECT_EQ(blocks, m.Blocks);
      EXPECT_EQ(piece, m.Piece);
      bool ok = false;
      std::vector<uint8_t> stored = r.FileBytes(vol, fat, subAlloc, e.FirstBlock, ok);
      ASSERT_TRUE(ok);
      // Storage is rounded up, so it may be longer than the data. It must not be shorter, or the
      // comparison below would read past its end.
      ASSERT_GE(stored.size(), m.Data.size());
      EXPECT_TRUE(std::equal(m.Data.begin(), m.Data.end(), stored.begin())) << "content differs";
      EXPECT_TRUE(std::all_of(stored.begin() + m.Data.size(), stored.end(), [](uint8_t b) {
        return b == 0;
      })) << "bytes behind the end of the file are not zero";
      // Less than one block may be left over, so no chain holds a block it does not need. For a
      // file without data this means nothing is stored at all.
      EXPECT_LT(stored.size() - m.Data.size(), vol[0].Spb * 512u);
    }
  }
}

TEST(ImageBuilderDecode, DemoDisksHoldWhatTheManifestSays) {
  tagNwImages images;
  std::string errorText;
  ASSERT_TRUE(BuildNwImages(NwDemoSpec(), images, errorText)) << errorText;
  ExpectDecodesToManifest(images);

  // What the demo promises: deleted, compressed and lost entries, a bad
  // unit, and DATA running on from disk 0 onto disk 1.
  const tagNwManifestVolume& sys = images.Volumes[0];
  auto count = [&](const tagNwManifestVolume& v, std::function<bool(const tagNwManifestEntry&)> f) {
    return std::count_if(v.Entries.begin(), v.Entries.end(), f);
  };
  EXPECT_GE(count(sys, [](auto& e) { return e.Deleted; }), 2);
  EXPECT_GE(count(sys, [](auto& e) { return e.Compressed; }), 1);
  // A lost directory whose path is its name alone: its own parent is the missing one, not one
  // further up.
  EXPECT_GE(count(sys, [](auto& e) { return e.Lost && e.Directory && e.Path == e.Name; }), 1);
  EXPECT_GE(count(sys, [](auto& e) { return e.NameSpace != 0; }), 1);
  EXPECT_EQ(images.DiskInfo[0].Redirected.size(), 1u);
  const tagNwManifestVolume& data = images.Volumes[1];
  ASSERT_EQ(data.Segments.size(), 2u);
  EXPECT_EQ(images.Segments[data.Segments[1]].Disk, 1);
  // First block of the second segment. A chain crosses over when one block lies below this number
  // and the next at or above it; chains of fewer than two blocks cannot count.
  uint32_t second = images.Segments[data.Segments[1]].FirstBlock;
  EXPECT_GE(count(data,
                  [&](auto& e) {
                    for (size_t i = 1; i < e.Blocks.size(); ++i)
                      if (e.Blocks[i - 1] < second && e.Blocks[i] >= second) return true;
                    return false;
                  }),
            1)
      << "no chain crosses from the first segment into the second";
}

// Shift gives the sectors per block as a power of two: 3 stands for 8 sectors or 4096 bytes, 7 for
// 128 sectors or 65536 bytes.
struct tagShapeCase {
  uint8_t Shift;
  uint8_t SubAllocation;
  uint8_t HotFix;
};

class ImageBuilderShapes : public ::testing::TestWithParam<tagShapeCase> {};

TEST_P(ImageBuilderShapes, EveryBlockSizeDecodesToTheManifest) {
  const tagShapeCase c = GetParam();
  uint32_t spb = 1u << c.Shift;
  tagNwImageSpec spec;
  tagNwDiskSpec disk;
  disk.HotFix = c.HotFix;
  disk.TailSectors = 40;
  spec.Disks = {disk};
  tagNwVolumeSpec v;
  v.Name = "VOL";
  v.BlockShift = c.Shift;
  v.SubAllocation = c.SubAllocation;
  // The block count shrinks as the blocks grow: 64 + 24 = 88 blocks of 8 sectors, but 4 + 24 = 28
  // blocks of 128.
  v.Segments = {{0, 512 / spb + 24}};
  v.Root = EdgeTree(spb * 512);
  spec.Volumes = {v};
  tagNwImages images;
  std::string errorText;
  ASSERT_TRUE(BuildNwImages(spec, images, errorText)) << errorText;
  ExpectDecodesToManifest(images);

  // Sub-allocation decides where the short tails go.
  for (const tagNwManifestEntry& e : images.Volumes[0].Entries) {
    if (e.Directory || e.Data.empty() || e.NameSpace) continue;
    SCOPED_TRACE(e.Path);
    size_t tail = e.Data.size() % (spb * 512);
    // The tail is what the last whole block leaves over, and it fits when its sectors are fewer
    // than a block's. With 8 sectors per block, 700 bytes take two sectors and fit, 3585 bytes
    // take eight and do not, and 4096 bytes leave no tail.
    bool fitsPiece = tail != 0 && (tail + 511) / 512 < spb && e.Name != "WHOLE.BIN";
    // Without sub-allocation the right side is false for each file, so no entry may have a piece.
    EXPECT_EQ(e.Piece != 0, c.SubAllocation && fitsPiece);
  }
  if (c.SubAllocation) {
    // The node: 27 values in its first entry, 28 in each further one.
    uint32_t values = spb - 1;
    // Blocks of 32 sectors have 31 values: 27 and then 4, so two entries. Blocks of 128 have 127:
    // 27 and then 100, so five, and the first entry of the tree is number 6, behind entry 0 and
    // the node.
    uint32_t nodeEntries = values <= 27 ? 1 : 1 + (values - 27 + 27) / 28;
    EXPECT_EQ(images.Volumes[0].Entries.front().EntryNo, 1 + nodeEntries);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ImageBuilderShapes,
                         ::testing::Values(tagShapeCase{3, 1, 1}, tagShapeCase{4, 1, 1},
                                           tagShapeCase{5, 1, 0}, tagShapeCase{6, 1, 1},
                                           tagShapeCase{7, 1, 1}, tagShapeCase{3, 0, 0},
                                           tagShapeCase{7, 0, 1}),
                         [](const auto& test) {
                           // Test names must differ and hold only letters and digits. The case {5,
                           // 1, 0} becomes "Spb32SubAllocNoHotFix"; the two cases with shift 3 and
                           // the two with shift 7 differ in their later parts.
                           return "Spb" + std::to_string(1 << test.param.Shift) +
                                  (test.param.SubAllocation ? "SubAlloc" : "WholeBlocks") +
                                  (test.param.HotFix ? "HotFix" : "NoHotFix");
                         });

TEST(ImageBuilderDecode, SegmentsOverSeveralDisksWithBadUnits) {
  tagNwImageSpec spec;
  tagNwDiskSpec withDos;
  withDos.DosSectors = 100;
  withDos.HotFixSectors = 4096;
  tagNwDiskSpec plain;
  plain.PartitionStart = 10000;
  spec.Disks = {withDos, plain};
  // Three segments of 512 blocks: FAT blocks 0 and 1 in the first, block 2
  // (entries 1024..1535) at the start of the third.
  tagNwVolumeSpec big;
  big.Name = "BIG";
  big.Segments = {{0, 512}, {1, 512}, {0, 512}};
  // More than 1024 blocks of data, so with segments of 512 blocks the file has to run through all
  // three.
  big.Root = {FileOf("HUGE.BIN", 1300 * 4096 + 77, 7), FileOf("SMALL.TXT", 99, 8)};
  tagNwVolumeSpec sys;
  sys.Name = "SYS";
  sys.Segments = {{1, 80}};
  sys.Root = {FileOf("A.TXT", 5000, 9)};
  spec.Volumes = {big, sys};

  tagNwImages images;
  std::string errorText;
  ASSERT_TRUE(BuildNwImages(spec, images, errorText)) << errorText;
  // The first build only shows which blocks the files get; the second uses the same description
  // with some of them marked bad. The reference points into images, so it must not be used once
  // the second build has filled images again.
  const std::vector<uint32_t>& huge = images.Volumes[0].Entries[0].Blocks;
  ASSERT_GT(huge.size(), 1200u);
  // Bad units under the big file in the first and the third segment, and
  // under SYS's file on the other disk.
  spec.Volumes[0].BadBlocks = {huge[3], huge[1250]};
  spec.Volumes[1].BadBlocks = {images.Volumes[1].Entries[0].Blocks[0]};
  ASSERT_TRUE(BuildNwImages(spec, images, errorText)) << errorText;

  EXPECT_EQ(images.Volumes[0].Fat1, (std::vector<uint32_t>{0, 1, 1024}));
  // The second copy lies 64 blocks behind the first in the same segment: 0 and 1 become 64 and 65,
  // 1024 becomes 1088.
  EXPECT_EQ(images.Volumes[0].Fat2, (std::vector<uint32_t>{64, 65, 1088}));
  ASSERT_EQ(images.DiskInfo[0].Redirected.size(), 2u);
  // Disk 0 carries the two bad units of BIG, one in each of its segments there, and disk 1 the one
  // under SYS.
  ASSERT_EQ(images.DiskInfo[1].Redirected.size(), 1u);
  EXPECT_EQ(images.DiskInfo[0].DosSectors, 100u);
  EXPECT_EQ(images.DiskInfo[1].PartitionStart, 10000u);
  // Disk 0 lists BIG's first and third segment, disk 1 its second and SYS.
  EXPECT_EQ(images.DiskInfo[0].Segments.size(), 2u);
  EXPECT_EQ(images.DiskInfo[1].Segments.size(), 2u);
  ExpectDecodesToManifest(images);

  // The bad places hold junk, so only a reader that follows the table
  // finds the data.
  for (size_t d = 0; d < 2; ++d)
    for (const auto& [bad, good] : images.DiskInfo[d].Redirected) {
      // The bad sector is counted from the partition's start, so that start is added; 512ull makes
      // the byte offset 64 bits wide.
      const uint8_t* p = &images.Disks[d][(images.DiskInfo[d].PartitionStart + bad) * 512ull];
      EXPECT_EQ(0, std::memcmp(p, "BAD UNIT", 8));
      // The replacement has to lie in front of the data area, where no segment can claim it.
      EXPECT_LT(good, images.DiskInfo[d].DataAreaOffset);
    }
}

// The description is made anew for each build, so neither it nor the builder may depend on the
// clock, on chance or on an earlier run.
TEST(ImageBuilderDecode, SameDescriptionSameBytes) {
  tagNwImages a, b;
  std::string errorText;
  ASSERT_TRUE(BuildNwImages(NwDemoSpec(), a, errorText)) << errorText;
  ASSERT_TRUE(BuildNwImages(NwDemoSpec(), b, errorText)) << errorText;
  EXPECT_TRUE(a.Disks == b.Disks);
  EXPECT_EQ(FormatNwManifest(a), FormatNwManifest(b));
}

// Break spoils one thing in a description that is otherwise good. What becomes part of the test's
// name, so it may hold only letters and digits.
struct tagBadSpecCase {
  const char* What;
  std::function<void(tagNwImageSpec&)> Break;
};

class ImageBuilderRefuses : public ::testing::TestWithParam<tagBadSpecCase> {};

TEST_P(ImageBuilderRefuses, ImpossibleDescriptions) {
  tagNwImageSpec spec;
  spec.Disks = {tagNwDiskSpec{}};
  tagNwVolumeSpec v;
  v.Name = "VOL";
  v.Segments = {{0, 100}};
  v.Root = {FileOf("A.TXT", 10, 1)};
  spec.Volumes = {v};
  GetParam().Break(spec);
  tagNwImages images;
  std::string errorText;
  EXPECT_EQ(BuildNwImages(spec, images, errorText), 0);
  EXPECT_FALSE(errorText.empty());
  // A refusal must leave nothing half built behind, so that a caller cannot take part of a result
  // for a whole one.
  EXPECT_TRUE(images.Disks.empty() && images.Volumes.empty() && images.Segments.empty());
}

// Several cases sit right at a limit: a volume name of 16 characters, a file name of 13, and bad
// block 100 in a volume whose blocks run from 0 to 99. In VolumeFull the file alone needs all 100
// blocks, which leaves none for the FAT and the directory.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageBuilderRefuses,
    ::testing::Values(
        tagBadSpecCase{"NoDisk", [](tagNwImageSpec& s) { s.Disks.clear(); }},
        tagBadSpecCase{"LongVolumeName",
                       [](tagNwImageSpec& s) { s.Volumes[0].Name = "SIXTEEN_LETTERS_"; }},
        tagBadSpecCase{"BlockShift8", [](tagNwImageSpec& s) { s.Volumes[0].BlockShift = 8; }},
        tagBadSpecCase{"SegmentOnMissingDisk",
                       [](tagNwImageSpec& s) { s.Volumes[0].Segments[0].Disk = 1; }},
        tagBadSpecCase{"SegmentTooSmallForTheFat",
                       [](tagNwImageSpec& s) { s.Volumes[0].Segments[0].Blocks = 65; }},
        tagBadSpecCase{"VolumeFull",
                       [](tagNwImageSpec& s) { s.Volumes[0].Root[0].Data.resize(100 * 4096); }},
        tagBadSpecCase{"NameOf13Bytes",
                       [](tagNwImageSpec& s) { s.Volumes[0].Root[0].Name = "THIRTEEN.BYTE"; }},
        tagBadSpecCase{"FileWithChildren",
                       [](tagNwImageSpec& s) { s.Volumes[0].Root[0].Children.resize(1); }},
        tagBadSpecCase{"NineSegmentsOnOneDisk",
                       [](tagNwImageSpec& s) {
                         s.Volumes[0].Segments.assign(9, {0, 100});
                       }},
        tagBadSpecCase{"BadBlockWithoutHotFix",
                       [](tagNwImageSpec& s) {
                         // Without a hot-fix area there is nowhere to redirect block 90 to,
                         // although the block itself exists.
                         s.Disks[0].HotFix = 0;
                         s.Volumes[0].BadBlocks = {90};
                       }},
        tagBadSpecCase{"BadBlockOutsideTheVolume",
                       [](tagNwImageSpec& s) { s.Volumes[0].BadBlocks = {100}; }},
        tagBadSpecCase{"BadBlockTwice",
                       [](tagNwImageSpec& s) {
                         s.Volumes[0].BadBlocks = {90, 90};
                       }},
        tagBadSpecCase{"HotFixPoolExhausted",
                       [](tagNwImageSpec& s) {
                         s.Disks[0].HotFixSectors = 176;  // one replacement unit
                         // Two bad blocks need two replacement units, and the area has one.
                         s.Volumes[0].BadBlocks = {90, 91};
                       }},
        tagBadSpecCase{"HotFixAreaNotInUnits",
                       [](tagNwImageSpec& s) { s.Disks[0].HotFixSectors = 300; }},
        tagBadSpecCase{"PartitionOverDos",
                       [](tagNwImageSpec& s) {
                         s.Disks[0].DosSectors = 1000;
                         // The partition would begin at sector 500, inside the 1000 sectors given
                         // to DOS.
                         s.Disks[0].PartitionStart = 500;
                       }}),
    [](const auto& test) { return std::string(test.param.What); });

}  // namespace
