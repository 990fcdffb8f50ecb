/*
 * Turns a description into disk images held in memory, together with a manifest of where
 * everything went. BuildNwImages checks the description, places segments and partitions, settles
 * the redirected units, lets one CVolumeWriter per volume plan its blocks, and then writes the
 * disk tables and the volume contents. The manifest is the shared state: Plan stores block numbers
 * in it, and the table writer, Write and the patch functions read them back. Volume contents reach
 * a disk through WriteNwVolumeBytes, which asks LocateNwSector for each sector, so redirections
 * must be complete before the first such write.
 */
#include "imagebuilder/image_builder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kSector = 512;
constexpr uint32_t kEntryBytes = 128;
// Used twice with different bases: from the partition start for the hot-fix header, from the data
// area start for the volume table.
constexpr uint32_t kTableCopies[4] = {32, 64, 96, 128};
// Counted from the data area start, unlike the next constant, which has the same value but counts
// from the partition start.
constexpr uint32_t kFirstSegmentSector = 160;
constexpr uint32_t kRedirectionSector = 160;
// The table at sector 160 is itself unit 160 / 8 = 20, so 21 is the first unit that can serve as a
// replacement.
constexpr uint32_t kFirstPoolUnit = 21;  // right behind the redirection table
// Eight sectors of 4-byte slots: 8 x 512 / 4 = 1024. With one slot per 8-sector unit this also
// caps the hot-fix area at 8192 sectors.
constexpr uint32_t kRedirectionSlots = 1024;
constexpr uint32_t kMaxDiskSectors = 1u << 22;  // 2 GB: descriptions are meant to be small
// Entries of 60 bytes start at 0x20, and 32 + 8 x 60 = 512 fills the sector exactly. A ninth entry
// would run past the sector buffer.
constexpr uint8_t kMaxTableEntries = 8;         // entries in one volume table sector

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutBE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// CHS triple of an MBR entry for a 255-head, 63-sector geometry; sectors that
// cannot be expressed get the usual 1023/254/63.
void PutChs(uint8_t* p, uint32_t lba) {
  uint32_t cylinder = lba / (255 * 63);
  uint32_t head = (lba / 63) % 255;
  uint32_t sector = lba % 63 + 1;
  if (cylinder > 1023) cylinder = 1023, head = 254, sector = 63;
  p[0] = static_cast<uint8_t>(head);
  // The sector number needs six bits; the top two bits of the byte take bits 8 and 9 of the
  // cylinder. Sector 63 of the disk gives head 1, sector 1, cylinder 0, and the capped triple is
  // stored as FE FF FF.
  p[1] = static_cast<uint8_t>(sector | ((cylinder >> 2) & 0xC0));
  p[2] = static_cast<uint8_t>(cylinder);
}

// The size must be at least 1, because the second CHS triple describes the last sector, start +
// size - 1.
void PutPartitionEntry(uint8_t* e, uint8_t boot, uint8_t type, uint32_t start, uint32_t size) {
  e[0] = boot;
  PutChs(e + 1, start);
  e[4] = type;
  PutChs(e + 5, start + size - 1);
  Put32(e + 8, start);
  Put32(e + 12, size);
}

// One FAT entry: the block's position in its chain, and the next block, a piece address or the end
// mark. The defaults (0, 0) are what a free block keeps.
struct tagFatEntry {
  uint32_t Sequence = 0;
  uint32_t Link = 0;
};

// One slot of the directory: what entry number n holds.
constexpr uint8_t kSlotSystem = 0;
constexpr uint8_t kSlotNode = 1;
constexpr uint8_t kSlotUnused = 2;
constexpr uint8_t kSlotEntry = 3;

// The default kind matters: Write uses a default slot for the entry numbers behind the last one
// handed out.
struct tagSlot {
  uint8_t Kind = kSlotUnused;
  uint32_t Entry = 0;  // index into the manifest entries for kSlotEntry
};

// Ties a manifest entry to the description it came from. The manifest side is an index because the
// entry vector still grows while Flatten runs; the pointer needs the caller's description to stay
// in place.
struct tagFlat {
  const tagNwEntrySpec* Spec = nullptr;
  uint32_t Manifest = 0;  // index of its manifest entry
};

// Lays out and writes one volume. Plan must succeed before Write is called, and the disks' memory
// must exist by then; Plan itself touches only the manifest and the members here.
class CVolumeWriter {
 public:
  // Volume is bound to an element of images.Volumes, so that vector must already have its final
  // size and must not be reallocated while the writer is in use.
  CVolumeWriter(const tagNwVolumeSpec& spec, tagNwImages& images, uint8_t index)
      : Spec(spec), Images(images), Index(index), Volume(images.Volumes[index]) {}

  uint8_t Plan(std::string& errorText);
  uint8_t Write(std::string& errorText);

 private:
  uint8_t Flatten(const std::vector<tagNwEntrySpec>& list, uint32_t parent,
                  const std::string& parentPath, uint8_t lost, std::string& errorText);
  uint8_t AllocChain(uint32_t count, uint32_t& cursor, std::vector<uint32_t>& chain);
  void SetChain(const std::vector<uint32_t>& chain, uint32_t lastLink);
  uint8_t WriteChain(const std::vector<uint32_t>& chain, const std::vector<uint8_t>& bytes);
  void FillEntry(uint8_t* e, const tagNwManifestEntry& m) const;

  const tagNwVolumeSpec& Spec;
  tagNwImages& Images;
  uint8_t Index;
  tagNwManifestVolume& Volume;

  // Sectors per block, bytes per block, and the number of blocks in 512 sectors, which is the
  // distance between the two FAT copies in a segment. Block shift 3 gives 8, 4096 and 64; shift 7
  // gives 128, 65536 and 4.
  uint32_t Spb = 0, BlockBytes = 0, K = 0;
  // One flag per volume block, steering allocation only. A flagged block can still have the free
  // entry (0, 0) in Fat.
  std::vector<uint8_t> Used;
  // Indexed by volume block and padded to whole FAT blocks, so it can be longer than the volume.
  std::vector<tagFatEntry> Fat;
  // Indexed by entry number: pushing a slot is what hands out the next number.
  std::vector<tagSlot> Slots;
  std::vector<tagFlat> Flat;
  uint32_t NodeEntries = 0;
  std::vector<std::vector<uint32_t>> PieceChains;   // by size - 1
  std::vector<std::vector<uint8_t>> PieceContents;  // by size - 1
};

// Walks the tree depth first and gives each entry the next free number. With 4 KB blocks and
// sub-allocation, slots 0 and 1 are taken, so a first directory with a long name gets 2 and 3, and
// its first child gets 4 with parent 2. A failure leaves the lists half filled, and the build is
// abandoned.
uint8_t CVolumeWriter::Flatten(const std::vector<tagNwEntrySpec>& list, uint32_t parent,
                               const std::string& parentPath, uint8_t lost,
                               std::string& errorText) {
  for (const tagNwEntrySpec& s : list) {
    // The name starts at byte 0x0C, so 12 bytes end just before the creation stamp at 0x18.
    if (s.Name.size() > 12) {
      errorText = "name '" + s.Name + "' in volume " + Spec.Name + " is longer than 12 bytes";
      return 0;
    }
    // 28 bytes from 0x0C end just before the time field at 0x28, which long name entries carry
    // too.
    if (s.LongName.size() > 28) {
      errorText = "long name '" + s.LongName + "' is longer than 28 bytes";
      return 0;
    }
    if (!s.Directory && !s.Children.empty()) {
      errorText = "file '" + s.Name + "' has children";
      return 0;
    }
    uint32_t myParent = parent;
    uint8_t myLost = lost;
    std::string path = parentPath.empty() ? s.Name : parentPath + "/" + s.Name;
    if (s.LostParent) {
      // The unused slot uses up a real entry number, and this entry names it as parent. The parent
      // is therefore missing in a fixed place, and no later entry can take that number by chance.
      myParent = static_cast<uint32_t>(Slots.size());
      Slots.push_back(tagSlot{kSlotUnused, 0});
      myLost = 1;
      path = s.Name;
    }
    // Read before the loop pushes anything, so children hang from the DOS entry even when a long
    // name entry follows it.
    const uint32_t self = static_cast<uint32_t>(Slots.size());  // the DOS entry's number
    for (int ns = 0; ns < 2; ++ns) {
      if (ns == 1 && s.LongName.empty()) break;
      tagNwManifestEntry m;
      m.Name = ns ? s.LongName : s.Name;
      m.Path =
          ns ? (s.LostParent || parentPath.empty() ? s.LongName : parentPath + "/" + s.LongName)
             : path;
      m.NameSpace = ns ? kNwLongNameSpace : 0;
      m.Directory = s.Directory;
      m.Deleted = s.Deleted;
      m.Compressed = s.Compressed;
      m.Lost = myLost;
      m.Attributes = static_cast<uint8_t>(s.Attributes | (s.Directory ? 0x10 : 0));
      m.EntryNo = static_cast<uint32_t>(Slots.size());
      m.ParentId = myParent;
      // A given size field changes only what the entry claims. Block allocation goes by the length
      // of Data, so the two can be made to disagree.
      if (s.SizeField >= 0)
        m.Size = static_cast<uint32_t>(s.SizeField);
      else
        m.Size = s.Directory ? 0 : static_cast<uint32_t>(s.Data.size());
      // Starting values: directories and empty files keep them, while Plan replaces the one of a
      // file with data.
      m.FirstBlock = s.Directory ? 0 : kNwEndOfChain;
      m.Date = s.Date ? s.Date : Spec.Date;
      m.Time = s.Time ? s.Time : Spec.Time;
      if (!s.Directory) m.Data = s.Data;
      m.Fields = s.Fields;
      // Both indices are the entry count before the push below, which is the position the new
      // entry is about to take.
      Slots.push_back(tagSlot{kSlotEntry, static_cast<uint32_t>(Volume.Entries.size())});
      Flat.push_back(tagFlat{&s, static_cast<uint32_t>(Volume.Entries.size())});
      Volume.Entries.push_back(std::move(m));
    }
    // Children follow after both name entries, which keeps a DOS entry and its long name entry
    // next to each other. Plan relies on that.
    if (s.Directory && !Flatten(s.Children, self, path, myLost, errorText)) return 0;
  }
  return 1;
}

// Takes the next count unused blocks at or after cursor, in ascending order. The cursor stays on
// the last block taken, now flagged, so the next call steps past it. A count of 0 gives an empty
// chain and succeeds; on failure the blocks already taken stay flagged.
uint8_t CVolumeWriter::AllocChain(uint32_t count, uint32_t& cursor, std::vector<uint32_t>& chain) {
  chain.clear();
  while (chain.size() < count) {
    while (cursor < Used.size() && Used[cursor]) ++cursor;
    if (cursor >= Used.size()) return 0;
    Used[cursor] = 1;
    chain.push_back(cursor);
  }
  return 1;
}

// The chain 5, 6, 9 becomes Fat[5] = (0, 6), Fat[6] = (1, 9) and Fat[9] = (2, lastLink). An empty
// chain changes nothing.
void CVolumeWriter::SetChain(const std::vector<uint32_t>& chain, uint32_t lastLink) {
  for (size_t i = 0; i < chain.size(); ++i) {
    Fat[chain[i]].Sequence = static_cast<uint32_t>(i);
    Fat[chain[i]].Link = i + 1 < chain.size() ? chain[i + 1] : lastLink;
  }
}

// Spreads bytes over the chain, one block each. Bytes beyond the chain are left out, which is how
// a file's sub-allocated tail stays out of its whole blocks; a short last block keeps the zeros
// the disk was filled with.
uint8_t CVolumeWriter::WriteChain(const std::vector<uint32_t>& chain,
                                  const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < chain.size(); ++i) {
    size_t from = i * BlockBytes;
    if (from >= bytes.size()) break;
    size_t n = bytes.size() - from < BlockBytes ? bytes.size() - from : BlockBytes;
    if (!WriteNwVolumeBytes(Images, Index, chain[i], 0, bytes.data() + from,
                            static_cast<uint32_t>(n)))
      return 0;
  }
  return 1;
}

// Decides where everything in the volume goes, in a fixed order: FAT copies, reserved blocks,
// directory copies, files, pieces. The order determines the block numbers, so changing it changes
// the images. Segments and the volume's block count must be in the manifest already.
uint8_t CVolumeWriter::Plan(std::string& errorText) {
  Spb = 1u << Spec.BlockShift;
  BlockBytes = Spb * kSector;
  K = 512 / Spb;
  const uint32_t perFatBlock = BlockBytes / 8;
  const uint32_t total = Volume.Blocks;

  // FAT blocks and where each lies.
  uint32_t fatBlocks = (total + perFatBlock - 1) / perFatBlock;
  // A 4 KB FAT block holds 512 entries, so a volume of 500 blocks would need just one; it gets two
  // all the same.
  if (fatBlocks < 2) fatBlocks = 2;
  Fat.assign(static_cast<size_t>(fatBlocks) * perFatBlock, tagFatEntry{});
  Used.assign(total, 0);
  std::vector<uint32_t> perSegment(Volume.Segments.size(), 0);
  Volume.Fat1.resize(fatBlocks);
  Volume.Fat2.resize(fatBlocks);
  for (uint32_t j = 0; j < fatBlocks; ++j) {
    size_t s = 0;
    if (j >= 2) {
      // With 4 KB blocks and two segments of 1000 blocks there are four FAT blocks. Block 2 covers
      // volume blocks from 1024 on and moves to the second segment, giving Fat1 = 0, 1, 1000, 1001
      // and Fat2 = 64, 65, 1064, 1065.
      uint32_t covered = j * perFatBlock;
      while (s + 1 < Volume.Segments.size() &&
             covered >= Images.Segments[Volume.Segments[s + 1]].FirstBlock)
        ++s;
    }
    const tagNwManifestSegment& seg = Images.Segments[Volume.Segments[s]];
    uint32_t n = perSegment[s]++;
    // From n = K on, copy 1 would run into the start of copy 2, and the block for copy 2 has to
    // lie inside the segment as well.
    if (n >= K || K + n >= seg.Blocks) {
      errorText = "segment " + std::to_string(s) + " of volume " + Spec.Name +
                  " is too small for its FAT blocks";
      return 0;
    }
    Volume.Fat1[j] = seg.FirstBlock + n;
    Volume.Fat2[j] = seg.FirstBlock + K + n;
    Used[Volume.Fat1[j]] = Used[Volume.Fat2[j]] = 1;
  }
  // Flagged in Used but given no FAT entry, so the allocator passes over these blocks while the
  // FAT shows them as free. At K and above nothing is reserved, since copy 2 starts at K.
  for (uint32_t probe : {4u, 8u, 16u, 32u, 64u})
    if (probe < K && probe < Images.Segments[Volume.Segments[0]].Blocks) Used[probe] = 1;

  // Directory slots.
  Slots.push_back(tagSlot{kSlotSystem, 0});
  if (Spec.SubAllocation) {
    // One value for each piece size from 1 to Spb - 1 sectors; a full block is not a piece.
    uint32_t values = Spb - 1;
    // The first node entry holds (128 - 0x14) / 4 = 27 values, each further one (128 - 0x10) / 4 =
    // 28, rounded up. Blocks of 128 sectors need 127 values, hence 1 + 4 = 5 entries.
    NodeEntries = 1 + (values > 27 ? (values - 27 + 27) / 28 : 0);
    Volume.SubAllocEntry = 1;
    for (uint32_t i = 0; i < NodeEntries; ++i) Slots.push_back(tagSlot{kSlotNode, 0});
  }
  // Parent 0 is the system entry, which is why its slot had to be pushed first.
  if (!Flatten(Spec.Root, 0, "", 0, errorText)) return 0;
  uint32_t dirBlocks =
      static_cast<uint32_t>((Slots.size() * kEntryBytes + BlockBytes - 1) / BlockBytes);

  uint32_t cursor = 0;
  // The search starts at block 0 and passes the FAT and the reserved blocks: with two FAT blocks
  // of 4 KB and K = 64, the directory gets 2, 3, 5 and so on.
  if (!AllocChain(dirBlocks, cursor, Volume.Dir1)) {
    errorText = "volume " + Spec.Name + " has no room for its directory";
    return 0;
  }
  // Remembered because copy 2 of the directory moves the cursor far ahead, while files are to fill
  // the gap behind copy 1.
  uint32_t filesFrom = cursor;
  // The first block behind the first segment's share of FAT copy 2.
  cursor = K + perSegment[0];
  if (!AllocChain(dirBlocks, cursor, Volume.Dir2)) {
    errorText = "volume " + Spec.Name + " has no room for its directory";
    return 0;
  }
  cursor = filesFrom;

  // Files, then the chains of the sub-allocated pieces.
  PieceContents.assign(Spb - 1, {});
  PieceChains.assign(Spb - 1, {});
  for (const tagFlat& f : Flat) {
    tagNwManifestEntry& m = Volume.Entries[f.Manifest];
    // Long name entries are passed over here and receive a copy of their DOS entry's result below;
    // allocating for them too would store the data twice.
    if (m.Directory || m.Data.empty() || m.NameSpace != 0) continue;
    const tagNwEntrySpec& s = *f.Spec;
    uint32_t size = static_cast<uint32_t>(m.Data.size());
    uint32_t whole = size / BlockBytes;
    uint32_t tail = size % BlockBytes;
    uint32_t pieceSectors = (tail + kSector - 1) / kSector;
    // With 4 KB blocks, 5000 bytes are one whole block and 904 bytes, a piece of 2 sectors. 8000
    // bytes leave 3904, which need all 8 sectors, so the tail gets a whole block instead.
    uint8_t piece = tail && Spec.SubAllocation && !s.WholeBlocks && pieceSectors < Spb;
    if (tail && !piece) ++whole;
    if (!AllocChain(whole, cursor, m.Blocks)) {
      errorText = "volume " + Spec.Name + " is full at " + m.Path;
      return 0;
    }
    if (piece) {
      std::vector<uint8_t>& content = PieceContents[pieceSectors - 1];
      // Pieces of one size lie end to end, so the length so far gives the next index. It must be
      // read before the tail is appended.
      uint32_t index = static_cast<uint32_t>(content.size() / (pieceSectors * kSector));
      m.Piece = NwPieceAddress(pieceSectors, index);
      // In this branch whole counts only the full blocks, so the tail starts right behind them.
      content.insert(content.end(), m.Data.begin() + static_cast<size_t>(whole) * BlockBytes,
                     m.Data.end());
      // Padding to full sectors keeps the length a multiple of the piece size, which the index
      // calculation for the next file depends on.
      content.resize(static_cast<size_t>(index + 1) * pieceSectors * kSector, 0);
    }
    // A file shorter than a block may have no whole block at all; its entry then names the piece
    // directly.
    m.FirstBlock = m.Blocks.empty() ? m.Piece : m.Blocks[0];
    // A chain that ends in a piece has the piece address as its last link in place of the end
    // mark.
    SetChain(m.Blocks, m.Piece ? m.Piece : kNwEndOfChain);
    if (f.Manifest + 1 < Volume.Entries.size() && Volume.Entries[f.Manifest + 1].NameSpace != 0) {
      // The long name entry names the same data.
      tagNwManifestEntry& other = Volume.Entries[f.Manifest + 1];
      other.FirstBlock = m.FirstBlock;
      other.Blocks = m.Blocks;
      other.Piece = m.Piece;
    }
  }
  // Sizes that no file uses keep this mark in the node.
  Volume.SubAllocFirst.assign(Spb - 1, kNwEndOfChain);
  // This has to wait until every file has added its tail, because only then is the length of each
  // piece chain known.
  for (uint32_t k = 1; k < Spb; ++k) {
    const std::vector<uint8_t>& content = PieceContents[k - 1];
    if (content.empty()) continue;
    uint32_t blocks = static_cast<uint32_t>((content.size() + BlockBytes - 1) / BlockBytes);
    if (!AllocChain(blocks, cursor, PieceChains[k - 1])) {
      errorText = "volume " + Spec.Name + " has no room for its sub-allocated pieces";
      return 0;
    }
    Volume.SubAllocFirst[k - 1] = PieceChains[k - 1][0];
    SetChain(PieceChains[k - 1], kNwEndOfChain);
  }
  if (!Spec.SubAllocation) Volume.SubAllocFirst.clear();

  SetChain(Volume.Fat1, kNwEndOfChain);
  SetChain(Volume.Fat2, kNwEndOfChain);
  SetChain(Volume.Dir1, kNwEndOfChain);
  SetChain(Volume.Dir2, kNwEndOfChain);
  return 1;
}

// Expects 128 zeroed bytes at e and sets just the fields named here. The name is copied without a
// check, relying on the limits Flatten enforces.
void CVolumeWriter::FillEntry(uint8_t* e, const tagNwManifestEntry& m) const {
  Put32(e + 0x00, m.ParentId);
  // The low byte of MoreAttributes is masked off, so byte 0x04 comes from Attributes alone and
  // matches what the manifest reports.
  const uint32_t attributes =
      m.Attributes | (m.Fields.MoreAttributes & ~0xFFu) | (m.Compressed ? 0x04000000u : 0);
  Put32(e + 0x04, attributes);
  e[0x09] = m.Deleted ? 0x20 : 0;
  e[0x0A] = m.NameSpace;
  e[0x0B] = static_cast<uint8_t>(m.Name.size());
  std::memcpy(e + 0x0C, m.Name.data(), m.Name.size());
  Put16(e + 0x28, m.Time);
  Put16(e + 0x2A, m.Date);
  Put32(e + 0x30, m.Size);
  Put32(e + 0x34, m.FirstBlock);
  Put32(e + 0x78, m.EntryNo);
  // A long name runs over the further fields' bytes: they belong to the
  // DOS entry only.
  if (m.NameSpace != 0) return;
  const tagNwEntryFieldsSpec& f = m.Fields;
  Put32(e + 0x18, f.Created);
  PutBE32(e + 0x1C, f.Owner);
  Put32(e + 0x20, f.Archived);
  PutBE32(e + 0x24, f.Archiver);
  PutBE32(e + 0x2C, f.Modifier);
  Put16(e + 0x62, f.Accessed);
  Put32(e + 0x68, f.DeletedAt);
  PutBE32(e + 0x6C, f.Deleter);
}

// Puts the planned volume on the disks. Plan must have succeeded and images.Disks must have its
// final sizes, since each write goes through WriteNwVolumeBytes and fails outside them.
uint8_t CVolumeWriter::Write(std::string& errorText) {
  // Set in advance because each failing return below has the same cause; success clears it at the
  // end.
  errorText = "volume " + Spec.Name + " lies outside its segments";
  // FAT: both copies hold the same bytes.
  std::vector<uint8_t> fat(Fat.size() * 8);
  for (size_t i = 0; i < Fat.size(); ++i) {
    Put32(&fat[8 * i], Fat[i].Sequence);
    Put32(&fat[8 * i + 4], Fat[i].Link);
  }
  if (!WriteChain(Volume.Fat1, fat) || !WriteChain(Volume.Fat2, fat)) return 0;

  // Directory: both copies hold the same entries.
  std::vector<uint8_t> dir(Volume.Dir1.size() * BlockBytes, 0);
  for (size_t n = 0; n < dir.size() / kEntryBytes; ++n) {
    uint8_t* e = &dir[n * kEntryBytes];
    // The last directory block is filled up with unused entries. Five slots in a 4 KB block of 32
    // entries leave 27 of them.
    tagSlot slot = n < Slots.size() ? Slots[n] : tagSlot{};
    if (slot.Kind == kSlotUnused) {
      Put32(e, kNwUnusedParent);
    } else if (slot.Kind == kSlotSystem) {
      Put32(e, kNwSystemParent);
      e[0x04] = 0x10;
      e[0x0B] = static_cast<uint8_t>(Spec.Name.size());
      std::memcpy(e + 0x0C, Spec.Name.data(), Spec.Name.size());
      Put16(e + 0x28, Spec.Time);
      Put16(e + 0x2A, Spec.Date);
      // Stays 0 when the volume has no sub-allocation node.
      Put32(e + 0x78, Volume.SubAllocEntry);
    } else if (slot.Kind == kSlotNode) {
      Put32(e, kNwNodeParent);
    } else {
      FillEntry(e, Volume.Entries[slot.Entry]);
    }
  }
  if (Spec.SubAllocation) {
    // The node's values run from byte 0x14 of its first entry; each further
    // entry carries them from byte 0x10.
    uint32_t pos = Volume.SubAllocEntry * kEntryBytes + 0x14;
    for (uint32_t v : Volume.SubAllocFirst) {
      Put32(&dir[pos], v);
      pos += 4;
      // At the end of an entry the position jumps over the next one's first 16 bytes. From entry 1
      // the values start at 148, the 27th ends at 256, and the 28th goes to 272.
      if (pos % kEntryBytes == 0) pos += 16;
    }
  }
  if (!WriteChain(Volume.Dir1, dir) || !WriteChain(Volume.Dir2, dir)) return 0;

  // Only DOS entries are written, as a long name entry shares their blocks. Tails held in pieces
  // follow in the next loop.
  for (const tagNwManifestEntry& m : Volume.Entries)
    if (m.NameSpace == 0 && !m.Blocks.empty() && !WriteChain(m.Blocks, m.Data)) return 0;
  for (uint32_t k = 1; k < Spb; ++k)
    if (!WriteChain(PieceChains[k - 1], PieceContents[k - 1])) return 0;
  errorText.clear();
  return 1;
}

// Empties the images, sets the message and returns 0, so callers can return its result directly.
// The text may be errorText itself, as when a writer's own message is passed on.
uint8_t Fail(tagNwImages& images, std::string& errorText, const std::string& text) {
  images = tagNwImages{};
  errorText = text;
  return 0;
}

// Takes an absolute disk sector and applies no redirection. The sector must lie inside the image;
// nothing is checked here.
void WriteSector(std::vector<uint8_t>& disk, uint64_t sector, const uint8_t* bytes) {
  std::memcpy(&disk[sector * kSector], bytes, kSector);
}

}  // namespace

tagNwEntrySpec NwFile(const std::string& name, std::vector<uint8_t> data, uint16_t date,
                      uint16_t time) {
  tagNwEntrySpec e;
  e.Name = name;
  e.Data = std::move(data);
  e.Date = date;
  e.Time = time;
  return e;
}

tagNwEntrySpec NwDir(const std::string& name, std::vector<tagNwEntrySpec> children) {
  tagNwEntrySpec e;
  e.Name = name;
  e.Directory = 1;
  e.Children = std::move(children);
  return e;
}

// Works in phases that depend on each other: disk positions need the segment sizes, redirections
// need the positions, the volume tables need the first FAT and directory blocks from Plan, and
// volume writes need both the redirections and the allocated disks.
uint8_t BuildNwImages(const tagNwImageSpec& spec, tagNwImages& images, std::string& errorText) {
  // The disks' memory is used again: building one description after
  // another costs no fresh pages for each.
  std::vector<std::vector<uint8_t>> storage = std::move(images.Disks);
  // The buffers had to be moved out first, because this assignment would free them.
  images = tagNwImages{};
  errorText.clear();
  if (spec.Disks.empty() || spec.Disks.size() > 127)
    return Fail(images, errorText, "a description needs 1 to 127 disks");
  if (spec.Volumes.size() > 255) return Fail(images, errorText, "more than 255 volumes");

  // Segments: placed on their disks in description order.
  images.DiskInfo.resize(spec.Disks.size());
  // Sized once, before the writers take references to its elements.
  images.Volumes.resize(spec.Volumes.size());
  for (size_t v = 0; v < spec.Volumes.size(); ++v) {
    const tagNwVolumeSpec& vs = spec.Volumes[v];
    if (vs.Name.empty() || vs.Name.size() > 15)
      return Fail(images, errorText, "volume name '" + vs.Name + "' is not 1 to 15 characters");
    if (vs.BlockShift < 3 || vs.BlockShift > 7)
      return Fail(images, errorText, "volume " + vs.Name + ": block shift is not 3 to 7");
    if (vs.Segments.empty() || vs.Segments.size() > 255)
      return Fail(images, errorText, "volume " + vs.Name + " needs 1 to 255 segments");
    tagNwManifestVolume& mv = images.Volumes[v];
    mv.Name = vs.Name;
    mv.SectorsPerBlock = static_cast<uint8_t>(1u << vs.BlockShift);
    uint64_t blocks = 0;
    for (size_t s = 0; s < vs.Segments.size(); ++s) {
      const tagNwSegmentSpec& ss = vs.Segments[s];
      if (ss.Disk >= spec.Disks.size())
        return Fail(images, errorText, "volume " + vs.Name + ": segment on a missing disk");
      // Multiplied in 64 bits so that a huge block count cannot wrap around and pass. The limit
      // also lets the 32-bit product stored in Sectors below fit.
      if (ss.Blocks == 0 ||
          static_cast<uint64_t>(ss.Blocks) * mv.SectorsPerBlock >= kMaxDiskSectors)
        return Fail(images, errorText, "volume " + vs.Name + ": segment size out of range");
      tagNwManifestDisk& d = images.DiskInfo[ss.Disk];
      if (d.Segments.size() >= kMaxTableEntries)
        return Fail(images, errorText, "more than 8 segments on disk " + std::to_string(ss.Disk));
      tagNwManifestSegment ms;
      ms.Volume = static_cast<uint8_t>(v);
      ms.SegmentNo = static_cast<uint8_t>(s);
      ms.Disk = ss.Disk;
      ms.TableIndex = static_cast<uint8_t>(d.Segments.size());
      ms.Sectors = ss.Blocks * mv.SectorsPerBlock;
      // The sum of the segments before this one, so a volume's segments cover its block numbers
      // without gaps.
      ms.FirstBlock = static_cast<uint32_t>(blocks);
      ms.Blocks = ss.Blocks;
      blocks += ss.Blocks;
      d.Segments.push_back(static_cast<uint8_t>(images.Segments.size()));
      mv.Segments.push_back(static_cast<uint8_t>(images.Segments.size()));
      images.Segments.push_back(ms);
    }
    // Block numbers keep the top bit clear, which sets them apart from piece addresses and the end
    // mark in FAT links and first block fields.
    if (blocks >= 0x7FFFFFFF) return Fail(images, errorText, "volume " + vs.Name + " too large");
    mv.Blocks = static_cast<uint32_t>(blocks);
  }

  // Disk layout.
  for (size_t i = 0; i < spec.Disks.size(); ++i) {
    const tagNwDiskSpec& ds = spec.Disks[i];
    tagNwManifestDisk& d = images.DiskInfo[i];
    std::string name = "disk " + std::to_string(i);
    uint64_t firstFree = 63;
    if (ds.DosSectors) {
      d.DosStart = 63;
      d.DosSectors = ds.DosSectors;
      firstFree = 63ull + ds.DosSectors;
    }
    // A given start may leave a gap behind the DOS partition or sector 62, but may not reach back
    // into them.
    uint64_t start = ds.PartitionStart ? ds.PartitionStart : firstFree;
    if (start < firstFree) return Fail(images, errorText, name + ": partition overlaps");
    d.HotFix = ds.HotFix;
    if (ds.HotFix) {
      // 168 sectors just hold the redirection table and leave no replacement unit; 512 leave units
      // 21 to 63; above 8192 the table would lack slots.
      if (ds.HotFixSectors % 8 || ds.HotFixSectors < 8 * kFirstPoolUnit ||
          ds.HotFixSectors > 8 * kRedirectionSlots)
        return Fail(images, errorText, name + ": hot-fix area not a multiple of 8 in 168..8192");
      d.DataAreaOffset = ds.HotFixSectors;
      d.RedirectionSector = kRedirectionSector;
    }
    uint64_t used = kFirstSegmentSector;
    for (uint8_t s : d.Segments) {
      images.Segments[s].StartSector = static_cast<uint32_t>(used);
      // With the partition at 63 and a hot-fix area of 512 sectors, the first segment starts at
      // disk sector 63 + 512 + 160 = 735.
      images.Segments[s].AbsoluteStart = start + d.DataAreaOffset + used;
      used += images.Segments[s].Sectors;
    }
    uint64_t partition = d.DataAreaOffset + used;
    uint64_t total = start + partition + ds.TailSectors;
    // Checked on the 64-bit sum, before the values are narrowed to 32 bits below.
    if (total > kMaxDiskSectors) return Fail(images, errorText, name + " is larger than 2 GB");
    d.PartitionStart = static_cast<uint32_t>(start);
    d.PartitionSectors = static_cast<uint32_t>(partition);
    d.Sectors = total;
  }

  // Bad units and their replacements, before anything is written, so that
  // every write below lands where a reader following the table looks.
  std::vector<uint32_t> nextPoolUnit(spec.Disks.size(), kFirstPoolUnit);
  for (size_t v = 0; v < spec.Volumes.size(); ++v) {
    for (uint32_t block : spec.Volumes[v].BadBlocks) {
      const tagNwManifestSegment* seg = nullptr;
      for (uint8_t s : images.Volumes[v].Segments) {
        const tagNwManifestSegment& c = images.Segments[s];
        // The lower bound is tested first; otherwise the unsigned difference would wrap for blocks
        // ahead of the segment.
        if (block >= c.FirstBlock && block - c.FirstBlock < c.Blocks) seg = &c;
      }
      if (!seg) return Fail(images, errorText, "bad block outside volume " + spec.Volumes[v].Name);
      tagNwManifestDisk& d = images.DiskInfo[seg->Disk];
      if (!d.HotFix) return Fail(images, errorText, "bad block on a disk without hot-fix area");
      // Relative to the partition, the base the redirection table uses. With a 512-sector hot-fix
      // area, block 10 of 8 sectors in a segment at 160 gives 512 + 160 + 80 = 752. In larger
      // blocks only the first 8 sectors are redirected.
      uint32_t bad = d.DataAreaOffset + seg->StartSector +
                     (block - seg->FirstBlock) * images.Volumes[v].SectorsPerBlock;
      for (const auto& pair : d.Redirected)
        if (pair.first == bad) return Fail(images, errorText, "bad block named twice");
      uint32_t unit = nextPoolUnit[seg->Disk]++;
      // Units are handed out in order per disk until the next one would lie in the data area.
      if (unit >= d.DataAreaOffset / 8) return Fail(images, errorText, "hot-fix pool exhausted");
      d.Redirected.emplace_back(bad, unit * 8);
    }
  }

  // Volume plans (block allocation), then the disks' own structures.
  std::vector<CVolumeWriter> writers;
  writers.reserve(spec.Volumes.size());
  for (size_t v = 0; v < spec.Volumes.size(); ++v) {
    writers.emplace_back(spec.Volumes[v], images, static_cast<uint8_t>(v));
    if (!writers.back().Plan(errorText)) return Fail(images, errorText, errorText);
  }

  storage.resize(spec.Disks.size());
  images.Disks = std::move(storage);
  for (size_t i = 0; i < spec.Disks.size(); ++i) {
    tagNwManifestDisk& d = images.DiskInfo[i];
    std::vector<uint8_t>& disk = images.Disks[i];
    // Clears what an earlier build left in the buffer. Free blocks, padding and reserved fields
    // depend on these zeros, as they are not written separately.
    disk.assign(d.Sectors * kSector, 0);
    uint8_t sector[kSector];

    std::memset(sector, 0, sizeof sector);
    // The partition table of the boot record, with 16-byte entries. NetWare takes the first one
    // unless a DOS partition is there.
    uint8_t* entry = sector + 0x1BE;
    if (d.DosSectors) {
      PutPartitionEntry(entry, 0x80, 0x06, d.DosStart, d.DosSectors);
      entry += 16;
    }
    PutPartitionEntry(entry, 0, 0x65, d.PartitionStart, d.PartitionSectors);
    sector[0x1FE] = 0x55;
    sector[0x1FF] = 0xAA;
    WriteSector(disk, 0, sector);

    if (d.HotFix) {
      std::memset(sector, 0, sizeof sector);
      std::memcpy(sector, "HOTFIX00", 8);
      Put32(sector + 0x18, d.DataAreaOffset);
      Put32(sector + 0x1C, d.RedirectionSector);
      for (uint32_t at : kTableCopies) WriteSector(disk, d.PartitionStart + at, sector);
      std::vector<uint8_t> table(8 * kSector, 0);
      uint32_t poolEnd = d.DataAreaOffset / 8;
      // Slots stand for the 4 KB units from the partition start, up to the end of the hot-fix
      // area. Units that hold the header copies and the table are marked like free pool units.
      for (uint32_t slot = 0; slot < kRedirectionSlots && slot < poolEnd; ++slot)
        Put32(&table[4 * slot], kNwEndOfChain);  // unused: top bit set
      // The slot number is the replacement unit and the value is the bad sector: the pair (752,
      // 168) puts 752 into slot 21.
      for (const auto& pair : d.Redirected) Put32(&table[4 * (pair.second / 8)], pair.first);
      for (uint32_t s = 0; s < 8; ++s)
        WriteSector(disk, d.PartitionStart + d.RedirectionSector + s, &table[s * kSector]);
    }

    std::memset(sector, 0, sizeof sector);
    std::memcpy(sector, "NetWare Volumes", 15);
    sector[0x10] = static_cast<uint8_t>(d.Segments.size());
    for (size_t k = 0; k < d.Segments.size(); ++k) {
      const tagNwManifestSegment& s = images.Segments[d.Segments[k]];
      const tagNwManifestVolume& v = images.Volumes[s.Volume];
      uint8_t* e = sector + 0x20 + 60 * k;
      e[0x00] = static_cast<uint8_t>(v.Name.size());
      std::memcpy(e + 0x01, v.Name.data(), v.Name.size());
      e[0x14] = spec.Volumes[s.Volume].BlockShift;
      e[0x15] = static_cast<uint8_t>(v.Segments.size());
      e[0x16] = s.SegmentNo;
      Put32(e + 0x18, s.StartSector);
      Put32(e + 0x1C, s.Sectors);
      Put32(e + 0x20, v.Blocks);
      Put32(e + 0x24, s.FirstBlock);
      // Each of these lists has a first element after a successful Plan: the FAT has at least two
      // blocks, and the system entry alone fills a directory block.
      Put32(e + 0x28, v.Fat1[0]);
      Put32(e + 0x2C, v.Fat2[0]);
      Put32(e + 0x30, v.Dir1[0]);
      Put32(e + 0x34, v.Dir2[0]);
    }
    for (uint32_t at : kTableCopies)
      WriteSector(disk, d.PartitionStart + d.DataAreaOffset + at, sector);
  }

  // Runs after the loop above has sized all disks, because a volume may have segments on several
  // of them.
  for (CVolumeWriter& w : writers)
    if (!w.Write(errorText)) return Fail(images, errorText, errorText);

  // The bad places themselves hold junk: a reader that skips the
  // redirection table reads this instead of the data.
  for (size_t i = 0; i < spec.Disks.size(); ++i) {
    for (const auto& pair : images.DiskInfo[i].Redirected) {
      // Addressed directly, since WriteNwVolumeBytes would follow the redirection and overwrite
      // the replacement.
      uint8_t* p =
          &images.Disks[i][(images.DiskInfo[i].PartitionStart + uint64_t{pair.first}) * kSector];
      for (uint32_t b = 0; b < 8 * kSector; ++b) p[b] = static_cast<uint8_t>("BAD UNIT"[b % 8]);
    }
  }
  return 1;
}

// Finds the segment holding the block, turns the position into a partition-relative sector,
// applies the redirection, and adds the partition start. On a 0 result disk and absolute are left
// as they were.
uint8_t LocateNwSector(const tagNwImages& images, uint8_t volume, uint32_t block, uint32_t sector,
                       uint8_t& disk, uint64_t& absolute) {
  if (volume >= images.Volumes.size()) return 0;
  const tagNwManifestVolume& v = images.Volumes[volume];
  if (sector >= v.SectorsPerBlock) return 0;
  for (uint8_t s : v.Segments) {
    const tagNwManifestSegment& seg = images.Segments[s];
    if (block < seg.FirstBlock || block - seg.FirstBlock >= seg.Blocks) continue;
    const tagNwManifestDisk& d = images.DiskInfo[seg.Disk];
    uint32_t e =
        d.DataAreaOffset + seg.StartSector + (block - seg.FirstBlock) * v.SectorsPerBlock + sector;
    // Keeps the offset within the unit: with 752 redirected to 168, sector 755 becomes 171.
    // Replacements lie below the data area and bad units inside it, so a translated sector cannot
    // match a later pair.
    for (const auto& pair : d.Redirected)
      if (e >= pair.first && e - pair.first < 8) e = pair.second + (e - pair.first);
    disk = seg.Disk;
    absolute = d.PartitionStart + uint64_t{e};
    return 1;
  }
  return 0;
}

// Goes sector by sector, because a redirected unit can split a block across two places on the
// disk. The bytes may not run past the end of the block: a sector number beyond it fails in
// LocateNwSector. Sectors written before a failure stay written, and a count of 0 succeeds without
// a check.
uint8_t WriteNwVolumeBytes(tagNwImages& images, uint8_t volume, uint32_t block, uint32_t offset,
                           const uint8_t* bytes, uint32_t count) {
  while (count > 0) {
    uint8_t disk = 0;
    uint64_t absolute = 0;
    if (!LocateNwSector(images, volume, block, offset / kSector, disk, absolute)) return 0;
    uint32_t inSector = offset % kSector;
    // Up to the end of the sector or of the data: 8 bytes at offset 508 are written as 4 and 4.
    uint32_t n = kSector - inSector < count ? kSector - inSector : count;
    if (disk >= images.Disks.size() || (absolute + 1) * kSector > images.Disks[disk].size())
      return 0;
    std::memcpy(&images.Disks[disk][absolute * kSector + inSector], bytes, n);
    bytes += n;
    count -= n;
    offset += n;
  }
  return 1;
}

// Changes the disk bytes only; the manifest still tells what was built. With 4 KB blocks, the
// entry of block 600 is at byte 4800, which is offset 704 of FAT block 1. With neither copy chosen
// it succeeds and changes nothing.
uint8_t PatchNwFatEntry(tagNwImages& images, uint8_t volume, uint32_t block, uint32_t sequence,
                        uint32_t link, uint8_t copies) {
  if (volume >= images.Volumes.size()) return 0;
  const tagNwManifestVolume& v = images.Volumes[volume];
  uint32_t blockBytes = v.SectorsPerBlock * kSector;
  uint64_t at = uint64_t{block} * 8;
  uint32_t index = static_cast<uint32_t>(at / blockBytes);
  if (index >= v.Fat1.size()) return 0;
  uint8_t entry[8];
  Put32(entry, sequence);
  Put32(entry + 4, link);
  uint32_t offset = static_cast<uint32_t>(at % blockBytes);
  if ((copies & 1) && !WriteNwVolumeBytes(images, volume, v.Fat1[index], offset, entry, 8))
    return 0;
  if ((copies & 2) && !WriteNwVolumeBytes(images, volume, v.Fat2[index], offset, entry, 8))
    return 0;
  return 1;
}

// The patch must stay inside one 128-byte entry, and the manifest is not updated. With 4 KB
// blocks, entry 40 starts at byte 5120, which is byte 1024 of directory block 1. If copy 1 fails,
// copy 2 is not tried.
uint8_t PatchNwDirEntry(tagNwImages& images, uint8_t volume, uint32_t entryNo, uint32_t offset,
                        const std::vector<uint8_t>& bytes, uint8_t copies) {
  if (volume >= images.Volumes.size() || offset + bytes.size() > kEntryBytes) return 0;
  const tagNwManifestVolume& v = images.Volumes[volume];
  uint32_t blockBytes = v.SectorsPerBlock * kSector;
  uint64_t at = uint64_t{entryNo} * kEntryBytes;
  uint32_t index = static_cast<uint32_t>(at / blockBytes);
  if (index >= v.Dir1.size()) return 0;
  uint32_t inBlock = static_cast<uint32_t>(at % blockBytes) + offset;
  uint32_t n = static_cast<uint32_t>(bytes.size());
  if ((copies & 1) && !WriteNwVolumeBytes(images, volume, v.Dir1[index], inBlock, bytes.data(), n))
    return 0;
  if ((copies & 2) && !WriteNwVolumeBytes(images, volume, v.Dir2[index], inBlock, bytes.data(), n))
    return 0;
  return 1;
}

// Makes only the stored bytes. The compressed flag and the size field of an entry are set
// separately in its description.
std::vector<uint8_t> NwCompressedData(uint32_t originalSize, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out(8 + payload.size(), 0);
  out[0] = 0x01;
  out[1] = 0x01;
  Put32(&out[4], originalSize);
  std::copy(payload.begin(), payload.end(), out.begin() + 8);
  return out;
}

// The folder must exist, since opening a file does not create it. At the first failure it stops;
// files already written stay, with their paths recorded.
uint8_t WriteNwImages(tagNwImages& images, const std::string& folder, std::string& errorText) {
  for (size_t i = 0; i < images.Disks.size(); ++i) {
    std::string path = folder + "/disk" + std::to_string(i) + ".img";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
      errorText = "cannot create " + path + ": " + std::strerror(errno);
      return 0;
    }
    const std::vector<uint8_t>& bytes = images.Disks[i];
    size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f);
    // The close comes first in the condition, so the file is closed after a short write too, and
    // an error that shows up only when buffered bytes are flushed is still noticed.
    if (std::fclose(f) != 0 || written != bytes.size()) {
      errorText = "cannot write " + path;
      return 0;
    }
    images.DiskInfo[i].Path = path;
  }
  return 1;
}
