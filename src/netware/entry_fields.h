// The further fields of a directory entry that the forensic record shows:
// the whole attribute word, the creation and archive stamps, the owner,
// archiver, last modifier and deleter object IDs, the last access date and
// the deletion stamp. They are kept in a parallel array beside the 40-byte
// records (record n's fields at n x sizeof(tagNWENTRYFIELDS)), so the
// record array keeps its stride.
//
// Stamps are 32-bit: the DOS time in the low half, the DOS date in the
// high half. Object IDs are stored big-endian on disk (the one exception to
// the little-endian rule) and kept here as their values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/byte_order.h"

// Entry bytes of the further fields.
inline constexpr uint32_t kDirCreated = 0x18;
inline constexpr uint32_t kDirOwner = 0x1C;
inline constexpr uint32_t kDirArchived = 0x20;
inline constexpr uint32_t kDirArchiver = 0x24;
inline constexpr uint32_t kDirModifier = 0x2C;   // files only
inline constexpr uint32_t kDirAccessed = 0x62;   // files only: a DOS date, no time
inline constexpr uint32_t kDirDeletedAt = 0x68;  // files only
inline constexpr uint32_t kDirDeleter = 0x6C;    // files only

#pragma pack(push, 1)
struct tagNWENTRYFIELDS {
  uint32_t Attributes{};  // entry bytes 0x04-0x07
  uint32_t Created{};
  uint32_t Owner{};
  uint32_t Archived{};
  uint32_t Archiver{};
  uint32_t Modifier{};   // 0 for directories
  uint32_t DeletedAt{};  // 0 for directories
  uint32_t Deleter{};    // 0 for directories
  uint16_t Accessed{};   // 0 for directories
};
#pragma pack(pop)
static_assert(sizeof(tagNWENTRYFIELDS) == 34);
inline constexpr uint32_t kFieldsRecordBytes = sizeof(tagNWENTRYFIELDS);

// The fields of a 128-byte entry; a directory (attribute 0x10) has no
// modifier, access or deletion fields, and they are left 0.
void FillEntryFields(tagNWENTRYFIELDS* fields, const uint8_t* entry);

// 1 when the DOS date is a day of the calendar (day 1 to the month's end,
// month 1 to 12); a zero date is not.
uint8_t DosDateValid(uint16_t date);
// 1 when the DOS time is one of the day (hours to 23, minutes and seconds
// to 59).
uint8_t DosTimeValid(uint16_t time);
// 1 when a stamp (time low, date high) is recorded: not 0, its date half
// valid and not 0, its time half valid (0 is midnight).
uint8_t StampRecorded(uint32_t stamp);
inline uint16_t StampDate(uint32_t stamp) {
  return static_cast<uint16_t>(stamp >> 16);
}
inline uint16_t StampTime(uint32_t stamp) {
  return static_cast<uint16_t>(stamp);
}

// "YYYY-MM-DD HH:MM:SS" of a stamp as the server's clock shows it, or "-"
// when it is not recorded.
std::string WallStampText(uint32_t stamp);

// The names of the set attribute bits in bit order; a bit without a name
// as "0x" and 8 hex digits of its value.
std::vector<std::string> AttributeNames(uint32_t attributes);
// An object ID as 8 upper-case hex digits; "" for 0 (none recorded).
std::string ObjectIdText(uint32_t id);
