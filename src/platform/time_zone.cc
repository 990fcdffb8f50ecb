/*
 * Sets the process's time zone through TZ and converts wall-clock fields to Unix time by it. Both
 * setters change the environment and then call tzset, so the zone is process-wide state that later
 * conversions read. The zone is settled first; WallClockToInstant then yields an instant and an
 * offset, and the offset can go with the same fields to IsoTimeWithOffset.
 */
#include "platform/time_zone.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

namespace {

// A zone name is a path below the zoneinfo folder: relative, without "."
// or ".." components, of the characters zone names use.
uint8_t PlausibleZoneName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name[0] == '/' || name.back() == '/') return 0;
  size_t start = 0;
  // For "America/New_York" start is 0, then 8, then 17, which is past the size of 16 and ends the
  // loop.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return 0;
    for (char c : part) {
      const uint8_t ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '+' || c == '.';
      if (!ok) return 0;
    }
    start = end + 1;
  }
  return 1;
}

uint8_t IsZoneFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  return in.read(magic, 4) && magic[0] == 'T' && magic[1] == 'Z' && magic[2] == 'i' &&
         magic[3] == 'f';
}

}  // namespace

void SettleTimeZone() {
  if (!std::getenv("TZ")) setenv("TZ", ":/etc/localtime", 0);
  tzset();
}

uint8_t SelectTimeZone(const std::string& name) {
  std::string tz;
  if (name == "UTC") {
    // A POSIX rule string needs no zoneinfo file, so UTC works without the database.
    tz = "UTC0";
  } else {
    if (!PlausibleZoneName(name)) return 0;
    const char* dir = std::getenv("TZDIR");
    const std::string folder = dir && *dir ? dir : "/usr/share/zoneinfo";
    if (!IsZoneFile(folder + "/" + name)) return 0;
    tz = name;
  }
  // The checks that can refuse a name come before this, so a refused name leaves TZ untouched.
  if (setenv("TZ", tz.c_str(), 1) != 0) return 0;
  tzset();
  return 1;
}

uint8_t WallClockToInstant(int year, int month, int day, int hours, int minutes, int seconds,
                           int64_t& instant, int32_t& offset) {
  std::tm wall{};
  wall.tm_year = year - 1900;
  wall.tm_mon = month - 1;
  wall.tm_mday = day;
  wall.tm_hour = hours;
  wall.tm_min = minutes;
  wall.tm_sec = seconds;
  // timegm normalises the struct it is given, so it gets a copy; wall must keep the caller's
  // fields for the comparison below.
  std::tm utc = wall;
  const time_t asUtc = timegm(&utc);
  if (asUtc == static_cast<time_t>(-1)) return 0;
  // Try the time as standard time first, then as summer time; the first
  // that reads back as the same wall time is the instant. Neither reads
  // back in a skipped hour: it is then taken as standard time.
  time_t chosen = static_cast<time_t>(-1);
  time_t standard = static_cast<time_t>(-1);
  for (int dst = 0; dst < 2 && chosen == static_cast<time_t>(-1); ++dst) {
    std::tm probe = wall;
    probe.tm_isdst = dst;
    // mktime shifts the time when tm_isdst does not fit the date, so only reading the result back
    // shows whether the guess held.
    const time_t t = std::mktime(&probe);
    if (t == static_cast<time_t>(-1)) continue;
    if (dst == 0) standard = t;
    std::tm back{};
    if (!localtime_r(&t, &back)) continue;
    if (back.tm_year == wall.tm_year && back.tm_mon == wall.tm_mon &&
        back.tm_mday == wall.tm_mday && back.tm_hour == wall.tm_hour &&
        back.tm_min == wall.tm_min && back.tm_sec == wall.tm_sec && back.tm_isdst == dst)
      chosen = t;
  }
  // Where New York's clocks jump from 02:00 to 03:00, 02:30 as standard time is 07:30 UTC and
  // reads back as 03:30. That instant is kept, and the offset becomes -18000.
  if (chosen == static_cast<time_t>(-1)) chosen = standard;
  if (chosen == static_cast<time_t>(-1)) return 0;
  instant = static_cast<int64_t>(chosen);
  offset = static_cast<int32_t>(static_cast<int64_t>(asUtc) - instant);
  return 1;
}

std::string IsoTimeWithOffset(int year, int month, int day, int hours, int minutes, int seconds,
                              int32_t offset) {
  const char sign = offset < 0 ? '-' : '+';
  // The sign is printed apart, so the divisions work on a positive number: -12600 gives 3 and 210
  // % 60 = 30, shown as -03:30.
  const int32_t magnitude = offset < 0 ? -offset : offset;
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", year, month, day,
                hours, minutes, seconds, sign, static_cast<int>(magnitude / 3600),
                static_cast<int>(magnitude / 60 % 60));
  return text;
}
