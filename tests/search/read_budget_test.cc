// A whole run on a disk whose sectors fail, as the program makes it: the
// volume opened (both copies compared and loaded), its lost entries looked
// for, everything saved, the disk scanned for each kind of structure. No
// bad sector is in more than three reads that the disk receives, every good
// sector still comes out, and the sectors that failed are the ones the
// drive reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include "platform/bios_disk.h"
#include "platform/keyboard.h"
#include "search/search_disk.h"
#include "support/failing_source.h"
#include "support/headless.h"
#include "support/nw_disks.h"

namespace {

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
  return bytes;
}

TEST(ReadBudget, NoBadSectorIsReadMoreThanThreeTimesInARun) {
  ResetHeadless();
  KeyboardUseBatch();
  tagNwImageSpec spec;
  spec.Disks.resize(1);
  tagNwVolumeSpec sys;
  sys.Name = "SYS";
  sys.Segments = {{0, 1400}};
  for (int i = 0; i < 40; ++i)
    sys.Root.push_back(NwFile("F" + std::to_string(i) + ".DAT",
                              Pattern(700 + 4096u * (i % 4), static_cast<uint8_t>(i))));
  sys.Root.push_back(NwDir("SUB", {NwFile("BIG.BIN", Pattern(30 * 4096, 99))}));
  spec.Volumes = {sys};
  tagOpenVolume v;
  ASSERT_TRUE(v.Build(spec));
  const tagNwManifestVolume& m = v.Images.Volumes[0];
  const tagNwManifestDisk& d = v.Images.DiskInfo[0];
  auto at = [&](uint32_t block, uint32_t sector) {
    uint8_t disk = 0;
    uint64_t absolute = 0;
    EXPECT_TRUE(LocateNwSector(v.Images, 0, block, sector, disk, absolute));
    return absolute;
  };
  const tagNwManifestEntry* big = nullptr;
  for (const tagNwManifestEntry& e : m.Entries)
    if (e.Name == "BIG.BIN") big = &e;
  ASSERT_NE(big, nullptr);
  // In one copy only: the FAT's own chain, the directory, the node; in
  // both: one FAT sector; and file data, and the redirection table.
  const std::set<uint64_t> bad = {
      at(m.Fat1[0], 0),       at(m.Fat1[1], 7),       at(m.Fat2[1], 7),
      at(m.Dir1[0], 0),       at(m.Dir2[1], 3),       at(big->Blocks[3], 5),
      at(big->Blocks[10], 0), at(big->Blocks[10], 7), d.PartitionStart + d.RedirectionSector + 2,
  };
  BiosDetachAll();
  auto owned = std::make_unique<FailingDiskSource>(v.Images.Disks[0], bad);
  FailingDiskSource* source = owned.get();
  std::string why;
  ASSERT_EQ(BiosAttachSource(std::move(owned), why), kFirstHardDisk) << why;

  ASSERT_TRUE(v.Open());
  CNetWareVolume& volume = v.Volume;
  volume.CompareFats();
  ASSERT_EQ(volume.LoadFat(0), 1);
  volume.CompareDirs();
  volume.FillSubAllocationTable(0);
  ASSERT_EQ(volume.LoadDir(0, 0), 1);
  volume.FindHangingDirEntries(1);
  {
    tagSaveFolder temp;
    volume.GetSaveLog().Reset();
    EXPECT_NE(volume.SaveTree(0, reinterpret_cast<const uint8_t*>("SYS")), 27);
    // Only BIG.BIN is damaged; every other file comes out whole.
    ASSERT_EQ(volume.GetSaveLog().Errors.size(), 1u) << volume.GetSaveLog().Errors[1].Path;
    EXPECT_NE(volume.GetSaveLog().Errors[0].Path.find("BIG.BIN"), std::string::npos);
    for (const tagNwManifestEntry& e : m.Entries) {
      if (e.Directory || e.NameSpace != 0 || e.Name == "BIG.BIN") continue;
      std::ifstream f(temp.Path / "out" / "SYS" / e.Path, std::ios::binary);
      const std::vector<uint8_t> got{std::istreambuf_iterator<char>(f), {}};
      EXPECT_TRUE(got == e.Data) << e.Path;
    }
  }
  PhysDisk disk;
  ASSERT_EQ(disk.SetDisk(kFirstHardDisk), 1);
  for (uint8_t kind = 0; kind < 3; ++kind) {
    CSearchDisk search;
    ASSERT_EQ(search.Create(&disk, kind, 20, 8), 1);
    search.Search();
  }

  for (uint64_t sector : bad) {
    EXPECT_GE(source->ReadsOf(sector), 1u) << "sector " << sector << " was never asked for";
    EXPECT_LE(source->ReadsOf(sector), 3u) << "sector " << sector;
  }
  // A failed window is read again sector by sector once: each bad sector
  // is in one failed window and fails once on its own, as with ddrescue.
  EXPECT_LE(source->FailedReads, 2 * bad.size());
  std::vector<std::pair<uint64_t, uint64_t>> expected;
  for (uint64_t sector : bad) {
    if (!expected.empty() && expected.back().first + expected.back().second == sector)
      ++expected.back().second;
    else
      expected.emplace_back(sector, 1);
  }
  EXPECT_EQ(BiosDriveUnreadable(kFirstHardDisk), expected);
  EXPECT_GT(BiosDriveSectorsRefused(kFirstHardDisk), 0u);
  BiosDetachAll();
}

// A file of 2 MB in one stretch of the disk is read in long runs, each in
// one read past the BIOS's 127-sector calls: bad sectors inside such a run
// (the first failure of the run among them) still cost only themselves,
// are zeros in the saved file and named by their bytes, and are each in at
// most three reads the disk receives.
TEST(ReadBudget, ALongRunLosesOnlyItsBadSectors) {
  ResetHeadless();
  KeyboardUseBatch();
  tagNwImageSpec spec;
  spec.Disks.resize(1);
  tagNwVolumeSpec sys;
  sys.Name = "SYS";
  sys.Segments = {{0, 1400}};
  const std::vector<uint8_t> data = Pattern(2u << 20, 5);
  sys.Root.push_back(NwFile("LONG.BIN", data));
  spec.Volumes = {sys};
  tagOpenVolume v;
  ASSERT_TRUE(v.Build(spec));
  const tagNwManifestEntry* file = nullptr;
  for (const tagNwManifestEntry& e : v.Images.Volumes[0].Entries)
    if (e.Name == "LONG.BIN") file = &e;
  ASSERT_NE(file, nullptr);
  // The image builder lays the file's first 224 KB in short stretches and
  // the rest in one, which is read in runs of a megabyte.
  const uint64_t blockBytes = data.size() / file->Blocks.size();
  ASSERT_EQ(blockBytes, 4096u);
  for (size_t k = 56; k + 1 < file->Blocks.size(); ++k)
    ASSERT_EQ(file->Blocks[k + 1], file->Blocks[k] + 1) << k;
  // File bytes of each bad sector: one in the first long run, more than a
  // megabyte of the disk past the short stretches (the first failure of
  // the run is inside that long read), two next to each other in the
  // second run, and the last sector.
  const std::vector<uint64_t> offsets = {1300 * 512, 3000 * 512, 3001 * 512, data.size() - 512};
  std::set<uint64_t> bad;
  for (uint64_t offset : offsets) {
    uint8_t disk = 0;
    uint64_t absolute = 0;
    ASSERT_TRUE(LocateNwSector(v.Images, 0, file->Blocks[offset / blockBytes],
                               static_cast<uint32_t>(offset % blockBytes / 512), disk, absolute));
    bad.insert(absolute);
  }
  BiosDetachAll();
  auto owned = std::make_unique<FailingDiskSource>(v.Images.Disks[0], bad);
  FailingDiskSource* source = owned.get();
  std::string why;
  ASSERT_EQ(BiosAttachSource(std::move(owned), why), kFirstHardDisk) << why;
  ASSERT_TRUE(v.Open());

  tagSaveFolder temp;
  v.Volume.GetSaveLog().Reset();
  EXPECT_NE(v.Volume.SaveTree(0, reinterpret_cast<const uint8_t*>("SYS")), 27);
  const auto& errors = v.Volume.GetSaveLog().Errors;
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].Message,
            "Read Error: 4 Unreadable Sectors Saved As Zeros, Bytes 665600-666111, "
            "1536000-1537023, 2096640-2097151");
  std::ifstream f(temp.Path / "out" / "SYS" / "LONG.BIN", std::ios::binary);
  const std::vector<uint8_t> got{std::istreambuf_iterator<char>(f), {}};
  std::vector<uint8_t> expected = data;
  for (uint64_t offset : offsets) std::fill_n(expected.begin() + offset, 512, 0);
  EXPECT_TRUE(got == expected);
  for (uint64_t sector : bad) EXPECT_LE(source->ReadsOf(sector), 3u) << "sector " << sector;
  std::vector<std::pair<uint64_t, uint64_t>> unreadable;
  for (uint64_t sector : bad) {
    if (!unreadable.empty() && unreadable.back().first + unreadable.back().second == sector)
      ++unreadable.back().second;
    else
      unreadable.emplace_back(sector, 1);
  }
  EXPECT_EQ(BiosDriveUnreadable(kFirstHardDisk), unreadable);
  BiosDetachAll();
}

}  // namespace
