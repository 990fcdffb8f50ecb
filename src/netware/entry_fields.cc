/*
 * Reads the further fields of a directory entry and turns stamps, attribute bits and object IDs
 * into text. FillEntryFields keeps the raw values, valid or not; WallStampText tests a stamp
 * through StampRecorded, which needs both the date and the time check to pass, so an impossible
 * stamp shows as a dash.
 */
#include "netware/entry_fields.h"

#include <cstdio>

#include "netware/dir_entry.h"

namespace {

struct tagAttributeName {
  uint32_t Bit;
  const char* Name;
};

constexpr tagAttributeName kAttributeNames[] = {
    {0x01, "read-only"},
    {0x02, "hidden"},
    {0x04, "system"},
    {0x08, "execute-only"},
    {0x10, "directory"},
    {0x20, "archive"},
    {0x80, "shareable"},
    {0x1000, "transactional"},
    {0x10000, "purge"},
    {0x20000, "rename-inhibit"},
    {0x40000, "delete-inhibit"},
    {0x80000, "copy-inhibit"},
    {0x2000000, "immediate-compress"},
    {0x4000000, "compressed"},
    {0x8000000, "dont-compress"},
};

}  // namespace

void FillEntryFields(tagNWENTRYFIELDS* fields, const uint8_t* entry) {
  *fields = tagNWENTRYFIELDS{};
  fields->Attributes = ReadLE32(entry + kDirAttributes);
  fields->Created = ReadLE32(entry + kDirCreated);
  fields->Owner = ReadBE32(entry + kDirOwner);
  fields->Archived = ReadLE32(entry + kDirArchived);
  fields->Archiver = ReadBE32(entry + kDirArchiver);
  // The reset at the top is what leaves the skipped fields 0 when a record is reused for a
  // directory.
  if (entry[kDirAttributes] & kAttrDirectory) return;
  fields->Modifier = ReadBE32(entry + kDirModifier);
  fields->Accessed = ReadLE16(entry + kDirAccessed);
  fields->DeletedAt = ReadLE32(entry + kDirDeletedAt);
  fields->Deleter = ReadBE32(entry + kDirDeleter);
}

uint8_t DosDateValid(uint16_t date) {
  static constexpr uint8_t kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const uint8_t day = DosDay(date), month = DosMonth(date);
  const uint16_t year = DosYear(date);
  // The month is checked before it indexes kDays, so month 0 or 15 does not read outside the
  // table.
  if (date == 0 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return 0;
  // The year field reaches 2107, so the century rule matters: 29 February 2000 is accepted, 29
  // February 2100 refused.
  const uint8_t leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month != 2 || day < 29 || leap;
}

uint8_t DosTimeValid(uint16_t time) {
  // Five bits of two-second steps reach 62, so the field values 30 and 31 are refused.
  return DosHours(time) <= 23 && DosMinutes(time) <= 59 && DosSeconds(time) <= 59;
}

uint8_t StampRecorded(uint32_t stamp) {
  return stamp != 0 && DosDateValid(StampDate(stamp)) && DosTimeValid(StampTime(stamp));
}

std::string WallStampText(uint32_t stamp) {
  if (!StampRecorded(stamp)) return "-";
  const uint16_t date = StampDate(stamp), time = StampTime(stamp);
  char text[40];  // room for any field values the compiler can see
  // 0x5A216000 splits into date 0x5A21 and time 0x6000 and gives 2025-01-01 12:00:00.
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", DosYear(date), DosMonth(date),
                DosDay(date), DosHours(time), DosMinutes(time), DosSeconds(time));
  return text;
}

std::vector<std::string> AttributeNames(uint32_t attributes) {
  std::vector<std::string> names;
  // The shift past bit 31 makes the value 0 and ends the loop; 0x41 gives read-only, then
  // 0x00000040, which has no name.
  for (uint32_t bit = 1; bit != 0; bit <<= 1) {
    if (!(attributes & bit)) continue;
    const char* name = nullptr;
    for (const tagAttributeName& a : kAttributeNames)
      if (a.Bit == bit) name = a.Name;
    if (name) {
      names.emplace_back(name);
    } else {
      char text[11];
      std::snprintf(text, sizeof text, "0x%08X", bit);
      names.emplace_back(text);
    }
  }
  return names;
}

std::string ObjectIdText(uint32_t id) {
  if (id == 0) return std::string();
  char text[9];
  std::snprintf(text, sizeof text, "%08X", id);
  return text;
}
