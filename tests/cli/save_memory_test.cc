// What a save keeps while it goes: on a chain of folders 100 000 deep the
// peak memory of extract stays within a small multiple of that of ls -R
// on it (each measured as the program's own peak, started from a small
// helper); and a path far longer than the system's limit still gets its
// hashes, taken from the bytes as they are written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "forensic/hashes.h"
#include "imagebuilder/image_builder.h"
#include "support/deep_chain.h"
#include "support/peak/child_peak.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Removes folder, a chain of folders called name with one file at its foot.
void RemoveChain(const std::string& folder, const char* name, const char* file) {
  RemoveFolderChain(folder, name, file);
  EXPECT_NE(access(folder.c_str(), F_OK), 0) << folder << " is left";
}

std::string Md5(const std::vector<uint8_t>& data) {
  CFileHashes h;
  EXPECT_TRUE(h.Create() && h.Update(data.data(), data.size()) && h.Finish());
  return h.Md5;
}

TEST(SaveMemory, ADeepChainOfFoldersCostsWhatListingItCosts) {
  // 100 000 folders D in the root, each then made the child of the one
  // before: one chain, the deepest holding a file.
#if defined(__SANITIZE_ADDRESS__)
  // Under the sanitizers the same save runs some eight times slower: a
  // shorter chain there, the figure is the plain build's to show.
  constexpr uint32_t kDepth = 20000;
#else
  constexpr uint32_t kDepth = 100000;
#endif
  tagNwImages images;
  std::string error;
  ASSERT_TRUE(BuildFolderChain(kDepth, images, error)) << error;
  TempFolder temp("nwr-deepsave");
  ASSERT_TRUE(temp.Made());
  const std::string folder = temp.Path();
  ASSERT_TRUE(WriteNwImages(images, folder, error)) << error;
  images = tagNwImages{};
  const std::string image = Quote(folder + "/disk0.img");

  const tagMeasuredRun ls =
      RunMeasured(Quote(NWR_BINARY) + " ls -R -p SYS: " + image + " >/dev/null 2>&1");
  ASSERT_EQ(ls.Status, 0);
  // The chain is saved to a memory file system where there is one: on
  // ext4 removing a chain this deep takes minutes.
  std::string shm = "/dev/shm/nwr-deepsave-XXXXXX";
  const std::string out = (mkdtemp(shm.data()) ? shm : folder) + "/x";
  const tagMeasuredRun extract =
      RunMeasured(Quote(NWR_BINARY) + " extract -p SYS: -o " + Quote(out) + " " + image + " 2>" +
                  Quote(folder + "/err"));
  EXPECT_EQ(extract.Status, 0) << ReadAll(folder + "/err").substr(0, 2000);
  EXPECT_LT(extract.PeakKilobytes, 10 * ls.PeakKilobytes)
      << "extract " << extract.PeakKilobytes << " KB, ls -R " << ls.PeakKilobytes << " KB";
  // The whole chain was made, the file at its foot.
  int fd = open(out.c_str(), O_RDONLY | O_DIRECTORY);
  uint32_t depth = 0;
  for (int below; fd >= 0 && (below = openat(fd, "D", O_RDONLY | O_DIRECTORY)) >= 0; ++depth) {
    close(fd);
    fd = below;
  }
  struct stat st {};
  EXPECT_EQ(depth, kDepth);
  EXPECT_EQ(fd >= 0 ? fstatat(fd, "LAST.TXT", &st, 0) : -1, 0);
  EXPECT_EQ(st.st_size, 100);
  if (fd >= 0) close(fd);
  RemoveChain(out, "D", "LAST.TXT");
  if (out != folder + "/x") {
    EXPECT_EQ(rmdir(shm.c_str()), 0);
  }
}

TEST(SaveMemory, AFileBelowAPathLongerThanTheLimitIsHashedAsWritten) {
  // 2 100 folders deep: the saved path is over 4 096 characters.
  tagNwEntrySpec deepest = NwDir("DD", {NwFile("LAST.TXT", Bytes(5000, 2))});
  for (int level = 1; level < 2100; ++level) deepest = NwDir("DD", {deepest});
  tagNwImageSpec spec;
  spec.Disks.resize(1);
  tagNwVolumeSpec sys;
  sys.Name = "SYS";
  sys.Segments = {{0, 2000}};
  sys.Root = {deepest};
  spec.Volumes = {sys};
  tagNwImages images;
  std::string error;
  ASSERT_TRUE(BuildNwImages(spec, images, error)) << error;
  TempFolder temp("nwr-longpath");
  ASSERT_TRUE(temp.Made());
  const std::string folder = temp.Path();
  ASSERT_TRUE(WriteNwImages(images, folder, error)) << error;
  const tagRun r = RunProgram("extract --hashes " + Quote(folder + "/saved.hashes") + " --dfxml " +
                                  Quote(folder + "/saved.xml") + " -p SYS: -o " +
                                  Quote(folder + "/x") + " " + Quote(folder + "/disk0.img"),
                              folder);
  EXPECT_EQ(r.Status, 0) << r.Err.substr(0, 2000);
  const std::string hashes = ReadAll(folder + "/saved.hashes");
  EXPECT_EQ(hashes.find("## not"), std::string::npos) << hashes.substr(0, 2000);
  std::string name = ".";
  for (int level = 0; level < 2100; ++level) name += "/DD";
  name += "/LAST.TXT";
  ASSERT_GT(name.size(), 4096u);
  EXPECT_NE(hashes.find("5000," + Md5(Bytes(5000, 2)) + ","), std::string::npos)
      << hashes.substr(0, 2000);
  EXPECT_NE(hashes.find("," + name + "\n"), std::string::npos);
  const std::string xml = ReadAll(folder + "/saved.xml");
  EXPECT_EQ(xml.find("<error>"), std::string::npos);
  EXPECT_NE(xml.find(Md5(Bytes(5000, 2))), std::string::npos);
  RemoveChain(folder + "/x", "DD", "LAST.TXT");
}

}  // namespace
