// VMDK disks in a build without libvmdk.
#include "platform/disk_kinds.h"

uint8_t OpenVmdkDisk(const std::string& path, uint8_t, std::unique_ptr<DiskSource>&,
                     std::string& errorText) {
  errorText = "cannot open '" + path +
              "': VMDK support was not built in (install libvmdk-dev with scripts/setup-deps and "
              "build again)";
  return 0;
}
