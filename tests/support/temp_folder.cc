/*
 * Makes a uniquely named folder for a test, writes files into it and deletes the tree on
 * destruction unless the environment asks to keep it.
 */
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {
// Unset, empty and "0" mean remove; any other value keeps the folder.
bool KeepTemp() {
  const char* keep = std::getenv("NWR_KEEP_TEMP");
  return keep && *keep && std::string(keep) != "0";
}
}  // namespace

TempFolder::TempFolder(const std::string& prefix, const std::string& base) {
  std::error_code error;
  fs::path under = base.empty() ? fs::temp_directory_path(error) : fs::path(base);
  if (error) under = "/tmp";
  // mkdtemp replaces the six X's in place, so pattern holds the real name afterwards.
  std::string pattern = (under / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) {
    ADD_FAILURE() << "cannot make a temporary folder " << pattern;
    return;
  }
  const fs::path canonical = fs::canonical(pattern, error);
  path_ = error ? pattern : canonical.string();
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  if (KeepTemp()) {
    std::fprintf(stderr, "kept %s\n", path_.c_str());
    return;
  }
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempFolder::Write(const std::string& name, const std::string& bytes) const {
  const std::string path = *this / name;
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing first flushes the buffer, so good() also reports a write that fails only then.
  out.close();
  EXPECT_TRUE(out.good()) << "cannot write " << path;
  return path;
}
