/*
 * Turns names and times read from a disk into ones the host can use. SavedName makes a single path
 * component, TakeFreeName goes through a name and its numbered forms until a callback accepts one,
 * and CreateFree supplies a callback that really creates the file or folder, so the creation
 * itself is the test for a free name.
 */
#include "netware/save_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "netware/dir_entry.h"
#include "netware/entry_fields.h"
#include "platform/codepage.h"
#include "platform/save_files.h"
#include "platform/time_zone.h"

namespace {

// Numbered names tried before a save gives up on a name.
constexpr uint32_t kMaxNumberedNames = 100000;

}  // namespace

std::string SavedName(const char* diskName) {
  std::string safe;
  for (const char* p = diskName; *p != '\0'; ++p) {
    uint8_t ch = static_cast<uint8_t>(*p);
    if (ch < 0x20 || ch == 0x7F || ch == '/' || ch == '\\') {
      safe += '_';
      continue;
    }
    char utf8[4];
    safe.append(utf8, CodePageToUtf8(ch, utf8));
  }
  if (safe.empty() || safe == "." || safe == "..") safe.assign(1, '_');
  return safe;
}

std::string NumberedName(const std::string& name, uint32_t n) {
  size_t dot = name.rfind('.');
  // A leading dot starts no extension: .profile with 2 gives .profile~2, and A.B.C with 1 gives
  // A.B~1.C.
  if (dot == std::string::npos || dot == 0) dot = name.size();
  std::string numbered(name, 0, dot);
  numbered.push_back('~');
  numbered.append(std::to_string(n));
  numbered.append(name, dot, std::string::npos);
  return numbered;
}

int TakeFreeName(const std::string& name, std::string& used, tagFreeNames* names,
                 const std::function<int(const std::string&)>& take) {
  uint32_t n = 0;
  uint32_t* next = nullptr;
  if (names != nullptr) {
    // A new name starts at 0, its plain form. Once README.TXT is taken the record holds 1, so the
    // next save goes straight to README~1.TXT.
    next = &(*names)[name];
    n = *next;
  }
  for (uint32_t tries = 0; tries < kMaxNumberedNames && n < kMaxNumberedNames; ++tries, ++n) {
    used = n == 0 ? name : NumberedName(name, n);
    const int result = take(used);
    if (result == 0) continue;
    if (result > 0 && next != nullptr) *next = n + 1;
    return result;
  }
  return -1;
}

namespace {

// Tries name, then its numbered forms from the number recorded for it,
// with make (0 on success, -1 with errno); the name made goes to used.
template <typename Make>
int CreateFree(const std::string& name, std::string& used, tagFreeNames* names, Make make) {
  int made = -1;
  int error = EEXIST;
  const int result = TakeFreeName(name, used, names, [&](const std::string& candidate) {
    made = make(candidate);
    // The descriptor stays in made and 1 is returned, because descriptor 0 would read as a taken
    // name. errno is copied at once, before later calls can change it.
    if (made >= 0) return 1;
    error = errno;
    return error == EEXIST ? 0 : -1;
  });
  if (result <= 0) {
    errno = error;
    return -1;
  }
  return made;
}

}  // namespace

int CreateSavedFile(int folder, const std::string& name, std::string& used, tagFreeNames* names) {
  return CreateFree(name, used, names, [folder](const std::string& candidate) {
    // O_EXCL with O_CREAT checks and creates in one step, so a file that appears meanwhile counts
    // as taken and is not overwritten.
    return SaveOpenAt(folder, candidate.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  });
}

int CreateSavedFolder(int folder, const std::string& name, std::string& used, tagFreeNames* names) {
  return CreateFree(name, used, names, [folder](const std::string& candidate) {
    if (SaveMkdirAt(folder, candidate.c_str(), 0777) != 0) return -1;
    return SaveOpenAt(folder, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  });
}

// Both fields are checked before they are taken apart, and result is left untouched on 0.
uint8_t DosDateTimeToLocal(uint16_t date, uint16_t time, time_t& result) {
  if (!DosDateValid(date) || !DosTimeValid(time)) return 0;
  int64_t instant = 0;
  int32_t offset = 0;
  if (!WallClockToInstant(DosYear(date), DosMonth(date), DosDay(date), DosHours(time),
                          DosMinutes(time), DosSeconds(time), instant, offset))
    return 0;
  result = static_cast<time_t>(instant);
  return 1;
}
