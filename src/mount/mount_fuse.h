// The kernel side of a mount, through libfuse3's low-level interface: the
// tree's folders and files answered read-only (every change answers
// EROFS), served until the mount point is unmounted (fusermount3 -u) or
// the process gets SIGINT, SIGTERM or SIGHUP. Without libfuse3 at build
// time, not_built/mount_fuse.cc says so instead.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CMountTree;

struct tagMountServe {
  std::string MountPoint;
  std::string FuseOptions;  // -X: more FUSE options, comma-separated
  uint8_t SingleThread = 0;
};

// 1 when this program was built with FUSE.
uint8_t MountBuiltIn();

// Mounts the tree at the mount point, calls ready once the mount is in
// place, and serves it until it is unmounted. kExitOk when it was served,
// kExitUsage when the FUSE options were refused or the mount failed
// (message given).
int ServeMount(CMountTree& tree, const tagMountServe& how, const std::function<void()>& ready);
