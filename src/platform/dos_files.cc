/*
 * Directory searches, drive numbers and path splitting are answered here with POSIX calls. A
 * search lives in a SearchState that findfirst allocates and hands to the caller's block;
 * NextMatch reads the directory through it, and findclose, called by the caller or by NextMatch at
 * the end, frees it. The drive functions share one list, reached through PlaceList, which fills it
 * on first use unless SetPlaces has done so. A drive number is a position in that list, so it
 * holds its meaning only until SetPlaces or ResetPlaces changes it.
 */
#include "platform/dos_files.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "util/heap.h"

namespace {

// The attributes that can keep an entry out of a search; read-only and archive are left out, so
// they never do.
constexpr uint8_t kSearchable = FA_HIDDEN | FA_SYSTEM | FA_DIREC;

struct SearchState {
  DIR* Dir = nullptr;
  std::string Folder;  // with a trailing "/"
  std::string Pattern;
  uint8_t Attrib = 0;
  bool Root = false;
};

std::string CurrentFolder() {
  std::vector<char> buf(PATH_MAX + 1);
  for (;;) {
    if (getcwd(buf.data(), buf.size())) return buf.data();
    // Only a buffer that is too small is worth another try, with twice the size; other errors, or
    // a failure above 1 MiB, give an empty string, which callers take as unknown.
    if (errno != ERANGE || buf.size() > (1u << 20)) return std::string();
    buf.resize(buf.size() * 2);
  }
}

// Taken before main runs, so a later change of folder does not move it.
const std::string g_startFolder = CurrentFolder();

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool Matches(const std::string& pattern, const char* name) {
  // fnmatch would ask for a dot in the name with "*.*", so that pattern is answered before it.
  if (pattern == "*.*" || pattern == "*") return true;
  return fnmatch(pattern.c_str(), name, FNM_CASEFOLD) == 0;
}

uint8_t AttributesOf(const std::string& path, const char* name) {
  uint8_t attrib = 0;
  struct stat st;
  // A link is what it points to; a dangling one counts as a file.
  if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) st.st_mode = S_IFREG;
  if (S_ISDIR(st.st_mode))
    attrib |= FA_DIREC;
  else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
    attrib |= FA_ARCH;
  else
    attrib |= FA_SYSTEM;
  bool dots = std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
  if (name[0] == '.' && !dots) attrib |= FA_HIDDEN;
  // access follows links, so a dangling one fails here and counts as read-only too.
  if (access(path.c_str(), W_OK) != 0) attrib |= FA_RDONLY;
  return attrib;
}

// Reads on until an entry is found; 0 with it in block, else -1 (the
// search is then closed).
int16_t NextMatch(ffblk* block) {
  auto* s = static_cast<SearchState*>(block->ff_search);
  if (!s) return -1;
  while (dirent* e = readdir(s->Dir)) {
    const char* name = e->d_name;
    bool dots = std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
    if (dots && s->Root) continue;
    if (!Matches(s->Pattern, name)) continue;
    uint8_t attrib = AttributesOf(s->Folder + name, name);
    // Skips an entry with a searchable attribute that was not asked for: a hidden folder (0x12) in
    // a search for 0x10 leaves 0x02 and is passed over, while a search for 0x12 leaves 0 and finds
    // it.
    if (attrib & kSearchable & ~s->Attrib) continue;
    size_t len = strnlen(name, NAME_MAX);
    std::memcpy(block->ff_name, name, len);
    block->ff_name[len] = 0;
    block->ff_attrib = attrib;
    return 0;
  }
  // Clears ff_search, so a further findnext returns -1; the name and attributes of the last entry
  // stay in the block.
  findclose(block);
  return -1;
}

// Known is kept apart from List because SetPlaces may leave an empty list, which must not set off
// a new discovery.
struct Places {
  bool Known = false;
  std::vector<std::string> List;
};
Places g_places;

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

void AddPlace(std::vector<std::string>& list, const std::string& place) {
  // Relative paths are dropped, and so is whatever comes after the list is full, so earlier places
  // win.
  if (place.empty() || place[0] != '/' || list.size() >= kMaxPlaces) return;
  std::string p = WithoutTrailingSlash(place);
  if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
}

// The mounts table writes space, tab, newline and backslash as \ooo.
std::string UnescapeMount(const char* field) {
  std::string out;
  for (const char* p = field; *p; ++p) {
    if (p[0] == '\\' && p[1] >= '0' && p[1] <= '7' && p[2] >= '0' && p[2] <= '7' && p[3] >= '0' &&
        p[3] <= '7') {
      // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space; the loop's own step then passes the fourth
      // character.
      out.push_back(static_cast<char>((p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0')));
      p += 3;
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

bool UnderMountFolder(const std::string& path) {
  for (const char* top : {"/media/", "/mnt/", "/run/media/"})
    if (path.size() > std::strlen(top) && path.compare(0, std::strlen(top), top) == 0) return true;
  return path == "/mnt";
}

std::vector<std::string>& PlaceList() {
  if (!g_places.Known) {
    g_places.List = DiscoverPlaces("/proc/self/mounts", HomeFolder(), StartFolder());
    g_places.Known = true;
  }
  return g_places.List;
}

// Whether folder lies in place (equal to it or below it).
bool InPlace(const std::string& folder, const std::string& place) {
  // "/" needs its own test: the general one below would look for a second "/" at position 1 and
  // refuse "/home".
  if (place == "/") return !folder.empty() && folder[0] == '/';
  if (folder.compare(0, place.size(), place) != 0) return false;
  // The prefix must end at a folder boundary: "/mnt/usb2" is not in "/mnt/usb", as position 8
  // holds "2".
  return folder.size() == place.size() || folder[place.size()] == '/';
}

}  // namespace

int16_t findfirst(const char* pattern, ffblk* block, uint8_t attrib) {
  if (!block) return -1;
  // A block can be reused without closing it first, but its ff_search must be null or an open
  // search, never uninitialised.
  findclose(block);
  if (!pattern) return -1;
  const char* slash = std::strrchr(pattern, '/');
  // Held here until the block takes it, so a failure on the way frees it.
  std::unique_ptr<SearchState> s(HeapNew<SearchState>());
  if (!s) return -1;
  if (slash) {
    s->Folder.assign(pattern, slash + 1 - pattern);
    s->Pattern = slash + 1;
  } else {
    s->Folder = "./";
    s->Pattern = pattern;
  }
  s->Attrib = attrib;
  s->Dir = opendir(s->Folder.c_str());
  if (!s->Dir) return -1;
  s->Root = SameFile(s->Folder, s->Folder + "..");
  // The block takes the state only once Dir is open, because findclose passes Dir to closedir
  // unchecked.
  block->ff_search = s.release();
  return NextMatch(block);
}

int16_t findnext(ffblk* block) {
  if (!block) return -1;
  return NextMatch(block);
}

void findclose(ffblk* block) {
  if (!block || !block->ff_search) return;
  std::unique_ptr<SearchState> s(static_cast<SearchState*>(block->ff_search));
  block->ff_search = nullptr;
  closedir(s->Dir);
}

std::vector<std::string> DiscoverPlaces(const char* mountsFile, const std::string& home,
                                        const std::string& start) {
  std::vector<std::string> list;
  AddPlace(list, "/");
  AddPlace(list, home);
  AddPlace(list, start);
  std::vector<std::string> mounts;
  if (FILE* f = mountsFile ? std::fopen(mountsFile, "r") : nullptr) {
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
      char device[4096], point[4096];
      // Spaces inside a path are escaped in the table, so %s reads a whole mount point; it is
      // unescaped only afterwards.
      if (std::sscanf(line, "%4095s %4095s", device, point) != 2) continue;
      std::string p = WithoutTrailingSlash(UnescapeMount(point));
      if (UnderMountFolder(p)) mounts.push_back(p);
    }
    std::fclose(f);
  }
  // Sorting makes the drive numbers independent of the order of mounting.
  std::sort(mounts.begin(), mounts.end());
  for (const std::string& m : mounts) AddPlace(list, m);
  return list;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return "/";
  return WithoutTrailingSlash(home);
}

const std::string& StartFolder() {
  return g_startFolder;
}

uint8_t NoOfPlaces() {
  return static_cast<uint8_t>(PlaceList().size());
}

// The pointer belongs to the list and is good only until SetPlaces or ResetPlaces.
const char* PlacePath(uint8_t index) {
  const auto& list = PlaceList();
  return index < list.size() ? list[index].c_str() : nullptr;
}

void SetPlaces(const std::vector<std::string>& places) {
  g_places.List.clear();
  for (const std::string& p : places) AddPlace(g_places.List, p);
  g_places.Known = true;
}

void ResetPlaces() {
  g_places.List.clear();
  g_places.Known = false;
}

uint8_t PlaceUsable(uint8_t index) {
  const char* path = PlacePath(index);
  struct stat st;
  if (!path || stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  return access(path, R_OK | X_OK) == 0 ? 1 : 0;
}

int16_t getdisk() {
  std::string cwd = CurrentFolder();
  const auto& list = PlaceList();
  int16_t best = 0;
  size_t bestLength = 0;
  for (size_t i = 0; i < list.size(); ++i)
    if (InPlace(cwd, list[i]) && list[i].size() > bestLength) {
      best = static_cast<int16_t>(i);
      bestLength = list[i].size();
    }
  return best;
}

// A failed change does not show in the result; chdrive reports it.
int16_t setdisk(int16_t drive) {
  chdrive(static_cast<int16_t>(drive + 1));
  return NoOfPlaces();
}

int16_t chdrive(int16_t drive) {
  // Checked before the cast to uint8_t, where drive 257 would otherwise wrap round to place 0.
  if (drive < 1 || drive > 255) return -1;
  const char* path = PlacePath(static_cast<uint8_t>(drive - 1));
  if (!path || ::chdir(path) != 0) return -1;
  return 0;
}

int16_t getcurdir(int16_t drive, char* directory, size_t size) {
  if (!directory || size == 0) return -1;
  directory[0] = 0;
  std::string folder;
  if (drive == 0) {
    folder = CurrentFolder();
  } else if (drive >= 1 && drive <= 255) {
    const char* path = PlacePath(static_cast<uint8_t>(drive - 1));
    if (path) folder = path;
  }
  // The terminating zero counts: "/home" needs a size of at least 6.
  if (folder.empty() || folder.size() + 1 > size) return -1;
  std::memcpy(directory, folder.c_str(), folder.size() + 1);
  return 0;
}

uint8_t splitpath(const char* path, char* dir, size_t dirSize, char* name, size_t nameSize) {
  if (dir && dirSize) dir[0] = 0;
  if (name && nameSize) name[0] = 0;
  if (!path || !dir || !name || dirSize == 0 || nameSize == 0) return 0;
  const char* slash = std::strrchr(path, '/');
  size_t dirLength = slash ? static_cast<size_t>(slash + 1 - path) : 0;
  size_t nameLength = std::strlen(path + dirLength);
  // Both parts are measured before either is copied, so a failure leaves both empty. "/mnt/a.img"
  // splits into "/mnt/" and "a.img", each needing 6 bytes.
  if (dirLength + 1 > dirSize || nameLength + 1 > nameSize) return 0;
  std::memcpy(dir, path, dirLength);
  dir[dirLength] = 0;
  std::memcpy(name, path + dirLength, nameLength + 1);
  return 1;
}
