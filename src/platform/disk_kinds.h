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
uint8_t OpenQcowDisk(const std::string& path, uint8_t writable, std::unique_ptr<DiskSource>& source,
                     std::string& errorText);
uint8_t OpenSplitDisk(const std::string& path, uint8_t writable,
                      std::unique_ptr<DiskSource>& source, std::string& errorText);
uint8_t OpenVdiDisk(const std::string& path, uint8_t writable, std::unique_ptr<DiskSource>& source,
                    std::string& errorText);
// A differencing VHDX (which qemu refuses), through libvhdi.
uint8_t OpenDifferencingVhdDisk(const std::string& path, uint8_t writable,
                                std::unique_ptr<DiskSource>& source, std::string& errorText);
uint8_t OpenVhdDisk(const std::string& path, uint8_t writable, std::unique_ptr<DiskSource>& source,
                    std::string& errorText);
// A differencing VHD (which qemu reads without its parent) with its chain
// of parents, by a reader of our own (platform/disk_source_vhd_chain.cc).
uint8_t OpenVhdWithParents(const std::string& path, uint8_t writable,
                           std::unique_ptr<DiskSource>& source, std::string& errorText);
uint8_t OpenVmdkDisk(const std::string& path, uint8_t writable, std::unique_ptr<DiskSource>& source,
                     std::string& errorText);
// The mapfile layer: only the finished runs read.
std::unique_ptr<DiskSource> AddMapfileLayer(std::unique_ptr<DiskSource> inner,
                                            std::vector<tagSectorRun> finished);

// Helpers of the kinds.

// A parent or backing file that an image names as stored: looked for beside
// the image (the stored name relative to the image's folder, a relative
// Windows path too, then its last part there), then an absolute name as
// stored; never in the working folder. The path found, or "" when none
// exists.
std::string FindStoredFile(const std::string& image, const std::string& stored);
// The folder of a path ("." for a bare name).
std::string FolderOf(const std::string& path);
// The next file of a chain of parents, as the image current stores it:
// refused past kMaxParentDepth (depth counts the files opened so far, path
// is the image the user named) or when FindStoredFile finds nothing. role
// names it in messages ("parent", "backing file"). The path found, or ""
// with errorText.
std::string FindParentFile(const std::string& path, const std::string& current,
                           const std::string& stored, uint32_t depth, const std::string& role,
                           std::string& errorText);
// Tells the user something about a disk (being opened, or read, as what
// qemu-nbd said): "nwrecover: TEXT" on stderr, as the batch commands want,
// or, while notes are kept, kept for the full-screen program, which shows
// them in a message box (a terminal in full-screen use shows nothing that
// is written to stderr, and such writes would garble its screen).
void DiskSourceNote(const std::string& text);
// From now on the notes are kept (1) instead of written; 0 writes those
// still kept to stderr, and later notes go there again.
void DiskSourceKeepNotes(uint8_t keep);
// The notes kept since the last call, oldest first: at most
// kMaxKeptDiskNotes, and then one that says how many more were left out.
std::vector<std::string> DiskSourceTakeNotes();
inline constexpr size_t kMaxKeptDiskNotes = 64;
// What the region table (at 192 KiB) and the metadata table of a VHDX
// file say, as far as its readers need it. The region table: signature
// "regi", entry count at 8, entries of 32 bytes from 16 (GUID, file
// offset, length); the metadata table, at the metadata region's offset:
// signature "metadata", entry count at 10, entries of 32 bytes from 32
// (GUID, offset in the region, length). Each walk stops at the end of its
// table's 64 KiB whatever its count says; the first entry of a GUID
// counts; an item that cannot be read whole stays 0.
struct tagVhdxTables {
  uint64_t Bat = 0;  // the block table's region (0: none)
  uint64_t BatBytes = 0;
  uint64_t Metadata = 0;  // the metadata region
  uint64_t MetadataBytes = 0;
  uint32_t BlockBytes = 0;   // file parameters: the block size,
  uint32_t FileFlags = 0;    // and the flags (bit 1: a differencing disk)
  uint64_t DiskBytes = 0;    // the virtual disk's size
  uint32_t SectorBytes = 0;  // its logical sector size
  // The parent locator item (of a differencing disk): where it lies in
  // the metadata region, and its length; not read here.
  uint64_t ParentLocator = 0;
  uint64_t ParentLocatorBytes = 0;
};
inline constexpr uint32_t kVhdxHasParent = 2;
// 1 when both tables were found (their items read as far as they can be),
// 0 when either is missing, cut or without its signature.
uint8_t ReadVhdxTables(const std::string& path, tagVhdxTables& tables);

// length bytes of an open file from offset: fewer at its end, none past it
// (a read that fails ends it, as the end would).
std::vector<uint8_t> ReadFilePart(int fd, uint64_t offset, uint64_t length);

// Parents of parents are followed this deep; a longer chain (or a loop) is
// refused.
inline constexpr uint32_t kMaxParentDepth = 16;

// Split raw sets. The name of a piece ends in a suffix after its last '.':
// digits of one fixed width counting from 0 or 1, or letters counting from
// "a...a". From the piece a path names and the names in its folder, the
// pieces of the set in order; 0 with errorText when the name is no piece of
// a set of two or more (errorText empty) or the set has a gap (errorText
// "cannot open 'PATH': NAME is missing").
uint8_t FindSplitSet(const std::string& path, const std::vector<std::string>& namesInFolder,
                     std::vector<std::string>& pieces, std::string& errorText);
// The same, with the names read from the folder.
uint8_t FindSplitSetOnDisk(const std::string& path, std::vector<std::string>& pieces,
                           std::string& errorText);
