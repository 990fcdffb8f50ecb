/*
 * Runs a DOS-style search, drive and path layer against a real temporary folder. The fixture makes
 * the folder and notes the current one, each fixture test fills the folder and calls the layer
 * with absolute patterns or after a chdir, and TearDown goes back and clears the table of places.
 * The current folder and that table belong to the whole process, so a test that left either
 * changed would affect the next one. The path splitter needs no folder and is tested apart from
 * the fixture.
 */
#include "platform/dos_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

class DosFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.Made());
    root_ = temp_.Path();
    old_cwd_ = fs::current_path().string();
  }
  void TearDown() override {
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    ResetPlaces();
  }
  void Dir(const std::string& rel) { fs::create_directories(root_ + "/" + rel); }
  void File(const std::string& rel) { std::ofstream(root_ + "/" + rel) << "x"; }

  // Every name a search finds, sorted, with its attributes.
  std::vector<std::pair<std::string, uint8_t>> Search(const std::string& pattern, uint8_t attrib) {
    std::vector<std::pair<std::string, uint8_t>> found;
    ffblk block;
    for (int16_t r = findfirst(pattern.c_str(), &block, attrib); r == 0; r = findnext(&block))
      found.emplace_back(block.ff_name, block.ff_attrib);
    // The block starts uninitialised, so this also holds findfirst to setting ff_search when
    // nothing matches.
    EXPECT_EQ(block.ff_search, nullptr) << "an ended search stays open";
    // A folder is read in no fixed order. Sorting goes by byte value, so expected lists put "."
    // names first, then capitals, then small letters.
    std::sort(found.begin(), found.end());
    return found;
  }
  std::vector<std::string> Names(const std::string& pattern, uint8_t attrib) {
    std::vector<std::string> names;
    for (auto& [name, attr] : Search(pattern, attrib)) names.push_back(name);
    return names;
  }

  TempFolder temp_{"nwr-dosfiles"};
  std::string root_;
  std::string old_cwd_;
};

TEST_F(DosFilesTest, SearchFiltersByPatternAndAttributes) {
  File("a.txt");
  File("B.TXT");
  File("noext");
  File(".hid");
  Dir("sub");
  Dir(".hdir");
  using V = std::vector<std::string>;
  // Plain files are found with any attrib; FA_DIREC and FA_HIDDEN each add a kind of entry. An
  // entry that is both needs both bits: ".hdir" shows up with 0x37 but with neither flag alone.
  // "*.*" also matches "noext", which has no dot, and letter case in a pattern does not count.
  struct Case {
    const char* pattern;
    uint8_t attrib;
    V expected;
  } cases[] = {
      {"*.*", 0x37, {".", "..", ".hdir", ".hid", "B.TXT", "a.txt", "noext", "sub"}},
      {"*.*", 0, {"B.TXT", "a.txt", "noext"}},
      {"*.*", FA_DIREC, {".", "..", "B.TXT", "a.txt", "noext", "sub"}},
      {"*.*", FA_HIDDEN, {".hid", "B.TXT", "a.txt", "noext"}},
      {"*.txt", 0x37, {"B.TXT", "a.txt"}},
      {"?.TXT", 0, {"B.TXT", "a.txt"}},
      {"no*", 0, {"noext"}},
      {"*.zip", 0x37, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Names(root_ + "/" + c.pattern, c.attrib), c.expected)
        << c.pattern << " attrib " << int(c.attrib);

  for (auto& [name, attr] : Search(root_ + "/*.*", 0x37)) {
    // The two hidden names are tested first, because the later test on a leading dot is meant for
    // "." and ".." alone, which are folders but not hidden.
    uint8_t expected = name == ".hid"                    ? FA_ARCH | FA_HIDDEN
                       : name == ".hdir"                 ? FA_DIREC | FA_HIDDEN
                       : name[0] == '.' || name == "sub" ? FA_DIREC
                                                         : FA_ARCH;
    // The attributes that say what an entry is; read-only depends on the user.
    EXPECT_EQ(attr & ~FA_RDONLY, expected) << name;
  }
}

TEST_F(DosFilesTest, SearchEndsCleanlyOnBadInput) {
  ffblk block;
  // The failed search must still clear ff_search, or the findnext below would work on an
  // uninitialised block.
  EXPECT_EQ(findfirst((root_ + "/missing/*.*").c_str(), &block, 0x37), -1);
  EXPECT_EQ(block.ff_search, nullptr);
  EXPECT_EQ(findnext(&block), -1);
  EXPECT_EQ(findfirst(nullptr, &block, 0x37), -1);
  // A file is no folder to search.
  File("plain");
  EXPECT_EQ(findfirst((root_ + "/plain/*.*").c_str(), &block, 0x37), -1);
  // Stopped early, the search is closed by findclose (the leak checker
  // would see it otherwise), and a second findfirst closes the first.
  ASSERT_EQ(findfirst((root_ + "/*.*").c_str(), &block, 0x37), 0);
  ASSERT_EQ(findfirst((root_ + "/*.*").c_str(), &block, 0x37), 0);
  findclose(&block);
  EXPECT_EQ(block.ff_search, nullptr);
  // Closing twice is allowed, and a closed block answers findnext with -1 like a search that has
  // ended.
  findclose(&block);
  EXPECT_EQ(findnext(&block), -1);
}

TEST_F(DosFilesTest, RootHasNoDotEntries) {
  std::vector<std::string> names = Names("/*.*", 0x37);
  EXPECT_FALSE(names.empty());
  EXPECT_EQ(std::count(names.begin(), names.end(), "."), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), ".."), 0);
  // A search without a folder is one of the current folder.
  File("here");
  // The pattern below has no folder part, so the process itself has to stand in the temporary
  // folder; TearDown takes it back.
  ASSERT_EQ(chdir(root_.c_str()), 0);
  EXPECT_EQ(Names("*.*", 0), std::vector<std::string>{"here"});
}

TEST_F(DosFilesTest, PlacesFromTheMountsTable) {
  std::string mounts = root_ + "/mounts";
  // The temporary stream is closed at the end of this statement, so the table is on disk before it
  // is read. \040 is the octal form of a space in a mounts table. The repeated line must give one
  // place, "/mnt/backup/" loses its slash, and "/media" itself and "/mediafoo" are left out
  // because neither lies below "/media/".
  std::ofstream(mounts) << "/dev/sda1 / ext4 rw 0 0\n"
                           "proc /proc proc rw 0 0\n"
                           "/dev/sdc1 /run/media/me/CARD vfat rw 0 0\n"
                           "/dev/sdb1 /media/me/USB\\040STICK vfat rw 0 0\n"
                           "/dev/sdd1 /mnt/backup/ ext4 rw 0 0\n"
                           "/dev/sdb1 /media/me/USB\\040STICK vfat rw 0 0\n"
                           "/dev/sde1 /mediafoo ext4 rw 0 0\n"
                           "/dev/sdf1 /media ext4 rw 0 0\n"
                           "garbage\n";
  using V = std::vector<std::string>;
  // The root, home and start folders come first in that order; the mounts follow sorted, not in
  // table order.
  EXPECT_EQ(DiscoverPlaces(mounts.c_str(), "/home/me", "/home/me/work"),
            (V{"/", "/home/me", "/home/me/work", "/media/me/USB STICK", "/mnt/backup",
               "/run/media/me/CARD"}));
  // The start folder is often the home folder; neither is listed twice.
  EXPECT_EQ(DiscoverPlaces(nullptr, "/home/me/", "/home/me"), (V{"/", "/home/me"}));
  // A table that cannot be opened adds nothing, and neither does an empty start folder.
  EXPECT_EQ(DiscoverPlaces((root_ + "/none").c_str(), "/", ""), (V{"/"}));
}

TEST_F(DosFilesTest, DrivesAreThePlaces) {
  Dir("sub/deeper");
  // The relative path is refused and the trailing slash cut, which leaves three places with
  // indexes 0 to 2.
  SetPlaces({"/", root_, root_ + "/sub/", "relative"});
  ASSERT_EQ(NoOfPlaces(), 3);
  EXPECT_STREQ(PlacePath(2), (root_ + "/sub").c_str());
  EXPECT_EQ(PlacePath(3), nullptr);

  ASSERT_EQ(chdir((root_ + "/sub/deeper").c_str()), 0);
  // All three places contain this folder; the deepest one, index 2, is the current drive.
  EXPECT_EQ(getdisk(), 2);
  ASSERT_EQ(chdir(root_.c_str()), 0);
  EXPECT_EQ(getdisk(), 1);
  // chdrive counts from 1 while getdisk and setdisk count from 0, so chdrive(1) goes to place 0.
  // setdisk returns the number of places, here 3.
  EXPECT_EQ(chdrive(1), 0);
  EXPECT_EQ(fs::current_path(), "/");
  EXPECT_EQ(getdisk(), 0);
  EXPECT_EQ(setdisk(2), 3);
  EXPECT_EQ(fs::current_path().string(), root_ + "/sub");
  EXPECT_EQ(chdrive(4), -1);
  EXPECT_EQ(chdrive(0), -1);

  char buf[PATH_MAX];
  // Drives count from 1 here as well, and 0 means the current one.
  EXPECT_EQ(getcurdir(2, buf, sizeof buf), 0);
  EXPECT_EQ(buf, root_);
  EXPECT_EQ(getcurdir(0, buf, sizeof buf), 0);
  EXPECT_EQ(buf, root_ + "/sub");
  // Four bytes cannot hold the path, so the call fails and leaves an empty string, not a cut path.
  EXPECT_EQ(getcurdir(0, buf, 4), -1);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(getcurdir(9, buf, sizeof buf), -1);

  // A place that is gone is not usable.
  fs::remove_all(root_ + "/sub");
  // PlaceUsable takes an index from 0: 1 is the folder that still exists, 2 the removed one, and 7
  // lies past the table.
  EXPECT_EQ(PlaceUsable(1), 1);
  EXPECT_EQ(PlaceUsable(2), 0);
  EXPECT_EQ(PlaceUsable(7), 0);
}

TEST(SplitPath, Table) {
  struct Case {
    const char* path;
    // The room for the folder part, counting the closing NUL; it must not exceed the 64 bytes of
    // the buffer passed below.
    size_t dirSize;
    uint8_t result;
    const char* dir;
    const char* name;
  } cases[] = {
      {"/home/me/file.txt", 64, 1, "/home/me/", "file.txt"},
      {"/home/me/", 64, 1, "/home/me/", ""},
      {"/", 64, 1, "/", ""},
      {"file", 64, 1, "", "file"},
      {"/home/me/file.txt", 9, 0, "", ""},  // "/home/me/" needs 10 bytes
      {"/home/me/file.txt", 10, 1, "/home/me/", "file.txt"},
  };
  for (const Case& c : cases) {
    char dir[64], name[64];
    // On failure both outputs must be empty strings, even though the name alone would have fitted.
    EXPECT_EQ(splitpath(c.path, dir, c.dirSize, name, sizeof name), c.result) << c.path;
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
  }
}

}  // namespace
