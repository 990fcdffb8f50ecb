// VMDK, VHD, VHDX and qcow disks in a build without libnbd.
#include "platform/disk_kinds.h"

namespace {

// Takes the kind as it should read before "support", and returns 0 so that an opener can hand the
// result straight on as its own.
uint8_t NotBuilt(const std::string& path, const char* kind, std::string& errorText) {
  errorText = "cannot open '" + path + "': " + kind +
              " support was not built in (install libnbd-dev with scripts/setup-deps and build "
              "again)";
  return 0;
}

}  // namespace

uint8_t OpenVmdkDisk(const std::string& path, uint8_t, std::unique_ptr<DiskSource>&,
                     std::string& errorText) {
  return NotBuilt(path, "VMDK", errorText);
}

uint8_t OpenQcowDisk(const std::string& path, uint8_t, std::unique_ptr<DiskSource>&,
                     std::string& errorText) {
  return NotBuilt(path, "qcow", errorText);
}

// One opener answers for both formats, so the message names both; the disk pointer stays as the
// caller passed it.
uint8_t OpenVhdDisk(const std::string& path, uint8_t, std::unique_ptr<DiskSource>&,
                    std::string& errorText) {
  return NotBuilt(path, "VHD and VHDX", errorText);
}
