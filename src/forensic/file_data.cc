/*
 * Walks a file's data run by run through CFileRuns and notes in the record where the bytes lie on
 * the images. ReadFileData also reads and hashes them and words what went wrong; FileDataRuns only
 * locates them. Both pass located runs to AddRecordRun, which splits those on a set by member, and
 * AddRun joins neighbours again.
 */
#include "forensic/file_data.h"

#include <memory>
#include <vector>

#include "netware/file_runs.h"
#include "netware/ondisk.h"
#include "netware/volume.h"
#include "platform/bios_disk.h"
#include "platform/disk_source.h"

namespace {

// Looks only at the last run, so runs must come in file order to be joined. File offset 0 at image
// offset 8192 with length 4096, followed by 4096 at 12288, becomes one run of 8192. On a set the
// set offsets must continue as well.
void AddRun(tagFileRecord& record, const tagByteRun& run) {
  if (!record.Runs.empty()) {
    tagByteRun& last = record.Runs.back();
    if (last.Disk == run.Disk && last.Member == run.Member &&
        last.FileOffset + last.Length == run.FileOffset &&
        last.ImageOffset + last.Length == run.ImageOffset &&
        (run.Member < 0 || last.SetOffset + last.Length == run.SetOffset)) {
      last.Length += run.Length;
      return;
    }
  }
  record.Runs.push_back(run);
}

}  // namespace

void AddRecordRun(tagFileRecord& record, uint64_t fileOffset, uint64_t length, uint32_t disk,
                  uint64_t imageOffset) {
  if (length == 0) return;
  const DiskSource* source = BiosDriveSource(static_cast<uint8_t>(kFirstHardDisk + disk));
  tagMemberPlace place;
  // This first lookup only asks whether the disk is a set; if not, the image offset is kept as it
  // is.
  if (!source || !source->MemberPlace(imageOffset / kSectorSize, place)) {
    AddRun(record, tagByteRun{fileOffset, imageOffset, length, disk});
    return;
  }
  // On a set the bytes lie on its members, a chunk at a time.
  for (uint64_t done = 0; done < length;) {
    const uint64_t at = imageOffset + done;
    if (!source->MemberPlace(at / kSectorSize, place)) break;
    const uint64_t within = at % kSectorSize;
    // place.Run counts sectors from the start of the current one, so the bytes before the offset
    // are taken off. With 512-byte sectors, offset 1000 lies 488 into sector 1; a Run of 8 leaves
    // 4096 - 488 = 3608 bytes.
    const uint64_t room = place.Run * kSectorSize - within;
    const uint64_t piece = length - done < room ? length - done : room;
    tagByteRun run{fileOffset + done, place.Sector * kSectorSize + within, piece, disk};
    run.Member = static_cast<int32_t>(place.Member);
    run.MemberMissing = place.Missing;
    run.SetOffset = at;
    AddRun(record, run);
    done += piece;
  }
}

uint8_t ReadFileData(CNetWareVolume& volume, const tagNWDIRENTRY& entry, tagFileRecord& record) {
  CFileHashes hashes;
  uint8_t hashed = hashes.Create();
  record.Runs.clear();
  CFileRuns runs;
  runs.Create(volume, entry);
  const uint64_t data = runs.GetDataBytes();
  // Rounds up to whole sectors: with 512-byte sectors, 1000 bytes need 1024. Without data the
  // capacity is 0, the loop is skipped and the hashes are those of empty input.
  const uint64_t rounded = (data + kSectorSize - 1) / kSectorSize * kSectorSize;
  const size_t capacity = rounded < kFileRunBytes ? static_cast<size_t>(rounded) : kFileRunBytes;
  std::unique_ptr<uint8_t[]> buffer;
  if (capacity) buffer = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  std::vector<tagByteRange> zeroed;
  uint32_t failed = 0;
  tagFileRun run;
  while (capacity && runs.Next(run, static_cast<uint32_t>(capacity))) {
    failed += runs.Read(run, buffer.get(), &zeroed);
    if (hashed && !hashes.Update(buffer.get(), run.Length)) hashed = 0;
    // A run without a place is still read and hashed, but gets no entry in Runs.
    if (run.Located) AddRecordRun(record, run.FileOffset, run.Length, run.Disk, run.ImageOffset);
  }
  if (hashed && !hashes.Finish()) hashed = 0;
  // Hashes of part of the data would pass for the file's: none are given.
  record.Md5 = hashed ? hashes.Md5 : "";
  record.Sha1 = hashed ? hashes.Sha1 : "";
  record.Sha256 = hashed ? hashes.Sha256 : "";
  record.Recovered = data;
  // In the order a save gives its messages.
  std::string error;
  const uint8_t why = runs.GetReason();
  // A compressed file is read as stored; its size field may give the size
  // it had before compression.
  if (why != kDataWhole && !(entry.Compressed && FileDataEndsEarly(why)))
    error = FileShortMessage(why, data, entry.FileSize, "Read");
  if (failed > 0) error += (error.empty() ? "" : "; ") + FileZerosMessage(failed, zeroed, "Read");
  if (!hashed) error += (error.empty() ? "" : "; ") + std::string(kHashesNotComputed);
  // Missing hashes alone also clear ReadWhole. The return value speaks only of the hashes, so
  // callers check ReadWhole for the data.
  record.ReadWhole = error.empty();
  record.Error = error;
  return hashed;
}

// Replaces Runs and leaves the record's other fields alone.
void FileDataRuns(CNetWareVolume& volume, const tagNWDIRENTRY& entry, tagFileRecord& record) {
  record.Runs.clear();
  CFileRuns runs;
  runs.Create(volume, entry);
  tagFileRun run;
  while (runs.Next(run))
    if (run.Located) AddRecordRun(record, run.FileOffset, run.Length, run.Disk, run.ImageOffset);
}
