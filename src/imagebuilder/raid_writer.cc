/*
 * Spreads a disk image over the members of a striped, level 5 or spanned set, and finds the member
 * and byte where a given disk offset ends up. SplitNwRaidMembers and NwRaidPlace share RowMembers
 * and SpanMemberBytes, so a change to either helper moves the data and the lookup together. Only
 * the split checks the description; the lookup expects one that the split would accept.
 */
#include "imagebuilder/raid_writer.h"

#include <cstring>

namespace {

constexpr uint64_t kSector = 512;

// The junk a controller keeps before the data, differing by member and
// place, so a wrong offset reads as garbage.
void FillMetadata(std::vector<uint8_t>& image, uint32_t member, uint64_t bytes) {
  // The i * 13 term repeats every 256 bytes, so the sector number is mixed in to make neighbouring
  // sectors differ.
  for (uint64_t i = 0; i < bytes; ++i)
    image[i] = static_cast<uint8_t>(0xA5 ^ (member * 29) ^ (i * 13) ^ (i >> 9));
}

// The members that hold the data chunks of a row of a level 5 set, in
// the order the set's chunks fill them, and the parity member.
void RowMembers(const tagNwRaidSpec& spec, uint64_t row, std::vector<uint32_t>& data,
                uint32_t& parity) {
  const uint32_t n = spec.Members;
  const uint8_t left = spec.Layout == kNwRaidLeftAsymmetric || spec.Layout == kNwRaidLeftSymmetric;
  const uint8_t symmetric =
      spec.Layout == kNwRaidLeftSymmetric || spec.Layout == kNwRaidRightSymmetric;
  // Left layouts move parity down from the last member, right ones up
  // from the first.
  parity = left ? static_cast<uint32_t>(n - 1 - row % n) : static_cast<uint32_t>(row % n);
  // With 4 members, row 1 of a left layout has its parity on member 2. The data order is then 3,
  // 0, 1 when symmetric and 0, 1, 3 when asymmetric.
  data.clear();
  if (symmetric) {
    // The data continues round from the member after the parity.
    for (uint32_t step = 1; step < n; ++step) data.push_back((parity + step) % n);
  } else {
    for (uint32_t m = 0; m < n; ++m)
      if (m != parity) data.push_back(m);
  }
}

// Rounds the disk up to whole sectors and gives the first members one more each when they do not
// divide evenly: 10 sectors on 3 members make 4, 3 and 3.
uint64_t SpanMemberBytes(const tagNwRaidSpec& spec, uint64_t diskBytes, uint32_t member) {
  const uint64_t sectors = (diskBytes + kSector - 1) / kSector;
  const uint64_t each = sectors / spec.Members, extra = sectors % spec.Members;
  return (each + (member < extra ? 1 : 0)) * kSector;
}

}  // namespace

uint8_t NwRaidPlace(const tagNwRaidSpec& spec, uint64_t diskBytes, uint64_t offset,
                    uint32_t& member, uint64_t& memberOffset) {
  if (offset >= diskBytes) return 0;
  const uint64_t head = spec.OffsetSectors * kSector;
  if (spec.Level == kNwRaidSpan) {
    for (member = 0; member < spec.Members; ++member) {
      const uint64_t size = SpanMemberBytes(spec, diskBytes, member);
      if (offset < size) {
        memberOffset = head + offset;
        return 1;
      }
      // From here the offset counts from the start of the next member's data.
      offset -= size;
    }
    return 0;
  }
  const uint64_t chunk = spec.ChunkBytes;
  const uint32_t dataMembers = spec.Level == 5 ? spec.Members - 1 : spec.Members;
  const uint64_t rowBytes = chunk * dataMembers;
  const uint64_t row = offset / rowBytes;
  const uint64_t inRow = offset % rowBytes;
  const uint32_t slot = static_cast<uint32_t>(inRow / chunk);
  if (spec.Level == 5) {
    std::vector<uint32_t> data;
    uint32_t parity = 0;
    RowMembers(spec, row, data, parity);
    member = data[slot];
  } else {
    member = slot;
  }
  // Each member holds one chunk per row, parity included, so the row number alone gives the
  // chunk's place. On a left symmetric level 5 set of 4 members with 4096-byte chunks, offset
  // 20000 is row 1, slot 1, 3616 bytes in: member 0 at head + 7712.
  memberOffset = head + row * chunk + inRow % chunk;
  return 1;
}

uint8_t SplitNwRaidMembers(const std::vector<uint8_t>& disk, const tagNwRaidSpec& spec,
                           std::vector<std::vector<uint8_t>>& members, std::string& errorText) {
  members.clear();
  const uint32_t least = spec.Level == 5 ? 3 : 2;
  if (spec.Level != 0 && spec.Level != 5 && spec.Level != kNwRaidSpan) {
    errorText = "no RAID level " + std::to_string(spec.Level);
    return 0;
  }
  if (spec.Members < least || spec.Members > 32) {
    errorText = "a set of " + std::to_string(spec.Members) + " members";
    return 0;
  }
  // A span has no chunks, so its ChunkBytes is not looked at; otherwise it must be a power of two
  // from 512 bytes to 4 MB.
  if (spec.Level != kNwRaidSpan && (spec.ChunkBytes < 512 || spec.ChunkBytes > (4u << 20) ||
                                    (spec.ChunkBytes & (spec.ChunkBytes - 1)) != 0)) {
    errorText = "a chunk of " + std::to_string(spec.ChunkBytes) + " bytes";
    return 0;
  }
  if (spec.Level == 5 && spec.Layout > kNwRaidRightSymmetric) {
    errorText = "no layout " + std::to_string(spec.Layout);
    return 0;
  }
  const uint64_t head = spec.OffsetSectors * kSector;
  members.resize(spec.Members);
  if (spec.Level == kNwRaidSpan) {
    uint64_t at = 0;
    for (uint32_t m = 0; m < spec.Members; ++m) {
      const uint64_t size = SpanMemberBytes(spec, disk.size(), m);
      members[m].assign(head + size, 0);
      FillMetadata(members[m], m, head);
      // The members can reach past the end of the disk, and the test keeps the subtraction from
      // wrapping. A 700-byte disk on 3 members gives sizes 512, 512 and 0, so the last one starts
      // at 1024 and copies nothing.
      const uint64_t n = at < disk.size() ? (disk.size() - at < size ? disk.size() - at : size) : 0;
      if (n) std::memcpy(members[m].data() + head, disk.data() + at, n);
      at += size;
    }
    return 1;
  }
  const uint64_t chunk = spec.ChunkBytes;
  const uint32_t dataMembers = spec.Level == 5 ? spec.Members - 1 : spec.Members;
  const uint64_t rowBytes = chunk * dataMembers;
  const uint64_t rows = (disk.size() + rowBytes - 1) / rowBytes;
  for (uint32_t m = 0; m < spec.Members; ++m) {
    // The zeros matter: parity is built by XOR on top of them, and they pad a last row that the
    // disk does not fill.
    members[m].assign(head + rows * chunk, 0);
    FillMetadata(members[m], m, head);
  }
  std::vector<uint32_t> data;
  for (uint64_t row = 0; row < rows; ++row) {
    // One past the last member stands for no parity in this row.
    uint32_t parity = spec.Members;
    if (spec.Level == 5) {
      RowMembers(spec, row, data, parity);
    } else {
      data.clear();
      for (uint32_t m = 0; m < spec.Members; ++m) data.push_back(m);
    }
    const uint64_t at = head + row * chunk;
    for (uint32_t slot = 0; slot < dataMembers; ++slot) {
      const uint64_t from = row * rowBytes + slot * chunk;
      if (from >= disk.size()) break;
      const uint64_t n = disk.size() - from < chunk ? disk.size() - from : chunk;
      std::memcpy(members[data[slot]].data() + at, disk.data() + from, n);
      if (parity == spec.Members) continue;
      uint8_t* p = members[parity].data() + at;
      // A short last chunk changes only its first n parity bytes, since its zero padding would
      // leave the rest as they are.
      for (uint64_t i = 0; i < n; ++i) p[i] ^= disk[from + i];
    }
  }
  return 1;
}
