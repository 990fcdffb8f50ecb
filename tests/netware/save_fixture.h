// A volume built by the image builder, attached as emulated drives and
// opened as the program opens one (FAT, sub-allocation table, directory),
// and a temporary folder to save into.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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
#include "support/headless.h"
#include "support/temp_folder.h"

struct tagOpenVolume {
  tagNwImages Images;
  std::vector<std::unique_ptr<PhysDisk>> Disks;
  std::vector<std::unique_ptr<CNetWarePartition>> Partitions;
  std::vector<CNetWareSegment*> Segments;
  CNetWareVolume Volume;

  ~tagOpenVolume() {
    Volume.CleanUp();
    for (CNetWareSegment* s : Segments) delete s;
  }

  // Builds and attaches the disks; the caller may damage them (the images
  // or the attached drives) before Open.
  ::testing::AssertionResult Build(const tagNwImageSpec& spec, uint8_t writable = 0) {
    std::string error;
    if (!BuildNwImages(spec, Images, error)) return ::testing::AssertionFailure() << error;
    if (!AttachNwImages(Images, writable)) return ::testing::AssertionFailure() << "attach";
    return ::testing::AssertionSuccess();
  }

  // Opens volume 0 of the first disk's partition and the ones behind it
  // (without load, only the volume is made and nothing is loaded).
  ::testing::AssertionResult Open(uint32_t chainCapacity = kChainListRecords, bool load = true) {
    for (size_t i = 0; i < Images.DiskInfo.size(); ++i) {
      auto disk = std::make_unique<PhysDisk>();
      disk->SetDisk(static_cast<uint8_t>(0x80 + i));
      auto partition = std::make_unique<CNetWarePartition>();
      partition->SetPhysicalDisk(disk.get());
      const tagNwManifestDisk& info = Images.DiskInfo[i];
      uint8_t n = partition->Create(info.PartitionStart, info.PartitionSectors);
      std::vector<CNetWareSegment*> made(n, nullptr);
      if (n == 0 || !partition->FillSegmentsInfo(made.data()))
        return ::testing::AssertionFailure() << "partition " << i;
      Segments.insert(Segments.end(), made.begin(), made.end());
      Disks.push_back(std::move(disk));
      Partitions.push_back(std::move(partition));
    }
    SortVolumes(Segments.data(), static_cast<uint8_t>(Segments.size()));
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

  // The loaded record of the manifest entry called name.
  const tagNwManifestEntry* Entry(const std::string& name) const {
    for (const tagNwManifestEntry& e : Images.Volumes[0].Entries)
      if (e.Name == name && e.NameSpace == 0) return &e;
    return nullptr;
  }
};

// A fresh folder, removed with everything in it at the end; the current
// folder while it lives.
struct tagTempFolder {
  TempFolder Temp{"nwr-save"};
  std::filesystem::path Path = Temp.Path();
  std::filesystem::path Previous;

  tagTempFolder() {
    Previous = std::filesystem::current_path();
    std::filesystem::create_directory(Path / "out");
    std::filesystem::current_path(Path / "out");
  }
  ~tagTempFolder() { std::filesystem::current_path(Previous); }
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
