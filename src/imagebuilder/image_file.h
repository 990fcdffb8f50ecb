// Writing a finished image file, for the writers of container formats.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

// Writes bytes as the whole file path; 1, or 0 with errorText.
inline uint8_t WriteImageFile(const std::string& path, const std::vector<uint8_t>& bytes,
                              std::string& errorText) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out.good()) {
    errorText = "cannot write '" + path + "'";
    return 0;
  }
  return 1;
}
