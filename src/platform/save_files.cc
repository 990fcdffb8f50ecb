/*
 * Each call first tests one switch: off, it hands its arguments to the POSIX call; on, it works on
 * a single tree shared by the whole process. There a descriptor leads to a slot, the slot to a
 * node index, and the node to names or bytes. Nodes are only appended until a reset drops them
 * all, so an index stays good between resets. SaveFilesUseMemory must come first, since the reset
 * it runs makes the top folder. Nothing here locks, so calls must not overlap.
 */
#include "platform/save_files.h"

#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// One file or folder of the tree in memory; the index of a node is its
// inode number, node 0 the top folder.
struct tagMemoryNode {
  uint8_t Folder = 0;
  uint32_t Parent = 0;
  // Grows together with Bytes in SaveWrite, so the two agree.
  uint64_t Size = 0;
  std::vector<uint8_t> Bytes;  // what was written, in order
  std::map<std::string, uint32_t> Names;
};

// Descriptors of the tree in memory lie far above the real ones.
constexpr int kFirstMemoryFd = 1 << 24;

// Open, Writable and Position are parallel: one slot index serves all three, so they must grow and
// be cleared together.
struct tagMemoryTree {
  uint8_t On = 0;
  uint32_t MaxEntries = 0;
  uint64_t MaxBytes = 0;
  // Shared by file writes and the counting streams; it never passes MaxBytes, so MaxBytes - Bytes
  // cannot wrap.
  uint64_t Bytes = 0;
  std::vector<tagMemoryNode> Nodes;
  std::vector<int64_t> Open;  // node of each descriptor, -1 closed
  std::vector<uint8_t> Writable;
  std::vector<uint64_t> Position;  // where the next read of each descriptor starts
  FILE* Output = nullptr;          // SaveOutput's stream
};

tagMemoryTree& Tree() {
  static tagMemoryTree tree;
  return tree;
}

// The node a descriptor names (AT_FDCWD: the top folder), or -1 with errno.
int64_t NodeOf(int fd) {
  tagMemoryTree& t = Tree();
  if (fd == AT_FDCWD) return 0;
  const int64_t i = static_cast<int64_t>(fd) - kFirstMemoryFd;
  if (i < 0 || i >= static_cast<int64_t>(t.Open.size()) || t.Open[i] < 0) {
    errno = EBADF;
    return -1;
  }
  return t.Open[i];
}

// The node name names in folder, -1 when it is not there (errno ENOENT) or
// the folder is none (ENOTDIR, EBADF).
int64_t Lookup(int64_t folder, const char* name, int64_t& parent) {
  tagMemoryTree& t = Tree();
  // Set before any check, so that after a miss the caller knows where to create the name.
  parent = folder;
  if (folder < 0) return -1;
  if (!t.Nodes[folder].Folder) {
    errno = ENOTDIR;
    return -1;
  }
  const std::string n = name;
  if (n.empty() || n.find('/') != std::string::npos) {
    errno = n.empty() ? ENOENT : EINVAL;  // one component only: saving never asks for more
    return -1;
  }
  if (n == ".") return folder;
  // The top folder is its own parent, so ".." cannot climb out of the tree.
  if (n == "..") return t.Nodes[folder].Parent;
  const auto it = t.Nodes[folder].Names.find(n);
  if (it == t.Nodes[folder].Names.end()) {
    errno = ENOENT;
    return -1;
  }
  return it->second;
}

int64_t MakeNode(int64_t folder, const char* name, uint8_t isFolder) {
  tagMemoryTree& t = Tree();
  // The top folder is a node too, hence > and not >=: with MaxEntries 2, sizes 1 and 2 pass and
  // size 3 is refused.
  if (t.Nodes.size() > t.MaxEntries) {
    errno = ENOSPC;
    return -1;
  }
  tagMemoryNode node;
  node.Folder = isFolder;
  node.Parent = static_cast<uint32_t>(folder);
  t.Nodes.push_back(std::move(node));
  const int64_t index = static_cast<int64_t>(t.Nodes.size()) - 1;
  // The caller must have found the name absent: emplace keeps an existing entry, and the new node
  // would then have no name.
  t.Nodes[folder].Names.emplace(name, static_cast<uint32_t>(index));
  return index;
}

int OpenNode(int64_t node, uint8_t writable) {
  tagMemoryTree& t = Tree();
  // The first closed slot is used again, as POSIX gives the lowest free number; its position must
  // restart at 0.
  for (size_t i = 0; i < t.Open.size(); ++i) {
    if (t.Open[i] < 0) {
      t.Open[i] = node;
      t.Writable[i] = writable;
      t.Position[i] = 0;
      return kFirstMemoryFd + static_cast<int>(i);
    }
  }
  t.Open.push_back(node);
  t.Writable.push_back(writable);
  t.Position.push_back(0);
  return kFirstMemoryFd + static_cast<int>(t.Open.size() - 1);
}

// A stream's write: counted against the byte limit, kept nowhere.
ssize_t CountWrite(void*, const char*, size_t count) {
  tagMemoryTree& t = Tree();
  if (count > 0 && t.Bytes >= t.MaxBytes) {
    errno = ENOSPC;
    return -1;
  }
  if (count > t.MaxBytes - t.Bytes) count = static_cast<size_t>(t.MaxBytes - t.Bytes);
  t.Bytes += count;
  return static_cast<ssize_t>(count);
}

FILE* CountingStream() {
  // With no close function and a null cookie, fclose has nothing of ours to free; CountWrite
  // reaches its state through Tree().
  cookie_io_functions_t io = {};
  io.write = CountWrite;
  return fopencookie(nullptr, "w", io);
}

}  // namespace

int SaveOpenAt(int folder, const char* name, int flags, mode_t mode) {
  tagMemoryTree& t = Tree();
  if (!t.On) return openat(folder, name, flags, mode);
  int64_t parent = 0;
  const int64_t at = NodeOf(folder);
  if (at < 0) return -1;
  int64_t node = Lookup(at, name, parent);
  // errno is still the one Lookup set; nothing may come between that could change it.
  if (node < 0 && (errno != ENOENT || !(flags & O_CREAT))) return -1;
  if (node >= 0 && (flags & O_CREAT) && (flags & O_EXCL)) {
    errno = EEXIST;
    return -1;
  }
  if (node < 0) {
    node = MakeNode(parent, name, 0);
    if (node < 0) return -1;
  }
  if ((flags & O_DIRECTORY) && !t.Nodes[node].Folder) {
    errno = ENOTDIR;
    return -1;
  }
  // O_RDONLY is 0 on Linux, so the access mode has to be masked and compared, not tested as a bit.
  const uint8_t writable = (flags & O_ACCMODE) != O_RDONLY;
  if (writable && t.Nodes[node].Folder) {
    errno = EISDIR;
    return -1;
  }
  return OpenNode(node, writable);
}

int SaveMkdirAt(int folder, const char* name, mode_t mode) {
  if (!Tree().On) return mkdirat(folder, name, mode);
  int64_t parent = 0;
  const int64_t at = NodeOf(folder);
  if (at < 0) return -1;
  if (Lookup(at, name, parent) >= 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) return -1;
  return MakeNode(parent, name, 1) < 0 ? -1 : 0;
}

ssize_t SaveWrite(int file, const void* bytes, size_t count) {
  tagMemoryTree& t = Tree();
  if (!t.On) return write(file, bytes, count);
  const int64_t node = NodeOf(file);
  if (node < 0) return -1;
  if (!t.Writable[file - kFirstMemoryFd]) {
    errno = EBADF;
    return -1;
  }
  if (count > 0 && t.Bytes >= t.MaxBytes) {
    errno = ENOSPC;
    return -1;
  }
  // A write that crosses the limit is cut short, as on a filling disk: with 90 of 100 bytes used,
  // a count of 30 stores and returns 10, and the next write gets ENOSPC.
  if (count > t.MaxBytes - t.Bytes) count = static_cast<size_t>(t.MaxBytes - t.Bytes);
  t.Bytes += count;
  t.Nodes[node].Size += count;
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  t.Nodes[node].Bytes.insert(t.Nodes[node].Bytes.end(), in, in + count);
  return static_cast<ssize_t>(count);
}

int SaveClose(int file) {
  tagMemoryTree& t = Tree();
  // A number below the base is a real descriptor even while the tree is on, so it goes to the real
  // close.
  if (!t.On || file < kFirstMemoryFd) return close(file);
  if (NodeOf(file) < 0) return -1;
  t.Open[file - kFirstMemoryFd] = -1;
  return 0;
}

int SaveFstat(int file, struct stat* st) {
  tagMemoryTree& t = Tree();
  if (!t.On) return fstat(file, st);
  const int64_t node = NodeOf(file);
  if (node < 0) return -1;
  *st = {};
  st->st_dev = 1;
  // Index plus one, so the top folder reports inode 1; with the fixed device number this
  // identifies a node until the next reset.
  st->st_ino = static_cast<ino_t>(node) + 1;
  st->st_mode = t.Nodes[node].Folder ? S_IFDIR | 0777 : S_IFREG | 0666;
  st->st_size = static_cast<off_t>(t.Nodes[node].Size);
  return 0;
}

// In memory the times are not kept; the call only checks that the name exists.
int SaveUtimensAt(int folder, const char* name, const struct timespec times[2], int flags) {
  if (!Tree().On) return utimensat(folder, name, times, flags);
  int64_t parent = 0;
  const int64_t at = NodeOf(folder);
  if (at < 0) return -1;
  return Lookup(at, name, parent) < 0 ? -1 : 0;
}

int SaveOpenRead(const char* path) {
  tagMemoryTree& t = Tree();
  if (!t.On) {
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOATIME);
    // Linux refuses O_NOATIME with EPERM to a caller that does not own the file, so the open is
    // tried again without it.
    if (fd < 0 && errno == EPERM) fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    return fd;
  }
  int64_t node = 0, parent = 0;
  const std::string whole = path;
  size_t from = 0;
  // Walks one component at a time from the top folder: "/a//b" gives "", "a", "", "b", and the
  // empty parts are skipped. An empty path stays at the top folder and ends in EISDIR.
  while (from <= whole.size()) {
    const size_t slash = std::min(whole.find('/', from), whole.size());
    const std::string part = whole.substr(from, slash - from);
    from = slash + 1;
    if (part.empty() || part == ".") continue;
    node = Lookup(node, part.c_str(), parent);
    if (node < 0) return -1;
  }
  if (t.Nodes[node].Folder) {
    errno = EISDIR;
    return -1;
  }
  return OpenNode(node, 0);
}

ssize_t SaveRead(int file, void* bytes, size_t count) {
  tagMemoryTree& t = Tree();
  if (!t.On) return read(file, bytes, count);
  const int64_t node = NodeOf(file);
  if (node < 0) return -1;
  const std::vector<uint8_t>& data = t.Nodes[node].Bytes;
  uint64_t& at = t.Position[file - kFirstMemoryFd];
  // With 10 bytes stored and the position at 8, a count of 5 gives 2, then 0 for the end.
  const size_t n = at >= data.size() ? 0 : std::min<size_t>(count, data.size() - at);
  if (n) std::memcpy(bytes, data.data() + at, n);
  at += n;
  return static_cast<ssize_t>(n);
}

// In memory the path is ignored and no node is made, so a stream uses up bytes but no entry.
FILE* SaveOpenStream(const char* path) {
  if (!Tree().On) return std::fopen(path, "w");
  return CountingStream();
}

FILE* SaveOutput() {
  tagMemoryTree& t = Tree();
  if (!t.On) return stdout;
  if (!t.Output) t.Output = CountingStream();
  return t.Output ? t.Output : stdout;
}

void SaveFilesUseMemory(uint32_t maxEntries, uint64_t maxBytes) {
  tagMemoryTree& t = Tree();
  t.On = 1;
  t.MaxEntries = maxEntries;
  t.MaxBytes = maxBytes;
  SaveFilesResetMemory();
}

// Close the tree's descriptors before this: afterwards their numbers would go to the POSIX calls.
void SaveFilesUseDisk() {
  Tree().On = 0;
}

void SaveFilesResetMemory() {
  tagMemoryTree& t = Tree();
  t.Nodes.assign(1, tagMemoryNode{});
  t.Nodes[0].Folder = 1;
  t.Open.clear();
  t.Writable.clear();
  t.Position.clear();
  t.Bytes = 0;
  // The stream outlives resets. Text still in its buffer would be charged to the next save, and an
  // error from a full limit would stay set.
  if (t.Output) {
    __fpurge(t.Output);  // what an earlier save left unwritten goes
    clearerr(t.Output);
  }
}

uint32_t SaveFilesMemoryEntries() {
  return static_cast<uint32_t>(Tree().Nodes.size() - 1);
}

uint64_t SaveFilesMemoryBytes() {
  return Tree().Bytes;
}
