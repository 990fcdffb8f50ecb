// The DOS file services the program asks for, answered from the POSIX file
// system: the directory search with DOS attributes, the "drives" (the places
// a user saves to), the current drive and directory, and path splitting.
//
// Paths are POSIX paths of any length with "/" as separator. The drives are
// the places list: "/", the home folder, the folder the program started in
// and the mount points under /media, /mnt and /run/media, in that order and
// without repeats. Drive numbers count from 0 in getdisk and setdisk and
// from 1 in chdrive and getcurdir (0 there is the current one), as in DOS.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Attributes of a found entry, and the ones a search asks for.
inline constexpr uint8_t FA_RDONLY = 0x01;
inline constexpr uint8_t FA_HIDDEN = 0x02;  // a name starting with "."
inline constexpr uint8_t FA_SYSTEM = 0x04;  // anything but a file or a folder
inline constexpr uint8_t FA_LABEL = 0x08;   // never found here
inline constexpr uint8_t FA_DIREC = 0x10;
inline constexpr uint8_t FA_ARCH = 0x20;  // every regular file

// One found entry of a directory search, and the open search itself.
struct ffblk {
  uint8_t ff_attrib = 0;
  char ff_name[NAME_MAX + 1] = {};
  void* ff_search = nullptr;  // open search state; null once it has ended
};

// Starts a search of the folder of pattern (the part up to its last "/";
// the current folder without one) for names that match its last part ("*"
// and "?", ASCII case ignored; "*.*" matches every name, with or without a
// dot). An entry is found when its hidden, system and folder attributes are
// all among attrib, as in DOS. "." and ".." are found like other folders,
// but not in "/", which has neither (as a DOS root directory). 0 and the
// first entry in block, or -1 when the folder cannot be read or nothing
// matches. The search stays open until findnext reports its end or
// findclose is called.
int16_t findfirst(const char* pattern, ffblk* block, uint8_t attrib);
int16_t findnext(ffblk* block);
// Ends a search early; harmless on an ended one.
void findclose(ffblk* block);

// The places list. Found once on first use (mount points from
// /proc/self/mounts); SetPlaces replaces it (tests), ResetPlaces makes the
// next use find it again. At most kMaxPlaces places are kept.
inline constexpr uint8_t kMaxPlaces = 32;
uint8_t NoOfPlaces();
// The place's folder, without a trailing "/" except for "/"; null when index
// is out of range.
const char* PlacePath(uint8_t index);
void SetPlaces(const std::vector<std::string>& places);
void ResetPlaces();
// The places found from a mounts table in /proc/self/mounts form, with the
// given home and start folders (empty ones are left out).
std::vector<std::string> DiscoverPlaces(const char* mountsFile, const std::string& home,
                                        const std::string& start);
// $HOME, or "/" without one.
std::string HomeFolder();
// The current folder when the program started.
const std::string& StartFolder();
// 1 when the folder of place index can be listed and entered.
uint8_t PlaceUsable(uint8_t index);

// The place that holds the current folder (the deepest one that does);
// 0 ("/") when none does or the current folder is unknown.
int16_t getdisk();
// Makes place drive (from 0) the current folder; returns the number of
// places, as DOS returns the number of drives.
int16_t setdisk(int16_t drive);
// The same with drive counted from 1: 0 on success, -1 on failure.
int16_t chdrive(int16_t drive);
// The folder of drive (1 = the first place; 0 = the current folder) into
// directory, zero-terminated, at most size bytes in all. 0, or -1 when it is
// unknown or does not fit (directory is then empty).
int16_t getcurdir(int16_t drive, char* directory, size_t size);

// Splits path at its last "/": the folder part keeps that "/" (empty when
// there is none), the name part is the rest. 1, or 0 when a part does not
// fit its buffer (both are then empty).
uint8_t splitpath(const char* path, char* dir, size_t dirSize, char* name, size_t nameSize);
