/*
 * Writes the bytes of a disk as an EnCase 6 image through libewf. The handle is opened and
 * configured, then takes the data in pieces and is finalized. Each step runs only while ok holds,
 * so the first failure keeps its error and control still reaches the clean-up at the end.
 */
#include "imagebuilder/ewf_writer.h"

#include <libewf.h>

namespace {

constexpr uint64_t kSector = 512;

}  // namespace

uint8_t WriteEwfImage(const std::string& base, const uint8_t* bytes, uint64_t length,
                      uint64_t segmentBytes, uint8_t compress, std::string& errorText,
                      const std::vector<std::pair<uint64_t, uint64_t>>& acquiryErrors) {
  if (length == 0 || length % kSector) {
    errorText = "an image is whole sectors";
    return 0;
  }
  libewf_error_t* error = nullptr;
  libewf_handle_t* handle = nullptr;
  char* names[1] = {const_cast<char*>(base.c_str())};
  uint8_t ok = libewf_handle_initialize(&handle, &error) == 1;
  if (ok) ok = libewf_handle_open(handle, names, 1, LIBEWF_OPEN_WRITE, &error) == 1;
  if (ok) ok = libewf_handle_set_format(handle, LIBEWF_FORMAT_ENCASE6, &error) == 1;
  if (ok) ok = libewf_handle_set_bytes_per_sector(handle, kSector, &error) == 1;
  if (ok) ok = libewf_handle_set_media_size(handle, length, &error) == 1;
  // With segmentBytes 0 the library's own limit on segment size stays.
  if (ok && segmentBytes)
    ok = libewf_handle_set_maximum_segment_size(handle, segmentBytes, &error) == 1;
  if (ok)
    ok = libewf_handle_set_compression_values(
             handle, compress ? LIBEWF_COMPRESSION_FAST : LIBEWF_COMPRESSION_NONE, 0, &error) == 1;
  // What could not be acquired is stored as zeros.
  std::vector<uint8_t> zeroed;
  if (!acquiryErrors.empty()) {
    // The zeros go into a copy, so the caller's bytes stay unchanged at the cost of a second image
    // in memory. The vector is declared outside this block because the write loop reads from it.
    zeroed.assign(bytes, bytes + length);
    for (const auto& [first, count] : acquiryErrors) {
      if (first * kSector >= length) continue;
      // Clipped to the image: with 100 sectors, a range of 5 from sector 98 zeroes only 98 and 99.
      const uint64_t end = (first + count) * kSector < length ? (first + count) * kSector : length;
      std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(first * kSector),
                zeroed.begin() + static_cast<std::ptrdiff_t>(end), 0);
      if (ok) ok = libewf_handle_append_acquiry_error(handle, first, count, &error) == 1;
    }
    bytes = zeroed.data();
  }
  const uint64_t piece = 1u << 20;
  for (uint64_t at = 0; ok && at < length; at += piece) {
    size_t n = static_cast<size_t>(length - at < piece ? length - at : piece);
    // A short write counts as a failure. An image of 1.5 MiB goes out as pieces of 1 MiB and 0.5
    // MiB.
    ok = libewf_handle_write_buffer(handle, bytes + at, n, &error) == static_cast<ssize_t>(n);
  }
  if (ok) ok = libewf_handle_write_finalize(handle, &error) >= 0;
  if (!ok) {
    char text[512] = "unknown error";
    if (error) {
      libewf_error_sprint(error, text, sizeof text);
      libewf_error_free(&error);
    }
    errorText = "cannot write '" + base + ".E01': " + text;
  }
  libewf_error_t* ignored = nullptr;
  if (handle) {
    if (libewf_handle_close(handle, &ignored) != 0) ok = 0;
    if (ignored) libewf_error_free(&ignored);
    libewf_handle_free(&handle, &ignored);
    if (ignored) libewf_error_free(&ignored);
  }
  return ok;
}
