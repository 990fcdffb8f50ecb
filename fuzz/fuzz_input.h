// The form of a fuzz input that gives whole disks: one or two disks, each of
// a size in sectors given by the input, whose bytes are zeros except for the
// runs the input gives, so that inputs stay small while the disks are as
// large as a volume needs, and a disk costs only the runs it holds.
//
//   byte 0       bit 0: a second disk follows
//   bytes 1-4    sectors of disk 0 (little-endian, 1 to kFuzzMaxSectors)
//   bytes 5-8    sectors of disk 1
//   then runs    byte 0 bit 0 the disk, bytes 1-4 the byte offset, bytes 5-6
//                the length n, then n bytes (cut at the end of the input);
//                a run past the end of its disk is cut there
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/disk_source.h"

inline constexpr uint32_t kFuzzHeaderSize = 9;
inline constexpr uint32_t kFuzzMaxSectors = 1u << 16;  // 32 MB a disk

// A disk of zeros but for the sectors it holds; the sectors in Bad fail.
// Unless it has all its bytes, it says where its next held or failing sector
// lies, as a sparse image file does, so a scan skips the zeros between.
struct tagFuzzDisk {
  uint64_t Sectors = 1;
  std::vector<uint8_t> Whole;  // when not empty, the bytes of every sector (Held unused)
  // When set, the bytes of every sector, kept by the caller while the disk
  // is attached (Whole and Held unused): a fixed disk is not copied for
  // every input.
  const std::vector<uint8_t>* Shared = nullptr;
  std::map<uint64_t, std::vector<uint8_t>> Held;  // sector -> its 512 bytes
  std::set<uint64_t> Bad;
  // Copies bytes from offset on, as far as the disk reaches.
  void Put(uint64_t offset, const uint8_t* bytes, size_t count);
};

// The disks an input describes (none when it is too short).
std::vector<tagFuzzDisk> FuzzDisks(const uint8_t* data, size_t size);
// The input that describes the given disk images, runs of zeros left out.
std::vector<uint8_t> FuzzInput(const std::vector<std::vector<uint8_t>>& disks);
// A read-only source that reads the disk.
std::unique_ptr<DiskSource> FuzzDiskSource(tagFuzzDisk disk);
// Attaches the disks as BIOS drives, after detaching all; 0 when one could
// not be attached.
uint8_t FuzzAttach(std::vector<tagFuzzDisk> disks);

// Reads little-endian values and bytes from the front of an input; past its
// end every read gives zeros.
class FuzzReader {
 public:
  FuzzReader(const uint8_t* data, size_t size) : Data(data), Size(size) {}
  uint8_t U8() { return Pos < Size ? Data[Pos++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }
  size_t Left() const { return Size - Pos; }
  uint8_t AtEnd() const { return Pos >= Size; }
  // Up to count bytes (fewer at the end).
  std::vector<uint8_t> Bytes(size_t count);

 private:
  const uint8_t* Data;
  size_t Size;
  size_t Pos = 0;
};
