// What the forensic record says about one entry: the fields shown by
// report, extract --dfxml/--hashes and ls, in the form the writers take.
// Times are the server's wall-clock times placed in the chosen zone
// (time_zone.h); a stamp that is not recorded stays unset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "netware/dir_entry.h"
#include "netware/entry_fields.h"

struct tagRecordTime {
  uint8_t Recorded = 0;
  int64_t Instant = 0;  // Unix seconds
  std::string Iso;      // YYYY-MM-DDTHH:MM:SS+HH:MM, the wall time with the zone's offset
};

// A stamp (time low, date high) of the server's wall clock; unset when it
// is not recorded.
tagRecordTime RecordStamp(uint32_t stamp);
// 00:00 of a DOS date; unset for 0 or a date out of range.
tagRecordTime RecordDate(uint16_t date);

// Where a piece of a file's data lies: file bytes [FileOffset, +Length)
// at byte ImageOffset of image Disk (its place on the command line). On a
// RAID set (disk 0) a piece lies on one member: ImageOffset is the byte of
// member Member (its place in the set's order), SetOffset the set's.
struct tagByteRun {
  uint64_t FileOffset = 0;
  uint64_t ImageOffset = 0;
  uint64_t Length = 0;
  uint32_t Disk = 0;
  int32_t Member = -1;        // -1: not on a set
  uint8_t MemberMissing = 0;  // the member is not there: the bytes come from parity
  uint64_t SetOffset = 0;
};

struct tagFileRecord {
  std::string Path;     // VOL:DIR/NAME, as ls shows it
  std::string SavedAs;  // ./SUB/NAME below the extract folder; "" when none
  uint32_t EntryId = 0;
  uint8_t Directory = 0;
  uint8_t Deleted = 0;
  uint8_t Lost = 0;  // its own parent is missing (a child of a made-up directory)
  uint8_t Compressed = 0;
  uint64_t Size = 0;       // the size field
  uint64_t Recovered = 0;  // bytes read (or written) of its data
  uint32_t Owner = 0;
  tagRecordTime Modified, Created, Accessed, DeletedAt, Archived;
  std::vector<tagByteRun> Runs;
  // Hashes (lower-case hex) of the bytes recovered; empty for directories.
  std::string Md5, Sha1, Sha256;
  uint8_t ReadWhole = 1;  // 0: Error says why
  std::string Error;
};

// The record's fields from the entry and its further fields (a made-up
// directory has none: fields all 0).
void FillFileRecord(tagFileRecord& record, const tagNWDIRENTRY& entry,
                    const tagNWENTRYFIELDS& fields, const std::string& path);
