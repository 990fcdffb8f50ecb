// qcow disks in a build without libqcow.
#include "platform/disk_kinds.h"

uint8_t OpenQcowDisk(const std::string& path, uint8_t, std::unique_ptr<DiskSource>&,
                     std::string& errorText) {
  errorText = "cannot open '" + path +
              "': qcow support was not built in (install libqcow-dev with scripts/setup-deps and "
              "build again)";
  return 0;
}
