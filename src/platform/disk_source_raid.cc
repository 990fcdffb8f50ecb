// The members of a RAID set read as one disk: the geometry, its text on the
// command line, and the layer that reads the set (platform/raid_set.h).
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/bad_sector_memory.h"
#include "platform/raid_set.h"
#include "util/heap.h"

namespace {

constexpr uint64_t kSector = kDiskSourceSector;

const char* const kLayoutNames[kRaidLayouts] = {"left-asymmetric", "right-asymmetric",
                                                "left-symmetric", "right-symmetric"};

// A whole decimal number without overflow.
uint8_t ParseDecimal(const std::string& text, uint64_t& value) {
  value = 0;
  if (text.empty() || text.size() > 19) return 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return 1;
}

// A chunk size: a number with B, K or M (any case), or a bare number of
// KiB; its sectors, or 0 when it is no power of two from 512 bytes to 4 MiB.
uint32_t ParseChunk(const std::string& text) {
  if (text.empty()) return 0;
  uint64_t unit = 1024;
  std::string digits = text;
  const char last = text.back();
  if (last == 'b' || last == 'B') unit = 1;
  if (last == 'k' || last == 'K') unit = 1024;
  if (last == 'm' || last == 'M') unit = 1024 * 1024;
  if ((last < '0' || last > '9')) digits.pop_back();
  uint64_t n = 0;
  if (!ParseDecimal(digits, n) || n == 0 || n > (kRaidMaxChunkSectors * kSector) / unit) return 0;
  const uint64_t bytes = n * unit;
  if (bytes % kSector != 0) return 0;
  const uint64_t sectors = bytes / kSector;
  if ((sectors & (sectors - 1)) != 0) return 0;
  return static_cast<uint32_t>(sectors);
}

// One member of the set: its source with the member's own bad-sector
// memory on top (null when the member is missing), and where it ends.
struct tagRaidMember {
  std::unique_ptr<DiskSource> Source;
  BadSectorMemory* Memory = nullptr;
  std::string Name;
  uint64_t End = 0;     // the member's sectors
  uint64_t Usable = 0;  // sectors past the offset
};

// Reads of the set go to its members a piece at a time, a piece lying on
// one member and at most this long.
constexpr uint32_t kPieceSectors = 256;
// Pieces of a member from this size on are read straight into place.
constexpr uint32_t kStraightBytes = 64u << 10;
// The runs the set's lost sectors are given in, at most.
constexpr uint64_t kMostLostRuns = 1u << 20;

class RaidDiskSource : public DiskSource {
 public:
  RaidDiskSource(const tagRaidGeometry& geometry, std::vector<tagRaidMember> members)
      : Geometry(geometry), Members_(std::move(members)) {
    Kind = kDiskSourceRaid;
    Writable = 0;
  }

  // The scratch buffers of rebuilding, and the set's size; 0 when memory
  // is short.
  uint8_t Create(uint64_t sectors) {
    Sectors = sectors;
    Scratch.reset(HeapNewArray<uint8_t>(size_t{kPieceSectors} * kSector));
    ScratchOk.reset(HeapNewArray<uint8_t>(kPieceSectors));
    Description = Geometry.Level == kRaidSpan ? "spanned set"
                                              : "RAID " + std::to_string(Geometry.Level) + " set";
    Description += " of " + std::to_string(Members_.size()) + " members";
    return Scratch && ScratchOk;
  }

  std::vector<tagDiskMember> Members() const override {
    std::vector<tagDiskMember> list;
    for (const tagRaidMember& m : Members_) {
      tagDiskMember d;
      d.Name = m.Name;
      d.Missing = m.Source == nullptr;
      d.Sectors = m.End;
      if (m.Memory) d.Unreadable = m.Memory->Unreadable();
      if (m.Source) d.NotRescued = m.Source->NotRescued();
      list.push_back(std::move(d));
    }
    return list;
  }

  // The set sectors that its members' failures leave with no way to read
  // them: what a member's image says was never read, what its bad-sector
  // memory holds, all of a missing member and what lies past a short
  // member's end; at level 5 only where two members of a row fail at one
  // place, since one failure is rebuilt from the others.
  std::vector<tagSectorRun> NotRescued() const override {
    const uint32_t n = static_cast<uint32_t>(Members_.size());
    const uint8_t level5 = Geometry.Level == kRaidLevel5;
    const uint64_t chunk = Geometry.ChunkSectors;
    const uint64_t dataChunks = level5 ? n - 1 : n;
    // Each member's failed sectors, counted from the offset and cut at the
    // end of what the set reads of it.
    std::vector<std::vector<tagSectorRun>> lost(n);
    std::vector<uint64_t> cuts;
    for (uint32_t m = 0; m < n; ++m) {
      const tagRaidMember& member = Members_[m];
      const uint64_t extent =
          Geometry.Level == kRaidSpan ? member.Usable : Sectors / (dataChunks * chunk) * chunk;
      std::vector<tagSectorRun> runs;
      if (member.Source) {
        runs = member.Source->NotRescued();
        if (member.Memory) {
          const std::vector<tagSectorRun> bad = member.Memory->Unreadable();
          runs.insert(runs.end(), bad.begin(), bad.end());
        }
      }
      std::vector<tagSectorRun>& out = lost[m];
      for (const tagSectorRun& r : runs) {
        const uint64_t first = r.First > Geometry.Offset ? r.First - Geometry.Offset : 0;
        const uint64_t end =
            r.First + r.Count > Geometry.Offset ? r.First + r.Count - Geometry.Offset : 0;
        if (first < end && first < extent)
          out.push_back({first, (end < extent ? end : extent) - first});
      }
      const uint64_t have = member.Source ? member.Usable : 0;
      if (have < extent) out.push_back({have, extent - have});
      MergeSectorRuns(out);
      for (const tagSectorRun& r : out) {
        cuts.push_back(r.First);
        cuts.push_back(r.First + r.Count);
      }
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::vector<tagSectorRun> set;
    std::vector<size_t> next(n, 0);
    std::vector<uint32_t> failing;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      const uint64_t a = cuts[i], b = cuts[i + 1];
      failing.clear();
      for (uint32_t m = 0; m < n; ++m) {
        const std::vector<tagSectorRun>& runs = lost[m];
        while (next[m] < runs.size() && runs[next[m]].First + runs[next[m]].Count <= a) ++next[m];
        if (next[m] < runs.size() && runs[next[m]].First <= a) failing.push_back(m);
      }
      if (failing.empty() || (level5 && failing.size() < 2)) continue;
      for (uint32_t m : failing) SetRuns(m, a, b, set);
      if (set.size() > 2 * kMostLostRuns) Coarsen(set);
    }
    Coarsen(set);
    return set;
  }

  uint8_t MemberPlace(uint64_t sector, tagMemberPlace& place) const override {
    if (sector >= Sectors) return 0;
    uint32_t member = 0, run = 0;
    uint64_t memberSector = 0;
    Locate(sector, member, memberSector, run);
    place.Member = member;
    place.Sector = memberSector;
    // A span's member holds the rest of its sectors in a row.
    place.Run = Geometry.Level == kRaidSpan
                    ? Members_[member].Usable - (memberSector - Geometry.Offset)
                    : run;
    place.Missing = Members_[member].Source == nullptr;
    return 1;
  }

  // Every member's path and the files its source reads besides.
  std::vector<std::string> OtherFiles() const override {
    std::vector<std::string> files;
    for (const tagRaidMember& m : Members_) {
      if (!m.Source) continue;
      files.push_back(m.Name);
      for (const std::string& f : m.Source->OtherFiles()) files.push_back(f);
    }
    return files;
  }

  // The set's own read-ahead is its members': what the layer above avoids
  // is in set sectors, which the members do not know.
  void SetAvoidedSectors(const std::vector<tagSectorRun>* runs) override { Avoided = runs; }

 protected:
  uint8_t ReadSectors(uint64_t sector, uint32_t count, uint8_t* buffer,
                      uint8_t* sectorOk) override {
    if (!sectorOk) {
      RequestOk.resize(count);
      sectorOk = RequestOk.data();
    }
    // Every piece from its own member first; then, at level 5, what failed
    // from the other members of its row, whose data this read may already
    // hold (a whole row is read once, not once more for each rebuild).
    uint8_t all = 1;
    for (uint32_t done = 0; done < count;) {
      uint32_t member = 0, n = 0;
      uint64_t memberSector = 0;
      PieceAt(sector + done, count - done, member, memberSector, n);
      if (!ReadMember(member, memberSector, n, buffer + uint64_t{done} * kSector, sectorOk + done))
        all = 0;
      done += n;
    }
    if (all || Geometry.Level != kRaidLevel5) return all;
    const tagRequest request{sector, count, buffer, sectorOk};
    all = 1;
    for (uint32_t done = 0; done < count;) {
      uint32_t member = 0, n = 0;
      uint64_t memberSector = 0;
      PieceAt(sector + done, count - done, member, memberSector, n);
      for (uint32_t i = done; i < done + n;) {
        if (sectorOk[i]) {
          ++i;
          continue;
        }
        uint32_t j = i + 1;
        while (j < done + n && !sectorOk[j]) ++j;
        if (!Rebuild(member, memberSector + (i - done), j - i, buffer + uint64_t{i} * kSector,
                     sectorOk + i, request))
          all = 0;
        i = j;
      }
      done += n;
    }
    return all;
  }

 private:
  // The set sectors whose data lies in sectors [a, b) of member m (counted
  // from the offset).
  void SetRuns(uint32_t m, uint64_t a, uint64_t b, std::vector<tagSectorRun>& set) const {
    if (Geometry.Level == kRaidSpan) {
      uint64_t base = 0;
      for (uint32_t j = 0; j < m; ++j) base += Members_[j].Usable;
      set.push_back({base + a, b - a});
      return;
    }
    const uint32_t n = static_cast<uint32_t>(Members_.size());
    const uint8_t level5 = Geometry.Level == kRaidLevel5;
    const uint8_t symmetric =
        Geometry.Layout == kRaidLeftSymmetric || Geometry.Layout == kRaidRightSymmetric;
    const uint64_t chunk = Geometry.ChunkSectors;
    const uint64_t dataChunks = level5 ? n - 1 : n;
    const uint64_t firstRow = a / chunk, lastRow = (b - 1) / chunk;
    if (lastRow - firstRow >= kMostLostRuns) {
      // Too many rows to name one by one: the whole rows.
      set.push_back({firstRow * dataChunks * chunk, (lastRow + 1 - firstRow) * dataChunks * chunk});
      return;
    }
    for (uint64_t row = firstRow; row <= lastRow; ++row) {
      uint32_t k = m;  // the data chunk of the row that m holds
      if (level5) {
        const uint32_t parity = RaidParityMember(Geometry, n, row);
        if (m == parity) continue;
        k = symmetric ? (m + n - parity - 1) % n : (m > parity ? m - 1 : m);
      }
      const uint64_t lo = a > row * chunk ? a : row * chunk;
      const uint64_t hi = b < (row + 1) * chunk ? b : (row + 1) * chunk;
      set.push_back({(row * dataChunks + k) * chunk + (lo - row * chunk), hi - lo});
    }
  }

  // Sorted runs, joined; when there are more than kMostLostRuns, those
  // closest to each other are joined over the sectors between them (a
  // map that marks a few readable sectors too, never one less).
  static void Coarsen(std::vector<tagSectorRun>& runs) {
    MergeSectorRuns(runs);
    for (uint64_t gap = 1; runs.size() > kMostLostRuns; gap *= 2) {
      size_t w = 0;
      for (size_t i = 1; i < runs.size(); ++i) {
        tagSectorRun& last = runs[w];
        if (runs[i].First - (last.First + last.Count) <= gap)
          last.Count = runs[i].First + runs[i].Count - last.First;
        else
          runs[++w] = runs[i];
      }
      runs.resize(w + 1);
    }
  }

  void Locate(uint64_t sector, uint32_t& member, uint64_t& memberSector, uint32_t& run) const {
    if (Geometry.Level != kRaidSpan) {
      RaidLocate(Geometry, static_cast<uint32_t>(Members_.size()), sector, member, memberSector,
                 run);
      return;
    }
    member = 0;
    while (member + 1 < Members_.size() && sector >= Members_[member].Usable) {
      sector -= Members_[member].Usable;
      ++member;
    }
    memberSector = Geometry.Offset + sector;
    const uint64_t left = Members_[member].Usable - sector;
    run = left < kPieceSectors ? static_cast<uint32_t>(left) : kPieceSectors;
  }

  // Sectors [sector, sector + n) of a member into out, each one's result in
  // ok; those it does not have (missing, past its end) fail without a read.
  uint8_t ReadMember(uint32_t member, uint64_t sector, uint32_t n, uint8_t* out, uint8_t* ok) {
    const tagRaidMember& m = Members_[member];
    uint64_t readable = 0;
    if (m.Source && sector < m.End) readable = m.End - sector < n ? m.End - sector : n;
    uint8_t whole = readable == n;
    if (readable > 0 && !m.Source->Read(sector, static_cast<uint32_t>(readable), out, ok))
      whole = 0;
    if (readable < n) {
      std::memset(ok + readable, 0, n - readable);
      std::memset(out + readable * kSector, 0, (n - readable) * kSector);
    }
    return whole;
  }

  // The piece of a read at set sector `sector` (at most left sectors): its
  // member, the member's sector and its length, within one chunk.
  void PieceAt(uint64_t sector, uint32_t left, uint32_t& member, uint64_t& memberSector,
               uint32_t& n) const {
    uint32_t run = 0;
    Locate(sector, member, memberSector, run);
    n = left < run ? left : run;
    if (n > kPieceSectors) n = kPieceSectors;
  }

  // A read of the set in progress: where its sectors went and how they read.
  struct tagRequest {
    uint64_t Sector;
    uint32_t Count;
    const uint8_t* Buffer;
    const uint8_t* Ok;
  };

  // The n sectors of member j from member sector `sector` on, when the read
  // holds them all, read: their place in its buffer; null otherwise (a
  // parity chunk, sectors outside the read, a failure).
  const uint8_t* InRequest(uint32_t j, uint64_t sector, uint32_t n, const tagRequest& r) const {
    const uint32_t members = static_cast<uint32_t>(Members_.size());
    const uint64_t chunk = Geometry.ChunkSectors;
    const uint64_t at = sector - Geometry.Offset;
    const uint64_t row = at / chunk;
    const uint32_t parity = RaidParityMember(Geometry, members, row);
    if (j == parity) return nullptr;
    const uint8_t symmetric =
        Geometry.Layout == kRaidLeftSymmetric || Geometry.Layout == kRaidRightSymmetric;
    const uint64_t k = symmetric ? (j + members - parity - 1) % members : (j > parity ? j - 1 : j);
    const uint64_t set = (row * (members - 1) + k) * chunk + at % chunk;
    if (set < r.Sector || set + n > r.Sector + r.Count) return nullptr;
    for (uint32_t i = 0; i < n; ++i)
      if (!r.Ok[set - r.Sector + i]) return nullptr;
    return r.Buffer + (set - r.Sector) * kSector;
  }

  // The sectors of a member from the other members of their rows: the
  // exclusive or of their sectors, parity included, taken from the read
  // where it holds them. A sector fails when another member cannot give its
  // part.
  uint8_t Rebuild(uint32_t member, uint64_t sector, uint32_t n, uint8_t* out, uint8_t* ok,
                  const tagRequest& request) {
    // The first other member goes straight into out, the rest are xored in.
    uint8_t first = 1;
    for (uint32_t j = 0; j < Members_.size(); ++j) {
      if (j == member) continue;
      const uint8_t* held = InRequest(j, sector, n, request);
      if (held) {
        if (first) {
          std::memcpy(out, held, uint64_t{n} * kSector);
          std::memset(ok, 1, n);
        } else {
          XorInto(out, held, uint64_t{n} * kSector);
        }
      } else if (first) {
        ReadMember(j, sector, n, out, ok);
      } else {
        ReadMember(j, sector, n, Scratch.get(), ScratchOk.get());
        XorInto(out, Scratch.get(), uint64_t{n} * kSector);
        for (uint32_t k = 0; k < n; ++k) ok[k] &= ScratchOk[k];
      }
      first = 0;
    }
    uint8_t all = 1;
    for (uint32_t k = 0; k < n; ++k) {
      if (ok[k]) continue;
      std::memset(out + uint64_t{k} * kSector, 0, kSector);
      all = 0;
    }
    return all;
  }

  static void XorInto(uint8_t* out, const uint8_t* in, uint64_t length) {
    for (uint64_t i = 0; i + 8 <= length; i += 8) {
      uint64_t a, b;
      std::memcpy(&a, out + i, 8);
      std::memcpy(&b, in + i, 8);
      a ^= b;
      std::memcpy(out + i, &a, 8);
    }
  }

  tagRaidGeometry Geometry;
  std::vector<tagRaidMember> Members_;
  CHeapArray<uint8_t> Scratch;     // a piece of another member
  CHeapArray<uint8_t> ScratchOk;   // its sectors' results
  std::vector<uint8_t> RequestOk;  // a read's results when the caller asks for none
};

std::string MemberText(uint32_t i, const std::string& name) {
  return "member " + std::to_string(i) + " (" + name + ")";
}

}  // namespace

const char* RaidLayoutName(uint8_t layout) {
  return layout < kRaidLayouts ? kLayoutNames[layout] : "";
}

uint8_t ParseRaidGeometry(const std::string& text, tagRaidGeometry& geometry,
                          std::string& errorText) {
  tagRaidGeometry g;
  uint8_t haveLevel = 0, haveLayout = 0, haveChunk = 0, haveOffset = 0;
  size_t at = 0;
  while (at <= text.size()) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    const std::string part = text.substr(at, comma - at);
    at = comma + 1;
    const size_t eq = part.find('=');
    const std::string key = part.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : part.substr(eq + 1);
    if (eq == std::string::npos || value.empty()) {
      errorText = "--raid takes KEY=VALUE pairs, not '" + part + "'";
      return 0;
    }
    uint8_t* seen = key == "level"    ? &haveLevel
                    : key == "layout" ? &haveLayout
                    : key == "chunk"  ? &haveChunk
                    : key == "offset" ? &haveOffset
                                      : nullptr;
    if (!seen) {
      errorText = "--raid: unknown key '" + key + "' (level, layout, chunk, offset)";
      return 0;
    }
    if (*seen) {
      errorText = "--raid: " + key + " is given twice";
      return 0;
    }
    *seen = 1;
    if (key == "level") {
      if (value == "0") {
        g.Level = kRaidLevel0;
      } else if (value == "5") {
        g.Level = kRaidLevel5;
      } else if (value == "span") {
        g.Level = kRaidSpan;
      } else {
        errorText = "--raid: level is 0, 5 or span, not '" + value + "'";
        return 0;
      }
    } else if (key == "layout") {
      g.Layout = kRaidLayouts;
      for (uint8_t l = 0; l < kRaidLayouts; ++l)
        if (value == kLayoutNames[l]) g.Layout = l;
      if (g.Layout == kRaidLayouts) {
        errorText = "--raid: unknown layout '" + value +
                    "' (left-symmetric, left-asymmetric, right-symmetric, right-asymmetric)";
        return 0;
      }
    } else if (key == "chunk") {
      g.ChunkSectors = ParseChunk(value);
      if (!g.ChunkSectors) {
        errorText = "--raid: the chunk is a power of two from 512B to 4M (64K, 1M, ...), not '" +
                    value + "'";
        return 0;
      }
    } else if (!ParseDecimal(value, g.Offset)) {
      errorText = "--raid: the offset is a number of sectors, not '" + value + "'";
      return 0;
    }
  }
  if (!haveLevel) {
    errorText = "--raid needs level=0, level=5 or level=span";
    return 0;
  }
  if (haveLayout && g.Level != kRaidLevel5) {
    errorText = "--raid: a layout is for level 5 only";
    return 0;
  }
  if (g.Level == kRaidSpan && haveChunk) {
    errorText = "--raid: a spanned set has no chunk";
    return 0;
  }
  if (g.Level != kRaidSpan && !haveChunk) {
    errorText = "--raid: level " + std::to_string(g.Level) + " needs chunk=SIZE (64K, ...)";
    return 0;
  }
  geometry = g;
  return 1;
}

std::string RaidChunkText(uint32_t chunkSectors) {
  const uint64_t bytes = uint64_t{chunkSectors} * kSector;
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + "M";
  if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + "K";
  return std::to_string(bytes) + "B";
}

std::string RaidGeometryText(const tagRaidGeometry& g) {
  std::string text = "level=";
  text += g.Level == kRaidSpan ? "span" : std::to_string(g.Level);
  if (g.Level == kRaidLevel5) text += std::string(",layout=") + RaidLayoutName(g.Layout);
  if (g.Level != kRaidSpan) text += ",chunk=" + RaidChunkText(g.ChunkSectors);
  if (g.Offset) text += ",offset=" + std::to_string(g.Offset);
  return text;
}

uint8_t RaidGeometryFits(const tagRaidGeometry& g, uint32_t members, std::string& errorText) {
  const uint32_t least = g.Level == kRaidLevel5 ? 3 : 2;
  if (members < least || members > kRaidMaxMembers) {
    errorText = "a " +
                std::string(g.Level == kRaidSpan ? "spanned set"
                                                 : "RAID " + std::to_string(g.Level) + " set") +
                " takes " + std::to_string(least) + " to " + std::to_string(kRaidMaxMembers) +
                " members, not " + std::to_string(members);
    return 0;
  }
  if (g.Level != kRaidSpan &&
      (g.ChunkSectors < kRaidMinChunkSectors || g.ChunkSectors > kRaidMaxChunkSectors ||
       (g.ChunkSectors & (g.ChunkSectors - 1)) != 0)) {
    errorText = "the chunk is a power of two from 512 bytes to 4 MiB";
    return 0;
  }
  if (g.Level == kRaidLevel5 && g.Layout >= kRaidLayouts) {
    errorText = "unknown RAID 5 layout";
    return 0;
  }
  return 1;
}

uint32_t RaidParityMember(const tagRaidGeometry& g, uint32_t members, uint64_t row) {
  const uint32_t turn = static_cast<uint32_t>(row % members);
  const uint8_t left = g.Layout == kRaidLeftAsymmetric || g.Layout == kRaidLeftSymmetric;
  return left ? members - 1 - turn : turn;
}

void RaidLocate(const tagRaidGeometry& g, uint32_t members, uint64_t sector, uint32_t& member,
                uint64_t& memberSector, uint32_t& run) {
  const uint64_t chunk = g.ChunkSectors;
  const uint64_t dataChunks = g.Level == kRaidLevel5 ? members - 1 : members;
  const uint64_t c = sector / chunk;
  const uint64_t within = sector % chunk;
  const uint64_t row = c / dataChunks;
  const uint32_t k = static_cast<uint32_t>(c % dataChunks);
  if (g.Level != kRaidLevel5) {
    member = k;
  } else {
    const uint32_t parity = RaidParityMember(g, members, row);
    const uint8_t symmetric = g.Layout == kRaidLeftSymmetric || g.Layout == kRaidRightSymmetric;
    if (symmetric)
      member = (parity + 1 + k) % members;
    else
      member = k >= parity ? k + 1 : k;
  }
  memberSector = g.Offset + row * chunk + within;
  run = static_cast<uint32_t>(chunk - within);
}

uint8_t OpenRaidSet(const tagRaidGeometry& geometry, std::vector<tagRaidMemberSource> sources,
                    std::unique_ptr<DiskSource>& set, std::vector<std::string>& warnings,
                    std::string& errorText) {
  const uint32_t n = static_cast<uint32_t>(sources.size());
  if (!RaidGeometryFits(geometry, n, errorText)) return 0;
  uint32_t missing = 0;
  for (const tagRaidMemberSource& s : sources) missing += s.Source == nullptr;
  if (missing && geometry.Level != kRaidLevel5) {
    errorText = "only a RAID 5 set can do without a member";
    return 0;
  }
  if (missing > 1) {
    errorText = "a RAID 5 set can do without one member, not " + std::to_string(missing);
    return 0;
  }
  std::vector<tagRaidMember> members(n);
  for (uint32_t i = 0; i < n; ++i) {
    tagRaidMember& m = members[i];
    m.Name = sources[i].Name;
    if (!sources[i].Source) continue;
    m.End = sources[i].Source->GetSectors();
    if (m.End <= geometry.Offset) {
      errorText = MemberText(i, m.Name) + " ends before the data offset of " +
                  std::to_string(geometry.Offset) + " sectors";
      return 0;
    }
    m.Usable = m.End - geometry.Offset;
    std::unique_ptr<BadSectorMemory> memory(HeapNew<BadSectorMemory>(std::move(sources[i].Source)));
    if (!memory) {
      errorText = "out of memory";
      return 0;
    }
    m.Memory = memory.get();
    m.Source = std::move(memory);
    // The set reads a member a chunk at a time and steps over what it does
    // not need (another member's row, the parity): pieces of a large chunk
    // go straight to where they belong, not through a window and a copy.
    if (geometry.Level == kRaidSpan || uint64_t{geometry.ChunkSectors} * kSector >= kStraightBytes)
      m.Source->SetStraightReads(kStraightBytes);
  }
  // The shortest and the second shortest of the members that are there.
  uint32_t shortest = n, second = n, longest = n;
  for (uint32_t i = 0; i < n; ++i) {
    if (!members[i].Source) continue;
    if (longest == n || members[i].Usable > members[longest].Usable) longest = i;
    if (shortest == n || members[i].Usable < members[shortest].Usable) {
      second = shortest;
      shortest = i;
    } else if (second == n || members[i].Usable < members[second].Usable) {
      second = i;
    }
  }
  uint64_t sectors = 0;
  if (geometry.Level == kRaidSpan) {
    for (const tagRaidMember& m : members) sectors += m.Usable;
  } else {
    const uint64_t chunk = geometry.ChunkSectors;
    // A level 5 set with every member rebuilds what the shortest lacks.
    uint32_t last = geometry.Level == kRaidLevel5 && !missing ? second : shortest;
    if (members[last].Usable == members[shortest].Usable) last = shortest;
    const uint64_t rows = members[last].Usable / chunk;
    const uint64_t dataChunks = geometry.Level == kRaidLevel5 ? n - 1 : n;
    sectors = rows * dataChunks * chunk;
    if (rows == 0) {
      errorText = MemberText(last, members[last].Name) + " holds less than one chunk";
      return 0;
    }
    if (members[shortest].Usable < rows * chunk)
      warnings.push_back(MemberText(shortest, members[shortest].Name) + " is " +
                         std::to_string(rows * chunk - members[shortest].Usable) +
                         " sector(s) shorter than the set: they are read from parity");
    if (members[longest].Usable / chunk > rows)
      warnings.push_back("the members differ in size: the set ends where " +
                         MemberText(last, members[last].Name) + " ends");
  }
  std::unique_ptr<RaidDiskSource> raid(HeapNew<RaidDiskSource>(geometry, std::move(members)));
  if (!raid || !raid->Create(sectors)) {
    errorText = "out of memory";
    return 0;
  }
  set = std::move(raid);
  return 1;
}
