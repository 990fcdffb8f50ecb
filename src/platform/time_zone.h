// The zone of the server's wall clock. DOS dates and times on a NetWare
// disk are the server's local times without a zone; the zone chosen here
// (by name, or the process's TZ when none is chosen) turns them into
// instants: file times of saved files, Unix seconds of body files and the
// offsets shown with every time.
#pragma once

#include <cstdint>
#include <string>

// Settles the process's zone once for the run: with TZ unset, names the
// system's default zone (":/etc/localtime", what the C library reads then)
// in TZ, because the C library otherwise looks at that file again at every
// conversion of a local time (a stat per entry listed or saved). Called
// before anything converts a time; a zone chosen later replaces it.
void SettleTimeZone();

// Makes name the process's zone: "UTC", or a zone of the system's zoneinfo
// database (TZDIR, else /usr/share/zoneinfo) such as "America/New_York".
// 0 for any other name (the zone is then left as it was): unlike TZ, an
// unknown name is never taken silently as UTC.
uint8_t SelectTimeZone(const std::string& name);

// The instant of a wall-clock time of the zone: Unix seconds, and the
// zone's offset east of UTC in seconds (so seconds + offset is the wall
// time read as UTC). A wall time that the zone skips or repeats (the hour
// around a change to or from summer time) is taken as standard time. The
// fields must be a valid date and time (the caller checks); 0 when the C
// library cannot place it.
uint8_t WallClockToInstant(int year, int month, int day, int hours, int minutes, int seconds,
                           int64_t& instant, int32_t& offset);

// "YYYY-MM-DDTHH:MM:SS+HH:MM" ("+00:00" for UTC) for a wall
// time and its offset.
std::string IsoTimeWithOffset(int year, int month, int day, int hours, int minutes, int seconds,
                              int32_t offset);
