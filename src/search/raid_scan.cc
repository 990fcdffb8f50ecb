#include "search/raid_scan.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "netware/dir_entry.h"
#include "netware/fat.h"
#include "netware/hotfix.h"
#include "netware/volume_table.h"
#include "util/heap.h"

namespace {

constexpr uint32_t kSector = kDiskSourceSector;
constexpr uint8_t kNetWarePartitionType = 0x65;
// Anchors: a partition table is looked for in the first sectors of each
// image (where a controller's metadata ends).
constexpr uint32_t kAnchorSectors = 2048;
// The blocks of each FAT and directory chain compared, at most.
constexpr uint32_t kChainBlocks = 16;
// Images are read in cached pieces of this many sectors.
constexpr uint32_t kCachePiece = 128;
constexpr size_t kCachePieces = 2048;  // 128 MiB per image at most
// The files whose last sector is looked at in each volume, and the FAT
// links followed to find those sectors, at most.
constexpr uint32_t kEndFiles = 256;
constexpr uint32_t kEndSteps = 1u << 16;

// An image read through a cache of pieces, shared by every candidate.
class CachedImage {
 public:
  explicit CachedImage(DiskSource* image) : Image(image) {}

  // One sector; 0 when it cannot be read.
  uint8_t ReadSector(uint64_t sector, uint8_t* out) {
    if (sector >= Image->GetSectors()) return 0;
    const uint64_t piece = sector / kCachePiece;
    auto it = Pieces.find(piece);
    if (it == Pieces.end()) {
      if (Pieces.size() >= kCachePieces) Pieces.clear();
      tagPiece p;
      const uint64_t first = piece * kCachePiece;
      const uint64_t left = Image->GetSectors() - first;
      const uint32_t n = left < kCachePiece ? static_cast<uint32_t>(left) : kCachePiece;
      p.Bytes.resize(uint64_t{n} * kSector);
      p.Ok.resize(n);
      // Each sector's result is kept in p.Ok.
      (void)Image->Read(first, n, p.Bytes.data(), p.Ok.data());
      it = Pieces.emplace(piece, std::move(p)).first;
    }
    const uint32_t k = static_cast<uint32_t>(sector % kCachePiece);
    if (!it->second.Ok[k]) return 0;
    std::memcpy(out, it->second.Bytes.data() + uint64_t{k} * kSector, kSector);
    return 1;
  }
  uint64_t GetSectors() const { return Image->GetSectors(); }

 private:
  struct tagPiece {
    std::vector<uint8_t> Bytes;
    std::vector<uint8_t> Ok;
  };
  DiskSource* Image;
  std::map<uint64_t, tagPiece> Pieces;
};

// A member of a candidate set: the cached image, borrowed.
class BorrowedImage : public DiskSource {
 public:
  explicit BorrowedImage(CachedImage* image) : Image(image) {
    Kind = kDiskSourceFile;
    Sectors = image->GetSectors();
    Description = "member";
  }

 protected:
  uint8_t ReadSectors(uint64_t sector, uint32_t count, uint8_t* buffer,
                      uint8_t* sectorOk) override {
    uint8_t all = 1;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t ok = Image->ReadSector(sector + i, buffer + uint64_t{i} * kSector);
      if (sectorOk) sectorOk[i] = ok;
      if (!ok) all = 0;
    }
    return all;
  }

 private:
  CachedImage* Image;
};

uint8_t ReadSet(DiskSource& set, uint64_t sector, uint32_t count, uint8_t* out) {
  return sector < set.GetSectors() && count <= set.GetSectors() - sector &&
         set.Read(sector, count, out);
}

uint8_t AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return 0;
  return 1;
}

// The first NetWare entry of a partition table sector: its start and size.
uint8_t NetWarePartition(const uint8_t* mbr, uint32_t& start, uint32_t& count) {
  if (mbr[510] != 0x55 || mbr[511] != 0xAA) return 0;
  for (uint32_t e = 0; e < 4; ++e) {
    const uint8_t* entry = mbr + 446 + 16 * e;
    if (entry[4] != kNetWarePartitionType) continue;
    start = ReadLE32(entry + 8);
    count = ReadLE32(entry + 12);
    if (start > 0 && count > 0) return 1;
  }
  return 0;
}

// A directory entry that reads as one: an unused, node or system entry, or
// a named entry with a parent that holds its own number (entry `index` of
// the directory). -1 for an entry of zeros (no evidence).
int EntryParses(const uint8_t* e, uint32_t index) {
  if (AllZero(e, kDirEntrySize)) return -1;
  const uint32_t parent = ReadLE32(e + kDirParent);
  if (parent >= 0xFFFFFFFD) return 1;
  if (parent >= kMaxParentID) return 0;
  const uint8_t length = e[kDirNameLength];
  if (length == 0 || length > kDirNameSize || e[kDirNameSpace] > 5) return 0;
  for (uint32_t i = 0; i < length; ++i)
    if (e[kDirName + i] < 0x20 || e[kDirName + i] == 0x7F) return 0;
  return ReadLE32(e + kDirEntryID) == index;
}

// A volume's FAT and directory copies compared, block by block along their
// chains, the FAT held against the chains it must describe, and the files'
// data held against the sizes their entries give.
struct tagCopies {
  uint32_t FatSame = 0, FatCompared = 0;
  uint32_t DirSame = 0, DirCompared = 0;
  uint32_t Parsed = 0, Entries = 0;
  uint32_t Chained = 0, Chains = 0;  // chain blocks whose FAT entry holds their place
  uint32_t Ends = 0, EndsRead = 0;   // files whose last sector ends where their size does
};

void CompareVolume(DiskSource& set, uint64_t dataArea, const tagNWVOLUME& v, tagCopies& c) {
  const uint32_t spb = v.SectorsPerBlock;
  const uint32_t blockBytes = spb * kSector;
  const uint32_t perFatBlock = blockBytes / kFatEntrySize;
  const uint64_t base = dataArea + v.SegmentStartSector;
  const uint32_t blocks = v.SegmentSizeInSectors / spb;
  auto sectorOf = [&](uint32_t block, uint64_t& sector) {
    if (block < v.FirstVolumeBlock || block - v.FirstVolumeBlock >= blocks) return uint8_t{0};
    sector = base + uint64_t{block - v.FirstVolumeBlock} * spb;
    return uint8_t{1};
  };
  std::vector<std::vector<uint8_t>> fat;  // copy 1's blocks in chain order
  // The FAT entry of a block, when its FAT block was read.
  auto entry = [&](uint32_t block, uint32_t& sequence, uint32_t& link) {
    const uint32_t index = block / perFatBlock;
    if (index >= fat.size()) return uint8_t{0};
    const uint8_t* e = fat[index].data() + (block % perFatBlock) * kFatEntrySize;
    sequence = ReadLE32(e + kFatSequence);
    link = ReadLE32(e + kFatLink);
    return uint8_t{1};
  };
  auto next = [&](uint32_t block, uint32_t& link) {
    uint32_t sequence = 0;
    return uint8_t{entry(block, sequence, link) && !IsChainEnd(link) && link != block};
  };
  // A chain block whose FAT entry says it is block j of its chain.
  auto holdsPlace = [&](uint32_t block, uint32_t j) {
    uint32_t sequence = 0, link = 0;
    if (!entry(block, sequence, link)) return;
    ++c.Chains;
    // (0, 0) is a free block's entry.
    if (sequence == j && (sequence != 0 || link != 0)) ++c.Chained;
  };
  std::vector<uint8_t> one(blockBytes), two(blockBytes);
  std::vector<uint32_t> firstBlocks;                 // of the files the directory names
  std::vector<std::pair<uint32_t, uint32_t>> files;  // first block and size of live files
  std::vector<uint8_t> directory;                    // copy 1's blocks in chain order
  // The two copies of a chain: compared, and copy 1 handed on.
  auto walk = [&](uint32_t b1, uint32_t b2, uint8_t isFat) {
    for (uint32_t j = 0; j < kChainBlocks; ++j) {
      uint64_t s1 = 0, s2 = 0;
      if (!sectorOf(b1, s1) || !sectorOf(b2, s2)) return;
      const uint8_t read1 = ReadSet(set, s1, spb, one.data());
      const uint8_t read2 = ReadSet(set, s2, spb, two.data());
      if (!read1 && !read2) return;
      // Zeros in both copies say nothing of a FAT block behind the first
      // (its blocks may all be free); the first FAT block and every
      // directory block hold entries, never zeros.
      const uint8_t zero =
          read1 && read2 && AllZero(one.data(), blockBytes) && AllZero(two.data(), blockBytes);
      const uint8_t same = read1 && read2 && !zero && one == two;
      if (!zero || !isFat || j == 0) {
        (isFat ? c.FatCompared : c.DirCompared)++;
        if (same) (isFat ? c.FatSame : c.DirSame)++;
      }
      if (isFat) fat.push_back(one);
      if (!isFat) directory.insert(directory.end(), one.begin(), one.end());
      holdsPlace(b1, j);
      if (!isFat && read1)
        for (uint32_t e = 0; e < blockBytes / kDirEntrySize; ++e) {
          const uint8_t* at = one.data() + e * kDirEntrySize;
          const int parses = EntryParses(at, j * (blockBytes / kDirEntrySize) + e);
          if (parses < 0) continue;
          ++c.Entries;
          c.Parsed += static_cast<uint32_t>(parses);
          const uint32_t first = ReadLE32(at + kDirFirstBlock);
          if (parses && ReadLE32(at + kDirParent) < kMaxParentID && !(first & kPieceFlag) &&
              first < v.VolumeSizeInBlocks && firstBlocks.size() < 256)
            firstBlocks.push_back(first);
          // A live file that ends inside a sector (a compressed one holds
          // other bytes than its size says).
          const uint32_t size = ReadLE32(at + kDirFileSize);
          if (parses && ReadLE32(at + kDirParent) < kMaxParentID &&
              !(at[kDirAttributes] & kAttrDirectory) && !(at[kDirFlags] & kFlagDeleted) &&
              !(at[kDirAttributesHigh] & kAttrHighCompressed) && size % kSector != 0 &&
              first != kNoData && files.size() < kEndFiles)
            files.emplace_back(first, size);
        }
      uint32_t l1 = 0, l2 = 0;
      if (!next(b1, l1) || !next(b2, l2)) return;
      b1 = l1;
      b2 = l2;
    }
  };
  walk(v.FirstFatBlock1, v.FirstFatBlock2, 1);
  walk(v.FirstDirBlock1, v.FirstDirBlock2, 0);
  // Each file's first block is block 0 of its chain.
  for (uint32_t b : firstBlocks) holdsPlace(b, 0);

  // The sub-allocation table, from the node that entry 0 names.
  std::vector<uint32_t> pieceChains;
  const uint32_t nodeBytes = SubAllocNodeSize(static_cast<uint8_t>(spb));
  if (directory.size() >= kDirEntrySize && nodeBytes > 0) {
    const uint64_t node = uint64_t{ReadLE32(directory.data() + kSubAllocNodeEntry)} * kDirEntrySize;
    if (node > 0 && node + nodeBytes <= directory.size()) {
      const CHeapPtr<uint32_t> values(
          SubAllocatedBlocks(directory.data() + node, static_cast<uint8_t>(spb)));
      if (values) pieceChains.assign(values.get(), values.get() + spb - 1);
    }
  }
  uint32_t budget = kEndSteps;
  // The block `steps` links on from `block`, within the FAT blocks read.
  auto follow = [&](uint32_t block, uint64_t steps, uint32_t& at) {
    for (uint64_t j = 0; j < steps; ++j) {
      uint32_t link = 0;
      if (budget == 0 || !next(block, link)) return uint8_t{0};
      --budget;
      block = link;
    }
    at = block;
    return uint8_t{1};
  };
  // The set sector that holds byte `offset` of a sub-allocated piece.
  auto pieceSector = [&](uint32_t address, uint64_t offset, uint64_t& sector) {
    if (!IsPieceAddress(address) || PieceSectors(address) > pieceChains.size() ||
        offset >= uint64_t{PieceSectors(address)} * kSector)
      return uint8_t{0};
    const uint64_t chainSector =
        uint64_t{PieceIndex(address)} * PieceSectors(address) + offset / kSector;
    uint32_t block = 0;
    if (!follow(pieceChains[PieceSectors(address) - 1], chainSector / spb, block) ||
        !sectorOf(block, sector))
      return uint8_t{0};
    sector += chainSector % spb;
    return uint8_t{1};
  };
  // The set sector that holds byte `offset` of the file whose data starts
  // at first (a block, or a piece that holds it all).
  auto dataSector = [&](uint32_t first, uint64_t offset, uint64_t& sector) {
    if (first & kPieceFlag) return pieceSector(first, offset, sector);
    uint32_t block = first;
    for (uint64_t j = 0; j < offset / blockBytes; ++j) {
      uint32_t sequence = 0, link = 0;
      if (budget == 0 || !entry(block, sequence, link)) return uint8_t{0};
      --budget;
      if (link & kPieceFlag) return pieceSector(link, offset - (j + 1) * blockBytes, sector);
      if (IsChainEnd(link) || link == block) return uint8_t{0};
      block = link;
    }
    if (!sectorOf(block, sector)) return uint8_t{0};
    sector += offset % blockBytes / kSector;
    return uint8_t{1};
  };
  // A file's last sector holds data up to its size and zeros behind it
  // (what is written of a file ends there). A geometry that reads the
  // tables right but a file's data from the wrong chunk shows it here.
  for (const auto& [first, size] : files) {
    uint64_t sector = 0;
    uint8_t last[kSector];
    if (!dataSector(first, size - 1, sector) || !ReadSet(set, sector, 1, last)) continue;
    ++c.EndsRead;
    const uint32_t used = size % kSector;
    if (!AllZero(last, used) && AllZero(last + used, kSector - used)) ++c.Ends;
  }
}

// The share of agree out of all, in points of most.
uint32_t Share(uint32_t agree, uint32_t all, uint32_t most) {
  return all ? most * agree / all : 0;
}

double Ratio(uint32_t agree, uint32_t all) {
  return all ? static_cast<double>(agree) / all : 0.0;
}

// Points of most for a share, counted steeply (its cube): a geometry that
// misreads a part of the volumes falls well behind the one that reads them
// all, however much of the rest it reads right.
uint32_t Steep(double share, uint32_t most) {
  return static_cast<uint32_t>(most * share * share * share);
}

// Points of the volumes' tables (FAT and directory copies agreeing, entries
// that parse, chain places) and of the files' ends.
constexpr uint32_t kTablePoints = 30;
constexpr uint32_t kEndPoints = 25;

}  // namespace

uint32_t ScoreRaidSet(DiskSource& set) {
  uint8_t mbr[kSector];
  uint32_t start = 0, count = 0;
  if (!ReadSet(set, 0, 1, mbr) || !NetWarePartition(mbr, start, count)) return 0;
  if (start >= set.GetSectors()) return 0;
  uint32_t score = uint64_t{start} + count <= set.GetSectors() ? 15 : 5;
  // The hot-fix header and its copies.
  uint8_t first[kSector] = {}, sector[kSector];
  uint32_t headers = 0, agree = 0;
  for (uint32_t probe : kStructureProbeSectors) {
    if (!ReadSet(set, uint64_t{start} + probe, 1, sector) || !IsHotFixHeader(sector)) continue;
    if (headers++ == 0) std::memcpy(first, sector, kSector);
    if (std::memcmp(first, sector, kSector) == 0) ++agree;
  }
  score += Share(agree, 4, 10);
  const uint32_t dataOffset = headers ? HotFixDataAreaOffset(first) : 0;
  if (dataOffset >= count) return score;
  const uint64_t dataArea = uint64_t{start} + dataOffset;
  // The volume table and its copies.
  uint8_t table[kSector] = {};
  uint32_t tables = 0;
  agree = 0;
  for (uint32_t probe : kStructureProbeSectors) {
    if (!ReadSet(set, dataArea + probe, 1, sector) || !IsVolumeTable(sector)) continue;
    if (tables++ == 0) std::memcpy(table, sector, kSector);
    if (std::memcmp(table, sector, kSector) == 0) ++agree;
  }
  if (!tables) return score;
  score += Share(agree, 4, 15);
  const uint8_t entries = NoOfVolumeTableEntries(table);
  uint32_t fit = 0;
  // Each volume counts alike, however many blocks and entries it holds: a
  // volume misread gives little evidence of its own, but must weigh.
  double tableShare = 0.0, endShare = 0.0;
  uint32_t volumes = 0, withEnds = 0;
  for (uint8_t k = 0; k < entries; ++k) {
    tagNWVOLUME v;
    FillVolumeEntry(&v, VolumeTableEntry(table, k));
    if (!ValidSectorsPerBlock(v.SectorsPerBlock) || v.SegmentSizeInSectors == 0 ||
        uint64_t{v.SegmentStartSector} + v.SegmentSizeInSectors > count - dataOffset)
      continue;
    ++fit;
    if (v.SegmentNo != 0) continue;
    tagCopies c;
    CompareVolume(set, dataArea, v, c);
    ++volumes;
    tableShare += Ratio(c.FatSame, c.FatCompared) * Ratio(c.DirSame, c.DirCompared) *
                  Ratio(c.Parsed, c.Entries) * Ratio(c.Chained, c.Chains);
    if (c.EndsRead) {
      ++withEnds;
      endShare += Ratio(c.Ends, c.EndsRead);
    }
  }
  score += Share(fit, entries, 5);
  if (!volumes) return score;
  tableShare /= volumes;
  // Where no file's end could be looked at, the tables stand for it.
  endShare = withEnds ? endShare / withEnds : tableShare;
  return score + Steep(tableShare, kTablePoints) + Steep(endShare, kEndPoints);
}

namespace {

// Level, layout and chunk of the candidates tried.
struct tagShape {
  uint8_t Level;
  uint8_t Layout;
};

const tagShape kShapes[] = {{kRaidLevel5, kRaidLeftSymmetric},
                            {kRaidLevel5, kRaidLeftAsymmetric},
                            {kRaidLevel5, kRaidRightSymmetric},
                            {kRaidLevel5, kRaidRightAsymmetric},
                            {kRaidLevel0, 0},
                            {kRaidSpan, 0}};

struct tagScan {
  std::vector<std::unique_ptr<CachedImage>> Images;
  std::vector<tagRaidCandidate> Found;

  uint32_t Score(const tagRaidGeometry& g, const std::vector<int32_t>& order) {
    std::vector<tagRaidMemberSource> members(order.size());
    for (size_t p = 0; p < order.size(); ++p) {
      if (order[p] < 0) continue;
      members[p].Source.reset(HeapNew<BorrowedImage>(Images[static_cast<size_t>(order[p])].get()));
      if (!members[p].Source) return 0;
    }
    std::unique_ptr<DiskSource> set;
    std::vector<std::string> warnings;
    std::string ignored;
    if (!OpenRaidSet(g, std::move(members), set, warnings, ignored)) return 0;
    // A partition that lies wholly on the first member (a disk of its own
    // among others) is no evidence of a set.
    uint8_t mbr[kSector];
    uint32_t start = 0, count = 0;
    if (!ReadSet(*set, 0, 1, mbr) || !NetWarePartition(mbr, start, count)) return 0;
    const uint64_t end = uint64_t{start} + count;
    const int32_t first = order[0] >= 0 ? order[0] : order[1];
    if (g.Level == kRaidSpan ? end <= Images[static_cast<size_t>(first)]->GetSectors() - g.Offset
                             : end <= g.ChunkSectors)
      return 0;
    // Nor is a set of which another member holds a partition table of its
    // own where the data starts (a copy is parity over empty sectors).
    for (int32_t image : order) {
      uint8_t other[kSector];
      uint32_t s2 = 0, c2 = 0;
      if (image >= 0 && Images[static_cast<size_t>(image)]->ReadSector(g.Offset, other) &&
          NetWarePartition(other, s2, c2) && std::memcmp(other, mbr, kSector) != 0)
        return 0;
    }
    return ScoreRaidSet(*set);
  }

  // A sector of an image holds what check says.
  uint8_t Holds(int32_t image, uint64_t sector, uint8_t (*check)(const uint8_t*)) {
    uint8_t buffer[kSector];
    return image >= 0 && Images[static_cast<size_t>(image)]->ReadSector(sector, buffer) &&
           check(buffer);
  }

  // The order position and member sector of set sector `sector`.
  static void Place(const tagRaidGeometry& g, uint32_t n, uint64_t sector, uint32_t& position,
                    uint64_t& memberSector) {
    uint32_t run = 0;
    RaidLocate(g, n, sector, position, memberSector, run);
  }

  // Every order of the images in pool at the free positions of fixed
  // (-2 = free); all orders when at most 5 are free, else the pool's own.
  void Orders(const tagRaidGeometry& g, std::vector<int32_t> fixed, std::vector<int32_t> pool) {
    std::sort(pool.begin(), pool.end());
    std::vector<size_t> free;
    for (size_t p = 0; p < fixed.size(); ++p)
      if (fixed[p] == -2) free.push_back(p);
    if (free.size() != pool.size()) return;
    do {
      std::vector<int32_t> order = fixed;
      for (size_t k = 0; k < free.size(); ++k) order[free[k]] = pool[k];
      const uint32_t score = Score(g, order);
      if (score > 0) Found.push_back({g, order, score});
    } while (free.size() <= 5 && std::next_permutation(pool.begin(), pool.end()));
  }

  // The candidates of one anchor: elements (image indices, -1 for one left
  // out) of which `anchor` holds the partition table at sector `offset`.
  void FromAnchor(const std::vector<int32_t>& elements, int32_t anchor, uint64_t offset) {
    const uint32_t n = static_cast<uint32_t>(elements.size());
    uint8_t mbr[kSector];
    uint32_t start = 0, count = 0;
    if (!Images[static_cast<size_t>(anchor)]->ReadSector(offset, mbr) ||
        !NetWarePartition(mbr, start, count))
      return;
    for (const tagShape& shape : kShapes) {
      if (shape.Level == kRaidLevel5 && n < 3) continue;
      const uint8_t hasMissing = std::find(elements.begin(), elements.end(), -1) != elements.end();
      if (hasMissing && shape.Level != kRaidLevel5) continue;
      for (uint32_t chunk = kRaidMinChunkSectors; chunk <= kRaidMaxChunkSectors; chunk *= 2) {
        tagRaidGeometry g{shape.Level, shape.Layout, shape.Level == kRaidSpan ? 0 : chunk, offset};
        std::vector<int32_t> fixed(n, -2);
        // Logical sector 0 lies on the first data member of row 0.
        const uint8_t right = shape.Level == kRaidLevel5 && (shape.Layout == kRaidRightSymmetric ||
                                                             shape.Layout == kRaidRightAsymmetric);
        fixed[right ? 1 : 0] = anchor;
        if (shape.Level != kRaidSpan) Constrain(g, n, elements, fixed, start);
        std::vector<int32_t> pool;
        for (int32_t e : elements)
          if (std::find(fixed.begin(), fixed.end(), e) == fixed.end()) pool.push_back(e);
        Orders(g, fixed, pool);
        if (shape.Level == kRaidSpan) break;
      }
    }
  }

  // Fixes the members that must hold the hot-fix header and the volume
  // table, where exactly one image holds each.
  void Constrain(const tagRaidGeometry& g, uint32_t n, const std::vector<int32_t>& elements,
                 std::vector<int32_t>& fixed, uint32_t start) {
    auto fix = [&](uint64_t sector, uint8_t (*check)(const uint8_t*), int32_t& holder,
                   uint64_t& memberSector) {
      uint32_t position = 0;
      Place(g, n, sector, position, memberSector);
      holder = -3;
      if (fixed[position] >= 0) {
        if (Holds(fixed[position], memberSector, check)) holder = fixed[position];
        return;
      }
      int32_t found = -3;
      uint32_t holders = 0;
      for (int32_t e : elements)
        if (std::find(fixed.begin(), fixed.end(), e) == fixed.end() &&
            Holds(e, memberSector, check)) {
          found = e;
          ++holders;
        }
      if (holders == 1) {
        fixed[position] = found;
        holder = found;
      }
    };
    int32_t holder = -3;
    uint64_t at = 0;
    fix(uint64_t{start} + kStructureProbeSectors[0], IsHotFixHeader, holder, at);
    if (holder < 0) return;
    uint8_t header[kSector];
    if (!Images[static_cast<size_t>(holder)]->ReadSector(at, header)) return;
    const uint64_t table =
        uint64_t{start} + HotFixDataAreaOffset(header) + kStructureProbeSectors[0];
    fix(table, IsVolumeTable, holder, at);
  }
};

}  // namespace

uint8_t ScanRaidLayouts(const std::vector<DiskSource*>& images, uint32_t most,
                        std::vector<tagRaidCandidate>& ranked, std::string& errorText) {
  ranked.clear();
  const uint32_t n = static_cast<uint32_t>(images.size());
  if (n < kRaidScanMinMembers || n > kRaidScanMaxMembers) {
    errorText = "raid-scan takes 2 to 8 member images, not " + std::to_string(n);
    return 0;
  }
  tagScan scan;
  for (DiskSource* image : images) scan.Images.push_back(std::make_unique<CachedImage>(image));
  // Anchors: each image's sectors that hold a partition table with a
  // NetWare partition.
  std::vector<std::pair<int32_t, uint64_t>> anchors;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t mbr[kSector];
    for (uint64_t s = 0; s < kAnchorSectors; ++s) {
      uint32_t start = 0, count = 0;
      if (scan.Images[i]->ReadSector(s, mbr) && NetWarePartition(mbr, start, count))
        anchors.emplace_back(static_cast<int32_t>(i), s);
    }
  }
  std::vector<int32_t> all;
  for (uint32_t i = 0; i < n; ++i) all.push_back(static_cast<int32_t>(i));
  for (const auto& [image, offset] : anchors) scan.FromAnchor(all, image, offset);
  uint8_t netware = 0;
  for (const tagRaidCandidate& c : scan.Found) netware |= c.Score >= kRaidNetWareScore;
  // No set of them all is a NetWare set: level 5 with one image left out.
  if (!netware && n >= 3)
    for (uint32_t out = 0; out < n; ++out) {
      std::vector<int32_t> elements = all;
      elements[out] = -1;
      for (const auto& [image, offset] : anchors)
        if (image != static_cast<int32_t>(out)) scan.FromAnchor(elements, image, offset);
    }
  std::stable_sort(
      scan.Found.begin(), scan.Found.end(),
      [](const tagRaidCandidate& a, const tagRaidCandidate& b) { return a.Score > b.Score; });
  for (const tagRaidCandidate& c : scan.Found) {
    if (ranked.size() >= most) break;
    ranked.push_back(c);
  }
  return 1;
}
