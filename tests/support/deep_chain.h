// Chains of folders deeper than a path can name: the volume that holds one
// (the image builder makes the folders side by side in the root, then each
// is patched to be the child of the one before) and the removal of one
// saved to a Linux folder, level by level through descriptors (rm -rf and
// std::filesystem take minutes on it, or fail).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imagebuilder/image_builder.h"

// A volume SYS of one chain of depth folders D, the deepest holding
// LAST.TXT (100 bytes): 1, or 0 with error saying why.
inline uint8_t BuildFolderChain(uint32_t depth, tagNwImages& images, std::string& error) {
  tagNwImageSpec spec;
  spec.Disks.resize(1);
  tagNwVolumeSpec sys;
  sys.Name = "SYS";
  sys.Segments = {{0, depth / 32 * 2 + 2000}};
  sys.Root.assign(depth, NwDir("D", {}));
  sys.Root.back().Children = {NwFile("LAST.TXT", std::vector<uint8_t>(100, 'x'))};
  spec.Volumes = {sys};
  if (!BuildNwImages(spec, images, error)) return 0;
  std::vector<uint32_t> chain;
  for (const tagNwManifestEntry& e : images.Volumes[0].Entries)
    if (e.Directory && e.Name == "D" && e.NameSpace == 0) chain.push_back(e.EntryNo);
  if (chain.size() != depth) {
    error = "the builder made " + std::to_string(chain.size()) + " folders";
    return 0;
  }
  for (size_t i = 1; i < chain.size(); ++i) {
    const uint32_t parent = chain[i - 1];
    if (!PatchNwDirEntry(images, 0, chain[i], 0,
                         {static_cast<uint8_t>(parent), static_cast<uint8_t>(parent >> 8),
                          static_cast<uint8_t>(parent >> 16), static_cast<uint8_t>(parent >> 24)},
                         3)) {
      error = "cannot link folder " + std::to_string(i);
      return 0;
    }
  }
  return 1;
}

// Removes folder, a chain of folders called name with one file at its
// foot; returns how deep the chain went (0 when folder cannot be opened).
// Sets foundFile when the file was there.
inline uint32_t RemoveFolderChain(const std::string& folder, const char* name, const char* file,
                                  uint8_t* foundFile = nullptr) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  uint32_t depth = 0;
  for (int below; fd >= 0 && (below = openat(fd, name, O_RDONLY | O_DIRECTORY)) >= 0; ++depth) {
    close(fd);
    fd = below;
  }
  if (fd < 0) return 0;
  const uint8_t had = unlinkat(fd, file, 0) == 0;
  if (foundFile) *foundFile = had;
  for (uint32_t up = depth; up > 0; --up) {
    const int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = parent;
    if (fd < 0 || unlinkat(fd, name, AT_REMOVEDIR) != 0) break;
  }
  if (fd >= 0) close(fd);
  rmdir(folder.c_str());
  return depth;
}
