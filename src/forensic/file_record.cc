/*
 * Turns a directory entry and its further fields into the record that the writers take.
 * FillFileRecord passes the packed stamps through RecordStamp, or RecordDate where there is only a
 * date. Both return an unset time instead of an error, so a reader tests Recorded before using
 * Instant or Iso.
 */
#include "forensic/file_record.h"

#include <cstdio>

#include "platform/time_zone.h"

tagRecordTime RecordStamp(uint32_t stamp) {
  tagRecordTime t;
  if (!StampRecorded(stamp)) return t;
  const uint16_t date = StampDate(stamp), time = StampTime(stamp);
  int32_t offset = 0;
  if (!WallClockToInstant(DosYear(date), DosMonth(date), DosDay(date), DosHours(time),
                          DosMinutes(time), DosSeconds(time), t.Instant, offset))
    return tagRecordTime{};
  t.Recorded = 1;
  t.Iso = IsoTimeWithOffset(DosYear(date), DosMonth(date), DosDay(date), DosHours(time),
                            DosMinutes(time), DosSeconds(time), offset);
  return t;
}

tagRecordTime RecordDate(uint16_t date) {
  // The date takes the high half and the time stays 0, which is midnight: 0x2264 becomes
  // 0x22640000.
  return RecordStamp(static_cast<uint32_t>(date) << 16);
}

void FillFileRecord(tagFileRecord& record, const tagNWDIRENTRY& entry,
                    const tagNWENTRYFIELDS& fields, const std::string& path) {
  // Drops runs, hashes and SavedAs of an earlier use, so call this before reading data into the
  // record.
  record = tagFileRecord();
  record.Path = path;
  record.EntryId = entry.EntryID;
  record.Directory = (entry.Attributes & kAttrDirectory) ? 1 : 0;
  record.Deleted = entry.Deleted;
  record.Lost = entry.Lost;
  record.Compressed = entry.Compressed;
  record.Size = entry.FileSize;
  record.Owner = fields.Owner;
  const uint16_t date = entry.DateStamp, time = entry.TimeStamp;
  record.Modified = RecordStamp((static_cast<uint32_t>(date) << 16) | time);
  record.Created = RecordStamp(fields.Created);
  record.Archived = RecordStamp(fields.Archived);
  record.Accessed = RecordDate(fields.Accessed);
  record.DeletedAt = RecordStamp(fields.DeletedAt);
}
