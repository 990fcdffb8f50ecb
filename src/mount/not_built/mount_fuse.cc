// Stands in for mount_fuse.cc when libfuse3 was not found at build time.
#include "mount/mount_fuse.h"

#include "cli/session.h"

uint8_t MountBuiltIn() {
  return 0;
}

int ServeMount(CMountTree&, const tagMountServe&, const std::function<void()>&) {
  BatchError("this program was built without FUSE (libfuse3-dev): mount is not available");
  return kExitUsage;
}
