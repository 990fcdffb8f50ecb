// Expert Witness (E01) images in a build without libewf.
#include "platform/disk_kinds.h"

uint8_t EwfSupported() {
  return 0;
}

uint8_t OpenEwfDisk(const std::string& path, uint8_t, std::unique_ptr<DiskSource>&,
                    std::string& errorText) {
  errorText = "cannot open '" + path +
              "': E01 support was not built in (install libewf-dev with scripts/setup-deps and "
              "build again)";
  return 0;
}
