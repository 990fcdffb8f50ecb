#include "platform/disk_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "util/heap.h"

namespace {

constexpr uint64_t kSector = kDiskSourceSector;

uint8_t PwriteAll(int fd, const uint8_t* buffer, uint64_t length, uint64_t offset) {
  while (length > 0) {
    ssize_t put = pwrite(fd, buffer, length, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return 0;
    buffer += put;
    length -= static_cast<uint64_t>(put);
    offset += static_cast<uint64_t>(put);
  }
  return 1;
}

// The last run (of sorted, apart runs) that starts at or before sector, or
// runs.end().
std::vector<tagSectorRun>::const_iterator RunAtOrBefore(const std::vector<tagSectorRun>& runs,
                                                        uint64_t sector) {
  auto it = std::upper_bound(runs.begin(), runs.end(), sector,
                             [](uint64_t s, const tagSectorRun& r) { return s < r.First; });
  return it == runs.begin() ? runs.end() : it - 1;
}

}  // namespace

uint8_t PreadAll(int fd, uint8_t* buffer, uint64_t length, uint64_t offset) {
  while (length > 0) {
    ssize_t got = pread(fd, buffer, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;  // error, or the file ended early
    buffer += got;
    length -= static_cast<uint64_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return 1;
}

void MergeSectorRuns(std::vector<tagSectorRun>& runs) {
  std::erase_if(runs, [](const tagSectorRun& r) { return r.Count == 0; });
  std::sort(runs.begin(), runs.end(),
            [](const tagSectorRun& a, const tagSectorRun& b) { return a.First < b.First; });
  size_t kept = 0;
  for (const tagSectorRun& r : runs) {
    if (kept > 0 && r.First <= runs[kept - 1].First + runs[kept - 1].Count) {
      tagSectorRun& last = runs[kept - 1];
      last.Count = std::max(last.First + last.Count, r.First + r.Count) - last.First;
    } else {
      runs[kept++] = r;
    }
  }
  runs.resize(kept);
}

uint8_t SectorRunsOverlap(const std::vector<tagSectorRun>& runs, uint64_t sector, uint64_t count) {
  if (runs.empty() || count == 0) return 0;
  auto it = RunAtOrBefore(runs, sector + count - 1);
  return it != runs.end() && it->First + it->Count > sector;
}

uint8_t SectorRunsContain(const std::vector<tagSectorRun>& runs, uint64_t sector, uint64_t count) {
  auto it = RunAtOrBefore(runs, sector);
  return it != runs.end() && sector + count <= it->First + it->Count;
}

// ------------------------------------------------------------ DiskSource

uint8_t DiskSource::Read(uint64_t sector, uint32_t count, uint8_t* buffer, uint8_t* sectorOk) {
  if (sector > Sectors || count > Sectors - sector || !buffer) {
    if (sectorOk) std::memset(sectorOk, 0, count);
    return 0;
  }
  if (count == 0) return 1;
  uint8_t ok = ReadSectors(sector, count, buffer, sectorOk);
  if (sectorOk && !ok) {
    for (uint32_t i = 0; i < count; ++i)
      if (!sectorOk[i]) std::memset(buffer + uint64_t{i} * kSector, 0, kSector);
  }
  return ok;
}

uint8_t DiskSource::Write(uint64_t sector, uint32_t count, const uint8_t* buffer) {
  if (!Writable || sector > Sectors || count > Sectors - sector || !buffer) return 0;
  if (count == 0) return 1;
  return WriteSectors(sector, count, buffer);
}

uint8_t DiskSource::WriteSectors(uint64_t, uint32_t, const uint8_t*) {
  return 0;
}

// ------------------------------------------------------ WindowedDiskSource

namespace {

// Windows are page-aligned: the kernel copies a page-cache read into a
// buffer 16 bytes off a 32-byte boundary several times slower (measured
// 0.78 s against 0.14 s for 2 GB on AMD EPYC), and new[] of a large array
// returns just such a buffer.
constexpr std::align_val_t kWindowAlignment{4096};

}  // namespace

WindowedDiskSource::~WindowedDiskSource() {
  if (Stream.Bytes) ::operator delete[](Stream.Bytes, kWindowAlignment);
  if (Small.Bytes) ::operator delete[](Small.Bytes, kWindowAlignment);
}

void WindowedDiskSource::StartWindows() {
  for (tagReadWindow* w : {&Stream, &Small}) {
    uint32_t size = w == &Stream ? kWindowBytes : kSmallWindowBytes;
    if (w->Bytes) ::operator delete[](w->Bytes, kWindowAlignment);
    *w = tagReadWindow{};
    if (!AllocationAllowed()) continue;
    w->Bytes = static_cast<uint8_t*>(::operator new[](size, kWindowAlignment, std::nothrow));
    w->Size = w->Bytes ? size : 0;
  }
}

void WindowedDiskSource::UpdateWindows(uint64_t offset, uint64_t length, const uint8_t* buffer,
                                       uint8_t ok) {
  for (tagReadWindow* w : {&Stream, &Small}) {
    uint64_t end = w->Start + w->Valid;
    if (!w->Valid || offset >= end || offset + length <= w->Start) continue;
    if (!ok) {
      w->Valid = 0;
      continue;
    }
    uint64_t from = offset > w->Start ? offset : w->Start;
    uint64_t to = offset + length < end ? offset + length : end;
    std::memcpy(w->Bytes + (from - w->Start), buffer + (from - offset), to - from);
  }
}

void WindowedDiskSource::NoteFailedWindow(uint64_t sector, uint64_t count) {
  FailedWindows.push_back({sector, count});
  MergeSectorRuns(FailedWindows);
}

void WindowedDiskSource::StartFailing() {
  if (Failing) return;
  Failing = 1;
  ReadPastCache();
}

uint8_t WindowedDiskSource::ReadSingle(uint64_t sector, uint8_t* buffer) {
  if (SectorRunsContain(FailedAlone, sector, 1)) return 0;
  if (ReadSectorAlone(sector * kSector, buffer)) return 1;
  StartFailing();
  FailedAlone.push_back({sector, 1});
  MergeSectorRuns(FailedAlone);
  return 0;
}

namespace {

// 1 when every avoided sector of [first, first + count) is one of known.
uint8_t AvoidedAllKnown(const std::vector<tagSectorRun>& avoided,
                        const std::vector<tagSectorRun>& known, uint64_t first, uint64_t count) {
  for (const tagSectorRun& r : avoided) {
    if (r.First >= first + count || r.First + r.Count <= first) continue;
    const uint64_t from = r.First > first ? r.First : first;
    const uint64_t to = r.First + r.Count < first + count ? r.First + r.Count : first + count;
    if (!SectorRunsContain(known, from, to - from)) return 0;
  }
  return 1;
}

}  // namespace

uint8_t WindowedDiskSource::FillWindow(tagReadWindow& w, uint64_t offset) {
  // After a failure a window costs as many single reads as it has sectors
  // when it fails: the small size then.
  const uint64_t size = Failing && w.Size > kSmallWindowBytes ? kSmallWindowBytes : w.Size;
  uint64_t start = offset / size * size;
  uint64_t end = Sectors * kSector;
  uint64_t length = end - start < size ? end - start : size;
  const uint64_t first = start / kSector, sectors = length / kSector;
  // Spots that failed where no window could be read again by sector (a
  // fault in a mapping) are left to the reads as asked, and no window is
  // read over a sector the layer above avoids, unless it is one that
  // failed here on its own (it is not read again).
  if (SectorRunsOverlap(FailedWindows, first, sectors)) return 0;
  if (Avoided && !AvoidedAllKnown(*Avoided, FailedAlone, first, sectors)) return 0;
  w.Valid = 0;
  if (!SectorRunsOverlap(FailedAlone, first, sectors) && ReadBytes(start, length, w.Bytes)) {
    w.Start = start;
    w.Valid = static_cast<uint32_t>(length);
    return 1;
  }
  StartFailing();
  // Each sector on its own, once: the window then holds all that read, and
  // the sectors that failed read as zeros and are remembered as failed.
  for (uint64_t k = 0; k < sectors; ++k) {
    uint8_t* at = w.Bytes + k * kSector;
    if (!ReadSingle(first + k, at)) std::memset(at, 0, kSector);
  }
  w.Start = start;
  w.Valid = static_cast<uint32_t>(length);
  return 1;
}

uint8_t WindowedDiskSource::ReadCached(uint64_t offset, uint64_t length, uint8_t* buffer,
                                       uint8_t bySector, uint8_t& direct) {
  direct = 0;
  uint8_t sequential = offset == NextOffset;
  while (length > 0) {
    tagReadWindow* hit = nullptr;
    for (tagReadWindow* w : {&Stream, &Small})
      if (!hit && w->Valid && offset >= w->Start && offset < w->Start + w->Valid) hit = w;
    if (hit) {
      uint64_t n = hit->Start + hit->Valid - offset;
      if (n > length) n = length;
      std::memcpy(buffer, hit->Bytes + (offset - hit->Start), n);
      buffer += n;
      offset += n;
      length -= n;
      // The rest of this transfer continues a stream.
      sequential = 1;
      continue;
    }
    // A long transfer that goes on from the last one (a file saved in
    // runs, a scan) is read straight into the caller's buffer: one read, no
    // copy out of a window. Where that fails, it is read again at once
    // sector by sector, each sector on its own, as a failed window is
    // (no window is read over the spot first: on a device that would be
    // one more read of the bad sector); the sectors that failed are zeros
    // and remembered, and the caller learns them from there.
    // So is one of StraightBytes or more, wherever it lies.
    const uint8_t straight =
        StraightBytes ? length >= StraightBytes : sequential && length >= kLongReadBytes;
    if (straight && !Failing && LongReads &&
        !SectorRunsOverlap(FailedWindows, offset / kSector, length / kSector) &&
        !SectorRunsOverlap(FailedAlone, offset / kSector, length / kSector) &&
        !(Avoided && SectorRunsOverlap(*Avoided, offset / kSector, length / kSector))) {
      direct = 1;
      if (ReadBytes(offset, length, buffer)) return 1;
      StartFailing();
      for (uint64_t k = 0; k < length / kSector; ++k) {
        uint8_t* at = buffer + k * kSector;
        if (!ReadSingle(offset / kSector + k, at)) std::memset(at, 0, kSector);
      }
      return 1;
    }
    tagReadWindow& w = sequential ? Stream : Small;
    // Without a window over this spot, the sectors asked for (one by one
    // when the caller wants each one's result and the spot has failed
    // before).
    if (!w.Bytes || !FillWindow(w, offset)) {
      if (bySector && (SectorRunsOverlap(FailedWindows, offset / kSector, length / kSector) ||
                       SectorRunsOverlap(FailedAlone, offset / kSector, length / kSector)))
        return 0;
      direct = 1;
      if (length == kSector) return ReadSingle(offset / kSector, buffer);
      if (ReadBytes(offset, length, buffer)) return 1;
      StartFailing();
      return 0;
    }
  }
  return 1;
}

uint8_t WindowedDiskSource::ReadSectors(uint64_t sector, uint32_t count, uint8_t* buffer,
                                        uint8_t* sectorOk) {
  uint64_t offset = sector * kSector;
  uint64_t length = uint64_t{count} * kSector;
  // A transfer that goes on from the last one (a scan, a file read in
  // runs) is read through the stream window, a whole window a pread: a copy
  // from a mapping faults every few pages where a write left the pages in
  // the cache (a just-written image scanned in 1.3-1.9 x the time of cat),
  // and waits on the disk page by page where none are cached, while pread
  // costs about what cat does in every state. Other transfers are copied
  // from the mapping. Sectors known to fail are not copied from a mapping
  // again; a fault there counts as a failed window of the transfer.
  // A straight read (SetStraightReads) is a pread too.
  const uint8_t straight = StraightBytes && length >= StraightBytes;
  if (Direct && !straight && offset != NextOffset &&
      !(Avoided && SectorRunsOverlap(*Avoided, sector, count)) &&
      !SectorRunsOverlap(FailedAlone, sector, count)) {
    if (ReadDirect(offset, length, buffer)) {
      NextOffset = offset + length;
      if (sectorOk) std::memset(sectorOk, 1, count);
      return 1;
    }
    NoteFailedWindow(sector, count);
  }
  // Near a spot that failed, each sector's result is read on its own at
  // once.
  const uint8_t nearFailure = sectorOk && SectorRunsOverlap(FailedWindows, sector, count);
  uint8_t direct = 0;
  uint8_t ok = nearFailure ? 0 : ReadCached(offset, length, buffer, sectorOk != nullptr, direct);
  NextOffset = offset + length;
  // A window holds the sectors that failed on their own as zeros: they
  // fail again here, without a read.
  if (ok && SectorRunsOverlap(FailedAlone, sector, count)) {
    if (!sectorOk) return 0;
    for (uint32_t i = 0; i < count; ++i)
      sectorOk[i] = SectorRunsContain(FailedAlone, sector + i, 1) ? 0 : 1;
    return 0;
  }
  if (!sectorOk) return ok;
  // A sector read alone has its answer.
  if (ok || (count == 1 && direct)) {
    std::memset(sectorOk, ok, count);
    return ok;
  }
  // Which of them failed: each on its own, straight from the source (no
  // window over this spot could be read).
  ok = 1;
  for (uint32_t i = 0; i < count; ++i) {
    sectorOk[i] = ReadSingle(sector + i, buffer + uint64_t{i} * kSector);
    if (!sectorOk[i]) ok = 0;
  }
  return ok;
}

// ---------------------------------------------------- DescriptorDiskSource

DescriptorDiskSource::~DescriptorDiskSource() {
  if (Fd >= 0) close(Fd);
}

uint8_t DescriptorDiskSource::ReadBytes(uint64_t offset, uint64_t length, uint8_t* buffer) {
  return PreadAll(Fd, buffer, length, offset);
}

uint8_t DescriptorDiskSource::WriteSectors(uint64_t sector, uint32_t count, const uint8_t* buffer) {
  uint64_t offset = sector * kSector;
  uint64_t length = uint64_t{count} * kSector;
  uint8_t ok = PwriteAll(Fd, buffer, length, offset);
  UpdateWindows(offset, length, buffer, ok);
  return ok;
}

// --------------------------------------------------------- DiskSourceLayer

DiskSourceLayer::DiskSourceLayer(std::unique_ptr<DiskSource> inner) : Inner(std::move(inner)) {
  Kind = Inner->GetKind();
  Writable = Inner->IsWritable();
  Sectors = Inner->GetSectors();
  Description = Inner->Describe();
}

uint8_t DiskSourceLayer::ReadSectors(uint64_t sector, uint32_t count, uint8_t* buffer,
                                     uint8_t* sectorOk) {
  return Inner->Read(sector, count, buffer, sectorOk);
}

uint8_t DiskSourceLayer::WriteSectors(uint64_t sector, uint32_t count, const uint8_t* buffer) {
  return Inner->Write(sector, count, buffer);
}
