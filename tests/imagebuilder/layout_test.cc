// What the lost-volume search recognises a volume by, checked on the images
// the builder writes: the first FAT sector, its copy 512 sectors later, the
// block size that copy reveals, the directory's first block; and the damage
// helpers, which change exactly what they are asked to.
#include <gtest/gtest.h>

#include "imagebuilder/demo.h"
#include "imagebuilder/image_builder.h"
#include "imagebuilder/nw_decoder.h"
#include "platform/bios_disk.h"

namespace {

using nwdecode::Le32;

// Sequence numbers never negative; a link to an entry inside the sector has
// the next sequence number there.
bool FatSectorConsistent(const uint8_t* s) {
  for (int e = 0; e < 64; ++e) {
    if (static_cast<int32_t>(Le32(s + 8 * e)) < 0) return false;
    uint32_t link = Le32(s + 8 * e + 4);
    if (link != 0 && link < 64 && Le32(s + 8 * link) != Le32(s + 8 * e) + 1) return false;
  }
  return true;
}

// The block size that a FAT's copy 2 reveals: the first k of 4, 8, 16, 32,
// 64 whose entry starts a chain parallel to entry 0's (0 when none).
uint32_t RevealedSpb(const uint8_t* twoSectors) {
  for (uint32_t k : {4u, 8u, 16u, 32u, 64u})
    if (Le32(twoSectors + 8 * k) == 0 && Le32(twoSectors + 8 * k + 4) == Le32(twoSectors + 4) + k)
      return 512 / k;
  return 0;
}

std::vector<uint8_t> Bytes(size_t n, uint8_t value) {
  return std::vector<uint8_t>(n, value);
}

void ExpectRecognisable(const tagNwImages& images) {
  for (const tagNwManifestVolume& v : images.Volumes) {
    SCOPED_TRACE(v.Name);
    const tagNwManifestSegment& first = images.Segments[v.Segments[0]];
    const std::vector<uint8_t>& disk = images.Disks[first.Disk];
    const uint8_t* start = &disk[first.AbsoluteStart * 512];
    const tagNwManifestDisk& d = images.DiskInfo[first.Disk];
    if (first.TableIndex == 0) {
      EXPECT_EQ(first.AbsoluteStart, d.PartitionStart + d.DataAreaOffset + 160u);
    }
    EXPECT_EQ(Le32(start), 0u);
    EXPECT_NE(Le32(start + 4), 0u);
    EXPECT_TRUE(FatSectorConsistent(start));
    ASSERT_LE((first.AbsoluteStart + 514) * 512, disk.size());
    EXPECT_EQ(0, std::memcmp(start, start + 512 * 512, 512));
    EXPECT_EQ(RevealedSpb(start + 512 * 512), v.SectorsPerBlock);
    // Every further segment that holds FAT blocks starts with one, repeated
    // 512 sectors later.
    for (size_t s = 1; s < v.Segments.size(); ++s) {
      const tagNwManifestSegment& seg = images.Segments[v.Segments[s]];
      if (std::find(v.Fat1.begin(), v.Fat1.end(), seg.FirstBlock) == v.Fat1.end()) continue;
      const uint8_t* p = &images.Disks[seg.Disk][seg.AbsoluteStart * 512];
      EXPECT_EQ(0, std::memcmp(p, p + 512 * 512, 512)) << "segment " << s;
    }
    // The first block of the first segment that starts like a directory is
    // directory copy 1.
    for (uint32_t b = 0; b < first.Blocks; ++b) {
      if (Le32(start + uint64_t{b} * v.SectorsPerBlock * 512) != 0xFFFFFFFDu) continue;
      EXPECT_EQ(b, v.Dir1[0]);
      break;
    }
  }
}

TEST(ImageBuilderLayout, VolumesAreRecognisableByTheirFat) {
  tagNwImages images;
  std::string errorText;
  ASSERT_TRUE(BuildNwImages(NwDemoSpec(), images, errorText)) << errorText;
  ExpectRecognisable(images);
  for (uint8_t shift = 3; shift <= 7; ++shift) {
    SCOPED_TRACE("block shift " + std::to_string(shift));
    tagNwImageSpec spec;
    spec.Disks = {tagNwDiskSpec{}};
    tagNwVolumeSpec v;
    v.Name = "V";
    v.BlockShift = shift;
    v.Segments = {{0, (512u >> shift) + 40}};
    // Two-block files from block 4 on (a one-block file first, behind the
    // FAT and the directory): a chain starting at 4, 8, 16 or 32 would read
    // as the start of a FAT copy 2 of a larger block size.
    for (int i = 0; i < 16; ++i) {
      tagNwEntrySpec f;
      f.Name = "F" + std::to_string(i);
      f.Data = Bytes(((i ? 2u : 1u) << shift) * 512, static_cast<uint8_t>(i + 1));
      v.Root.push_back(f);
    }
    spec.Volumes = {v};
    ASSERT_TRUE(BuildNwImages(spec, images, errorText)) << errorText;
    ExpectRecognisable(images);
  }
}

TEST(ImageBuilderLayout, DamageHelpersChangeOnlyWhatTheyName) {
  tagNwImages clean;
  std::string errorText;
  ASSERT_TRUE(BuildNwImages(NwDemoSpec(), clean, errorText)) << errorText;
  const tagNwManifestVolume& sys = clean.Volumes[0];
  const tagNwManifestEntry* log = nullptr;
  for (const tagNwManifestEntry& e : sys.Entries)
    if (e.Path == "SYSTEM/SERVER.LOG") log = &e;
  ASSERT_TRUE(log && log->Blocks.size() >= 2);

  // FAT copy 2 alone: the copies then differ in exactly that entry.
  tagNwImages images = clean;
  ASSERT_TRUE(PatchNwFatEntry(images, 0, log->Blocks[0], 0, 0xFFFFFFFF, 2));
  nwdecode::Reader r(images.Disks);
  ASSERT_TRUE(r.ReadAll());
  std::vector<uint32_t> chain;
  std::vector<uint8_t> fat1 = r.LoadFat(r.Volumes["SYS"], 1, chain);
  std::vector<uint8_t> fat2 = r.LoadFat(r.Volumes["SYS"], 2, chain);
  ASSERT_EQ(fat1.size(), fat2.size());
  size_t differing = 0;
  for (size_t i = 0; i < fat1.size(); ++i) differing += fat1[i] != fat2[i];
  EXPECT_EQ(differing, 4u);  // the link's four bytes
  EXPECT_EQ(Le32(&fat2[log->Blocks[0] * 8 + 4]), 0xFFFFFFFFu);

  // A cycle in both copies: the chain no longer ends.
  images = clean;
  ASSERT_TRUE(PatchNwFatEntry(images, 0, log->Blocks[1], 1, log->Blocks[0], 3));
  nwdecode::Reader cyclic(images.Disks);
  ASSERT_TRUE(cyclic.ReadAll());
  fat1 = cyclic.LoadFat(cyclic.Volumes["SYS"], 1, chain);
  std::vector<uint32_t> blocks;
  uint32_t piece = 0;
  EXPECT_FALSE(nwdecode::Reader::Chain(fat1, log->FirstBlock, blocks, piece));
  EXPECT_EQ(blocks.size(), 2u);

  // Directory copy 1 alone.
  images = clean;
  ASSERT_TRUE(PatchNwDirEntry(images, 0, log->EntryNo, 0x0C, {'X'}, 1));
  nwdecode::Reader dirs(images.Disks);
  ASSERT_TRUE(dirs.ReadAll());
  fat1 = dirs.LoadFat(dirs.Volumes["SYS"], 1, chain);
  std::vector<uint8_t> dir1 = dirs.Directory(dirs.Volumes["SYS"], fat1, 1, chain);
  std::vector<uint8_t> dir2 = dirs.Directory(dirs.Volumes["SYS"], fat1, 2, chain);
  EXPECT_EQ(dir1[log->EntryNo * 128 + 0x0C], 'X');
  EXPECT_EQ(dir2[log->EntryNo * 128 + 0x0C], 'S');
  dir1[log->EntryNo * 128 + 0x0C] = 'S';
  EXPECT_TRUE(dir1 == dir2);

  // Out of range requests change nothing.
  images = clean;
  EXPECT_EQ(PatchNwFatEntry(images, 0, 0x7FFFFFF0, 0, 0, 3), 0);
  EXPECT_EQ(PatchNwFatEntry(images, 9, 0, 0, 0, 3), 0);
  EXPECT_EQ(PatchNwDirEntry(images, 0, 100000, 0, {1}, 3), 0);
  EXPECT_EQ(PatchNwDirEntry(images, 0, 1, 127, {1, 2}, 3), 0);
  EXPECT_TRUE(images.Disks == clean.Disks);
}

TEST(ImageBuilderLayout, LocateFollowsTheRedirection) {
  tagNwImages images;
  std::string errorText;
  ASSERT_TRUE(BuildNwImages(NwDemoSpec(), images, errorText)) << errorText;
  const tagNwManifestDisk& d = images.DiskInfo[0];
  ASSERT_EQ(d.Redirected.size(), 1u);
  const auto [bad, good] = d.Redirected[0];
  const tagNwManifestVolume& sys = images.Volumes[0];
  const tagNwManifestSegment& seg = images.Segments[sys.Segments[0]];
  uint32_t block = (bad - d.DataAreaOffset - seg.StartSector) / sys.SectorsPerBlock;
  uint8_t disk = 9;
  uint64_t absolute = 0;
  // The block's first unit is redirected sector by sector; its second is not.
  for (uint32_t s : {0u, 7u}) {
    ASSERT_TRUE(LocateNwSector(images, 0, block, s, disk, absolute));
    EXPECT_EQ(disk, 0);
    EXPECT_EQ(absolute, d.PartitionStart + uint64_t{good} + s);
  }
  ASSERT_TRUE(LocateNwSector(images, 0, block, 8, disk, absolute));
  EXPECT_EQ(absolute, d.PartitionStart + uint64_t{bad} + 8);
  EXPECT_EQ(LocateNwSector(images, 0, sys.Blocks, 0, disk, absolute), 0);
  EXPECT_EQ(LocateNwSector(images, 0, 0, sys.SectorsPerBlock, disk, absolute), 0);
}

// Reads one sector through the emulated BIOS; returns the status (AH).
uint8_t BiosRead(uint8_t drive, uint64_t sector, uint8_t* buffer) {
  tagDiskAddressPacket packet;
  packet.Size = 16;
  packet.Count = 1;
  packet.Sector = sector;
  tagBiosRegs regs;
  regs.AH = kBiosExtendedRead;
  regs.DL = drive;
  regs.DsSi = &packet;
  regs.Buffer = buffer;
  BiosInt13(regs);
  return regs.AH;
}

TEST(ImageBuilderLayout, AttachedDisksWithUnreadableSectors) {
  tagNwImages images;
  std::string errorText;
  ASSERT_TRUE(BuildNwImages(NwDemoSpec(), images, errorText)) << errorText;
  ASSERT_TRUE(AttachNwImages(images, 0));
  EXPECT_EQ(BiosDriveCount(), 2);
  // The redirected block of SYSTEM/SERVER.LOG: its sectors 7 and 8 lie in
  // the hot-fix pool and in the data area.
  const tagNwManifestDisk& d = images.DiskInfo[0];
  const tagNwManifestSegment& seg = images.Segments[images.Volumes[0].Segments[0]];
  uint32_t block = (d.Redirected[0].first - d.DataAreaOffset - seg.StartSector) /
                   images.Volumes[0].SectorsPerBlock;
  ASSERT_TRUE(MakeNwSectorsUnreadable(images, 0, block, 7, 2));
  EXPECT_EQ(MakeNwSectorsUnreadable(images, 0, block, 15, 2), 0);  // beyond the block
  uint8_t buffer[512];
  const uint64_t replacement = d.PartitionStart + uint64_t{d.Redirected[0].second};
  const uint64_t bad = d.PartitionStart + uint64_t{d.Redirected[0].first};
  EXPECT_EQ(BiosRead(0x80, replacement + 6, buffer), kBiosOk);
  EXPECT_EQ(BiosRead(0x80, replacement + 7, buffer), kBiosBadEcc);
  EXPECT_EQ(BiosRead(0x80, bad + 7, buffer), kBiosOk);  // the bad place is not the one read
  EXPECT_EQ(BiosRead(0x80, bad + 8, buffer), kBiosBadEcc);
  EXPECT_EQ(BiosRead(0x80, bad + 9, buffer), kBiosOk);
  BiosDetachAll();
}

}  // namespace
