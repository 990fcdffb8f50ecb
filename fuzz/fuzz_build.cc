// libFuzzer target, structure-aware: the input is read as a description for
// the image builder (disks, volumes, their segments and block size, a tree
// of files and folders with deleted, compressed, lost, long-named and
// sub-allocated entries) and a list of damage patches laid over the built
// disks (FAT links, directory entry fields, redirection slots, values in
// the partition's own sectors, unreadable sectors), so that short inputs
// reach deep states. The disks then go through the pipeline of fuzz_volume.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_volume_walk.h"
#include "imagebuilder/image_builder.h"
#include "netware/fat.h"
#include "netware/hotfix.h"
#include "netware/volume.h"

namespace {

constexpr uint32_t kMaxEntries = 48;
constexpr uint32_t kMaxPatches = 24;
constexpr uint32_t kDirEntryBytes = 128;

// The tree of entries: a small program of one byte per step.
std::vector<tagNwEntrySpec> ReadTree(FuzzReader& in, uint32_t& budget, int depth) {
  std::vector<tagNwEntrySpec> entries;
  while (budget > 0 && !in.AtEnd()) {
    const uint8_t op = in.U8();
    if ((op & 7) == 7) break;  // the folder ends
    --budget;
    tagNwEntrySpec e;
    e.Name = std::string(1, static_cast<char>('A' + (op >> 3) % 26)) + std::to_string(budget);
    if (op & 0x80) e.Name += ".TXT";
    switch (op & 7) {
      case 0:
      case 1: {  // a file: size from the input, written in a pattern
        const uint32_t size = in.U16() % ((op & 1) ? 20000 : 3000);
        for (uint32_t i = 0; i < size; ++i) e.Data.push_back(static_cast<uint8_t>(i * 13 + op));
        break;
      }
      case 2:  // a folder
        e.Directory = 1;
        if (depth < 12) e.Children = ReadTree(in, budget, depth + 1);
        break;
      case 3:  // a deleted file
        e.Data.assign(in.U8() * 37u, 0x44);
        e.Deleted = 1;
        break;
      case 4:  // a compressed file
        e.Data.assign(200 + in.U8() * 50u, 0x43);
        e.Compressed = 1;
        break;
      case 5:  // a folder whose parent is lost
        e.Directory = 1;
        e.LostParent = 1;
        if (depth < 12) e.Children = ReadTree(in, budget, depth + 1);
        break;
      case 6: {  // a file with a long name, whole blocks or a size that lies
        const uint8_t how = in.U8();
        e.Data.assign(how * 11u, 0x4C);
        e.LongName = "Long name " + std::to_string(how);
        e.WholeBlocks = how & 1;
        if (how & 2) e.SizeField = in.U32();
        e.Deleted = (how & 4) ? 1 : 0;
        break;
      }
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// The blocks the files of a tree need at most, each file's data rounded up
// to whole blocks and one more for its piece; slots counts the directory
// entries.
uint32_t BlocksNeeded(const std::vector<tagNwEntrySpec>& entries, uint32_t blockBytes,
                      uint32_t& slots) {
  uint32_t blocks = 0;
  for (const tagNwEntrySpec& e : entries) {
    slots += e.LongName.empty() ? 1 : 2;
    if (!e.Directory) blocks += static_cast<uint32_t>(e.Data.size() / blockBytes) + 1;
    blocks += BlocksNeeded(e.Children, blockBytes, slots);
  }
  return blocks;
}

// The disk sector of a volume block, or -1 when no segment holds it.
int64_t BlockSector(const tagNwImages& images, const tagNwManifestVolume& volume, uint32_t block,
                    uint8_t& disk) {
  for (uint8_t s : volume.Segments) {
    const tagNwManifestSegment& seg = images.Segments[s];
    if (block >= seg.FirstBlock && block - seg.FirstBlock < seg.Blocks) {
      disk = seg.Disk;
      return static_cast<int64_t>(seg.AbsoluteStart +
                                  uint64_t{block - seg.FirstBlock} * volume.SectorsPerBlock);
    }
  }
  return -1;
}

void Poke32(std::vector<uint8_t>& disk, uint64_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    if (offset + i < disk.size()) disk[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Lays one damage patch over the built disks.
void Patch(FuzzReader& in, tagNwImages& images, std::vector<tagFuzzDisk>& disks) {
  const uint8_t kind = in.U8();
  const uint32_t where = in.U32();
  const uint32_t value = in.U32();
  if (images.Volumes.empty()) return;
  const tagNwManifestVolume& volume = images.Volumes[(kind >> 4) % images.Volumes.size()];
  uint8_t disk = 0;
  switch (kind % 6) {
    case 0: {  // a FAT entry's link or sequence, in one copy or both
      const std::vector<uint32_t>& fat = (kind & 8) ? volume.Fat2 : volume.Fat1;
      if (fat.empty()) return;
      const uint32_t perBlock = volume.SectorsPerBlock * 512 / kFatEntrySize;
      const uint32_t entry = (where >> 1) % (perBlock * fat.size());
      const int64_t sector = BlockSector(images, volume, fat[entry / perBlock], disk);
      if (sector < 0) return;
      Poke32(images.Disks[disk],
             sector * 512 + uint64_t{entry % perBlock} * kFatEntrySize +
                 ((where & 1) ? kFatLink : kFatSequence),
             value);
      break;
    }
    case 1: {  // four bytes of a directory entry
      const std::vector<uint32_t>& dir = (kind & 8) ? volume.Dir2 : volume.Dir1;
      if (dir.empty()) return;
      const uint32_t perBlock = volume.SectorsPerBlock * 512 / kDirEntryBytes;
      const uint32_t entry = (where >> 7) % (perBlock * dir.size());
      const int64_t sector = BlockSector(images, volume, dir[entry / perBlock], disk);
      if (sector < 0) return;
      Poke32(images.Disks[disk],
             sector * 512 + uint64_t{entry % perBlock} * kDirEntryBytes + (where & 0x7C), value);
      break;
    }
    case 2: {  // a redirection slot
      const tagNwManifestDisk& info = images.DiskInfo[where % images.DiskInfo.size()];
      if (!info.RedirectionSector) return;
      const uint64_t table = uint64_t{info.PartitionStart} + info.RedirectionSector;
      Poke32(images.Disks[where % images.DiskInfo.size()],
             table * 512 + uint64_t{(where >> 8) % kRedirectionSlots} * 4, value);
      break;
    }
    case 3: {  // a value in the partition's first sectors (tables, headers, nodes)
      const tagNwManifestDisk& info = images.DiskInfo[value % images.DiskInfo.size()];
      const uint64_t at =
          uint64_t{info.PartitionStart} * 512 + where % (uint64_t{info.DataAreaOffset + 40} * 512);
      Poke32(images.Disks[value % images.DiskInfo.size()], at & ~3ull, value);
      break;
    }
    case 4: {  // a sector of the volume's structures or data that cannot be read
      const std::vector<uint32_t>* chains[4] = {&volume.Fat1, &volume.Fat2, &volume.Dir1,
                                                &volume.Dir2};
      const std::vector<uint32_t>& chain = *chains[where & 3];
      const uint32_t block = (where & 4) || chain.empty() ? (where >> 3) % volume.Blocks
                                                          : chain[(where >> 3) % chain.size()];
      const int64_t sector = BlockSector(images, volume, block, disk);
      if (sector >= 0) disks[disk].Bad.insert(sector + value % volume.SectorsPerBlock);
      break;
    }
    case 5: {  // any sector of a disk that cannot be read
      tagFuzzDisk& d = disks[value % disks.size()];
      d.Bad.insert(where % d.Sectors);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return FuzzVolumeInitialize();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in(data, size);
  tagNwImageSpec spec;
  const uint8_t layout = in.U8();
  const uint8_t nDisks = 1 + (layout & 1);
  for (uint8_t d = 0; d < nDisks; ++d) {
    const uint8_t how = in.U8();
    tagNwDiskSpec disk;
    disk.HotFix = (how & 1) ? 0 : 1;
    disk.HotFixSectors = 168 + 8 * ((how >> 1) & 7);
    disk.DosSectors = (how & 0x10) ? 63 : 0;
    disk.TailSectors = (how & 0x20) ? 16 : 0;
    spec.Disks.push_back(disk);
  }
  const uint8_t nVolumes = 1 + ((layout >> 1) & 1);
  for (uint8_t v = 0; v < nVolumes; ++v) {
    const uint8_t how = in.U8();
    tagNwVolumeSpec volume;
    volume.Name = v == 0 ? "SYS" : "VOL" + std::to_string(v);
    volume.BlockShift = 3 + how % 5;
    volume.SubAllocation = (how & 0x80) ? 0 : 1;
    const uint32_t spb = 1u << volume.BlockShift;
    const uint8_t nSegments = 1 + ((how >> 3) & 3) % 3;
    std::vector<uint8_t> free;
    for (uint8_t s = 0; s < nSegments; ++s) {
      const uint8_t seg = in.U8();
      volume.Segments.push_back({static_cast<uint8_t>(seg % nDisks), 0});
      free.push_back(seg);
    }
    const uint8_t bad = (how & 0x40) ? in.U8() : 0;
    uint32_t budget = kMaxEntries / nVolumes;
    volume.Root = ReadTree(in, budget, 0);
    // The segments hold what the tree needs and free room of up to half a
    // megabyte each as the input asks; the first also the 512 sectors of
    // the first FAT copy's area (the second copy starts after it).
    uint32_t slots = 0;
    const uint32_t need = BlocksNeeded(volume.Root, spb * 512, slots) +
                          2 * (slots * kDirEntryBytes / (spb * 512) + 2) + 8;
    for (uint8_t s = 0; s < nSegments; ++s)
      volume.Segments[s].Blocks =
          (s == 0 ? 512 / spb : 0) + need / nSegments + 2 + (free[s] % 64) * 16u / spb;
    uint32_t blocks = 0;
    for (const tagNwSegmentSpec& seg : volume.Segments) blocks += seg.Blocks;
    if (how & 0x40) volume.BadBlocks.push_back((30 + bad % 16) % blocks);
    spec.Volumes.push_back(std::move(volume));
  }
  // Kept from one input to the next, so the disks' memory is used again.
  static tagNwImages images;
  std::string errorText;
  if (!BuildNwImages(spec, images, errorText)) return 0;
  std::vector<tagFuzzDisk> disks;
  for (const std::vector<uint8_t>& bytes : images.Disks) {
    tagFuzzDisk disk;
    disk.Sectors = bytes.size() / 512;
    disk.Shared = &bytes;
    disks.push_back(std::move(disk));
  }
  for (uint32_t p = 0; p < kMaxPatches && !in.AtEnd(); ++p) Patch(in, images, disks);
  FuzzOpenAndSaveAll(std::move(disks));
  return 0;
}
