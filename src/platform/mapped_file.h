// A regular file mapped read-only with sequential advice and copied from
// under a guard: a fault in the mapping (an I/O error, a file cut short
// while open) raises SIGBUS, and the handler sends the copy back as failed,
// so the program never ends on it. A source copies from the mapping
// straight into the caller's buffer (one copy a byte) and reads through
// pread what the mapping could not give.
#pragma once

#include <cstdint>

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // 1 when the first length bytes of fd are mapped; 0 leaves it unmapped
  // (the source reads through pread then).
  uint8_t Map(int fd, uint64_t length);
  void Unmap();
  uint8_t IsMapped() const { return Bytes != nullptr; }
  uint64_t GetLength() const { return Length; }
  // length bytes from offset (inside the mapping) to buffer; 0 when the
  // mapping faulted, the buffer then holding any part of them.
  [[nodiscard]] uint8_t Copy(uint64_t offset, uint64_t length, uint8_t* buffer) const;

 private:
  uint8_t* Bytes = nullptr;
  uint64_t Length = 0;
};
