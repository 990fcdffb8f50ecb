// Where the sectors of an attached drive come from. Every kind of disk
// (image file, block device, Expert Witness set, memory, ...) is one class
// behind the small interface of DiskSource, in a file of its own; a layer
// (the mapfile of a rescue, for one) wraps any of them and is a DiskSource
// itself. The kinds are recognised and opened through the table of
// platform/disk_kinds.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Reads length bytes at offset, whole: 0 on an error or a file that ends
// before them.
[[nodiscard]] uint8_t PreadAll(int fd, uint8_t* buffer, uint64_t length, uint64_t offset);

inline constexpr uint8_t kDiskSourceNone = 0;
inline constexpr uint8_t kDiskSourceMemory = 1;
inline constexpr uint8_t kDiskSourceFile = 2;
inline constexpr uint8_t kDiskSourceDevice = 3;
inline constexpr uint8_t kDiskSourceEwf = 4;
inline constexpr uint8_t kDiskSourceSplit = 5;
inline constexpr uint8_t kDiskSourceVmdk = 6;
inline constexpr uint8_t kDiskSourceVhd = 7;  // VHD and VHDX
inline constexpr uint8_t kDiskSourceQcow = 8;
inline constexpr uint8_t kDiskSourceVdi = 9;
inline constexpr uint8_t kDiskSourceRaid = 10;  // the members of a RAID set read as one

inline constexpr uint32_t kDiskSourceSector = 512;

// A run of whole sectors.
struct tagSectorRun {
  uint64_t First = 0;
  uint64_t Count = 0;
  bool operator==(const tagSectorRun&) const = default;
};

// Sorts runs by their first sector and joins those that overlap or touch;
// empty runs are dropped.
void MergeSectorRuns(std::vector<tagSectorRun>& runs);
// Over sorted runs apart from each other: 1 when some run holds a sector of
// [sector, sector + count), or when one run holds them all.
uint8_t SectorRunsOverlap(const std::vector<tagSectorRun>& runs, uint64_t sector, uint64_t count);
uint8_t SectorRunsContain(const std::vector<tagSectorRun>& runs, uint64_t sector, uint64_t count);

// A member of a set of disks read as one (platform/raid_set.h), for the
// report at the end of a run.
struct tagDiskMember {
  std::string Name;  // the path as given
  uint8_t Missing = 0;
  uint64_t Sectors = 0;                  // of the member's own source
  std::vector<tagSectorRun> Unreadable;  // member sectors whose last read failed
  std::vector<tagSectorRun> NotRescued;  // what the member's mapfile does not mark finished
};

// Where a sector of a set of disks read as one lies (platform/raid_set.h).
struct tagMemberPlace {
  uint32_t Member = 0;  // its place in the set's order
  uint64_t Sector = 0;  // the member's sector (its data offset included)
  uint64_t Run = 0;     // sectors from there on that lie on it one after another
  uint8_t Missing = 0;  // the member is not there (its sectors come from parity)
};

// 1 when this build reads Expert Witness images.
uint8_t EwfSupported();

class DiskSource {
 public:
  DiskSource() = default;
  virtual ~DiskSource() = default;
  DiskSource(const DiskSource&) = delete;
  DiskSource& operator=(const DiskSource&) = delete;

  // Whole sectors; the range must lie below GetSectors(). 1 when every
  // sector was read; 0 on a range outside the source or when a sector could
  // not be read. With sectorOk (count bytes) each sector's own result is
  // given there (1 read, 0 failed) and every failed sector is zeros in the
  // buffer; without it a failed read may leave any part of the buffer
  // written, and the source may stop at the first failure.
  [[nodiscard]] uint8_t Read(uint64_t sector, uint32_t count, uint8_t* buffer,
                             uint8_t* sectorOk = nullptr);
  // 0 as well on a source that is not writable.
  [[nodiscard]] uint8_t Write(uint64_t sector, uint32_t count, const uint8_t* buffer);

  uint8_t GetKind() const { return Kind; }
  uint64_t GetSectors() const { return Sectors; }
  uint8_t IsWritable() const { return Writable; }
  // How messages name the disk: its path as given, or what it is.
  const std::string& Describe() const { return Description; }
  // The bytes of a memory disk (null for every other kind).
  virtual const uint8_t* MemoryBytes() const { return nullptr; }
  // Sectors (sorted, apart runs, owned by the caller, who keeps them while
  // the source lives) that read-ahead must not read: windows are filled
  // around them. Null for none. A layer hands them to what it wraps.
  virtual void SetAvoidedSectors(const std::vector<tagSectorRun>* runs) { Avoided = runs; }
  // The first sector from sector on that may hold anything but zeros (a
  // sparse image file's holes are skipped); GetSectors() when none does.
  // A kind that cannot tell answers sector.
  virtual uint64_t NextData(uint64_t sector) { return sector; }
  // Transfers of at least `bytes` are read straight into the caller's
  // buffer, wherever they lie (a set reads each member a chunk at a time,
  // stepping over the chunks it does not need, and a copy out of a window
  // would cost as much again); 0 leaves it to the kind. A kind without
  // such reads ignores it; a layer hands it to what it wraps.
  virtual void SetStraightReads(uint32_t bytes) { (void)bytes; }
  // The sectors the image itself says were never read (they read as failed
  // without being asked for): those a rescue's mapfile does not mark
  // finished, an Expert Witness set's acquisition errors; as sorted runs
  // apart from each other. A layer gives those of what it wraps too.
  virtual std::vector<tagSectorRun> NotRescued() const { return {}; }
  // The files the source reads besides the path it was opened from (the
  // other pieces of a set, parents, backing files), so that a run never
  // writes one of them. A layer gives those of what it wraps.
  virtual std::vector<std::string> OtherFiles() const { return {}; }
  // The members of a set of disks read as one, in order; none for any other
  // source. A layer gives those of what it wraps.
  virtual std::vector<tagDiskMember> Members() const { return {}; }
  // Where sector `sector` of a set lies on its members; 0 for any other
  // source, and for a sector outside the set. A layer asks what it wraps.
  virtual uint8_t MemberPlace(uint64_t sector, tagMemberPlace& place) const {
    (void)sector;
    (void)place;
    return 0;
  }

 protected:
  // The range is inside the source and count > 0; the contract of Read.
  [[nodiscard]] virtual uint8_t ReadSectors(uint64_t sector, uint32_t count, uint8_t* buffer,
                                            uint8_t* sectorOk) = 0;
  [[nodiscard]] virtual uint8_t WriteSectors(uint64_t sector, uint32_t count,
                                             const uint8_t* buffer);

  const std::vector<tagSectorRun>* Avoided = nullptr;
  uint8_t Kind = kDiskSourceNone;
  uint8_t Writable = 0;
  uint64_t Sectors = 0;
  std::string Description;
};

// A source read through byte reads of its own (a file, a library's handle),
// with read-ahead: a miss that continues the previous transfer (or the
// current one) loads the stream window of kWindowBytes; any other miss, such
// as a look-ahead of a scan, loads the small window of kSmallWindowBytes, so
// it does not throw away the stream. Both are aligned to their size. A long
// transfer that continues the previous one skips the windows and is read
// straight into the caller's buffer.
//
// A window that cannot be read whole is read again sector by sector at once,
// each sector on its own, so one bad spot does not make its neighbours
// unreadable and no bad sector is read again as part of a range: the window
// then holds every sector that read, and the sectors that failed are
// remembered and answered as failed without asking the source again. From
// the first failure on, windows are kSmallWindowBytes long (a failed window
// costs that many single reads) and the kind reads past any cache it has
// (ReadPastCache), as ddrescue -d does. A window is never filled over an
// avoided sector that is not one of those remembered.
class WindowedDiskSource : public DiskSource {
 public:
  static constexpr uint32_t kWindowBytes = 1u << 20;
  static constexpr uint32_t kSmallWindowBytes = 64u << 10;
  // A transfer of at least this many bytes that continues the previous one
  // is read straight into the caller's buffer (unless LongReads is 0).
  static constexpr uint32_t kLongReadBytes = 256u << 10;

  ~WindowedDiskSource() override;
  void SetStraightReads(uint32_t bytes) override { StraightBytes = bytes; }

 protected:
  struct tagReadWindow {
    uint8_t* Bytes = nullptr;  // Size bytes, or null when they could not be allocated
    uint32_t Size = 0;
    uint64_t Start = 0;
    uint32_t Valid = 0;  // bytes from Start that hold data, 0 = empty
  };

  // Whole sectors inside the source; 1 when every byte was read.
  [[nodiscard]] virtual uint8_t ReadBytes(uint64_t offset, uint64_t length, uint8_t* buffer) = 0;
  // One sector read on its own to learn whether it fails (a device reads it
  // without the page cache); ReadBytes unless a kind knows better.
  [[nodiscard]] virtual uint8_t ReadSectorAlone(uint64_t offset, uint8_t* buffer) {
    return ReadBytes(offset, kDiskSourceSector, buffer);
  }
  // Called once, at the first read that fails: a kind with a cache of its
  // own (a device's page cache) reads past it from now on.
  virtual void ReadPastCache() {}
  // A kind that can copy its bytes straight from a mapping of its file
  // (platform/mapped_file.h) sets Direct and answers here: a transfer then
  // costs one copy and no window. 0 when the mapping cannot give them all
  // (a fault, data past the end of the file): the transfer is read through
  // the windows then, as after a failed window. A transfer that touches an
  // avoided sector always goes through the windows.
  [[nodiscard]] virtual uint8_t ReadDirect(uint64_t, uint64_t, uint8_t*) { return 0; }
  uint8_t ReadSectors(uint64_t sector, uint32_t count, uint8_t* buffer, uint8_t* sectorOk) override;
  // Called once Sectors is known; without windows (no memory) every read
  // goes to the source: slower, still correct.
  void StartWindows();
  // A read of [sector, sector + count) that failed outside the windows: the
  // spot is read sector by sector from now on, as after a failed window.
  void NoteFailedWindow(uint64_t sector, uint64_t count);
  // Keeps the windows what the source holds after a write of [offset,
  // offset + length); after a failed write they are dropped.
  void UpdateWindows(uint64_t offset, uint64_t length, const uint8_t* buffer, uint8_t ok);

  uint8_t Direct = 0;          // ReadDirect is answered
  uint32_t StraightBytes = 0;  // as SetStraightReads gave it
  // 0 for a kind whose own read-ahead wants every stream read as whole
  // windows.
  uint8_t LongReads = 1;

 private:
  // bySector: a window that cannot be filled over a spot that failed ends
  // the transfer (the caller reads each sector then).
  // direct: the last part was read straight from the source (a single
  // sector through ReadSectorAlone).
  [[nodiscard]] uint8_t ReadCached(uint64_t offset, uint64_t length, uint8_t* buffer,
                                   uint8_t bySector, uint8_t& direct);
  [[nodiscard]] uint8_t FillWindow(tagReadWindow& window, uint64_t offset);
  // The first failure: small windows past the cache from now on.
  void StartFailing();
  // One sector on its own, unless it failed on its own before (then 0 at
  // once); a failure is remembered.
  [[nodiscard]] uint8_t ReadSingle(uint64_t sector, uint8_t* buffer);

  tagReadWindow Stream;
  tagReadWindow Small;
  std::vector<tagSectorRun> FailedWindows;  // spots read sector by sector as asked
  std::vector<tagSectorRun> FailedAlone;    // sectors that failed a read on their own
  uint64_t NextOffset = ~0ull;              // where a sequential reader goes next
  uint8_t Failing = 0;                      // a read has failed
};

// A source that is an open file descriptor read with pread and written with
// pwrite: image files and block devices.
class DescriptorDiskSource : public WindowedDiskSource {
 public:
  ~DescriptorDiskSource() override;

 protected:
  uint8_t ReadBytes(uint64_t offset, uint64_t length, uint8_t* buffer) override;
  uint8_t WriteSectors(uint64_t sector, uint32_t count, const uint8_t* buffer) override;

  int Fd = -1;
};

// A source over another one; what it does not change it passes through.
class DiskSourceLayer : public DiskSource {
 public:
  explicit DiskSourceLayer(std::unique_ptr<DiskSource> inner);
  const uint8_t* MemoryBytes() const override { return Inner->MemoryBytes(); }
  void SetAvoidedSectors(const std::vector<tagSectorRun>* runs) override {
    Avoided = runs;
    Inner->SetAvoidedSectors(runs);
  }
  uint64_t NextData(uint64_t sector) override { return Inner->NextData(sector); }
  void SetStraightReads(uint32_t bytes) override { Inner->SetStraightReads(bytes); }
  std::vector<tagSectorRun> NotRescued() const override { return Inner->NotRescued(); }
  std::vector<std::string> OtherFiles() const override { return Inner->OtherFiles(); }
  std::vector<tagDiskMember> Members() const override { return Inner->Members(); }
  uint8_t MemberPlace(uint64_t sector, tagMemberPlace& place) const override {
    return Inner->MemberPlace(sector, place);
  }

 protected:
  uint8_t ReadSectors(uint64_t sector, uint32_t count, uint8_t* buffer, uint8_t* sectorOk) override;
  uint8_t WriteSectors(uint64_t sector, uint32_t count, const uint8_t* buffer) override;

  std::unique_ptr<DiskSource> Inner;
};
