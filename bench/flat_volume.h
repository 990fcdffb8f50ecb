// A flat volume of empty files that the benchmarks of the listing share.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "imagebuilder/image_builder.h"

// A flat volume of n empty files, written once to a folder of its own.
struct tagFlatVolume {
  std::filesystem::path Folder;
  std::vector<std::string> Disks;
  std::string Error;

  explicit tagFlatVolume(uint32_t n) {
    std::string pattern = (std::filesystem::temp_directory_path() / "nwr-flat-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      Error = "mkdtemp failed";
      return;
    }
    Folder = pattern;
    tagNwImageSpec spec;
    spec.Disks.resize(1);
    tagNwVolumeSpec v;
    v.Name = "SYS";
    v.BlockShift = 7;  // 64 KB blocks: 512 records each
    v.Root.reserve(n);
    char name[16];
    for (uint32_t i = 0; i < n; ++i) {
      std::snprintf(name, sizeof name, "F%07u", i);
      v.Root.push_back(NwFile(name, {}));
    }
    // Both directory copies, the FAT and room to spare.
    v.Segments = {{0, n / 256 + 256}};
    spec.Volumes.push_back(std::move(v));
    tagNwImages images;
    if (!BuildNwImages(spec, images, Error) || !WriteNwImages(images, Folder.string(), Error))
      return;
    for (const tagNwManifestDisk& d : images.DiskInfo) Disks.push_back(d.Path);
  }
  ~tagFlatVolume() {
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
  }
};
