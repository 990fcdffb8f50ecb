// `nwrecover --demo` writes the demo disks into a fresh folder, lists them
// and exits 0; the disks it writes are the ones the description builds.
#include "imagebuilder/demo.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(Demo, WritesTheDemoDisksAndExitsZero) {
  TempFolder temp("nwr-demo-test");
  ASSERT_TRUE(temp.Made());
  fs::path tmp = temp.Path();
  std::string command = "TMPDIR=" + tmp.string() + " " NWR_BINARY " --demo 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;

  // One fresh folder under TMPDIR, holding the two images.
  std::vector<fs::path> folders(fs::directory_iterator(tmp), fs::directory_iterator{});
  ASSERT_EQ(folders.size(), 1u) << output;
  tagNwImages expected;
  std::string errorText;
  ASSERT_TRUE(BuildNwImages(NwDemoSpec(), expected, errorText)) << errorText;
  for (size_t i = 0; i < expected.Disks.size(); ++i) {
    fs::path image = folders[0] / ("disk" + std::to_string(i) + ".img");
    EXPECT_NE(output.find(image.string()), std::string::npos) << output;
    std::ifstream in(image, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    EXPECT_TRUE(bytes == expected.Disks[i]) << image << " differs from the description";
  }
  // The listing names the volumes and the entries worth finding.
  for (const char* text : {"volume SYS", "volume DATA", "SYSTEM/AUTOEXEC.NCF", "OLDAPPS", "deleted",
                           "compressed", "lost", "bad unit"})
    EXPECT_NE(output.find(text), std::string::npos) << text;
}

}  // namespace
