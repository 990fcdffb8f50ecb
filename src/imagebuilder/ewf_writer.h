// Writes a disk image as an Expert Witness (E01) set, for tests and
// benchmarks of the E01 reader.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Writes bytes (whole sectors) as the Expert Witness set base.E01, base.E02,
// ..., each segment file at most segmentBytes (0: libewf's default), the
// chunks deflated when compress is set. 1, or 0 with errorText (always 0
// when E01 support was not built in). The set records the sector runs of
// acquiryErrors (first, count) as read errors during acquisition, holding
// zeros there, as ewfacquire writes a failing disk.
uint8_t WriteEwfImage(const std::string& base, const uint8_t* bytes, uint64_t length,
                      uint64_t segmentBytes, uint8_t compress, std::string& errorText,
                      const std::vector<std::pair<uint64_t, uint64_t>>& acquiryErrors = {});
