// Where saved files land and what they are called. Names read from a disk
// are outside input: they are turned into one safe name component, so a
// saved file never lands outside the folder it is saved into, and a name
// that is already taken there gets a number (NAME~1.EXT, NAME~2.EXT, ...)
// instead of overwriting what is there. Also the file time from the DOS
// date and time, and the record of what a save did.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// The saved form of a directory entry's name (code page 437): "/", "\"
// and control bytes become "_", the rest is converted to UTF-8; an empty
// name, "." and ".." become "_".
std::string SavedName(const char* diskName);
// name with ~n before its extension (the part from its last dot, when the
// dot is not the first character): README.TXT, 2 gives README~2.TXT.
std::string NumberedName(const std::string& name, uint32_t n);

// Creates a new file in the folder open as folder (a descriptor, or
// AT_FDCWD), under name or, when that is taken, the first free numbered
// name; never follows or replaces what is there. The open descriptor, or
// -1 with errno set; used gets the name taken.
int CreateSavedFile(int folder, const std::string& name, std::string& used);
// The same for a new folder; the descriptor of the new folder, opened for
// the files to be saved in it.
int CreateSavedFolder(int folder, const std::string& name, std::string& used);

// The DOS date and time as an instant, read in the server's zone
// (time_zone.h: the chosen zone, else the process's TZ; a skipped or
// repeated hour as standard time); 0 when a field is out of range (date 0,
// day 0 or past the month's end, month 0 or above 12, hours above 23,
// minutes or seconds above 59).
uint8_t DosDateTimeToLocal(uint16_t date, uint16_t time, time_t& result);

struct tagSaveProblem {
  std::string Path;  // of the saved file, from the folder the save started in
  std::string Message;
};

// What the save operations did since the last Reset.
struct tagSaveLog {
  uint32_t Files = 0;                    // files created
  uint32_t Dirs = 0;                     // folders created
  uint64_t Bytes = 0;                    // bytes written
  uint32_t Skipped = 0;                  // files the file filters kept out
  std::vector<tagSaveProblem> Errors;    // files not saved whole, folders not made
  std::vector<tagSaveProblem> Warnings;  // saved, with a remark (time left unset, ...)

  void Reset() { *this = tagSaveLog(); }
};
