// A small reader of NetWare disk images, written apart from the image
// builder so that the builder's tests check its output against a second,
// independent reading of the on-disk layouts.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace nwdecode {

inline uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

struct Segment {
  uint8_t Disk = 0;
  std::string Name;
  uint32_t Spb = 0;
  uint8_t NoOfSegments = 0, SegmentNo = 0;
  uint32_t Start = 0, Sectors = 0, VolumeBlocks = 0, FirstBlock = 0;
  uint32_t Fat1 = 0, Fat2 = 0, Dir1 = 0, Dir2 = 0;
};

struct Partition {
  uint32_t Start = 0, Sectors = 0;
  uint8_t HotFix = 0;
  uint32_t DataArea = 0;
  std::vector<std::pair<uint32_t, uint32_t>> Redirected;  // (bad, replacement)
  std::vector<Segment> Table;
};

struct Entry {
  uint32_t EntryNo = 0, Parent = 0, EntryId = 0, Size = 0, FirstBlock = 0;
  uint8_t Attributes = 0, Compressed = 0, Deleted = 0, NameSpace = 0;
  uint16_t Date = 0, Time = 0;
  std::string Name;
};

class Reader {
 public:
  explicit Reader(const std::vector<std::vector<uint8_t>>& disks) : Disks(disks) {}

  // Sector `s` of disk `d`, or null beyond its end.
  const uint8_t* Sector(uint8_t d, uint64_t s) const {
    if (d >= Disks.size() || (s + 1) * 512 > Disks[d].size()) return nullptr;
    return &Disks[d][s * 512];
  }

  // The partition table, hot-fix area and volume table of disk d.
  bool ReadPartition(uint8_t d, Partition& p) const {
    const uint8_t* mbr = Sector(d, 0);
    if (!mbr) return false;
    int entry = -1;
    for (int i = 0; i < 4 && entry < 0; ++i)
      if (mbr[0x1BE + 16 * i + 4] == 0x65) entry = i;
    if (entry < 0) return false;
    p.Start = Le32(mbr + 0x1BE + 16 * entry + 8);
    p.Sectors = Le32(mbr + 0x1BE + 16 * entry + 12);
    const uint8_t* first = Sector(d, p.Start + 32);
    if (!first) return false;
    if (std::memcmp(first, "HOTFIX", 6) == 0) {
      p.HotFix = 1;
      p.DataArea = Le32(first + 0x18);
      uint32_t table = Le32(first + 0x1C);
      for (uint32_t slot = 0; slot < 1024; ++slot) {
        const uint8_t* s = Sector(d, p.Start + table + slot / 128);
        if (!s) return false;
        int32_t value = static_cast<int32_t>(Le32(s + 4 * (slot % 128)));
        if (value == 0) break;
        if (value > 0) p.Redirected.emplace_back(static_cast<uint32_t>(value), 8 * slot);
      }
    }
    const uint8_t* vt = Sector(d, p.Start + p.DataArea + 32);
    if (!vt || std::memcmp(vt, "NetWare Volumes", 15) != 0) return false;
    for (int k = 0; k < vt[0x10] && k < 8; ++k) {
      const uint8_t* e = vt + 0x20 + 60 * k;
      Segment s;
      s.Disk = d;
      char name[16] = {};
      std::memcpy(name, e + 1, 15);
      s.Name = name;
      s.Spb = 1u << e[0x14];
      s.NoOfSegments = e[0x15];
      s.SegmentNo = e[0x16];
      s.Start = Le32(e + 0x18);
      s.Sectors = Le32(e + 0x1C);
      s.VolumeBlocks = Le32(e + 0x20);
      s.FirstBlock = Le32(e + 0x24);
      s.Fat1 = Le32(e + 0x28);
      s.Fat2 = Le32(e + 0x2C);
      s.Dir1 = Le32(e + 0x30);
      s.Dir2 = Le32(e + 0x34);
      p.Table.push_back(s);
    }
    return true;
  }

  // Reads every disk and groups the segments into volumes by name.
  bool ReadAll() {
    Partitions.assign(Disks.size(), Partition{});
    for (uint8_t d = 0; d < Disks.size(); ++d)
      if (!ReadPartition(d, Partitions[d])) return false;
    std::map<std::string, std::vector<Segment>> byName;
    for (const Partition& p : Partitions)
      for (const Segment& s : p.Table) byName[s.Name].push_back(s);
    for (auto& [name, segs] : byName) {
      std::vector<Segment> ordered(segs.size());
      for (const Segment& s : segs)
        if (s.SegmentNo < ordered.size()) ordered[s.SegmentNo] = s;
      Volumes[name] = ordered;
    }
    return true;
  }

  // Sector `sector` of volume block `block`: 4 KB units from the data area,
  // then the redirection table.
  const uint8_t* BlockSector(const std::vector<Segment>& vol, uint32_t block,
                             uint32_t sector) const {
    for (const Segment& s : vol) {
      uint32_t r = block - s.FirstBlock;
      if (r >= s.Sectors / s.Spb) continue;
      const Partition& p = Partitions[s.Disk];
      uint32_t unit = r * (s.Spb / 8) + s.Start / 8 + sector / 8;
      uint32_t e = (unit + p.DataArea / 8) * 8 + sector % 8;
      for (const auto& [bad, good] : p.Redirected)
        if (bad <= e && e < bad + 8) e = good + (e - bad);
      return Sector(s.Disk, p.Start + uint64_t{e});
    }
    return nullptr;
  }

  std::vector<uint8_t> Block(const std::vector<Segment>& vol, uint32_t block) const {
    uint32_t spb = vol[0].Spb;
    std::vector<uint8_t> out;
    for (uint32_t s = 0; s < spb; ++s) {
      const uint8_t* p = BlockSector(vol, block, s);
      if (!p) return {};
      out.insert(out.end(), p, p + 512);
    }
    return out;
  }

  // The FAT of one copy, bootstrapped from its own chain: the entry of FAT
  // block j's block lies in a FAT block read before it.
  std::vector<uint8_t> LoadFat(const std::vector<Segment>& vol, int copy,
                               std::vector<uint32_t>& chain) const {
    std::vector<uint8_t> fat;
    chain.clear();
    uint32_t block = copy == 1 ? vol[0].Fat1 : vol[0].Fat2;
    std::set<uint32_t> seen;
    while (seen.insert(block).second) {
      std::vector<uint8_t> bytes = Block(vol, block);
      if (bytes.empty()) return {};
      chain.push_back(block);
      fat.insert(fat.end(), bytes.begin(), bytes.end());
      uint64_t at = uint64_t{block} * 8;
      if (at + 8 > fat.size()) return {};  // its own entry must be known by now
      uint32_t link = Le32(&fat[at + 4]);
      if (link == 0 || link >= 0x80000000) break;
      block = link;
    }
    return fat;
  }

  // A chain through a loaded FAT: the whole blocks and the piece address that
  // ends it (0 when none). Returns false on a cycle or a link outside the FAT.
  static bool Chain(const std::vector<uint8_t>& fat, uint32_t first, std::vector<uint32_t>& blocks,
                    uint32_t& piece) {
    blocks.clear();
    piece = 0;
    if (first == 0xFFFFFFFF) return true;
    if (first & 0x80000000) {
      piece = first;
      return true;
    }
    std::set<uint32_t> seen;
    uint32_t block = first;
    for (;;) {
      if (!seen.insert(block).second) return false;
      if (uint64_t{block} * 8 + 8 > fat.size()) return false;
      blocks.push_back(block);
      uint32_t link = Le32(&fat[block * 8 + 4]);
      if (link == 0xFFFFFFFF || link == 0) return true;
      if (link & 0x80000000) {
        piece = link;
        return true;
      }
      if (uint64_t{link} * 8 + 8 > fat.size()) return false;
      if (Le32(&fat[link * 8]) != Le32(&fat[block * 8]) + 1) return false;
      block = link;
    }
  }

  std::vector<uint8_t> ChainBytes(const std::vector<Segment>& vol, const std::vector<uint32_t>& c) {
    std::vector<uint8_t> out;
    for (uint32_t b : c) {
      std::vector<uint8_t> bytes = Block(vol, b);
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
  }

  // Directory entries of a copy, system entries and unused slots included.
  std::vector<uint8_t> Directory(const std::vector<Segment>& vol, const std::vector<uint8_t>& fat,
                                 int copy, std::vector<uint32_t>& chain) {
    uint32_t piece = 0;
    if (!Chain(fat, copy == 1 ? vol[0].Dir1 : vol[0].Dir2, chain, piece)) return {};
    return ChainBytes(vol, chain);
  }

  // The sub-allocation table from the system entry's node number.
  static std::vector<uint32_t> SubAllocation(const std::vector<uint8_t>& dir, uint32_t spb,
                                             uint32_t& node) {
    node = Le32(&dir[0x78]);
    std::vector<uint32_t> values;
    if (node == 0) return values;
    size_t pos = size_t{node} * 128 + 0x14;
    for (uint32_t i = 0; i + 1 < spb; ++i) {
      values.push_back(Le32(&dir[pos]));
      pos += 4;
      if (pos % 128 == 0) pos += 16;
    }
    return values;
  }

  static std::vector<Entry> Entries(const std::vector<uint8_t>& dir) {
    std::vector<Entry> out;
    for (size_t n = 0; n * 128 < dir.size(); ++n) {
      const uint8_t* e = &dir[n * 128];
      if (Le32(e) > 0x80000000) continue;
      Entry x;
      x.EntryNo = static_cast<uint32_t>(n);
      x.Parent = Le32(e);
      x.Attributes = e[0x04];
      x.Compressed = (e[0x07] & 0x04) != 0;
      x.Deleted = (e[0x09] & 0x20) != 0;
      x.NameSpace = e[0x0A];
      x.Name.assign(reinterpret_cast<const char*>(e + 0x0C), e[0x0B]);
      x.Time = Le16(e + 0x28);
      x.Date = Le16(e + 0x2A);
      x.Size = Le32(e + 0x30);
      x.FirstBlock = Le32(e + 0x34);
      x.EntryId = Le32(e + 0x78);
      out.push_back(x);
    }
    return out;
  }

  // The stored bytes of a file: its whole blocks, then its piece, read
  // sector by sector along the chain of pieces of its size.
  std::vector<uint8_t> FileBytes(const std::vector<Segment>& vol, const std::vector<uint8_t>& fat,
                                 const std::vector<uint32_t>& subAlloc, uint32_t first, bool& ok) {
    std::vector<uint32_t> blocks;
    uint32_t piece = 0;
    ok = Chain(fat, first, blocks, piece);
    std::vector<uint8_t> out = ChainBytes(vol, blocks);
    if (!ok || !piece) return out;
    uint32_t k = (piece >> 24) & 0x7F, index = piece & 0xFFFFFF, spb = vol[0].Spb;
    if (k == 0 || k > subAlloc.size()) return ok = false, out;
    std::vector<uint32_t> pieceChain;
    uint32_t unused = 0;
    if (!Chain(fat, subAlloc[k - 1], pieceChain, unused)) return ok = false, out;
    for (uint32_t s = index * k; s < index * k + k; ++s) {
      if (s / spb >= pieceChain.size()) return ok = false, out;
      const uint8_t* p = BlockSector(vol, pieceChain[s / spb], s % spb);
      if (!p) return ok = false, out;
      out.insert(out.end(), p, p + 512);
    }
    return out;
  }

  const std::vector<std::vector<uint8_t>>& Disks;
  std::vector<Partition> Partitions;
  std::map<std::string, std::vector<Segment>> Volumes;
};

}  // namespace nwdecode
