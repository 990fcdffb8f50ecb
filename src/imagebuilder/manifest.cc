/*
 * Renders the record of a built set of NetWare images as a plain text listing, without changing
 * it. FormatNwManifest appends to one string, first the disks with their partitions and
 * redirections, then the volumes with their segments, table copies and entries. Volumes hold
 * indexes into the shared segment list, so both must come from the same tagNwImages. Optional
 * facts appear only when their field is set.
 */
#include <cstdarg>
#include <cstdio>

#include "imagebuilder/image_builder.h"

namespace {

// The buffer bounds a line to 255 characters; vsnprintf cuts what is longer. The attribute lets
// the compiler check the arguments against the format.
[[gnu::format(printf, 1, 2)]] std::string Format(const char* format, ...) {
  char line[256];
  va_list values;
  va_start(values, format);
  std::vsnprintf(line, sizeof line, format, values);
  va_end(values);
  return line;
}

std::string BlockList(const std::vector<uint32_t>& blocks) {
  std::string text;
  for (size_t i = 0; i < blocks.size(); ++i) {
    // Eight numbers at most are listed: ten blocks from 5 up give "5,6,7,8,9,10,11,12,... (10
    // blocks)", while exactly eight end without the count.
    if (i == 8) return text + ",... (" + std::to_string(blocks.size()) + " blocks)";
    text += (i ? "," : "") + std::to_string(blocks[i]);
  }
  return text;
}

// Names from a description may hold any byte; the listing shows the
// printable ones and a dot for the rest.
std::string Printable(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '.';
  return out;
}

}  // namespace

std::string FormatNwManifest(const tagNwImages& images) {
  std::string text;
  for (size_t i = 0; i < images.DiskInfo.size(); ++i) {
    const tagNwManifestDisk& d = images.DiskInfo[i];
    text +=
        Format("disk %zu: %s, %llu sectors\n", i, d.Path.empty() ? "(in memory)" : d.Path.c_str(),
               static_cast<unsigned long long>(d.Sectors));
    if (d.DosSectors)
      text += Format("  DOS partition at sector %u, %u sectors\n", d.DosStart, d.DosSectors);
    text += Format("  NetWare partition at sector %u, %u sectors", d.PartitionStart,
                   d.PartitionSectors);
    if (d.HotFix)
      text += Format(", data area at +%u, redirection table at +%u\n", d.DataAreaOffset,
                     d.RedirectionSector);
    else
      text += ", no hot-fix area\n";
    for (const auto& pair : d.Redirected)
      text += Format("  bad unit at +%u redirected to +%u\n", pair.first, pair.second);
  }
  for (const tagNwManifestVolume& v : images.Volumes) {
    // Halving turns sectors of 512 bytes into KB: 8 sectors per block print as 4 KB.
    text +=
        Format("volume %s: %u blocks of %u KB\n", v.Name.c_str(), v.Blocks, v.SectorsPerBlock / 2u);
    for (uint8_t s : v.Segments) {
      const tagNwManifestSegment& seg = images.Segments[s];
      // The block range is inclusive: first block 100 with 50 blocks prints 100..149.
      text += Format("  segment %u: disk %u, data area sector %u, %u sectors, blocks %u..%u\n",
                     seg.SegmentNo, seg.Disk, seg.StartSector, seg.Sectors, seg.FirstBlock,
                     seg.FirstBlock + seg.Blocks - 1);
    }
    text += "  FAT copies at blocks " + BlockList(v.Fat1) + " and " + BlockList(v.Fat2) + "\n";
    text +=
        "  directory copies at blocks " + BlockList(v.Dir1) + " and " + BlockList(v.Dir2) + "\n";
    if (v.SubAllocEntry) text += Format("  sub-allocation node at entry %u\n", v.SubAllocEntry);
    for (const tagNwManifestEntry& e : v.Entries) {
      // Gathered first, as the flags end the line of directories and files alike.
      std::string flags;
      if (e.Deleted) flags += " deleted";
      if (e.Compressed) flags += " compressed";
      if (e.Lost) flags += Format(" lost (parent %u)", e.ParentId);
      if (e.NameSpace) flags += Format(" name space %u", e.NameSpace);
      // A last piece is shown only beside whole blocks.
      if (e.Piece && !e.Blocks.empty()) flags += Format(" last piece 0x%08X", e.Piece);
      if (e.Directory)
        text += Format("  %-40s <DIR>         entry %5u", Printable(e.Path).c_str(), e.EntryNo);
      else
        text += Format("  %-40s %10u B  entry %5u  first block 0x%08X", Printable(e.Path).c_str(),
                       e.Size, e.EntryNo, e.FirstBlock);
      text += flags + "\n";
    }
  }
  return text;
}
