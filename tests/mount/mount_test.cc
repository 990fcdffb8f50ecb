// The mount command through the kernel's FUSE, as a user reads a mounted
// volume: what diff -r, stat, getfattr and the shell's write commands see,
// reads over unreadable sectors, the mount point checks, detaching, and
// readers at once.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_run.h"
#include "imagebuilder/demo.h"
#include "imagebuilder/image_builder.h"
#include "mount/mount_run.h"
#include "support/temp_folder.h"

namespace {

// The values are packed as MS-DOS packs dates and times: bits 9-15 of the date are years since
// 1980, bits 5-8 the month, bits 0-4 the day, so 0x2465 is 18, 3, 5. The hour sits in bits 11-15
// of the time, so 0x5000 is 10.
constexpr uint16_t kDate = 0x2465;  // 1998-03-05
constexpr uint16_t kTime = 0x5000;  // 10:00:00

// The date goes in the high half and the time in the low half: Stamp(0x2462, 0x4000) is
// 0x24624000, which the attribute test expects back as 1998-03-02 08:00:00.
uint32_t Stamp(uint16_t date, uint16_t time) {
  return (static_cast<uint32_t>(date) << 16) | time;
}

// Both are needed by the tests here: the device to mount, and fusermount3 because CMountRun and
// UnmountBelow run it to unmount.
bool FuseThere() {
  return access("/dev/fuse", R_OK | W_OK) == 0 &&
         std::system("command -v fusermount3 >/dev/null") == 0;
}

// Images of a description written to a folder of the test, with a mount
// point and a place for extract's output beside them.
struct tagDisks {
  // In the tests a tagDisks is declared before its CMountRun, so the run is destroyed first and
  // has unmounted by the time this folder is removed.
  TempFolder Temp{"nwr-mount"};
  tagNwImages Images;
  // Write puts a space before each path, so this can follow the options directly; where it comes
  // first on a command line, substr(1) drops that space.
  std::string Args;  // the images, quoted

  // Not copyable, because the destructor unmounts whatever lies below the folder, and a copy that
  // ended early would do so under a mount still in use.
  tagDisks() = default;
  tagDisks(const tagDisks&) = delete;
  tagDisks& operator=(const tagDisks&) = delete;
  // Before the folder goes: a detached mount, or one whose program died.
  ~tagDisks() { UnmountBelow(Temp.Path()); }

  ::testing::AssertionResult Write(const tagNwImageSpec& spec) {
    // Building and writing share one error text, and the second is skipped if the first fails.
    // Args is appended to and not cleared, so call this once for each object, before Run, Sector,
    // Entry or Mapfile.
    std::string error;
    if (!BuildNwImages(spec, Images, error) || !WriteNwImages(Images, Temp.Path(), error))
      return ::testing::AssertionFailure() << error;
    for (const tagNwManifestDisk& d : Images.DiskInfo) Args += " " + Quote(d.Path);
    return ::testing::AssertionSuccess();
  }
  // The result of mkdir is not looked at; the path comes back either way.
  std::string Folder(const std::string& name) const {
    const std::string path = Temp / name;
    mkdir(path.c_str(), 0755);
    return path;
  }
  // The images come after args, so this suits commands that end with them. A mount command has its
  // mount point last and goes through RunProgram or CMountRun::Start instead.
  tagRun Run(const std::string& args) { return RunProgram(args + Args, Temp.Path()); }
  // The disk sector of byte offset of volume block (one-segment volumes).
  uint64_t Sector(uint32_t block, uint32_t offset) const {
    // Takes the first segment in the manifest, so block must not be below its FirstBlock. With
    // FirstBlock 0 and 8 sectors to a block, block 10 and offset 1024 give AbsoluteStart + 80 + 2.
    // The subtraction is widened to 64 bits before it is multiplied.
    const tagNwManifestSegment& s = Images.Segments[0];
    return s.AbsoluteStart + uint64_t{block - s.FirstBlock} * Images.Volumes[0].SectorsPerBlock +
           offset / 512;
  }
  // The pointer leads into Images and is good as long as that is unchanged; nullptr when no entry
  // of name space 0 has the path, so callers check it before they use Blocks.
  const tagNwManifestEntry* Entry(const std::string& path) const {
    for (const tagNwManifestEntry& e : Images.Volumes[0].Entries)
      if (e.Path == path && e.NameSpace == 0) return &e;
    return nullptr;
  }
  // A ddrescue mapfile of disk 0 whose sectors bad (ascending) were not read.
  std::string Mapfile(const std::vector<uint64_t>& bad) const {
    // Each line holds start, length and state, in bytes: + was read, - was not. For sector 10 bad
    // on a disk of 100 sectors the lines are 0x0 0x1400 +, 0x1400 0x200 - and 0x1600 0xB200 +,
    // which together cover the disk without a gap.
    const uint64_t total = Images.DiskInfo[0].Sectors;
    std::string text = "# Mapfile. Created by GNU ddrescue version 1.27\n0x0 + 1\n";
    char line[96];
    uint64_t at = 0;
    for (const uint64_t s : bad) {
      // No line is written for an empty gap, as between two bad sectors in a row or before a bad
      // sector 0. The order matters: at moves only past the sector just written, so an unsorted
      // list would give overlapping ranges.
      if (s > at) {
        std::snprintf(line, sizeof line, "0x%llX 0x%llX +\n",
                      static_cast<unsigned long long>(at * 512),
                      static_cast<unsigned long long>((s - at) * 512));
        text += line;
      }
      std::snprintf(line, sizeof line, "0x%llX 0x200 -\n",
                    static_cast<unsigned long long>(s * 512));
      text += line;
      at = s + 1;
    }
    std::snprintf(line, sizeof line, "0x%llX 0x%llX +\n", static_cast<unsigned long long>(at * 512),
                  static_cast<unsigned long long>((total - at) * 512));
    const std::string path = Temp / "disk0.map";
    WriteAll(path, text + line);
    // The option starts with a space so that it can be added straight after other arguments. It
    // names the disk by the same path that Args gives.
    return " --mapfile " + Quote(Images.DiskInfo[0].Path + "=" + path);
  }
  std::string Mapfile(uint64_t bad) const { return Mapfile(std::vector<uint64_t>{bad}); }
};

// The command's exit status, or -1 when the shell was ended by a signal or could not be started,
// so a test that expects 0 fails in those cases too.
int Shell(const std::string& cmd) {
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string& path) {
  return ReadAll(path);
}

// A volume with what the names and the listing order must show: a live
// and a deleted file of one name, a file already named as the second one
// would be numbered, a folder deleted with its files, a lost folder.
tagNwImageSpec NamesSpec() {
  tagNwImageSpec spec;
  spec.Disks.resize(1);
  tagNwVolumeSpec v;
  v.Name = "SYS";
  // 400 blocks on disk 0; EveryChangeIsRefused checks the size that statvfs gives against this
  // number.
  v.Segments = {{0, 400}};
  // Size and seed differ from those of the live A.TXT (900, 6), so the contents tell which of the
  // two files a name in the mount leads to.
  tagNwEntrySpec gone = NwFile("A.TXT", Bytes(700, 2));
  gone.Deleted = 1;
  tagNwEntrySpec goneDir = NwDir("OLD", {NwFile("X.DAT", Bytes(5000, 3))});
  goneDir.Deleted = 1;
  tagNwEntrySpec lost = NwDir("ORPHAN", {NwFile("O1.DAT", Bytes(100, 4))});
  lost.LostParent = 1;
  tagNwEntrySpec big = NwFile("BIG.BIN", Bytes(300000, 5));
  // The deleted A.TXT stands before the live one, so a listing that took names in this order would
  // give the plain name to the wrong file. The slash in A/B.TXT cannot stand in a file name on
  // Linux and is expected as A_B.TXT.
  v.Root = {gone,
            NwFile("A.TXT", Bytes(900, 6)),
            NwFile("A~1.TXT", Bytes(10, 7)),
            NwFile("A/B.TXT", Bytes(20, 8)),
            goneDir,
            NwDir("DOCS", {lost, big, NwFile("EMPTY.TXT", {})})};
  spec.Volumes.push_back(std::move(v));
  return spec;
}

class Mount : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test's body from running, so a machine without FUSE reports
    // skipped tests and not failed ones.
    if (!FuseThere()) GTEST_SKIP() << "no FUSE here (/dev/fuse, fusermount3)";
  }
};

// What diff -r finds between the mounted folder and what extract saves of
// the same path, the same options given to both.
TEST_F(Mount, ShowsWhatExtractSaves) {
  struct tagCase {
    const char* Name;
    uint8_t Demo;
    const char* Options;  // both commands
    const char* Path;     // -p of the mount; "" mounts every volume
    // extract -p, and the folder below OUTDIR that the mount shows (or
    // below the mount point: the volume folder)
    std::vector<std::pair<std::string, std::string>> Compare;
  };
  // With Path empty the mount point holds a folder for each volume; with a path the mount point is
  // that volume or folder itself. The names volume is run with and without --deleted, so both ways
  // of listing are compared.
  const tagCase cases[] = {
      // SYS: lost entries, a redirected unit; DATA: across two disks.
      {"demo volumes", 1, "", "", {{"SYS:", "SYS"}, {"DATA:", "DATA"}}},
      {"demo deleted", 1, "--deleted", "", {{"SYS:", "SYS"}, {"DATA:", "DATA"}}},
      {"one folder", 1, "", "SYS:SYSTEM", {{"SYS:SYSTEM", "SYSTEM"}}},
      {"names", 0, "--deleted", "SYS:", {{"SYS:", ""}}},
      {"names live", 0, "", "SYS:", {{"SYS:", ""}}},
  };
  for (const tagCase& c : cases) {
    SCOPED_TRACE(c.Name);
    tagDisks d;
    ASSERT_TRUE(d.Write(c.Demo ? NwDemoSpec() : NamesSpec()));
    const std::string point = d.Folder("mnt");
    CMountRun m;
    // Quoted, since the path passes through the shell that CMountRun::Start runs.
    const std::string p = *c.Path ? std::string(" -p ") + Quote(c.Path) : "";
    ASSERT_TRUE(m.Start(std::string(c.Options) + p + d.Args, point, d.Temp / "mount.err"))
        << m.Err();
    for (size_t i = 0; i < c.Compare.size(); ++i) {
      const auto& [path, below] = c.Compare[i];
      const std::string out = d.Temp / ("x" + std::to_string(i));
      d.Run("extract " + std::string(c.Options) + " -p " + Quote(path) + " -o " + Quote(out));
      // The extra folder level is on opposite sides. Without -p the mount has it: mnt/SYS is
      // compared with x0. With SYS:SYSTEM extract has it: mnt is compared with x0/SYSTEM. For a
      // whole volume named by -p neither has one, hence the empty second string.
      const std::string mounted = *c.Path ? point : point + "/" + below;
      const std::string saved = *c.Path ? out + (below.empty() ? "" : "/" + below) : out;
      // diff ends with 0 only when names and contents agree on both sides; its output goes to
      // stderr so that a failure shows the differences.
      EXPECT_EQ(Shell("diff -r " + Quote(mounted) + " " + Quote(saved) + " >&2"), 0) << path;
    }
    // Inode numbers unique in the mount, volume roots and made-up folders included.
    EXPECT_EQ(
        Shell("cd " + Quote(point) + " && test $(find . | wc -l) = $(find . -printf '%i\\n' | " +
              "sort -u | wc -l)"),
        0);
    EXPECT_EQ(m.Unmount(), 0) << m.Err();
    EXPECT_FALSE(IsMounted(point));
  }
}

// The names of the names volume: numbered as extract numbers them, live
// before deleted, lost entries under their made-up folder.
TEST_F(Mount, ListsNamesAsExtractGivesThem) {
  tagDisks d;
  ASSERT_TRUE(d.Write(NamesSpec()));
  const std::string point = d.Folder("mnt");
  CMountRun m;
  ASSERT_TRUE(m.Start("--deleted -p SYS:" + d.Args, point, d.Temp / "mount.err")) << m.Err();
  // With -f ls does not sort, so the file shows the order in which the mount itself returns the
  // names.
  EXPECT_EQ(Shell("cd " + Quote(point) + " && ls -f1 . DOCS KARV0000 >" + Quote(d.Temp / "ls")), 0);
  // The live A.TXT keeps its name, and since A~1.TXT is taken by a real file the deleted one
  // becomes A~2.TXT. The made-up folder KARV0000 comes after the live entries and before the
  // deleted ones, and ORPHAN is listed in it and not in DOCS.
  EXPECT_EQ(ReadFile(d.Temp / "ls"),
            ".:\n.\n..\nA.TXT\nA~1.TXT\nA_B.TXT\nDOCS\nKARV0000\nA~2.TXT\nOLD\n\n"
            "DOCS:\n.\n..\nBIG.BIN\nEMPTY.TXT\n\nKARV0000:\n.\n..\nORPHAN\n");
  const std::vector<uint8_t> live = Bytes(900, 6), gone = Bytes(700, 2);
  EXPECT_EQ(ReadFile(point + "/A.TXT"), std::string(live.begin(), live.end()));
  EXPECT_EQ(ReadFile(point + "/A~2.TXT"), std::string(gone.begin(), gone.end()));
  EXPECT_EQ(m.Unmount(), 0) << m.Err();
}

// stat and getfattr give the fields that ls --json gives, in the zone of
// --timezone.
TEST_F(Mount, AttributesAreThoseOfLsJson) {
  tagNwImageSpec spec;
  spec.Disks.resize(1);
  tagNwVolumeSpec v;
  v.Name = "SYS";
  v.Segments = {{0, 300}};
  tagNwEntrySpec all = NwFile("ALL.TXT", Bytes(9000, 1), kDate, kTime);
  // Both attribute fields end up in one list: 0x21 is read-only and archive, and the bits of
  // MoreAttributes below add transactional and copy-inhibit to the text expected from getfattr.
  all.Attributes = 0x21;
  all.Fields.MoreAttributes = 0x00081000;
  all.Fields.Created = Stamp(0x2462, 0x4000);
  all.Fields.Owner = 0x01000002;
  all.Fields.Archived = Stamp(0x2463, 0x6000);
  all.Fields.Archiver = 0x00000001;
  all.Fields.Modifier = 0x0A0B0C0D;
  // A date without a time, 1998-03-06; the check of st_atime below takes it as midnight in the
  // chosen zone.
  all.Fields.Accessed = 0x2466;
  tagNwEntrySpec gone = NwFile("GONE.DAT", Bytes(700, 2), kDate, kTime);
  gone.Deleted = 1;
  gone.Fields.DeletedAt = Stamp(0x2466, 0x8000);
  gone.Fields.Deleter = 0x00000001;
  tagNwEntrySpec packed = NwFile("PACKED.DAT", NwCompressedData(50000, Bytes(3000, 3)));
  packed.Compressed = 1;
  tagNwEntrySpec docs = NwDir("DOCS", {gone, packed, NwFile("PLAIN.TXT", Bytes(10, 4))});
  docs.Fields.Created = Stamp(0x2461, 0);
  docs.Fields.Owner = 3;
  v.Root = {all, docs};
  spec.Volumes.push_back(std::move(v));
  tagDisks d;
  ASSERT_TRUE(d.Write(spec));
  const std::string point = d.Folder("mnt");
  CMountRun m;
  // One string for both commands, so that ls and the mount work with the same zone and the same
  // set of entries.
  const std::string zone = " --timezone America/New_York --deleted";
  ASSERT_TRUE(m.Start(zone + " -p SYS:" + d.Args, point, d.Temp / "mount.err")) << m.Err();

  const tagRun ls = d.Run("ls -R --json" + zone + " -p SYS:");
  ASSERT_EQ(ls.Status, 0) << ls.Err;
  const nlohmann::json entries = nlohmann::json::parse(ls.Out);
  // ALL.TXT, DOCS and the three files in DOCS. The count is asserted because the loop below would
  // pass without checking anything on an empty list.
  ASSERT_EQ(entries.size(), 5u);
  for (const nlohmann::json& e : entries) {
    // Drops the four characters of SYS:, as the volume's root is the mount point itself:
    // SYS:DOCS/GONE.DAT is looked up as DOCS/GONE.DAT.
    const std::string path = point + "/" + e["path"].get<std::string>().substr(4);
    SCOPED_TRACE(path);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << std::strerror(errno);
    const bool dir = e["type"] == "dir";
    EXPECT_EQ(st.st_mode, dir ? (S_IFDIR | 0555u) : (S_IFREG | 0444u));
    // The size is compared for uncompressed files only; folders and PACKED.DAT are left out.
    if (!dir && e["compressed"] == false) {
      EXPECT_EQ(st.st_size, e["size"].get<off_t>());
    }
    // The modification time from the raw date and time, in New York (UTC-5 in March).
    struct tm t {};
    const std::string date = e["date"], time = e["time"];
    std::sscanf((date + " " + time).c_str(), "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday,
                &t.tm_hour, &t.tm_min, &t.tm_sec);
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    // timegm takes the fields as UTC, so the zone's five hours are added by hand: 10:00:00 in New
    // York is 15:00:00 UTC. The fixed offset holds for dates outside summer time.
    const time_t modified = timegm(&t) + 5 * 3600;
    EXPECT_EQ(st.st_mtime, modified);
    EXPECT_EQ(st.st_ctime, modified);
    if (e["accessed"].is_null()) {
      // An entry without an access date shows its modification time instead, and the change time
      // above is the modification time as well.
      EXPECT_EQ(st.st_atime, modified);
    } else {
      std::sscanf(e["accessed"].get<std::string>().c_str(), "%d-%d-%d", &t.tm_year, &t.tm_mon,
                  &t.tm_mday);
      t.tm_year -= 1900;
      t.tm_mon -= 1;
      // The fields still hold the modification time from above and have to be cleared to get
      // midnight; for ALL.TXT the result is 1998-03-06 05:00:00 UTC.
      t.tm_hour = t.tm_min = t.tm_sec = 0;
      EXPECT_EQ(st.st_atime, timegm(&t) + 5 * 3600);
    }
    char value[256];
    const ssize_t n = getxattr(path.c_str(), "user.nwrecover.entry_id", value, sizeof value);
    ASSERT_GT(n, 0);
    // getxattr does not end the value with a zero byte, so the string is built from the length
    // returned. The number is in decimal.
    EXPECT_EQ(std::string(value, static_cast<size_t>(n)),
              std::to_string(e["entry_id"].get<uint32_t>()));
  }
  // Inode numbers unique in the mount.
  EXPECT_EQ(Shell("cd " + Quote(point) +
                  " && test $(find . | wc -l) = $(find . -printf '%i\\n' | "
                  "sort -u | wc -l)"),
            0);

  // Run from inside the mount because getfattr strips the slash from absolute names and says so on
  // stderr, which is captured here too.
  ASSERT_EQ(Shell("cd " + Quote(point) +
                  " && getfattr -d -m user.nwrecover ALL.TXT DOCS "
                  "DOCS/GONE.DAT DOCS/PACKED.DAT >" +
                  Quote(d.Temp / "attrs") + " 2>&1"),
            0);
  const std::string attrs = ReadFile(d.Temp / "attrs");
  // Fields left unset in the description have no line: DOCS shows no modifier and no archived
  // date. The times are the stamps above decoded, such as 0x2466 with 0x8000 for GONE.DAT, which
  // is 1998-03-06 at 16:00, with New York's offset added as text.
  EXPECT_EQ(attrs,
            "# file: ALL.TXT\n"
            "user.nwrecover.archived=\"1998-03-03T12:00:00-05:00\"\n"
            "user.nwrecover.archiver=\"00000001\"\n"
            "user.nwrecover.attributes=\"read-only,archive,transactional,copy-inhibit\"\n"
            "user.nwrecover.compressed=\"0\"\n"
            "user.nwrecover.created=\"1998-03-02T08:00:00-05:00\"\n"
            "user.nwrecover.deleted_entry=\"0\"\n"
            "user.nwrecover.entry_id=\"2\"\n"
            "user.nwrecover.modifier=\"0A0B0C0D\"\n"
            "user.nwrecover.owner=\"01000002\"\n\n"
            "# file: DOCS\n"
            "user.nwrecover.attributes=\"directory\"\n"
            "user.nwrecover.compressed=\"0\"\n"
            "user.nwrecover.created=\"1998-03-01T00:00:00-05:00\"\n"
            "user.nwrecover.deleted_entry=\"0\"\n"
            "user.nwrecover.entry_id=\"3\"\n"
            "user.nwrecover.owner=\"00000003\"\n\n"
            "# file: DOCS/GONE.DAT\n"
            "user.nwrecover.attributes=\"\"\n"
            "user.nwrecover.compressed=\"0\"\n"
            "user.nwrecover.deleted=\"1998-03-06T16:00:00-05:00\"\n"
            "user.nwrecover.deleted_entry=\"1\"\n"
            "user.nwrecover.deleter=\"00000001\"\n"
            "user.nwrecover.entry_id=\"4\"\n\n"
            "# file: DOCS/PACKED.DAT\n"
            "user.nwrecover.attributes=\"compressed\"\n"
            "user.nwrecover.compressed=\"1\"\n"
            "user.nwrecover.deleted_entry=\"0\"\n"
            "user.nwrecover.entry_id=\"5\"\n\n");
  EXPECT_EQ(m.Unmount(), 0) << m.Err();
}

// Every change answers EROFS, and nothing changes.
TEST_F(Mount, EveryChangeIsRefused) {
  tagDisks d;
  ASSERT_TRUE(d.Write(NamesSpec()));
  const std::string point = d.Folder("mnt");
  CMountRun m;
  ASSERT_TRUE(m.Start("-p SYS:" + d.Args, point, d.Temp / "mount.err")) << m.Err();
  const std::string file = point + "/A.TXT", dir = point + "/DOCS";
  // Each call returns -1 when it fails. They run in turn on the same mount, and as none may take
  // effect, A.TXT and DOCS are still there for the later ones.
  const struct {
    const char* Name;
    std::function<int()> Change;
  } changes[] = {
      {"write", [&] { return open(file.c_str(), O_WRONLY); }},
      {"truncate", [&] { return truncate(file.c_str(), 0); }},
      {"create", [&] { return open((point + "/NEW.TXT").c_str(), O_WRONLY | O_CREAT, 0644); }},
      {"touch", [&] { return utimensat(AT_FDCWD, file.c_str(), nullptr, 0); }},
      {"chmod", [&] { return chmod(file.c_str(), 0644); }},
      {"rm", [&] { return unlink(file.c_str()); }},
      {"rmdir", [&] { return rmdir(dir.c_str()); }},
      {"mkdir", [&] { return mkdir((point + "/NEW").c_str(), 0755); }},
      {"rename", [&] { return rename(file.c_str(), (point + "/B.TXT").c_str()); }},
      {"link", [&] { return link(file.c_str(), (point + "/B.TXT").c_str()); }},
      {"symlink", [&] { return symlink("A.TXT", (point + "/B.TXT").c_str()); }},
      {"setxattr", [&] { return setxattr(file.c_str(), "user.x", "1", 1, 0); }},
      {"removexattr", [&] { return removexattr(file.c_str(), "user.nwrecover.entry_id"); }},
  };
  for (const auto& c : changes) {
    // Cleared before each call so that an EROFS left by the one before cannot pass for this one's.
    errno = 0;
    EXPECT_EQ(c.Change(), -1) << c.Name;
    EXPECT_EQ(errno, EROFS) << c.Name << ": " << std::strerror(errno);
  }
  // df: the volume's size, no room, read-only.
  struct statvfs fs;
  ASSERT_EQ(statvfs(point.c_str(), &fs), 0);
  // f_blocks counts in units of f_frsize, so the product is compared: 400 blocks of 4096 bytes are
  // 1638400 bytes, whatever unit the mount chose.
  EXPECT_EQ(uint64_t{fs.f_blocks} * fs.f_frsize, 400u * 4096u);
  EXPECT_EQ(fs.f_bavail, 0u);
  EXPECT_NE(fs.f_flag & ST_RDONLY, 0u);
  // The shell's words for it.
  EXPECT_NE(Shell("touch " + Quote(file) + " 2>" + Quote(d.Temp / "touch")), 0);
  EXPECT_NE(ReadFile(d.Temp / "touch").find("Read-only file system"), std::string::npos);
  const std::vector<uint8_t> live = Bytes(900, 6);
  // The content is read after all the attempts, to show that a refused call left nothing changed.
  EXPECT_EQ(ReadFile(file), std::string(live.begin(), live.end()));
  EXPECT_EQ(m.Unmount(), 0) << m.Err();
}

// A file of five 4 KB blocks with one unreadable sector in its third:
// the reads over it fail with EIO, the rest of the file reads; with
// --zeros the file reads as extract saves it. Either way the run ends 1
// with the unreadable report.
TEST_F(Mount, AnUnreadableSectorFailsOnlyTheReadsOverIt) {
  tagNwImageSpec spec;
  spec.Disks.resize(1);
  tagNwVolumeSpec v;
  v.Name = "SYS";
  v.Segments = {{0, 300}};
  tagNwEntrySpec f = NwFile("F.DAT", Bytes(5 * 4096, 9));
  // The test relies on each 4 KB of the file having an entry of its own in Blocks, so that
  // Blocks[2] is bytes 8192-12287.
  f.WholeBlocks = 1;
  v.Root = {f, NwFile("OK.TXT", Bytes(100, 1))};
  spec.Volumes.push_back(std::move(v));
  tagDisks d;
  ASSERT_TRUE(d.Write(spec));
  const tagNwManifestEntry* e = d.Entry("F.DAT");
  ASSERT_NE(e, nullptr);
  // Offset 1024 in the third block is byte 8192 + 1024 = 9216 of the file, and the sector ends 512
  // bytes later.
  const uint64_t bad = d.Sector(e->Blocks[2], 1024);  // file bytes 9216-9727
  const std::string map = d.Mapfile(bad);
  const std::vector<uint8_t> data = Bytes(5 * 4096, 9);
  {
    const std::string point = d.Folder("mnt");
    CMountRun m;
    const std::string out = d.Temp / "bad.map";
    ASSERT_TRUE(m.Start(map + " --bad-sectors-out " + Quote(d.Images.DiskInfo[0].Path + "=" + out) +
                            " -p SYS:" + d.Args,
                        point, d.Temp / "mount.err"))
        << m.Err();
    const int fd = open((point + "/F.DAT").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> got(4096);
    // The whole blocks on both sides of the damaged one must read in full and match, so the fault
    // may not spread to its neighbours.
    for (const uint32_t block : {0u, 1u, 3u, 4u}) {
      ASSERT_EQ(pread(fd, got.data(), 4096, block * 4096), 4096) << block << std::strerror(errno);
      EXPECT_EQ(std::memcmp(got.data(), data.data() + block * 4096, 4096), 0) << block;
    }
    errno = 0;
    // Exactly the bad sector is asked for, so there is no readable part that could be returned as
    // a short read.
    EXPECT_EQ(pread(fd, got.data(), 512, 9216), -1);
    EXPECT_EQ(errno, EIO);
    close(fd);
    char value[64];
    const ssize_t n =
        getxattr((point + "/F.DAT").c_str(), "user.nwrecover.unreadable", value, sizeof value);
    ASSERT_GT(n, 0);
    // The range is in bytes of the file, both ends included: 9216 + 512 - 1 is 9727.
    EXPECT_EQ(std::string(value, static_cast<size_t>(n)), "9216-9727");
    EXPECT_EQ(
        getxattr((point + "/OK.TXT").c_str(), "user.nwrecover.unreadable", value, sizeof value),
        -1);
    // The messages are looked for after Unmount, which waits for the program to end; before that
    // stderr may not hold the final report.
    EXPECT_EQ(m.Unmount(), 1) << m.Err();
    EXPECT_NE(m.Err().find("nwrecover: SYS:F.DAT: Read Error: Bytes 9216-9727 Could Not Be Read"),
              std::string::npos)
        << m.Err();
    EXPECT_NE(
        m.Err().find("nwrecover: disk 0: 1 sector(s) could not be read: " + std::to_string(bad)),
        std::string::npos)
        << m.Err();
  }
  {
    const std::string point = d.Folder("mnt2");
    CMountRun m;
    ASSERT_TRUE(m.Start("--zeros" + map + " -p SYS:" + d.Args, point, d.Temp / "mount2.err"))
        << m.Err();
    const std::string out = d.Temp / "x";
    // extract gets the same map but no --zeros, and still saves the file at full length; like the
    // mount it ends with 1 because of the bad sector.
    EXPECT_EQ(d.Run("extract" + map + " -p SYS: -o " + Quote(out)).Status, 1);
    EXPECT_EQ(ReadFile(point + "/F.DAT"), ReadFile(out + "/F.DAT"));
    EXPECT_EQ(ReadFile(point + "/F.DAT").size(), data.size());
    EXPECT_EQ(m.Unmount(), 1) << m.Err();
    const std::string err = m.Err();
    const std::string named =
        "nwrecover: SYS:F.DAT: Read Error: 1 Unreadable Sectors Read As Zeros, Bytes 9216-9727\n";
    EXPECT_NE(err.find(named), std::string::npos) << err;
    // The first and the last place found are the same, so the line is there once, although the
    // file was read twice through the mount.
    EXPECT_EQ(err.find(named), err.rfind(named)) << err;
  }
}

// A mount point must be an empty folder, -p a volume or a folder.
TEST_F(Mount, RefusesWhatItCannotMount) {
  tagDisks d;
  ASSERT_TRUE(d.Write(NamesSpec()));
  const std::string full = d.Folder("full");
  WriteAll(full + "/something", "x");
  const std::string empty = d.Folder("empty");
  // Message need only be part of stderr. The cases cover the mount point (full, a file, missing),
  // the path after -p (a file, no such folder, no such volume), an unknown FUSE option and a
  // --report that names one of the images.
  const struct {
    std::string Args;
    std::string Message;
  } cases[] = {
      {"mount -f" + d.Args + " " + Quote(full),
       "nwrecover: the mount point " + full + " is not an empty folder\n"},
      {"mount -f" + d.Args + " " + Quote(full + "/something"),
       "nwrecover: the mount point " + full + "/something is not an empty folder\n"},
      {"mount -f" + d.Args + " " + Quote(d.Temp / "missing"),
       "nwrecover: the mount point " + d.Temp / "missing" + " is not an empty folder\n"},
      {"mount -f -p SYS:A.TXT" + d.Args + " " + Quote(empty),
       "nwrecover: SYS:A.TXT is a file: -p names a volume or a folder to mount\n"},
      {"mount -f -p SYS:NONE" + d.Args + " " + Quote(empty),
       "nwrecover: no such folder: SYS:NONE\n"},
      {"mount -f -p NOVOL:" + d.Args + " " + Quote(empty),
       "nwrecover: no volume 'NOVOL' (see nwrecover volumes)\n"},
      {"mount -f -X no_such_option" + d.Args + " " + Quote(empty), "FUSE refused the options"},
      {"mount -f --report " + Quote(d.Images.DiskInfo[0].Path) + d.Args + " " + Quote(empty),
       "--report"},
  };
  for (const auto& c : cases) {
    const tagRun r = RunProgram(c.Args, d.Temp.Path());
    // 2 is the status of a refused command, apart from the 1 of a run that mounted but met
    // unreadable data.
    EXPECT_EQ(r.Status, 2) << c.Args << "\n" << r.Err;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << c.Args << "\n" << r.Err;
    EXPECT_FALSE(IsMounted(empty));
  }
}

// Without -f the program returns once the mount is ready; the detached
// process writes its report to --report at unmount. SIGTERM unmounts a
// foreground mount.
TEST_F(Mount, DetachesAndEndsOnUnmountOrSignal) {
  tagNwImageSpec spec;
  spec.Disks.resize(1);
  tagNwVolumeSpec v;
  v.Name = "SYS";
  v.Segments = {{0, 300}};
  tagNwEntrySpec f = NwFile("F.DAT", Bytes(3 * 4096, 9));
  f.WholeBlocks = 1;
  v.Root = {f};
  spec.Volumes.push_back(std::move(v));
  tagDisks d;
  ASSERT_TRUE(d.Write(spec));
  // The first sector of the second block, bytes 4096-4607 of F.DAT, so the cat below must fail.
  const uint64_t bad = d.Sector(d.Entry("F.DAT")->Blocks[1], 0);
  const std::string map = d.Mapfile(bad);
  const std::string point = d.Folder("mnt");
  const std::string report = d.Temp / "report.txt";
  // Not through CMountRun, which adds -f: this call has to come back by itself while the mount
  // stays. If the test stops early, the destructor of tagDisks unmounts.
  const tagRun started = RunProgram(
      "mount --report " + Quote(report) + map + d.Args + " " + Quote(point), d.Temp.Path());
  ASSERT_EQ(started.Status, 0) << started.Err;
  ASSERT_TRUE(IsMounted(point));
  EXPECT_NE(Shell("cat " + Quote(point + "/SYS/F.DAT") + " >/dev/null 2>&1"), 0);
  ASSERT_EQ(Shell("fusermount3 -u " + Quote(point)), 0);
  std::string text;
  // The detached process is not a child of the test and cannot be waited for, so the report is
  // read again every 20 ms, 500 times or about 10 s at most, until its line on unreadable sectors
  // is there.
  for (int i = 0; i < 500 && text.find("could not be read: ") == std::string::npos; ++i) {
    usleep(20000);
    text = ReadFile(report);
  }
  EXPECT_NE(text.find("nwrecover: disk 0: 1 sector(s) could not be read: " + std::to_string(bad)),
            std::string::npos)
      << text;

  for (const int sig : {SIGTERM, SIGINT}) {
    CMountRun m;
    // No map is given here, so nothing is unreadable and a status of 0 can be expected. Without -p
    // the files are below the volume's folder SYS.
    ASSERT_TRUE(m.Start(d.Args.substr(1), point, d.Temp / "mount.err")) << m.Err();
    // A folder and a file still open when the mount ends: what the program
    // held for them is given back all the same (a sanitizer build of it
    // fails its exit on a leak).
    const int folder = open((point + "/SYS").c_str(), O_RDONLY | O_DIRECTORY);
    const int file = open((point + "/SYS/F.DAT").c_str(), O_RDONLY);
    EXPECT_GE(folder, 0) << sig;
    EXPECT_GE(file, 0) << sig;
    // A program killed by the signal would give 128 plus its number, 143 for SIGTERM or 130 for
    // SIGINT; 0 means that it caught the signal and ended in order.
    EXPECT_EQ(m.Signal(sig), 0) << sig << ": " << m.Err();
    EXPECT_FALSE(IsMounted(point)) << sig;
    if (folder >= 0) close(folder);
    if (file >= 0) close(file);
  }
}

// A listing started again at an offset it gave goes on where it was.
TEST_F(Mount, AListingResumesAtItsOffset) {
  tagNwImageSpec spec;
  spec.Disks.resize(1);
  tagNwVolumeSpec v;
  v.Name = "SYS";
  v.BlockShift = 7;
  constexpr uint32_t kFiles = 20000;
  char name[16];
  for (uint32_t i = 0; i < kFiles; ++i) {
    std::snprintf(name, sizeof name, "F%07u", i);
    v.Root.push_back(NwFile(name, {}));
  }
  // 20000 / 256 + 256 is 78 + 256 = 334 blocks; the files are empty, so the number of entries and
  // not their data sets the need.
  v.Segments = {{0, kFiles / 256 + 256}};
  spec.Volumes.push_back(std::move(v));
  tagDisks d;
  ASSERT_TRUE(d.Write(spec));
  const std::string point = d.Folder("mnt");
  CMountRun m;
  ASSERT_TRUE(m.Start("-p SYS:" + d.Args, point, d.Temp / "mount.err")) << m.Err();
  DIR* dir = opendir(point.c_str());
  ASSERT_NE(dir, nullptr);
  std::vector<std::pair<long, std::string>> marks;
  std::set<std::string> names;
  while (const dirent* e = readdir(dir)) {
    names.insert(e->d_name);
    // The set grows by one for each new name, . and .. included. At 3001 names the offset is noted
    // with an empty name, and the entry read next, the 3002nd, fills it in. This gives marks at
    // 3001, 6002 and so on up to 18006, each with a successor among the 20002 names.
    if (names.size() % 3001 == 0) marks.emplace_back(telldir(dir), "");
    if (!marks.empty() && marks.back().second.empty() && names.size() % 3001 == 1)
      marks.back().second = e->d_name;
  }
  closedir(dir);
  // The two more are . and .. themselves. Since this is a set, a name returned twice in place of a
  // missing one would make the count too small.
  EXPECT_EQ(names.size(), kFiles + 2u);
  ASSERT_FALSE(marks.empty());
  // Each from a fresh listing.
  for (const auto& [offset, next] : marks) {
    DIR* again = opendir(point.c_str());
    ASSERT_NE(again, nullptr);
    // The offset comes from a stream that is closed by now, so it has to mean the same place to
    // the mount under any open handle, without the entries before it having been read.
    seekdir(again, offset);
    const dirent* e = readdir(again);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->d_name), next);
    closedir(again);
  }
  EXPECT_EQ(m.Unmount(), 0) << m.Err();
}

// Eight readers at once, each over another file in interleaved ranges of
// odd sizes, every byte checked.
TEST_F(Mount, EightReadersAtOnceReadEveryByte) {
  tagNwImageSpec spec;
  spec.Disks.resize(1);
  tagNwVolumeSpec v;
  v.Name = "SYS";
  v.Segments = {{0, 2000}};
  for (uint32_t i = 0; i < 8; ++i)
    v.Root.push_back(NwFile("F" + std::to_string(i) + ".DAT", Bytes(200000 + i * 37111, 100 + i)));
  spec.Volumes.push_back(std::move(v));
  tagDisks d;
  ASSERT_TRUE(d.Write(spec));
  const std::string point = d.Folder("mnt");
  // The same reads are done on two mounts, one after the other at the same point, without and with
  // -s.
  for (const char* serving : {"", "-s "}) {
    SCOPED_TRACE(serving);
    CMountRun m;
    ASSERT_TRUE(m.Start(serving + std::string("-p SYS:") + d.Args, point, d.Temp / "mount.err"))
        << m.Err();
    // Shared by all the threads, hence atomic; they only count, and the one check is made after
    // they have been joined.
    std::atomic<uint32_t> wrong{0};
    std::vector<std::thread> readers;
    // i is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference and outlives them, as they are joined below.
    for (uint32_t i = 0; i < 8; ++i)
      readers.emplace_back([&, i] {
        const std::vector<uint8_t> want = Bytes(200000 + i * 37111, 100 + i);
        const int fd =
            open((point + "/F" + std::to_string(i) + ".DAT").c_str(), O_RDONLY | O_DIRECT);
        if (fd < 0) {
          ++wrong;
          return;
        }
        // 4096 bytes for reader 0 up to 32768 for reader 7. O_DIRECT keeps the reads from being
        // served out of the page cache, and the steps and offsets are multiples of 4096 to suit
        // it.
        const size_t step = 4096 * (i + 1);
        std::vector<uint8_t> got(step);
        // Every other range first, then the ones between.
        for (size_t pass = 0; pass < 2; ++pass)
          for (size_t at = pass * step; at < want.size(); at += 2 * step) {
            const ssize_t n = pread(fd, got.data(), step, static_cast<off_t>(at));
            // The last range is cut at the end of the file: F0.DAT has 200000 bytes, so the read
            // at 196608 must return 3392.
            const size_t expect = std::min(step, want.size() - at);
            if (n != static_cast<ssize_t>(expect) ||
                std::memcmp(got.data(), want.data() + at, expect))
              ++wrong;
          }
        close(fd);
      });
    // Joined before Unmount, so that no reader still has a file open when the mount is taken down.
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0u);
    EXPECT_EQ(m.Unmount(), 0) << m.Err();
  }
}

}  // namespace

namespace {

// A volume whose second disk is left out mounts; a file in the segment
// found reads, one with blocks in the missing segment fails with EIO, and
// the run ends 1.
TEST_F(Mount, AVolumeWithASegmentMissingMounts) {
  tagNwImageSpec spec;
  spec.Disks = {{}, {}};
  tagNwVolumeSpec data;
  data.Name = "DATA";
  data.BlockShift = 4;
  // The volume has one segment of 64 blocks on each disk; leaving out the second disk takes away
  // the upper half of its blocks.
  data.Segments = {{0, 64}, {1, 64}};
  tagNwEntrySpec small = NwFile("SMALL.TXT", Bytes(1000, 1));
  small.WholeBlocks = 1;
  data.Root = {small, NwFile("WIDE.BIN", Bytes(100 * 8192, 2))};
  spec.Volumes = {data};
  tagDisks d;
  ASSERT_TRUE(d.Write(spec));
  const tagNwManifestVolume& v = d.Images.Volumes[0];
  // The volume lists its segments as indexes into Images.Segments. Block numbers run on through
  // the volume, so a block from secondFirst upwards lies on the disk left out.
  const uint32_t secondFirst = d.Images.Segments[v.Segments.at(1)].FirstBlock;
  const tagNwManifestEntry *inFirst = nullptr, *inSecond = nullptr;
  for (const tagNwManifestEntry& e : v.Entries) {
    // Which file lies where is taken from the manifest and not assumed. Entries that are deleted,
    // lost or without blocks are passed over, since they would not be found under their plain path
    // or have no data to place.
    if (e.Directory || e.Deleted || e.Lost || e.Blocks.empty() || e.NameSpace != 0) continue;
    const bool second =
        std::any_of(e.Blocks.begin(), e.Blocks.end(), [&](uint32_t b) { return b >= secondFirst; });
    if (second && !inSecond) inSecond = &e;
    if (!second && !inFirst) inFirst = &e;
  }
  ASSERT_NE(inFirst, nullptr);
  ASSERT_NE(inSecond, nullptr);
  const std::string point = d.Folder("mnt");
  CMountRun m;
  // Only the first disk is named, in place of d.Args, which would give both.
  ASSERT_TRUE(m.Start(Quote(d.Images.DiskInfo[0].Path), point, d.Temp / "mount.err")) << m.Err();
  EXPECT_EQ(ReadFile(point + "/DATA/" + inFirst->Path),
            std::string(inFirst->Data.begin(), inFirst->Data.end()))
      << inFirst->Path;
  const int fd = open((point + "/DATA/" + inSecond->Path).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << inSecond->Path;
  std::vector<char> buffer(inSecond->Data.size());
  ssize_t n = 0;
  size_t got = 0;
  // Reads on until an error, since the blocks in the first segment may be returned before it. If
  // the file could be read whole, the buffer would be full, the last read would ask for 0 bytes
  // and return 0, and the check for -1 would fail.
  while ((n = read(fd, buffer.data() + got, buffer.size() - got)) > 0)
    got += static_cast<size_t>(n);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(errno, EIO);
  close(fd);
  EXPECT_EQ(m.Unmount(), 1) << m.Err();
  EXPECT_NE(m.Err().find("1 of its 2 segments found"), std::string::npos) << m.Err();
}

}  // namespace

namespace {

// Directory sectors that neither copy gives: the entries in them are lost
// from the mount as from extract, and the run ends 1 saying so.
TEST_F(Mount, UnreadableDirectorySectorsLoseTheirEntriesAsExtractDoes) {
  tagNwImageSpec spec;
  spec.Disks.resize(1);
  tagNwVolumeSpec v;
  v.Name = "SYS";
  v.Segments = {{0, 300}};
  for (uint32_t i = 0; i < 40; ++i)
    v.Root.push_back(NwFile("F" + std::to_string(i) + ".TXT", Bytes(100 + i, i)));
  spec.Volumes.push_back(std::move(v));
  tagDisks d;
  ASSERT_TRUE(d.Write(spec));
  const tagNwManifestVolume& volume = d.Images.Volumes[0];
  // Entries 8-11 of the directory in both copies.
  std::vector<uint64_t> bad = {d.Sector(volume.Dir1.at(0), 1024),
                               d.Sector(volume.Dir2.at(0), 1024)};
  // Mapfile needs its sectors ascending, and nothing here says which copy of the directory lies
  // first on the disk.
  std::sort(bad.begin(), bad.end());
  const std::string map = d.Mapfile(bad);
  const std::string point = d.Folder("mnt");
  CMountRun m;
  ASSERT_TRUE(m.Start(map + " -p SYS:" + d.Args, point, d.Temp / "mount.err")) << m.Err();
  const std::string out = d.Temp / "x";
  EXPECT_EQ(d.Run("extract" + map + " -p SYS: -o " + Quote(out)).Status, 1);
  EXPECT_EQ(Shell("diff -r " + Quote(point) + " " + Quote(out) + " >&2"), 0);
  // Shows that entries really are missing; without this the diff would also pass if both commands
  // had found all 40 files.
  EXPECT_EQ(Shell("test $(ls " + Quote(point) + " | wc -l) -lt 40"), 0);
  EXPECT_EQ(m.Unmount(), 1) << m.Err();
  EXPECT_NE(m.Err().find("directory sector(s) could not be read from either copy"),
            std::string::npos)
      << m.Err();
}

}  // namespace
