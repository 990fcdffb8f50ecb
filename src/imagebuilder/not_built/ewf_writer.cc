// The E01 writer in a build without libewf.
#include "imagebuilder/ewf_writer.h"

uint8_t WriteEwfImage(const std::string& base, const uint8_t*, uint64_t, uint64_t, uint8_t,
                      std::string& errorText, const std::vector<std::pair<uint64_t, uint64_t>>&) {
  errorText = "cannot write '" + base + ".E01': E01 support was not built in";
  return 0;
}
