// Test disks from the image builder: the images built from a description,
// attached as emulated drives, with a partition per disk made from the
// partition the builder wrote, the segments of all partitions sorted, and
// the volumes made from them and opened as the program opens one; and a
// folder to save into.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "disk/physdisk.h"
#include "imagebuilder/image_builder.h"
#include "netware/partition.h"
#include "netware/segment.h"
#include "netware/volume.h"
#include "platform/bios_disk.h"
#include "platform/xms_driver.h"
#include "support/temp_folder.h"
#include "xms/xms.h"

struct NwDisks {
  tagNwImages Images;
  std::vector<std::unique_ptr<PhysDisk>> Disks;
  std::vector<std::unique_ptr<CNetWarePartition>> Partitions;
  std::vector<CNetWareSegment*> Segments;
  std::vector<std::unique_ptr<CNetWareVolume>> Volumes;

  NwDisks() = default;
  NwDisks(const NwDisks&) = delete;
  NwDisks& operator=(const NwDisks&) = delete;
  ~NwDisks() {
    Volumes.clear();
    for (CNetWareSegment* s : Segments) delete s;
    BiosDetachAll();
  }

  // Builds the images (the test fails when the description is refused).
  bool Build(const tagNwImageSpec& spec) {
    std::string error;
    if (!BuildNwImages(spec, Images, error)) {
      ADD_FAILURE() << error;
      return false;
    }
    return true;
  }

  // Attaches the images as drives 0x80, 0x81, ...
  ::testing::AssertionResult Attach(uint8_t writable) {
    if (!AttachNwImages(Images, writable)) return ::testing::AssertionFailure() << "attach";
    return ::testing::AssertionSuccess();
  }

  // A partition per attached disk from the partition the builder wrote, and
  // the segments of all partitions, sorted. With strict, a disk where no
  // partition is found fails; without, it is kept with no segments.
  ::testing::AssertionResult FindSegments(uint8_t strict) {
    for (size_t i = 0; i < Images.Disks.size(); ++i) {
      Disks.push_back(std::make_unique<PhysDisk>());
      Disks.back()->SetDisk(static_cast<uint8_t>(kFirstHardDisk + i));
    }
    for (size_t i = 0; i < Images.Disks.size(); ++i) {
      auto p = std::make_unique<CNetWarePartition>();
      p->SetPhysicalDisk(Disks[i].get());
      const uint8_t n =
          p->Create(Images.DiskInfo[i].PartitionStart, Images.DiskInfo[i].PartitionSectors);
      if (strict && n == 0) return ::testing::AssertionFailure() << "partition " << i;
      Partitions.push_back(std::move(p));
    }
    for (size_t i = 0; i < Partitions.size(); ++i) {
      size_t at = Segments.size();
      Segments.resize(at + Partitions[i]->GetNoOfSegments());
      if (!Partitions[i]->FillSegmentsInfo(Segments.data() + at))
        return ::testing::AssertionFailure() << "partition " << i;
    }
    SortVolumes(Segments.data(), static_cast<uint8_t>(Segments.size()));
    return ::testing::AssertionSuccess();
  }

  // Attaches the images (writable) in a fresh extended memory and makes the
  // partitions, segments and a volume per first segment, none loaded.
  bool Discover() {
    XMSDriverReset();
    if (!Attach(1) || !FindSegments(0)) return false;
    const uint8_t count = static_cast<uint8_t>(Segments.size());
    for (uint8_t i = 0; i < count; ++i) {
      if (Segments[i]->VolumeInfo.SegmentNo != 0) continue;
      auto v = std::make_unique<CNetWareVolume>();
      v->Create(Segments[i]->VolumeInfo.NoOfSegments, i, Segments.data(), count);
      Volumes.push_back(std::move(v));
    }
    return true;
  }

  // The opening sequence: compare and load the FAT, compare the
  // directories, the sub-allocation table, the directory records. Copies
  // that compare equal load copy 2; copies that differ load fatCopy /
  // dirCopy.
  static void Open(CNetWareVolume& v, int8_t fatCopy = 0, int8_t dirCopy = 0) {
    v.CleanUp();
    const uint8_t fats = v.CompareFats();
    v.LoadFat(fats ? 1 : fatCopy);
    const uint8_t dirs = v.CompareDirs();
    v.FillSubAllocationTable(dirs ? 1 : dirCopy);
    v.LoadDir(dirs ? 1 : dirCopy, 0);
  }

  // The manifest entry called name (in the DOS name space) of a volume.
  const tagNwManifestEntry* Entry(const std::string& name, size_t volume = 0) const {
    for (const tagNwManifestEntry& e : Images.Volumes[volume].Entries)
      if (e.Name == name && e.NameSpace == 0) return &e;
    return nullptr;
  }
};

// The first volume of built disks, loaded from copy 1 of its tables
// without comparing the copies.
struct tagOpenVolume : NwDisks {
  CNetWareVolume Volume;

  ~tagOpenVolume() { Volume.CleanUp(); }

  // Builds and attaches the disks; the caller may damage them (the images
  // or the attached drives) before Open.
  ::testing::AssertionResult Build(const tagNwImageSpec& spec, uint8_t writable = 0) {
    std::string error;
    if (!BuildNwImages(spec, Images, error)) return ::testing::AssertionFailure() << error;
    return Attach(writable);
  }

  // Opens volume 0 of the first disk's partition and the ones behind it
  // (without load, only the volume is made and nothing is loaded).
  ::testing::AssertionResult Open(uint32_t chainCapacity = kChainListRecords, bool load = true) {
    ::testing::AssertionResult found = FindSegments(1);
    if (!found) return found;
    const uint8_t count = Segments[0]->VolumeInfo.NoOfSegments;
    if (!Volume.Create(count, 0, Segments.data(), static_cast<uint8_t>(Segments.size())))
      return ::testing::AssertionFailure() << "volume";
    Volume.SetChainListCapacity(chainCapacity);
    if (!load) return ::testing::AssertionSuccess();
    if (!Volume.LoadFat(1)) return ::testing::AssertionFailure() << "FAT";
    Volume.FillSubAllocationTable(0);
    if (!Volume.LoadDir(1, 0)) return ::testing::AssertionFailure() << "directory";
    return ::testing::AssertionSuccess();
  }
};

// The loaded directory records.
inline std::vector<tagNWDIRENTRY> LoadedRecords(CNetWareVolume& v) {
  std::vector<tagNWDIRENTRY> records(v.GetDirSize() / sizeof(tagNWDIRENTRY));
  if (!records.empty()) {
    EXPECT_TRUE(RestoreFromXMS(v.GetDirHandle(), records.data(), 0, v.GetDirSize()));
  }
  return records;
}

// The block numbers of a block list (the list is released). The size is
// taken by reference, so that it is read after the call that made the list.
inline std::vector<uint32_t> ListBlocks(CXMSBlock list, const uint32_t& size) {
  std::vector<uint32_t> blocks;
  for (uint32_t at = 0; at < size; at += 8) {
    uint8_t record[8];
    EXPECT_TRUE(RestoreFromXMS(list, record, at, 8));
    blocks.push_back(ReadLE32(record + 4));
  }
  return blocks;
}

// A fresh folder with a folder out in it, removed with everything in it at
// the end; out is the current folder while it lives.
struct tagSaveFolder {
  TempFolder Temp{"nwr-save"};
  std::filesystem::path Path = Temp.Path();
  std::filesystem::path Previous;

  tagSaveFolder() {
    Previous = std::filesystem::current_path();
    std::filesystem::create_directory(Path / "out");
    std::filesystem::current_path(Path / "out");
  }
  ~tagSaveFolder() { std::filesystem::current_path(Previous); }
  std::filesystem::path Out() const { return Path / "out"; }
};

inline std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Every path below folder, relative to it, sorted.
inline std::vector<std::string> ListTree(const std::filesystem::path& folder) {
  std::vector<std::string> paths;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    paths.push_back(std::filesystem::relative(e.path(), folder).string());
  std::sort(paths.begin(), paths.end());
  return paths;
}
