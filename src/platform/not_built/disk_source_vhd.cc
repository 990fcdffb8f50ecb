// Differencing VHD and VHDX disks in a build without libvhdi.
#include "platform/disk_kinds.h"

uint8_t OpenDifferencingVhdDisk(const std::string& path, uint8_t, std::unique_ptr<DiskSource>&,
                                std::string& errorText) {
  errorText = "cannot open '" + path +
              "': differencing VHD and VHDX support was not built in (install libvhdi-dev with "
              "scripts/setup-deps and build again)";
  return 0;
}
