#define FUSE_USE_VERSION 312
#include "mount/mount_fuse.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "cli/session.h"
#include "mount/mount_tree.h"

namespace {

// What the kernel may keep: nothing on the mount ever changes.
constexpr double kForever = 86400.0 * 365;

CMountTree& TreeOf(fuse_req_t req) {
  return *static_cast<CMountTree*>(fuse_req_userdata(req));
}

// An open folder: its listing, held while it is open.
struct tagOpenFolder {
  std::shared_ptr<const tagMountListing> Listing;
};

// The files and folders the kernel holds open. A mount that goes away
// while a process still has one of them open ends the serving without
// their release: what is left is given back when the serving ends.
struct tagOpenHandles {
  std::mutex Lock;
  std::set<tagMountOpenFile*> Files;
  std::set<tagOpenFolder*> Folders;
};

tagOpenHandles& Handles() {
  static tagOpenHandles handles;
  return handles;
}

// Gives back what is still open (the serving has ended: no thread uses it).
void CloseLeftHandles(CMountTree& tree) {
  tagOpenHandles& h = Handles();
  const std::lock_guard<std::mutex> hold(h.Lock);
  for (tagMountOpenFile* file : h.Files) tree.Close(std::unique_ptr<tagMountOpenFile>(file));
  for (tagOpenFolder* folder : h.Folders) delete folder;
  h.Files.clear();
  h.Folders.clear();
}

void ReplyEntry(fuse_req_t req, uint64_t node, const struct stat& st) {
  fuse_entry_param e{};
  e.ino = node;
  e.attr = st;
  e.attr_timeout = kForever;
  e.entry_timeout = kForever;
  fuse_reply_entry(req, &e);
}

// The largest read the kernel asks for at once, and how far it reads
// ahead: 1 MiB (the kernel's limit on one request is 256 pages).
constexpr unsigned kLargestRead = 1u << 20;

void Init(void*, fuse_conn_info* conn) {
  conn->want |= FUSE_CAP_ASYNC_READ;
  conn->want &= ~FUSE_CAP_ATOMIC_O_TRUNC;
  conn->max_readahead = kLargestRead;
  // Nothing is ever written: the size of a write sets how many pages one
  // request may hold, reads too.
  conn->max_write = kLargestRead;
}

void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  uint64_t child = 0;
  struct stat st;
  if (!TreeOf(req).Lookup(parent, name, child, st)) {
    // A negative entry the kernel may keep as long.
    fuse_entry_param e{};
    e.entry_timeout = kForever;
    fuse_reply_entry(req, &e);
    return;
  }
  ReplyEntry(req, child, st);
}

void Forget(fuse_req_t req, fuse_ino_t, uint64_t) {
  // Node ids stand for records: nothing is held per lookup.
  fuse_reply_none(req);
}

void ForgetMulti(fuse_req_t req, size_t, fuse_forget_data*) {
  fuse_reply_none(req);
}

void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  struct stat st;
  if (!TreeOf(req).Attributes(ino, st)) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  fuse_reply_attr(req, &st, kForever);
}

void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & (O_TRUNC | O_CREAT))) {
    fuse_reply_err(req, EROFS);
    return;
  }
  std::unique_ptr<tagMountOpenFile> file = TreeOf(req).Open(ino);
  if (!file) {
    struct stat st;
    fuse_reply_err(req, TreeOf(req).Attributes(ino, st) && S_ISDIR(st.st_mode) ? EISDIR : EIO);
    return;
  }
  {
    const std::lock_guard<std::mutex> hold(Handles().Lock);
    Handles().Files.insert(file.get());
  }
  fi->fh = reinterpret_cast<uint64_t>(file.release());
  fi->keep_cache = 1;
  fi->noflush = 1;
  fuse_reply_open(req, fi);
}

void Read(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info* fi) {
  auto* file = reinterpret_cast<tagMountOpenFile*>(fi->fh);
  if (off < 0) {
    fuse_reply_err(req, EINVAL);
    return;
  }
  // Each serving thread reads into a buffer of its own, kept between
  // requests (a fresh one would cost its pages again at every read).
  thread_local std::vector<uint8_t> buffer;
  const uint32_t count = size > kLargestRead ? kLargestRead : static_cast<uint32_t>(size);
  if (buffer.size() < count) buffer.resize(count);
  uint32_t got = 0;
  if (TreeOf(req).Read(*file, static_cast<uint64_t>(off), count, buffer.data(), got) !=
      kMountReadOk) {
    fuse_reply_err(req, EIO);
    return;
  }
  fuse_reply_buf(req, reinterpret_cast<const char*>(buffer.data()), got);
}

void Release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  auto* file = reinterpret_cast<tagMountOpenFile*>(fi->fh);
  {
    const std::lock_guard<std::mutex> hold(Handles().Lock);
    Handles().Files.erase(file);
  }
  TreeOf(req).Close(std::unique_ptr<tagMountOpenFile>(file));
  fuse_reply_err(req, 0);
}

void OpenDir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  std::shared_ptr<const tagMountListing> listing = TreeOf(req).Listing(ino);
  if (!listing) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  auto* folder = new (std::nothrow) tagOpenFolder{std::move(listing)};
  if (!folder) {
    fuse_reply_err(req, ENOMEM);
    return;
  }
  {
    const std::lock_guard<std::mutex> hold(Handles().Lock);
    Handles().Folders.insert(folder);
  }
  fi->fh = reinterpret_cast<uint64_t>(folder);
  fi->keep_cache = 1;
  fi->cache_readdir = 1;
  fuse_reply_open(req, fi);
}

// Offset k + 2 is entry k of the listing (0 and 1 are "." and ".."): the
// listing is the same in every run, so an offset stays good when a
// listing is started again.
void ReadDir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi) {
  const tagMountListing& listing = *reinterpret_cast<tagOpenFolder*>(fi->fh)->Listing;
  std::vector<char> buffer(size);
  size_t used = 0;
  struct stat st {};
  for (uint64_t at = off < 0 ? 0 : static_cast<uint64_t>(off); at < listing.Size() + 2; ++at) {
    std::string_view name;
    if (at < 2) {
      name = at == 0 ? "." : "..";
      st.st_ino = ino;
      st.st_mode = S_IFDIR;
    } else {
      name = listing.Name(at - 2);
      st.st_ino = listing.Nodes[at - 2];
      st.st_mode = listing.IsDir[at - 2] ? S_IFDIR : S_IFREG;
    }
    const size_t need = fuse_add_direntry(req, buffer.data() + used, size - used, name.data(), &st,
                                          static_cast<off_t>(at + 1));
    if (need > size - used) break;
    used += need;
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void ReleaseDir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  auto* folder = reinterpret_cast<tagOpenFolder*>(fi->fh);
  {
    const std::lock_guard<std::mutex> hold(Handles().Lock);
    Handles().Folders.erase(folder);
  }
  delete folder;
  fuse_reply_err(req, 0);
}

void StatFs(fuse_req_t req, fuse_ino_t) {
  uint64_t bytes = 0, records = 0;
  TreeOf(req).Totals(bytes, records);
  struct statvfs st {};
  st.f_bsize = 4096;
  st.f_frsize = 4096;
  st.f_blocks = bytes / 4096;  // nothing free: nothing can be written
  st.f_files = records;
  st.f_namemax = 255;
  st.f_flag = ST_RDONLY;
  fuse_reply_statfs(req, &st);
}

void ReplyXattr(fuse_req_t req, const std::string& value, size_t size) {
  if (size == 0)
    fuse_reply_xattr(req, value.size());
  else if (value.size() > size)
    fuse_reply_err(req, ERANGE);
  else
    fuse_reply_buf(req, value.data(), value.size());
}

void GetXattr(fuse_req_t req, fuse_ino_t ino, const char* name, size_t size) {
  std::string value;
  if (!TreeOf(req).Xattr(ino, name, value)) {
    fuse_reply_err(req, ENODATA);
    return;
  }
  ReplyXattr(req, value, size);
}

void ListXattr(fuse_req_t req, fuse_ino_t ino, size_t size) {
  ReplyXattr(req, TreeOf(req).XattrNames(ino), size);
}

void Access(fuse_req_t req, fuse_ino_t, int mask) {
  fuse_reply_err(req, (mask & W_OK) ? EROFS : 0);
}

// Every change of the mount.
void ReadOnly(fuse_req_t req) {
  fuse_reply_err(req, EROFS);
}
void SetAttr(fuse_req_t req, fuse_ino_t, struct stat*, int, fuse_file_info*) {
  ReadOnly(req);
}
void MkNod(fuse_req_t req, fuse_ino_t, const char*, mode_t, dev_t) {
  ReadOnly(req);
}
void MkDir(fuse_req_t req, fuse_ino_t, const char*, mode_t) {
  ReadOnly(req);
}
void Unlink(fuse_req_t req, fuse_ino_t, const char*) {
  ReadOnly(req);
}
void SymLink(fuse_req_t req, const char*, fuse_ino_t, const char*) {
  ReadOnly(req);
}
void Rename(fuse_req_t req, fuse_ino_t, const char*, fuse_ino_t, const char*, unsigned int) {
  ReadOnly(req);
}
void Link(fuse_req_t req, fuse_ino_t, fuse_ino_t, const char*) {
  ReadOnly(req);
}
void Write(fuse_req_t req, fuse_ino_t, const char*, size_t, off_t, fuse_file_info*) {
  ReadOnly(req);
}
void SetXattr(fuse_req_t req, fuse_ino_t, const char*, const char*, size_t, int) {
  ReadOnly(req);
}
void RemoveXattr(fuse_req_t req, fuse_ino_t, const char*) {
  ReadOnly(req);
}
void Create(fuse_req_t req, fuse_ino_t, const char*, mode_t, fuse_file_info*) {
  ReadOnly(req);
}
void FAllocate(fuse_req_t req, fuse_ino_t, int, off_t, off_t, fuse_file_info*) {
  ReadOnly(req);
}

fuse_lowlevel_ops Operations() {
  fuse_lowlevel_ops ops{};
  ops.init = Init;
  ops.lookup = Lookup;
  ops.forget = Forget;
  ops.forget_multi = ForgetMulti;
  ops.getattr = GetAttr;
  ops.open = Open;
  ops.read = Read;
  ops.release = Release;
  ops.opendir = OpenDir;
  ops.readdir = ReadDir;
  ops.releasedir = ReleaseDir;
  ops.statfs = StatFs;
  ops.getxattr = GetXattr;
  ops.listxattr = ListXattr;
  ops.access = Access;
  ops.setattr = SetAttr;
  ops.mknod = MkNod;
  ops.mkdir = MkDir;
  ops.unlink = Unlink;
  ops.rmdir = Unlink;
  ops.symlink = SymLink;
  ops.rename = Rename;
  ops.link = Link;
  ops.write = Write;
  ops.setxattr = SetXattr;
  ops.removexattr = RemoveXattr;
  ops.create = Create;
  ops.fallocate = FAllocate;
  return ops;
}

// Owns a session and ends it, unmounted, however the serving ends.
struct tagSession {
  fuse_session* Session = nullptr;
  uint8_t Mounted = 0;
  uint8_t Signals = 0;
  ~tagSession() {
    if (Signals) fuse_remove_signal_handlers(Session);
    if (Mounted) fuse_session_unmount(Session);
    if (Session) fuse_session_destroy(Session);
  }
};

uint8_t AsksOthers(const std::string& options) {
  return options.find("allow_other") != std::string::npos ||
         options.find("allow_root") != std::string::npos;
}

}  // namespace

uint8_t MountBuiltIn() {
  return 1;
}

int ServeMount(CMountTree& tree, const tagMountServe& how, const std::function<void()>& ready) {
  std::vector<std::string> words = {"nwrecover", "-o",
                                    "ro,default_permissions,fsname=nwrecover,subtype=nwrecover"};
  if (!how.FuseOptions.empty()) {
    words.push_back("-o");
    words.push_back(how.FuseOptions);
  }
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  const fuse_lowlevel_ops ops = Operations();
  tagSession s;
  s.Session = fuse_session_new(&args, &ops, sizeof ops, &tree);
  fuse_opt_free_args(&args);
  if (!s.Session) {
    BatchError("FUSE refused the options: " + how.FuseOptions);
    return kExitUsage;
  }
  // The handlers go in before the mount is made: a SIGTERM right after it
  // would otherwise end the process by default and leave a dead mount.
  if (fuse_set_signal_handlers(s.Session) == 0) s.Signals = 1;
  if (fuse_session_mount(s.Session, how.MountPoint.c_str()) != 0) {
    std::string text = "cannot mount at " + how.MountPoint;
    if (AsksOthers(how.FuseOptions) && getuid() != 0)
      text += " (for -X allow_other or allow_root, add user_allow_other to /etc/fuse.conf)";
    BatchError(text);
    return kExitUsage;
  }
  s.Mounted = 1;
  ready();
  int result = 0;
  if (how.SingleThread) {
    result = fuse_session_loop(s.Session);
  } else {
    fuse_loop_config* config = fuse_loop_cfg_create();
    if (config) fuse_loop_cfg_set_max_threads(config, 16);
    result = fuse_session_loop_mt(s.Session, config);
    if (config) fuse_loop_cfg_destroy(config);
  }
  (void)result;  // a signal or the unmount: both end the serving normally
  CloseLeftHandles(tree);
  return kExitOk;
}
