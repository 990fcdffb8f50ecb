// Nothing a run reads is ever written: an output that names an image (or a
// piece of one, a mapfile, through a link or a hard link), or two outputs
// that name one file, end the run as bad usage before anything is written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "imagebuilder/image_builder.h"
#include "support/temp_folder.h"

namespace {

struct tagGuardCase {
  const char* Name;
  // The arguments; I is the image, D the folder, both quoted.
  std::string Args;
  // What the message names, in order.
  std::vector<std::string> Named;
};

std::string Expand(std::string text, const std::string& image, const std::string& folder) {
  for (size_t at; (at = text.find("{I}")) != std::string::npos;) text.replace(at, 3, image);
  for (size_t at; (at = text.find("{D}")) != std::string::npos;) text.replace(at, 3, folder);
  return text;
}

TEST(WriteGuard, AnOutputThatIsAnInputOrAnotherOutputIsRefusedBeforeAnythingIsWritten) {
  TempFolder temp{"nwr-guard"};
  ASSERT_TRUE(temp.Made());
  const std::string d = temp.Path();
  tagNwImageSpec spec;
  spec.Disks.resize(1);
  tagNwVolumeSpec v;
  v.Name = "SYS";
  v.Segments = {{0, 600}};
  v.Root = {NwFile("A.TXT", Bytes(3000, 1)), NwFile("B.TXT", Bytes(5000, 2))};
  spec.Volumes.push_back(v);
  tagNwImages images;
  std::string error;
  ASSERT_TRUE(BuildNwImages(spec, images, error)) << error;
  ASSERT_TRUE(WriteNwImages(images, d, error)) << error;
  const std::string image = images.DiskInfo[0].Path;
  // A split set of the same disk, a link and a hard link to the image, a
  // mapfile of it, and a link that leads to a file not made yet.
  ASSERT_EQ(
      std::system(("cd " + Quote(d) + " && split -b 1M -d -a 3 " + Quote(image) + " s.").c_str()),
      0);
  ASSERT_EQ(symlink(image.c_str(), (d + "/link.img").c_str()), 0);
  ASSERT_EQ(link(image.c_str(), (d + "/hard.img").c_str()), 0);
  const uint64_t sectors = images.DiskInfo[0].Sectors;
  WriteAll(d + "/m.map", "0 +\n0 " + std::to_string(sectors * 512) + " +\n");
  ASSERT_EQ(symlink("later.txt", (d + "/dangling").c_str()), 0);
  const std::string original = ReadAll(image);
  const std::string map = ReadAll(d + "/m.map");
  const std::string piece = ReadAll(d + "/s.002");
  ASSERT_FALSE(piece.empty());

  const tagGuardCase cases[] = {
      {"hashes onto the image", "extract --hashes {I} -p SYS: -o {D}/o {I}", {"--hashes", "{I}"}},
      {"dfxml through a link",
       "extract --dfxml {D}/link.img -p SYS: -o {D}/o {I}",
       {"--dfxml", "link.img", "{I}"}},
      {"dfxml onto a hard link", "extract --dfxml {D}/hard.img -p SYS: -o {D}/o {I}", {"hard.img"}},
      {"bad-sector map onto the image", "ls -p SYS: --bad-sectors-out {I}={I} {I}", {"{I}"}},
      {"bad-sector map onto its mapfile",
       "ls -p SYS: --mapfile {I}={D}/m.map --bad-sectors-out {I}={D}/m.map {I}",
       {"--bad-sectors-out", "m.map", "the mapfile"}},
      {"report into a piece of a split set",
       "extract --hashes {D}/s.002 -p SYS: -o {D}/o {D}/s.000",
       {"s.002", "s.000"}},
      {"OUTDIR onto the image", "extract -p SYS: -o {I} {I}", {"-o", "{I}"}},
      {"two records in one file",
       "extract --hashes {D}/r.txt --dfxml {D}/./r.txt -p SYS: -o {D}/o {I}",
       {"--hashes", "--dfxml", "r.txt"}},
      {"two records, one through a link to a file not made yet",
       "extract --hashes {D}/dangling --dfxml {D}/later.txt -p SYS: -o {D}/o {I}",
       {"dangling", "later.txt"}},
  };
  for (const tagGuardCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string args = Expand(c.Args, Quote(image), Quote(d));
    const tagRun r = RunProgram(args, d);
    EXPECT_EQ(r.Status, 2) << r.Err;
    size_t at = 0;
    for (const std::string& named : c.Named) {
      const std::string want = Expand(named, image, d);
      at = r.Err.find(want, at);
      EXPECT_NE(at, std::string::npos) << "'" << want << "' in " << r.Err;
      if (at == std::string::npos) break;
    }
    EXPECT_TRUE(ReadAll(image) == original) << "the image was written";
    EXPECT_EQ(ReadAll(d + "/m.map"), map);
    EXPECT_TRUE(ReadAll(d + "/s.002") == piece) << "the piece was written";
    struct stat st;
    EXPECT_NE(stat((d + "/o").c_str(), &st), 0) << "OUTDIR was made";
    EXPECT_NE(stat((d + "/r.txt").c_str(), &st), 0);
    EXPECT_NE(stat((d + "/later.txt").c_str(), &st), 0);
  }

  // stdout sent by the shell onto the image.
  const std::string append = "TZ=UTC " + Quote(NWR_BINARY) +
                             " report --format hashdeep -p SYS: " + Quote(image) + " >>" +
                             Quote(image) + " 2>" + Quote(d + "/err");
  EXPECT_EQ(WEXITSTATUS(std::system(append.c_str())), 2);
  EXPECT_NE(ReadAll(d + "/err").find("stdout"), std::string::npos) << ReadAll(d + "/err");
  EXPECT_TRUE(ReadAll(image) == original) << "the image was written";

  // Outputs apart from the inputs and from each other are written; a
  // device that keeps nothing may take both records.
  tagRun r =
      RunProgram("extract --hashes /dev/null --dfxml /dev/null -p SYS: -o " + Quote(d + "/o") +
                     " --bad-sectors-out " + Quote(image + "=" + d + "/b.map") + " " + Quote(image),
                 d);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(ReadAll(d + "/o/A.TXT").size(), 3000u);
  EXPECT_FALSE(ReadAll(d + "/b.map").empty());
  EXPECT_TRUE(ReadAll(image) == original) << "the image was written";
}

}  // namespace
