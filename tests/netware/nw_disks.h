// Test support: built NetWare images attached as emulated drives, with a
// partition per disk made from the partition the builder wrote, the
// segments of all partitions sorted, and one volume per first segment.
#pragma once

#include <gtest/gtest.h>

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
#include "xms/xms.h"

struct NwDisks {
  tagNwImages Images;
  std::vector<std::unique_ptr<PhysDisk>> Disks;
  std::vector<std::unique_ptr<CNetWarePartition>> Partitions;
  std::vector<CNetWareSegment*> Segments;
  std::vector<std::unique_ptr<CNetWareVolume>> Volumes;

  NwDisks() = default;
  NwDisks(const NwDisks&) = delete;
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

  // Attaches the images and makes the partitions, segments and volumes.
  bool Discover() {
    XMSDriverReset();
    if (!AttachNwImages(Images, 1)) return false;
    for (size_t i = 0; i < Images.Disks.size(); ++i) {
      Disks.push_back(std::make_unique<PhysDisk>());
      Disks.back()->SetDisk(static_cast<uint8_t>(kFirstHardDisk + i));
    }
    for (size_t i = 0; i < Images.Disks.size(); ++i) {
      auto p = std::make_unique<CNetWarePartition>();
      p->SetPhysicalDisk(Disks[i].get());
      p->Create(Images.DiskInfo[i].PartitionStart, Images.DiskInfo[i].PartitionSectors);
      Partitions.push_back(std::move(p));
    }
    for (auto& p : Partitions) {
      size_t at = Segments.size();
      Segments.resize(at + p->GetNoOfSegments());
      if (!p->FillSegmentsInfo(Segments.data() + at)) return false;
    }
    const uint8_t count = static_cast<uint8_t>(Segments.size());
    SortVolumes(Segments.data(), count);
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
};

// The loaded directory records.
inline std::vector<tagNWDIRENTRY> LoadedRecords(CNetWareVolume& v) {
  std::vector<tagNWDIRENTRY> records(v.GetDirSize() / sizeof(tagNWDIRENTRY));
  if (!records.empty()) RestoreFromXMS(v.GetDirHandle(), records.data(), 0, v.GetDirSize());
  return records;
}

// The block numbers of a block list (the list is released). The size is
// taken by reference, so that it is read after the call that made the list.
inline std::vector<uint32_t> ListBlocks(CXMSBlock list, const uint32_t& size) {
  std::vector<uint32_t> blocks;
  for (uint32_t at = 0; at < size; at += 8) {
    uint8_t record[8];
    RestoreFromXMS(list, record, at, 8);
    blocks.push_back(ReadLE32(record + 4));
  }
  return blocks;
}
