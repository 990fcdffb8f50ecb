// Emulated BIOS disk services (INT 13h) over attached disk images.
//
// Drives are numbered 0x80 + i in the order they were attached. A call takes
// and returns registers as the BIOS does (AH = function in, AH = status and
// the carry flag out). What a real-mode segment:offset pair would address
// travels beside the registers as a host pointer, since a 64-bit address does
// not fit one: DsSi is the disk address packet (42h, 43h) or the parameter
// table (48h); Buffer is the transfer buffer (ES:BX of 02h and 03h, the
// buffer that the packet's 32-bit address field names for 42h and 43h).
//
// Functions answered: 41h (extensions present), 48h (extended parameters),
// 42h / 43h (extended read / write by sector number), 08h (parameters),
// 02h / 03h (read / write by cylinder, head and sector). A failed read fills
// the caller's buffer (count x 512 bytes) with zeros. Transfers beyond the
// end of the image, and CHS transfers that leave the geometry 08h reports,
// fail with status 04h; writes to a read-only drive fail with status 03h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

inline constexpr uint16_t kSectorBytes = 512;
inline constexpr uint8_t kFirstHardDisk = 0x80;
inline constexpr uint8_t kMaxDrives = 128;     // 0x80 .. 0xFF
inline constexpr uint16_t kMaxTransfer = 127;  // sectors per call, as EDD allows

// Functions (AH on entry).
inline constexpr uint8_t kBiosReadChs = 0x02;
inline constexpr uint8_t kBiosWriteChs = 0x03;
inline constexpr uint8_t kBiosGetParameters = 0x08;
inline constexpr uint8_t kBiosCheckExtensions = 0x41;
inline constexpr uint8_t kBiosExtendedRead = 0x42;
inline constexpr uint8_t kBiosExtendedWrite = 0x43;
inline constexpr uint8_t kBiosExtendedParameters = 0x48;

// Status codes (AH on return).
inline constexpr uint8_t kBiosOk = 0x00;
inline constexpr uint8_t kBiosBadCommand = 0x01;  // unknown function, drive or parameter
inline constexpr uint8_t kBiosWriteProtected = 0x03;
inline constexpr uint8_t kBiosSectorNotFound = 0x04;  // beyond the end, bad CHS
inline constexpr uint8_t kBiosBadEcc = 0x10;          // unreadable sector
inline constexpr uint8_t kBiosTimeout = 0x80;         // transient failure

// 41h signatures.
inline constexpr uint16_t kBiosExtensionsAsk = 0x55AA;
inline constexpr uint16_t kBiosExtensionsAnswer = 0xAA55;

struct tagBiosRegs {
  uint8_t AH = 0;
  uint8_t AL = 0;
  uint16_t BX = 0;
  uint8_t CH = 0;
  uint8_t CL = 0;
  uint8_t DH = 0;
  uint8_t DL = 0;
  void* DsSi = nullptr;
  void* Buffer = nullptr;
  uint8_t Carry = 0;
};

#pragma pack(push, 1)
// Disk address packet of functions 42h and 43h.
struct tagDiskAddressPacket {
  uint8_t Size = 0;  // 0x10
  uint8_t Reserved = 0;
  uint16_t Count = 0;   // sectors; on return, the sectors transferred
  uint32_t Buffer = 0;  // segment:offset; the host address travels in tagBiosRegs::Buffer
  uint64_t Sector = 0;
};
static_assert(sizeof(tagDiskAddressPacket) == 16);

// Result buffer of function 48h. The caller sets Size to the bytes it holds
// (at least 26); the BIOS writes no more than that and sets Size to what it
// wrote.
struct tagExtendedParametersTable {
  uint16_t Size = 0;
  uint16_t Flags = 0;
  uint32_t Cylinders = 0;
  uint32_t Heads = 0;
  uint32_t SectorsPerTrack = 0;
  uint64_t TotalSectors = 0;
  uint16_t BytesPerSector = 0;
  uint32_t Dpte = 0;
};
static_assert(sizeof(tagExtendedParametersTable) == 30);
#pragma pack(pop)

// INT 13h.
void BiosInt13(tagBiosRegs& regs);

// count sectors from sector of drive into buffer in one read from its
// source, past the 127-sector calls of INT 13h, for a reader of long runs
// that reads them through INT 13h when this fails: 1 when every sector was
// read; 0, the buffer's bytes then undefined, when one could not be, the
// range leaves the drive, or the drive is one that INT 13h would answer
// otherwise than its source (without the packet functions, transfers set
// to fail). Sectors set unreadable fail here as they do there.
[[nodiscard]] uint8_t BiosReadRun(uint8_t drive, uint64_t sector, uint32_t count, void* buffer);

class DiskSource;

// Attaching drives. The result is the new drive number, or 0 when nothing was
// attached (errorText then says why). An image opens read-only unless
// writable is set; its sector count is its size / 512 (a partial last sector
// is not addressed). BiosAttachImage takes any kind that BiosAttachDisk
// (platform/disk_sources.h) knows: image files, block devices, E01 sets.
uint8_t BiosAttachImage(const std::string& path, uint8_t writable, std::string& errorText);
uint8_t BiosAttachMemory(std::vector<uint8_t> bytes, uint8_t writable);
// Takes over a source that is ready to read.
uint8_t BiosAttachSource(std::unique_ptr<DiskSource> source, std::string& errorText);
void BiosDetachAll();

// Number of attached drives (0x80 + i for i below it).
uint8_t BiosDriveCount();
// Addressable sectors of a drive (0 for a drive that is not attached).
uint64_t BiosDriveSectors(uint8_t drive);
uint8_t BiosDriveWritable(uint8_t drive);
// The files a drive reads besides the path it was attached from (the other
// pieces of a set, parents, backing files).
std::vector<std::string> BiosDriveOtherFiles(uint8_t drive);
// The bytes of a memory drive (null for other drives).
const uint8_t* BiosMemoryBytes(uint8_t drive);

// Faults a drive shows, for tests. A new drive has none: it is an extended
// drive with a plausible geometry.
inline constexpr uint8_t kExtensionsFull = 0;      // 41h: AA55h, CX bit 0 set
inline constexpr uint8_t kExtensionsNone = 1;      // 41h: carry set
inline constexpr uint8_t kExtensionsNoPacket = 2;  // 41h: AA55h, CX bit 0 clear

struct tagBiosDriveFaults {
  uint8_t Extensions = kExtensionsFull;  // without the packet functions 42h/43h/48h fail
  uint8_t ParametersFail = 0;            // 48h fails
  // 48h reports these figures instead of the image's own.
  uint8_t ParametersOverride = 0;
  uint32_t ParametersCylinders = 0;
  uint32_t ParametersHeads = 0;
  uint32_t ParametersSectorsPerTrack = 0;
  uint64_t ParametersTotalSectors = 0;
  // 08h answers with these registers and this status (carry set unless 0);
  // 02h and 03h then address the image by this geometry.
  uint8_t GeometryOverride = 0;
  uint8_t GeometryCL = 0;
  uint8_t GeometryCH = 0;
  uint8_t GeometryDH = 0;
  uint8_t GeometryStatus = 0;
  // The next so many transfers (02h, 03h, 42h, 43h) fail with status 80h.
  uint32_t FailingTransfers = 0;
  // Sector ranges (first, count) whose reads fail with status 10h.
  std::vector<std::pair<uint64_t, uint64_t>> Unreadable;
};

uint8_t BiosSetFaults(uint8_t drive, const tagBiosDriveFaults& faults);
uint8_t BiosAddUnreadable(uint8_t drive, uint64_t first, uint64_t count);

// What a drive was asked, for tests: the transfer calls so far (02h, 03h, 42h,
// 43h, each attempt counted) and the registers and packet of the last one.
struct tagBiosDriveLog {
  uint32_t Transfers = 0;
  tagBiosRegs LastRegs;
  tagDiskAddressPacket LastPacket;
};
const tagBiosDriveLog* BiosDriveLog(uint8_t drive);

// The sectors of a drive whose last read from its source failed (first,
// count; sorted and apart), for the report at the end of a run. A sector
// the BIOS faults above (Unreadable, FailingTransfers) fail is not among
// them: those never reach the source.
std::vector<std::pair<uint64_t, uint64_t>> BiosDriveUnreadable(uint8_t drive);
// The source of a drive (null when it is not attached), to read past the
// BIOS (raid-scan over the attached disks); the drive keeps it.
DiskSource* BiosDriveSource(uint8_t drive);
struct tagRaidGeometry;
// Makes the attached drives the members of one RAID set: order[p] is the
// drive index (from 0) of member p, -1 for a missing one; drives left out
// are closed. Afterwards the set is drive 0x80 alone, read-only. 1, or 0
// with errorText: for an order or geometry that cannot be with the drives
// as they were, for a set that cannot be made with every drive detached.
uint8_t BiosRegroupAsRaid(const tagRaidGeometry& geometry, const std::vector<int32_t>& order,
                          std::vector<std::string>& warnings, std::string& errorText);

// The members of a drive that is a set of disks read as one (a RAID set),
// in order; none for any other drive.
struct tagBiosDriveMember {
  std::string Name;  // the path as given
  uint8_t Missing = 0;
  uint64_t Sectors = 0;
  std::vector<std::pair<uint64_t, uint64_t>> Unreadable;  // member sectors, as BiosDriveUnreadable
  std::vector<std::pair<uint64_t, uint64_t>> NotRescued;  // as BiosDriveNotRescued
};
std::vector<tagBiosDriveMember> BiosDriveMembers(uint8_t drive);
// The sectors of a drive that its mapfile does not mark as rescued (first,
// count; sorted and apart); none without a mapfile.
std::vector<std::pair<uint64_t, uint64_t>> BiosDriveNotRescued(uint8_t drive);
// 0: drives attached from now on have no bad-sector memory (every read
// reaches the source), for benchmarks that measure what it saves; 1, the
// default, gives them one.
void BiosUseBadSectorMemory(uint8_t use);
// The first sector from sector on that may hold anything but zeros (the
// holes of a sparse image file are skipped); sector when the source cannot
// tell.
uint64_t BiosDriveNextData(uint8_t drive, uint64_t sector);
// Sector reads answered as failed without asking the source, the sector
// being known bad.
uint64_t BiosDriveSectorsRefused(uint8_t drive);
