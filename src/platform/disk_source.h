// Where the sectors of an attached drive come from: an image file (or block
// device) read with pread and a read-ahead window, or bytes held in memory.
// The kind is chosen once; every operation switches on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint8_t kDiskSourceNone = 0;
inline constexpr uint8_t kDiskSourceMemory = 1;
inline constexpr uint8_t kDiskSourceFile = 2;

// A cached run of an image file's bytes.
struct tagReadWindow {
  uint8_t* Bytes = nullptr;  // Size bytes, or null when they could not be allocated
  uint32_t Size = 0;
  uint64_t Start = 0;
  uint32_t Valid = 0;  // bytes from Start that hold data, 0 = empty
};

class DiskSource {
 public:
  // Read-ahead: a miss that continues the previous transfer (or the current
  // one) loads the stream window of kWindowBytes; any other miss, such as a
  // look-ahead of a scan, loads the small window of kSmallWindowBytes, so
  // it does not throw away the stream. Both are aligned to their size.
  static constexpr uint32_t kWindowBytes = 1u << 20;
  static constexpr uint32_t kSmallWindowBytes = 64u << 10;

  DiskSource() = default;
  ~DiskSource() { CleanUp(); }
  DiskSource(const DiskSource&) = delete;
  DiskSource& operator=(const DiskSource&) = delete;

  uint8_t CreateFromFile(const std::string& path, uint8_t writable, std::string& errorText);
  uint8_t CreateFromMemory(std::vector<uint8_t> bytes, uint8_t writable);
  void CleanUp();

  // Whole sectors; the range must lie below GetSectors(). 1 on success, 0 on
  // a range outside the source or an I/O error (a failed read may leave part
  // of the buffer written).
  uint8_t Read(uint64_t sector, uint32_t count, uint8_t* buffer);
  uint8_t Write(uint64_t sector, uint32_t count, const uint8_t* buffer);

  uint8_t GetKind() const { return Kind; }
  uint64_t GetSectors() const { return Sectors; }
  uint8_t IsWritable() const { return Writable; }
  const uint8_t* MemoryBytes() const { return Kind == kDiskSourceMemory ? Memory.data() : nullptr; }

 private:
  uint8_t InRange(uint64_t sector, uint32_t count) const;
  uint8_t ReadFile(uint64_t offset, uint64_t length, uint8_t* buffer);
  uint8_t FillWindow(tagReadWindow& window, uint64_t offset);

  uint8_t Kind = kDiskSourceNone;
  uint8_t Writable = 0;
  uint64_t Sectors = 0;
  std::vector<uint8_t> Memory;
  int Fd = -1;
  tagReadWindow Stream;
  tagReadWindow Small;
  uint64_t NextOffset = ~0ull;  // where a sequential reader goes next
};
