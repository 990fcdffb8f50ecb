// The kinds of disk a path can hold, in the order they are recognised.
//
// A kind is one file that defines its DiskSource and its Open function, and
// one row of the table in disk_kinds.cc, which also holds how the kind is
// recognised (its signature, looked for here and nowhere else). A kind read
// through an optional library has a second file under not_built/ whose Open
// says the support was not built in; the build compiles one of the two.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/disk_source.h"

// What recognition looks at: the path as given, the first and the last
// bytes of the file (fewer when it is small), its size.
struct tagDiskProbe {
  std::string Path;
  uint8_t Device = 0;  // a block device (nothing of it is read here)
  uint64_t Size = 0;
  std::vector<uint8_t> Head;  // up to kProbeBytes from offset 0
  std::vector<uint8_t> Tail;  // the last up to 512 bytes
  static constexpr uint32_t kProbeBytes = 4096;
};

using DiskOpenFunction = uint8_t (*)(const std::string& path, uint8_t writable,
                                     std::unique_ptr<DiskSource>& source, std::string& errorText);

struct tagDiskKind {
  uint8_t Kind;
  const char* What;  // "an Expert Witness (E01) image", for messages
  uint8_t ReadOnly;  // never opened for writing
  uint8_t (*Recognize)(const tagDiskProbe& probe);
  DiskOpenFunction Open;
};

// The row of the first kind that recognises the path (raw, when no other
// does), or null with errorText when it names no file or device.
const tagDiskKind* RecognizeDisk(const std::string& path, std::string& errorText);
// The row of a kind, or null.
const tagDiskKind* DiskKindRow(uint8_t kind);

// The kinds' Open functions, each in the kind's own file.
uint8_t OpenDeviceDisk(const std::string& path, uint8_t writable,
                       std::unique_ptr<DiskSource>& source, std::string& errorText);
uint8_t OpenEwfDisk(const std::string& path, uint8_t writable, std::unique_ptr<DiskSource>& source,
                    std::string& errorText);
uint8_t OpenFileDisk(const std::string& path, uint8_t writable, std::unique_ptr<DiskSource>& source,
                     std::string& errorText);
std::unique_ptr<DiskSource> OpenMemoryDisk(std::vector<uint8_t> bytes, uint8_t writable);
// The mapfile layer: only the finished runs read.
std::unique_ptr<DiskSource> AddMapfileLayer(std::unique_ptr<DiskSource> inner,
                                            std::vector<tagSectorRun> finished);
