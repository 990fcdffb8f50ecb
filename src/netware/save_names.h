// Where saved files land and what they are called. Names read from a disk
// are outside input: they are turned into one safe name component, so a
// saved file never lands outside the folder it is saved into, and a name
// that is already taken there gets a number (NAME~1.EXT, NAME~2.EXT, ...)
// instead of overwriting what is there. Also the file time from the DOS
// date and time, and the record of what a save did.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "netware/dir_entry.h"

// The saved form of a directory entry's name (the code page in use): "/", "\"
// and control bytes become "_", the rest is converted to UTF-8; an empty
// name, "." and ".." become "_".
std::string SavedName(const char* diskName);
// name with ~n before its extension (the part from its last dot, when the
// dot is not the first character): README.TXT, 2 gives README~2.TXT.
std::string NumberedName(const std::string& name, uint32_t n);

// The number to try next for each name saved into one folder, so that K
// equal names cost K tries, not K * K / 2: a name taken before the save
// began, or taken by a numbered name of another, still costs one try more.
using tagFreeNames = std::unordered_map<std::string, uint32_t>;

// The free-name rule of one folder, the same for saving and for the
// records that name what a save writes: name, else its numbered forms from
// the number names recorded for it (names may be null: from 1). take(candidate)
// answers 1 when it took the candidate, 0 when the candidate is taken (the
// next is tried), -1 to give up. The last answer of take (-1 when every
// number is used); used gets the last candidate.
int TakeFreeName(const std::string& name, std::string& used, tagFreeNames* names,
                 const std::function<int(const std::string&)>& take);

// Creates a new file in the folder open as folder (a descriptor, or
// AT_FDCWD), under name or, when that is taken, the first free numbered
// name; never follows or replaces what is there. The open descriptor, or
// -1 with errno set; used gets the name taken. With names (the folder's
// record), the tries start at the number that followed the name last time.
int CreateSavedFile(int folder, const std::string& name, std::string& used,
                    tagFreeNames* names = nullptr);
// The same for a new folder; the descriptor of the new folder, opened for
// the files to be saved in it.
int CreateSavedFolder(int folder, const std::string& name, std::string& used,
                      tagFreeNames* names = nullptr);

// The DOS date and time as an instant, read in the server's zone
// (time_zone.h: the chosen zone, else the process's TZ; a skipped or
// repeated hour as standard time); 0 when a field is out of range (date 0,
// day 0 or past the month's end, month 0 or above 12, hours above 23,
// minutes or seconds above 59).
uint8_t DosDateTimeToLocal(uint16_t date, uint16_t time, time_t& result);

struct tagSaveProblem {
  std::string Path;  // the entry's name (tagSaveLog::NameOf), else the path saved
  std::string Message;
};

// How the save of one file ended.
inline constexpr uint8_t kSavedWhole = 0;   // every byte as stored (a remark at most)
inline constexpr uint8_t kSavedPartly = 1;  // written short, or with zeros for what was unreadable
inline constexpr uint8_t kNotSaved = 2;     // no file was made

// A stretch of a saved file, in bytes from its start.
struct tagByteRange {
  uint64_t Offset = 0;
  uint64_t Length = 0;
};

// The outcome of saving one file, as every record of a save lists it.
struct tagSaveOutcome {
  std::string Path;  // the path written (or meant), from the folder the save started in
  uint8_t Status = kSavedWhole;
  std::string Reason;                // the problem, as the save log words it; "" when whole
  std::vector<tagByteRange> Zeroed;  // unreadable stretches written as zeros, in file order
  uint64_t Bytes = 0;                // bytes written
  uint32_t Size = 0;                 // the size the directory entry gives
  uint32_t EntryID = 0;
  uint8_t TimeSet = 0;                   // 1 when the file got its DOS date and time
  const tagNWDIRENTRY* Entry = nullptr;  // the entry saved, while the outcome is handed on
};

// What OnFolder tells of a save's folders.
inline constexpr uint8_t kFolderMade = 0;     // made (its record, its saved path)
inline constexpr uint8_t kFolderEntered = 1;  // its entries are saved now (record, saved path)
inline constexpr uint8_t kFolderLeft = 2;     // the folder entered last is done (no record)

// What the save operations did since the last Reset: one saving run.
struct tagSaveLog {
  uint32_t Files = 0;                    // files created
  uint32_t Dirs = 0;                     // folders created
  uint64_t Bytes = 0;                    // bytes written
  uint32_t Skipped = 0;                  // files the file filters kept out
  uint32_t Whole = 0;                    // files saved whole
  uint32_t Partly = 0;                   // files saved short or with zeros
  uint32_t NotSaved = 0;                 // files that could not be made
  std::vector<tagSaveProblem> Errors;    // files not saved whole, folders not made
  std::vector<tagSaveProblem> Warnings;  // saved, with a remark (time left unset, ...)
  // Called with the outcome of every file the run tries to save (those the
  // filters keep out are not tried); kept by Reset.
  std::function<void(const tagSaveOutcome&)> OnFile;
  // For the records of a save: the bytes of the file being saved as they
  // are written, and where each stretch of its data lies (file offset,
  // length, disk, byte offset on it), both before OnFile for that file;
  // kept by Reset.
  std::function<void(const uint8_t* bytes, size_t count)> OnData;
  std::function<void(uint64_t offset, uint64_t length, uint32_t disk, uint64_t image)> OnPlace;
  // The folders of the save as it makes, enters and leaves them (kFolder...);
  // kept by Reset.
  std::function<void(uint8_t what, const tagNWDIRENTRY* record, const std::string& saved)> OnFolder;
  // The name problems and remarks give an entry (the volume path a listing
  // shows): record is an entry of the folder the save stands in (the one
  // entered last, or the top), nullptr that folder itself. Without it, or
  // when it gives "", they name the path saved. Kept by Reset.
  std::function<std::string(const tagNWDIRENTRY* record)> NameOf;
  // The folders of the volume saved in this run (EntryID to the name they
  // were saved under, and to the EntryID of the folder they were saved in
  // when that is not the top), so a folder is saved once however often the
  // directory names it; a caller saving a folder's entries itself puts its
  // id here. A small record per folder, never its whole path.
  std::unordered_map<uint32_t, std::string> Folders;
  std::unordered_map<uint32_t, uint32_t> FolderParents;
  // Free names of the folder the run started in.
  tagFreeNames TopNames;
  // The folders that could not be made or opened again: their files were
  // counted as not saved once, however often the directory names them.
  std::unordered_set<uint32_t> FoldersNotSaved;
  // The last file tried (as problems name it; "" for none), and whether a stop (Esc, or a
  // signal that asked the run to end) cut it short.
  std::string LastPath;
  uint8_t LastStopped = 0;
  uint64_t LastBytes = 0;
  uint32_t LastSize = 0;

  void Reset() {
    std::function<void(const tagSaveOutcome&)> keep = std::move(OnFile);
    std::function<void(const uint8_t*, size_t)> data = std::move(OnData);
    std::function<void(uint64_t, uint64_t, uint32_t, uint64_t)> place = std::move(OnPlace);
    std::function<void(uint8_t, const tagNWDIRENTRY*, const std::string&)> folder =
        std::move(OnFolder);
    std::function<std::string(const tagNWDIRENTRY*)> name = std::move(NameOf);
    *this = tagSaveLog();
    OnFile = std::move(keep);
    OnData = std::move(data);
    OnPlace = std::move(place);
    OnFolder = std::move(folder);
    NameOf = std::move(name);
  }
  // What problems and remarks call record (see NameOf); saved when none.
  std::string Shown(const tagNWDIRENTRY* record, const std::string& saved) const {
    std::string name = NameOf ? NameOf(record) : std::string();
    return name.empty() ? saved : name;
  }
  // The path a folder of Folders was saved at ("" for none).
  std::string FolderPath(uint32_t id) const {
    std::vector<const std::string*> names;
    // Bounded by the folders known: a parent link cannot make it loop.
    for (size_t step = 0; step <= Folders.size(); ++step) {
      const auto name = Folders.find(id);
      if (name == Folders.end()) break;
      names.push_back(&name->second);
      const auto parent = FolderParents.find(id);
      if (parent == FolderParents.end()) break;
      id = parent->second;
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it)
      path += (path.empty() ? "" : "/") + **it;
    return path;
  }
  // Files of the run not saved whole.
  uint32_t NotWhole() const { return Partly + NotSaved; }
};
