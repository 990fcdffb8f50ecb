/*
 * Answers INT 13h calls on the attached drives: the drive number picks a slot, the function number
 * a handler, and each handler checks its registers, applies the drive's test faults and reads or
 * writes through the drive's source. Sector and CHS transfers meet in one routine, so range
 * checks, faults and status codes are the same for both. The slots, their count and the bad-sector
 * switch are shared file state. Attaching fills the slots in order, detaching empties them all,
 * and regrouping moves the sources out of the slots into one RAID set that becomes the first
 * drive.
 */
#include "platform/bios_disk.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "platform/bad_sector_memory.h"
#include "platform/disk_kinds.h"
#include "platform/disk_source.h"
#include "platform/disk_sources.h"
#include "platform/raid_set.h"
#include "util/heap.h"
#include "util/run_state.h"

namespace {

constexpr uint8_t kEddVersion = 0x21;         // 41h AH: EDD 2.1 (30-byte table)
constexpr uint8_t kEddPacketAndEdd = 0x05;    // 41h CX: packet functions + EDD
constexpr uint8_t kEddOnly = 0x04;            // 41h CX: EDD without packet functions
constexpr uint8_t kBiosWriteFault = 0xCC;     // write failed on the medium
// 26 bytes reach through BytesPerSector (2 + 2 + 4 + 4 + 4 + 8 + 2); the 4 bytes of Dpte after it
// make 30.
constexpr uint16_t kMinParametersTable = 26;  // EDD 1.1 table without the DPTE
constexpr uint32_t kExtendedSpt = 63;
constexpr uint32_t kExtendedHeads = 255;

struct BiosDrive {
  std::unique_ptr<DiskSource> Source;
  // Not owned. It is null when the drive was attached without the layer, and must be cleared
  // whenever Source moves elsewhere.
  BadSectorMemory* Memory = nullptr;  // the top layer of Source
  tagBiosDriveFaults Faults;
  tagBiosDriveLog Log;
};

// Slot i is drive 0x80 + i. The slots below g_count are filled without gaps, those from g_count on
// are empty.
std::unique_ptr<BiosDrive> g_drives[kMaxDrives];
uint8_t g_badSectorMemory = 1;
uint8_t g_count = 0;

// The lower bound has to be tested first: for a number below 0x80 the index would be negative,
// pass the comparison with g_count and reach outside the array.
BiosDrive* Find(uint8_t drive) {
  if (drive < kFirstHardDisk || drive - kFirstHardDisk >= g_count) return nullptr;
  return g_drives[drive - kFirstHardDisk].get();
}

// The caller must have checked that g_count is below kMaxDrives. The last slot, 127, becomes drive
// 0xFF.
uint8_t Attach(std::unique_ptr<BiosDrive> d) {
  uint8_t drive = static_cast<uint8_t>(kFirstHardDisk + g_count);
  g_drives[g_count++] = std::move(d);
  return drive;
}

void Finish(tagBiosRegs& r, uint8_t status) {
  r.AH = status;
  r.Carry = status != kBiosOk;
}

// The registers 08h answers with: the override, or a translated geometry of
// 63 sectors and the fewest of 16, 32, 64, 128, 255 heads that keep the
// cylinders at 1024 or below (the last ones cut off on a larger disk).
void ClassicGeometry(const BiosDrive& d, uint8_t& cl, uint8_t& ch, uint8_t& dh, uint8_t& status) {
  const tagBiosDriveFaults& f = d.Faults;
  if (f.GeometryOverride) {
    cl = f.GeometryCL;
    ch = f.GeometryCH;
    dh = f.GeometryDH;
    status = f.GeometryStatus;
    return;
  }
  uint64_t sectors = d.Source->GetSectors();
  static const uint32_t kHeads[] = {16, 32, 64, 128, 255};
  uint32_t heads = 255;
  // With 1,000,000 sectors, 16 heads give 1,000,000 / 1008 = 992 cylinders and the search stops;
  // with 2,000,000 they give 1984, so 32 heads are taken, again with 992 cylinders.
  for (uint32_t h : kHeads) {
    if (sectors / (h * 63) <= 1024) {
      heads = h;
      break;
    }
  }
  uint64_t cylinders = sectors / (heads * 63);
  if (cylinders > 1024) cylinders = 1024;
  // A disk smaller than one cylinder still reports one, as the highest cylinder number below would
  // wrap otherwise. Transfer checks the real size, so the sectors that are not there fail all the
  // same.
  if (cylinders == 0) cylinders = 1;
  uint32_t highest = static_cast<uint32_t>(cylinders - 1);
  // CL holds the sectors per track in bits 0-5 and bits 8-9 of the highest cylinder in bits 6-7.
  // For 992 cylinders the highest is 991 = 3DFh, which gives CL = FFh and CH = DFh.
  cl = static_cast<uint8_t>(63 | ((highest >> 8) << 6));
  ch = static_cast<uint8_t>(highest & 0xFF);
  dh = static_cast<uint8_t>(heads - 1);
  status = kBiosOk;
}

uint8_t TouchesUnreadable(const BiosDrive& d, uint64_t first, uint32_t count) {
  // Comparing distances instead of end sectors keeps start + length from overflowing. For the run
  // (100, 8), a read of 8 sectors from 96 touches it (4 < 8); a read of 4 from 96 does not (4 < 4
  // fails), nor does a read from 108.
  for (const auto& [start, length] : d.Faults.Unreadable) {
    if (first < start ? start - first < count : first - start < length) return 1;
  }
  return 0;
}

// A read that fails leaves zeros, never the bytes of an earlier transfer.
void ZeroFailedRead(void* buffer, uint32_t count, uint8_t write) {
  // On a write the buffer holds the caller's data and is left alone.
  if (!write && buffer && count > 0) std::memset(buffer, 0, count * size_t{kSectorBytes});
}

// One transfer of whole sectors by number; the status it ends with.
uint8_t Transfer(BiosDrive& d, uint64_t sector, uint32_t count, uint8_t write, void* buffer) {
  uint8_t status = kBiosOk;
  // The order of the tests decides the status when several apply. A malformed call is refused
  // first, so it does not use up one of the FailingTransfers, while a write to a read-only drive
  // does. The size is compared by subtraction, after sector is known to be inside the disk, so
  // that sector + count cannot overflow.
  if (!buffer || count == 0 || count > kMaxTransfer) {
    status = kBiosBadCommand;
  } else if (d.Faults.FailingTransfers > 0) {
    --d.Faults.FailingTransfers;
    status = kBiosTimeout;
  } else if (write && !d.Source->IsWritable()) {
    status = kBiosWriteProtected;
  } else if (sector >= d.Source->GetSectors() || count > d.Source->GetSectors() - sector) {
    status = kBiosSectorNotFound;
  } else if (write) {
    if (!d.Source->Write(sector, count, static_cast<const uint8_t*>(buffer)))
      status = kBiosWriteFault;
  } else if (TouchesUnreadable(d, sector, count) ||
             !d.Source->Read(sector, count, static_cast<uint8_t*>(buffer))) {
    // The fault list is asked before the source, so a sector failed by it never enters the
    // bad-sector memory.
    status = kBiosBadEcc;
  }
  // The whole count is cleared, even one refused for being above kMaxTransfer, so a read buffer
  // must really hold count sectors.
  if (status != kBiosOk) ZeroFailedRead(buffer, count, write);
  return status;
}

void CheckExtensions(BiosDrive& d, tagBiosRegs& r) {
  if (r.BX != kBiosExtensionsAsk || d.Faults.Extensions == kExtensionsNone) {
    Finish(r, kBiosBadCommand);
    return;
  }
  r.BX = kBiosExtensionsAnswer;
  r.CH = 0;
  r.CL = d.Faults.Extensions == kExtensionsFull ? kEddPacketAndEdd : kEddOnly;
  Finish(r, kBiosOk);
  // Set after Finish because the version takes the place of the status in AH; passed to Finish it
  // would set the carry flag.
  r.AH = kEddVersion;
}

void ExtendedParameters(BiosDrive& d, tagBiosRegs& r) {
  const tagBiosDriveFaults& f = d.Faults;
  uint16_t size = 0;
  // Without a table size stays 0 and the test below refuses the call.
  if (r.DsSi) std::memcpy(&size, r.DsSi, sizeof size);
  if (f.Extensions == kExtensionsNone || f.ParametersFail || !r.DsSi ||
      size < kMinParametersTable) {
    Finish(r, kBiosBadCommand);
    return;
  }
  tagExtendedParametersTable t;
  t.BytesPerSector = kSectorBytes;
  if (f.ParametersOverride) {
    t.Cylinders = f.ParametersCylinders;
    t.Heads = f.ParametersHeads;
    t.SectorsPerTrack = f.ParametersSectorsPerTrack;
    t.TotalSectors = f.ParametersTotalSectors;
  } else {
    uint64_t sectors = d.Source->GetSectors();
    // A cylinder is 255 x 63 = 16065 sectors, so 1,000,000 sectors give 62 cylinders, or 996,030
    // sectors. The remainder shows only in TotalSectors, which is therefore the figure to size a
    // disk by.
    uint64_t cylinders = sectors / (kExtendedHeads * kExtendedSpt);
    t.Cylinders = cylinders > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(cylinders);
    t.Heads = kExtendedHeads;
    t.SectorsPerTrack = kExtendedSpt;
    t.TotalSectors = sectors;
  }
  // A caller with 26 bytes gets everything but Dpte, and one with 40 gets 30; Size tells it which.
  uint16_t n = size < sizeof t ? size : static_cast<uint16_t>(sizeof t);
  t.Size = n;
  std::memcpy(r.DsSi, &t, n);
  Finish(r, kBiosOk);
}

void ExtendedTransfer(BiosDrive& d, tagBiosRegs& r, uint8_t write) {
  // Logged before any check, so refused calls count too. The registers are kept as they came in,
  // AH still being the function; their pointers are only copied and may be stale when the log is
  // read.
  ++d.Log.Transfers;
  d.Log.LastRegs = r;
  d.Log.LastPacket = tagDiskAddressPacket{};
  if (!r.DsSi) {
    Finish(r, kBiosBadCommand);
    return;
  }
  tagDiskAddressPacket p;
  // DsSi must point to 16 readable bytes, since the packet is copied whole before its Size is
  // looked at.
  std::memcpy(&p, r.DsSi, sizeof p);
  d.Log.LastPacket = p;
  uint8_t status = kBiosBadCommand;
  if (d.Faults.Extensions == kExtensionsFull && p.Size >= sizeof p)
    status = Transfer(d, p.Sector, p.Count, write, r.Buffer);
  else
    ZeroFailedRead(r.Buffer, p.Count, write);
  if (status != kBiosOk) {
    // Count returns as 0 on any failure, even if the source had read part of the range. On success
    // it keeps the number asked for, which is the number transferred.
    uint16_t none = 0;
    std::memcpy(static_cast<uint8_t*>(r.DsSi) + offsetof(tagDiskAddressPacket, Count), &none,
                sizeof none);
  }
  Finish(r, status);
}

void ClassicTransfer(BiosDrive& d, tagBiosRegs& r, uint8_t write) {
  ++d.Log.Transfers;
  d.Log.LastRegs = r;
  d.Log.LastPacket = tagDiskAddressPacket{};
  uint8_t cl = 0, ch = 0, dh = 0, status = 0;
  ClassicGeometry(d, cl, ch, dh, status);
  uint32_t spt = cl & 0x3F;
  uint32_t heads = dh + 1u;
  // CL = C1h with CH = 05h means cylinder 305h = 773, sector 1.
  uint32_t cylinder = ((r.CL & 0xC0u) << 2) | r.CH;
  uint32_t sector = r.CL & 0x3Fu;
  uint32_t cylinders = (((cl & 0xC0u) << 2) | ch) + 1u;
  uint8_t count = r.AL;
  // With 16 heads and 63 sectors, cylinder 2, head 3, sector 4 is (2 x 16 + 3) x 63 + 3 = 2208.
  // Sectors count from 1; for sector 0 the subtraction wraps, but the test below rejects that call
  // before the number is used.
  uint64_t lba = (uint64_t{cylinder} * heads + r.DH) * spt + (sector - 1);
  if (sector == 0 || sector > spt || r.DH >= heads || cylinder >= cylinders ||
      lba + count > uint64_t{cylinders} * heads * spt) {
    // No such place on the drive, or the run leaves the geometry; nothing
    // is transferred.
    ZeroFailedRead(r.Buffer, count, write);
    status = kBiosSectorNotFound;
  } else {
    // Both branches replace the status from ClassicGeometry, so an overridden GeometryStatus shows
    // only in function 08h.
    status = Transfer(d, lba, count, write, r.Buffer);
  }
  r.AL = status == kBiosOk ? count : 0;
  Finish(r, status);
}

void GetParameters(BiosDrive& d, tagBiosRegs& r) {
  uint8_t status = 0;
  ClassicGeometry(d, r.CL, r.CH, r.DH, status);
  r.DL = g_count;
  Finish(r, status);
}

}  // namespace

void BiosInt13(tagBiosRegs& r) {
  BiosDrive* d = Find(r.DL);
  if (!d) {
    Finish(r, kBiosBadCommand);
    return;
  }
  switch (r.AH) {
    case kBiosCheckExtensions:
      CheckExtensions(*d, r);
      break;
    case kBiosExtendedParameters:
      ExtendedParameters(*d, r);
      break;
    case kBiosExtendedRead:
      ExtendedTransfer(*d, r, 0);
      break;
    case kBiosExtendedWrite:
      ExtendedTransfer(*d, r, 1);
      break;
    case kBiosGetParameters:
      GetParameters(*d, r);
      break;
    case kBiosReadChs:
      ClassicTransfer(*d, r, 0);
      break;
    case kBiosWriteChs:
      ClassicTransfer(*d, r, 1);
      break;
    default:
      Finish(r, kBiosBadCommand);
      break;
  }
}

uint8_t BiosReadRun(uint8_t drive, uint64_t sector, uint32_t count, void* buffer) {
  BiosDrive* d = Find(drive);
  // FailingTransfers is tested but not counted down, and nothing is logged: the caller's INT 13h
  // calls that follow a refusal use up the faults and fill the log.
  if (!d || !buffer || count == 0 || d->Faults.Extensions != kExtensionsFull ||
      d->Faults.FailingTransfers > 0 || sector >= d->Source->GetSectors() ||
      count > d->Source->GetSectors() - sector || TouchesUnreadable(*d, sector, count))
    return 0;
  return d->Source->Read(sector, count, static_cast<uint8_t*>(buffer));
}

uint8_t BiosAttachImage(const std::string& path, uint8_t writable, std::string& errorText) {
  return BiosAttachDisk(path, "", writable, errorText);
}

// The source is taken over even on failure and is then closed. 0 can mean failure because drive
// numbers start at 0x80.
uint8_t BiosAttachSource(std::unique_ptr<DiskSource> source, std::string& errorText) {
  if (!source || source->GetKind() == kDiskSourceNone) {
    errorText = "no disk source to attach";
    return 0;
  }
  if (g_count >= kMaxDrives) {
    errorText = "no drive number left";
    return 0;
  }
  std::unique_ptr<BiosDrive> d(HeapNew<BiosDrive>());
  if (!d) {
    errorText = "out of memory";
    return 0;
  }
  // Every drive remembers its bad sectors right below the BIOS.
  if (!g_badSectorMemory) {
    d->Source = std::move(source);
    return Attach(std::move(d));
  }
  std::unique_ptr<BadSectorMemory> memory(HeapNew<BadSectorMemory>(std::move(source)));
  if (!memory) {
    errorText = "out of memory";
    return 0;
  }
  // The pointer must be taken before the move, which leaves memory empty.
  d->Memory = memory.get();
  d->Source = std::move(memory);
  return Attach(std::move(d));
}

uint8_t BiosAttachMemory(std::vector<uint8_t> bytes, uint8_t writable) {
  std::unique_ptr<DiskSource> source = OpenMemoryDisk(std::move(bytes), writable);
  if (!source) return 0;
  std::string ignored;
  return BiosAttachSource(std::move(source), ignored);
}

// Pointers handed out by BiosDriveSource and BiosDriveLog die here. The next drive attached is
// 0x80 again.
void BiosDetachAll() {
  for (auto& d : g_drives) d.reset();
  g_count = 0;
}

namespace {
// No drive attached, the failed sectors remembered.
const CRunStateReset kResetDrives([] {
  BiosDetachAll();
  // BiosDetachAll leaves this switch as it is, so the default is put back separately.
  g_badSectorMemory = 1;
});
}  // namespace

uint8_t BiosDriveCount() {
  return g_count;
}

uint64_t BiosDriveSectors(uint8_t drive) {
  BiosDrive* d = Find(drive);
  return d ? d->Source->GetSectors() : 0;
}

uint8_t BiosDriveWritable(uint8_t drive) {
  BiosDrive* d = Find(drive);
  return d ? d->Source->IsWritable() : 0;
}

std::vector<std::string> BiosDriveOtherFiles(uint8_t drive) {
  BiosDrive* d = Find(drive);
  return d ? d->Source->OtherFiles() : std::vector<std::string>();
}

const uint8_t* BiosMemoryBytes(uint8_t drive) {
  BiosDrive* d = Find(drive);
  return d ? d->Source->MemoryBytes() : nullptr;
}

uint8_t BiosSetFaults(uint8_t drive, const tagBiosDriveFaults& faults) {
  BiosDrive* d = Find(drive);
  if (!d) return 0;
  // Replaces all faults, including the Unreadable runs added earlier and what was left of
  // FailingTransfers.
  d->Faults = faults;
  return 1;
}

uint8_t BiosAddUnreadable(uint8_t drive, uint64_t first, uint64_t count) {
  BiosDrive* d = Find(drive);
  if (!d) return 0;
  // Runs may overlap and come in any order, as TouchesUnreadable looks through the list until one
  // matches.
  d->Faults.Unreadable.emplace_back(first, count);
  return 1;
}

std::vector<std::pair<uint64_t, uint64_t>> BiosDriveUnreadable(uint8_t drive) {
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  BiosDrive* d = Find(drive);
  if (!d || !d->Memory) return runs;
  for (const tagSectorRun& r : d->Memory->Unreadable()) runs.emplace_back(r.First, r.Count);
  return runs;
}

std::vector<std::pair<uint64_t, uint64_t>> BiosDriveNotRescued(uint8_t drive) {
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  BiosDrive* d = Find(drive);
  if (!d) return runs;
  for (const tagSectorRun& r : d->Source->NotRescued()) runs.emplace_back(r.First, r.Count);
  return runs;
}

// This is the top layer, so reads through it skip the faults and the log but still pass the
// bad-sector memory if the drive has one. The pointer must not be used after the drive is detached
// or regrouped.
DiskSource* BiosDriveSource(uint8_t drive) {
  BiosDrive* d = Find(drive);
  return d ? d->Source.get() : nullptr;
}

uint8_t BiosRegroupAsRaid(const tagRaidGeometry& geometry, const std::vector<int32_t>& order,
                          std::vector<std::string>& warnings, std::string& errorText) {
  // Everything that can be judged from the order and geometry alone is checked first, while the
  // drives are untouched.
  uint32_t missing = 0;
  for (int32_t index : order) {
    if (index < 0) {
      ++missing;
      continue;
    }
    if (index >= g_count) {
      errorText = "no disk " + std::to_string(index);
      return 0;
    }
  }
  if (!RaidGeometryFits(geometry, static_cast<uint32_t>(order.size()), errorText)) return 0;
  // RAID 5 can rebuild one missing member from the others and the parity; any other level needs
  // them all here.
  if (missing > (geometry.Level == kRaidLevel5 ? 1u : 0u)) {
    errorText = "too many members missing";
    return 0;
  }
  // The drives' sources become the members; on a failure they go back.
  std::vector<tagRaidMemberSource> members(order.size());
  // From here until BiosDetachAll the drives used have no Source, and no other drive function may
  // run on them, since those use Source without a test.
  for (size_t p = 0; p < order.size(); ++p) {
    if (order[p] < 0) {
      members[p].Name = kRaidMissingMember;
      continue;
    }
    BiosDrive* d = g_drives[order[p]].get();
    // A source already moved out betrays a repeated index: with the order 0, 1, 0 the third step
    // finds drive 0 empty, and members 0 and 1 are handed back.
    if (!d || !d->Source) {
      errorText = "a disk is named twice";
      for (size_t q = 0; q < p; ++q)
        if (order[q] >= 0 && members[q].Source) {
          BiosDrive* back = g_drives[order[q]].get();
          back->Source = std::move(members[q].Source);
          back->Memory =
              g_badSectorMemory ? static_cast<BadSectorMemory*>(back->Source.get()) : nullptr;
        }
      return 0;
    }
    // The name has to be read before the source is moved away.
    members[p].Name = d->Source->Describe();
    members[p].Source = std::move(d->Source);
    d->Memory = nullptr;
  }
  std::unique_ptr<DiskSource> set;
  // The members now belong to OpenRaidSet and cannot be handed back, so a failure from here on
  // leaves no drive attached.
  if (!OpenRaidSet(geometry, std::move(members), set, warnings, errorText)) {
    errorText = "the disks could not be put together again: " + errorText;
    BiosDetachAll();
    return 0;
  }
  // Emptying the slots first closes the drives left out of the order and makes the set drive 0x80.
  BiosDetachAll();
  std::string why;
  if (!BiosAttachSource(std::move(set), why)) {
    errorText = "cannot attach the RAID set: " + why;
    return 0;
  }
  return 1;
}

std::vector<tagBiosDriveMember> BiosDriveMembers(uint8_t drive) {
  std::vector<tagBiosDriveMember> list;
  BiosDrive* d = Find(drive);
  if (!d) return list;
  // The list is a copy and stays valid after the drive is detached.
  for (const tagDiskMember& m : d->Source->Members()) {
    tagBiosDriveMember b;
    b.Name = m.Name;
    b.Missing = m.Missing;
    b.Sectors = m.Sectors;
    for (const tagSectorRun& r : m.Unreadable) b.Unreadable.emplace_back(r.First, r.Count);
    for (const tagSectorRun& r : m.NotRescued) b.NotRescued.emplace_back(r.First, r.Count);
    list.push_back(std::move(b));
  }
  return list;
}

void BiosUseBadSectorMemory(uint8_t use) {
  g_badSectorMemory = use;
}

uint64_t BiosDriveNextData(uint8_t drive, uint64_t sector) {
  BiosDrive* d = Find(drive);
  return d ? d->Source->NextData(sector) : sector;
}

uint64_t BiosDriveSectorsRefused(uint8_t drive) {
  BiosDrive* d = Find(drive);
  return d && d->Memory ? d->Memory->GetSectorsRefused() : 0;
}

// Points into the drive itself, so the next transfer changes what the caller sees.
const tagBiosDriveLog* BiosDriveLog(uint8_t drive) {
  BiosDrive* d = Find(drive);
  return d ? &d->Log : nullptr;
}
