/*
 * Compares the files behind a run's paths before the run writes to them. FindWriteClash asks IdOf
 * for the identity of each input and output, then tests each output against the inputs and against
 * the outputs listed before it, stopping at the first clash. ResolvedOutputPath gives an output
 * that does not exist yet a comparable place, since IdOf knows nothing of such a file. No file is
 * opened or created here, so the answer describes the file system as it stood during the call.
 */
#include "cli/write_clash.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace {

// The path as it stands, made absolute (nothing resolved).
std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char* here = getcwd(nullptr, 0);
  const std::string full = std::string(here ? here : "") + "/" + path;
  std::free(here);
  return full;
}

// Empty when the path cannot be resolved, for instance because its last part does not exist.
// realpath allocates its result when given no buffer, so it is freed here.
std::string Real(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return "";
  std::string resolved = real;
  std::free(real);
  return resolved;
}

struct tagFileId {
  uint8_t Known = 0;
  dev_t Device = 0;
  ino_t Inode = 0;
  mode_t Mode = 0;
  dev_t Rdev = 0;
};

tagFileId IdOf(const std::string& path) {
  tagFileId id;
  struct stat st;
  // stat follows links, so a link gets the identity of its target. On failure Known stays 0, and
  // SameFile then reports no match.
  if (stat(path.c_str(), &st) != 0) return id;
  id.Known = 1;
  id.Device = st.st_dev;
  id.Inode = st.st_ino;
  id.Mode = st.st_mode;
  id.Rdev = st.st_rdev;
  return id;
}

// One file: the same inode, or two nodes of one block device.
uint8_t SameFile(const tagFileId& a, const tagFileId& b) {
  if (!a.Known || !b.Known) return 0;
  if (a.Device == b.Device && a.Inode == b.Inode) return 1;
  return S_ISBLK(a.Mode) && S_ISBLK(b.Mode) && a.Rdev == b.Rdev;
}

std::string Named(const tagNamedPath& p) {
  return p.What + " '" + p.Path + "'";
}

}  // namespace

std::string ResolvedOutputPath(const std::string& path) {
  std::string at = Absolute(path);
  // A link that leads nowhere yet is written where it leads; a chain of
  // them is bounded as the kernel bounds it.
  for (int hops = 0; hops < 40; ++hops) {
    const std::string real = Real(at);
    if (!real.empty()) return real;
    struct stat st;
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char target[PATH_MAX];
    const ssize_t n = readlink(at.c_str(), target, sizeof target - 1);
    if (n <= 0) break;
    const std::string to(target, static_cast<size_t>(n));
    // A relative target counts from the link's own folder: /a/out leading to b/x becomes /a/b/x.
    at = to[0] == '/' ? to : at.substr(0, at.rfind('/') + 1) + to;
  }
  const size_t slash = at.rfind('/');
  const std::string folder = Real(slash == 0 ? "/" : at.substr(0, slash));
  if (folder.empty()) return at;
  // The tail keeps its slash, so a root folder adds nothing: /x stays /x and does not become //x.
  return (folder == "/" ? "" : folder) + at.substr(slash);
}

uint8_t FindWriteClash(const std::vector<tagNamedPath>& inputs,
                       const std::vector<tagNamedPath>& outputs, std::string& errorText) {
  std::vector<tagFileId> in;
  in.reserve(inputs.size());
  for (const tagNamedPath& p : inputs) in.push_back(IdOf(p.Path));
  std::vector<tagFileId> out;
  std::vector<std::string> where;
  for (const tagNamedPath& p : outputs) {
    out.push_back(IdOf(p.Path));
    where.push_back(ResolvedOutputPath(p.Path));
  }
  for (size_t o = 0; o < outputs.size(); ++o) {
    for (size_t i = 0; i < inputs.size(); ++i)
      if (SameFile(out[o], in[i])) {
        errorText = Named(outputs[o]) + " would write " + Named(inputs[i]) +
                    ", which this run reads: nothing was written";
        return 0;
      }
    for (size_t p = 0; p < o; ++p) {
      if ((out[o].Known && S_ISCHR(out[o].Mode)) || (out[p].Known && S_ISCHR(out[p].Mode)))
        continue;
      if (where[o] == where[p] || SameFile(out[o], out[p])) {
        errorText = Named(outputs[p]) + " and " + Named(outputs[o]) +
                    " are the same file: nothing was written";
        return 0;
      }
    }
  }
  return 1;
}
