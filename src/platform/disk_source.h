// Where the sectors of an attached drive come from: an image file or block
// device read with pread and a read-ahead window, an Expert Witness (E01)
// segment set read through libewf, or bytes held in memory. The kind is
// chosen once; every operation switches on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint8_t kDiskSourceNone = 0;
inline constexpr uint8_t kDiskSourceMemory = 1;
inline constexpr uint8_t kDiskSourceFile = 2;
inline constexpr uint8_t kDiskSourceDevice = 3;
inline constexpr uint8_t kDiskSourceEwf = 4;

// A run of whole sectors.
struct tagSectorRun {
  uint64_t First = 0;
  uint64_t Count = 0;
  bool operator==(const tagSectorRun&) const = default;
};

// A cached run of an image's bytes.
struct tagReadWindow {
  uint8_t* Bytes = nullptr;  // Size bytes, or null when they could not be allocated
  uint32_t Size = 0;
  uint64_t Start = 0;
  uint32_t Valid = 0;  // bytes from Start that hold data, 0 = empty
  // The last window start that could not be read whole: reads there go
  // straight to the sectors asked for instead of trying the window again.
  uint64_t FailedStart = ~0ull;
};

// 1 when this build reads Expert Witness images.
uint8_t EwfSupported();

// Sorts runs by their first sector and joins those that overlap or touch;
// empty runs are dropped.
void MergeSectorRuns(std::vector<tagSectorRun>& runs);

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

  // A regular file (its size from stat) or a block device (its size from
  // the device). A writable block device is opened exclusively, so one that
  // is mounted is refused.
  uint8_t CreateFromFile(const std::string& path, uint8_t writable, std::string& errorText);
  // The whole segment set of an Expert Witness image from any one of its
  // files; always read-only. Chunks whose checksum does not match read as
  // failures, never as data.
  uint8_t CreateFromEwf(const std::string& path, std::string& errorText);
  uint8_t CreateFromMemory(std::vector<uint8_t> bytes, uint8_t writable);
  void CleanUp();

  // Only these sectors hold data (the runs a rescue marked finished, sorted
  // and apart); a read that touches any other sector fails. Without a call
  // every sector is readable.
  void SetReadableRuns(std::vector<tagSectorRun> runs);

  // Whole sectors; the range must lie below GetSectors(). 1 on success, 0 on
  // a range outside the source, an unreadable sector or an I/O error (a
  // failed read may leave part of the buffer written).
  uint8_t Read(uint64_t sector, uint32_t count, uint8_t* buffer);
  uint8_t Write(uint64_t sector, uint32_t count, const uint8_t* buffer);

  uint8_t GetKind() const { return Kind; }
  uint64_t GetSectors() const { return Sectors; }
  uint8_t IsWritable() const { return Writable; }
  const uint8_t* MemoryBytes() const { return Kind == kDiskSourceMemory ? Memory.data() : nullptr; }

 private:
  uint8_t InRange(uint64_t sector, uint32_t count) const;
  uint8_t Readable(uint64_t sector, uint32_t count) const;
  uint8_t ReadRaw(uint64_t offset, uint64_t length, uint8_t* buffer);
  uint8_t ReadEwf(uint64_t offset, uint64_t length, uint8_t* buffer);
  uint8_t ReadCached(uint64_t offset, uint64_t length, uint8_t* buffer);
  uint8_t FillWindow(tagReadWindow& window, uint64_t offset);
  void StartWindows();

  uint8_t Kind = kDiskSourceNone;
  uint8_t Writable = 0;
  uint8_t Restricted = 0;  // reads only from ReadableRuns
  uint64_t Sectors = 0;
  std::vector<uint8_t> Memory;
  int Fd = -1;
  void* Ewf = nullptr;                     // libewf handle
  uint32_t EwfChecksumErrors = 0;          // how many of them BadRuns holds
  std::vector<tagSectorRun> BadRuns;       // sorted, merged
  std::vector<tagSectorRun> ReadableRuns;  // sorted, apart
  tagReadWindow Stream;
  tagReadWindow Small;
  uint64_t NextOffset = ~0ull;  // where a sequential reader goes next
};
