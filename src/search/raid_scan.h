// Finding the geometry of a RAID set from its member disks alone, by
// NetWare's own structures: with the right level, layout, chunk, offset and
// member order the set holds a partition table whose NetWare partition lies
// inside it, the hot-fix header and its copies, the volume table and its
// copies, and FAT and directory blocks whose two copies agree block for
// block; a wrong guess breaks them.
//
// Candidates come from anchors first: which member holds a partition table
// at which offset fixes the first member and the data offset; for each
// level, layout and chunk, the places of the hot-fix header and of the
// volume table fix the members that must hold them. The other members are
// tried in every order (up to 5 of them; beyond that in the order given).
// When no set of all the members scores as a NetWare set, level 5 sets with
// one member left out are tried. Only what the scores need is read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/disk_source.h"
#include "platform/raid_set.h"

inline constexpr uint32_t kRaidScanMinMembers = 2;
inline constexpr uint32_t kRaidScanMaxMembers = 8;
// A score from which a candidate is a NetWare set.
inline constexpr uint32_t kRaidNetWareScore = 50;

struct tagRaidCandidate {
  tagRaidGeometry Geometry;
  // The image (its index among those scanned) at each member position; -1
  // for the member left out.
  std::vector<int32_t> Members;
  uint32_t Score = 0;  // 0-100
};

// The score of a set (0-100): 15 for a partition table whose NetWare
// partition lies inside the set, 10 for the hot-fix header's copies, 15 for
// the volume table's copies and 5 for its entries that fit the partition.
// Then, for each volume alike: the share of its FAT blocks and of its
// directory blocks whose two copies agree, of its directory entries that
// parse and hold their own number, and of its chain blocks (of the FAT, the
// directory, each file's first) whose FAT entry gives their place in the
// chain, multiplied (30 points); and the share of its files whose last
// sector holds data up to the size the entry gives and zeros behind it (25
// points). Both count steeply (the cube of the share), so that a geometry
// that reads a part of the disk from the wrong chunks falls well behind
// the one that reads it all. Without a partition and volume table it stays
// below kRaidNetWareScore.
uint32_t ScoreRaidSet(DiskSource& set);

// The candidates for a set made of images (kRaidScanMinMembers to
// kRaidScanMaxMembers readable sources, not owned), best first, at most
// `most` of them, each scoring above 0. 0 with errorText when the images
// cannot be scanned (too few or too many).
uint8_t ScanRaidLayouts(const std::vector<DiskSource*>& images, uint32_t most,
                        std::vector<tagRaidCandidate>& ranked, std::string& errorText);
