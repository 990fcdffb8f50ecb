// extract run as the real program on damaged volumes: what counts as a
// problem, a full disk, folders that the directory names twice, and
// directory entries of nothing but zeros.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "imagebuilder/image_builder.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// A folder for the images and the output, removed at the end.
struct tagWork {
  // Declared before Path because members are initialised in order and Path is read from it.
  TempFolder Temp{"nwr-extract"};
  std::string Path = Temp.Path();
  tagNwImages Images;
  ::testing::AssertionResult Build(std::vector<tagNwEntrySpec> root) {
    tagNwImageSpec spec;
    spec.Disks.resize(1);
    tagNwVolumeSpec v;
    v.Name = "SYS";
    v.Segments = {{0, 600}};
    v.Root = std::move(root);
    spec.Volumes.push_back(v);
    std::string error;
    // The builder's error text travels in the assertion result, so a failed
    // ASSERT_TRUE(w.Build(...)) prints the reason.
    if (!BuildNwImages(spec, Images, error)) return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult Write() {
    // Kept apart from Build so that a test can damage Images in memory in between; a patch made
    // after this call would not reach the image files that the program reads.
    std::string error;
    if (!WriteNwImages(Images, Path, error)) return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
  }
  // The match is on the full path and on name space 0, so an entry's names in other name spaces
  // are passed over. The pointer leads into Images and is null for an unknown path, which the
  // callers do not check.
  const tagNwManifestEntry* Entry(const std::string& path) const {
    for (const tagNwManifestEntry& e : Images.Volumes[0].Entries)
      if (e.Path == path && e.NameSpace == 0) return &e;
    return nullptr;
  }
  tagRun Run(const std::string& args) {
    return RunProgram(args + " " + Quote(Images.DiskInfo[0].Path), Path);
  }
};

// The tests patch such a file's chain by block number, so its data has to lie in blocks of its
// own, which the manifest then lists in Blocks.
tagNwEntrySpec Blocks(const std::string& name, size_t size, uint32_t seed) {
  tagNwEntrySpec e = NwFile(name, Bytes(size, seed));
  e.WholeBlocks = 1;
  return e;
}

// The regular files below folder, relative to it, sorted.
std::vector<std::string> Files(const fs::path& folder) {
  std::vector<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) paths.push_back(fs::relative(e.path(), folder).string());
  // Directory iteration has no fixed order, so the list is sorted before a test compares it with
  // another.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The modification time of path, 0 when it cannot be read.
long long ModifiedTime(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : 0;
}

TEST(Extract, ACompressedFileIsShortOnlyWhenItsChainEndsBeforeItsSize) {
  tagWork w;
  tagNwEntrySpec loops = Blocks("LOOPS.DAT", 5 * 4096, 1);
  loops.Compressed = 1;
  tagNwEntrySpec stored = NwFile("STORED.DAT", NwCompressedData(90000, Bytes(3000, 2)));
  stored.Compressed = 1;
  stored.SizeField = 90000;
  ASSERT_TRUE(w.Build({loops, stored}));
  const tagNwManifestEntry* l = w.Entry("LOOPS.DAT");
  ASSERT_TRUE(PatchNwFatEntry(w.Images, 0, l->Blocks[2], 2, l->Blocks[0], 3));
  ASSERT_TRUE(w.Write());

  const tagRun r = w.Run("extract -p SYS: -o " + Quote(w.Path + "/saved"));
  EXPECT_EQ(r.Status, 1) << r.Err;
  EXPECT_NE(
      r.Err.find("nwrecover: SYS:LOOPS.DAT: Its Block Chain Loops: 12288 Of 20480 Bytes Saved"),
      std::string::npos)
      << r.Err;
  EXPECT_NE(
      r.Err.find("nwrecover: warning: SYS:STORED.DAT: Compressed: Saved As Stored, 3072 Bytes"),
      std::string::npos)
      << r.Err;
  EXPECT_EQ(r.Err.find("nwrecover: SYS:STORED.DAT"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find(" bytes saved to " + w.Path + "/saved, 1 not saved whole, 1 problem(s)\n"),
            std::string::npos)
      << r.Err;
  EXPECT_EQ(fs::file_size(w.Path + "/saved/STORED.DAT"), 3072u);
}

// The output folder is a small tmpfs of a mount namespace of its own, so
// the test needs no rights beyond those of an unprivileged user namespace.
TEST(Extract, AFileCutByAFullDiskIsAProblemAndGetsNoTime) {
  tagWork w;
  // 2001-01-01 12:00:00
  ASSERT_TRUE(w.Build({NwFile("SMALL.TXT", Bytes(1000, 3), 0x2A21, 0x6000),
                       NwFile("LARGE.BIN", Bytes(300000, 4), 0x2A21, 0x6000)}));
  ASSERT_TRUE(w.Write());
  const std::string mount = w.Path + "/full";
  fs::create_directory(mount);
  const std::string inner =
      "mount -t tmpfs -o size=128k none " + Quote(mount) + " && TZ=UTC " + Quote(NWR_BINARY) +
      " extract -p SYS: -o " + Quote(mount + "/out") + " " + Quote(w.Images.DiskInfo[0].Path) +
      " 2>" + Quote(w.Path + "/err") + "; echo $? >" + Quote(w.Path + "/status") +
      "; stat -c '%n %s %Y' " + Quote(mount) + "/out/* >" + Quote(w.Path + "/stat");
  const std::string cmd =
      "unshare --user --map-root-user --mount sh -c " + Quote(inner) + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0 || ReadAll(w.Path + "/status").empty())
    GTEST_SKIP() << "no mount namespace for a small tmpfs";

  const std::string err = ReadAll(w.Path + "/err");
  EXPECT_EQ(ReadAll(w.Path + "/status"), "1\n") << err;
  EXPECT_NE(err.find("nwrecover: SYS:LARGE.BIN: Write Error: No space left on device: "),
            std::string::npos)
      << err;
  std::istringstream stats(ReadAll(w.Path + "/stat"));
  std::string name;
  uint64_t size = 0;
  long long when = 0;
  int seen = 0;
  while (stats >> name >> size >> when) {
    ++seen;
    if (name.find("SMALL.TXT") != std::string::npos) {
      EXPECT_EQ(when, 978350400) << "a whole file has its time";
    } else {
      EXPECT_LT(size, 300000u);
      EXPECT_NE(when, 978350400) << "a short file never looks whole";
    }
  }
  EXPECT_EQ(seen, 2) << ReadAll(w.Path + "/stat");
}

// CMD run with a small tmpfs of a mount namespace of its own at OUT (no
// rights needed beyond those of an unprivileged user namespace).
std::string InTmpfs(const std::string& options, const std::string& out, const std::string& cmd) {
  return "unshare --user --map-root-user --mount sh -c " +
         Quote("mount -t tmpfs -o " + options + " none " + Quote(out) + " && " + cmd);
}

// What a save reports is what it left on disk: a file cut by a write that
// came back short is counted at the bytes it holds, in its own line, the
// summary and the hash list alike; and every selected file that is not
// saved whole counts once, those under a folder that could not be made
// too. The run goes in a shell of its own (in a mount namespace for the
// read-only target), which lists what it left.
TEST(Extract, TheCountsOfASaveAreWhatItLeftOnDisk) {
  struct tagCase {
    const char* Name;
    // Runs CMD (the extract, writing into OUT) in its setting.
    std::string (*Wrap)(const std::string& out, const std::string& cmd);
  };
  const tagCase cases[] = {
      {"a file-size limit",
       [](const std::string&, const std::string& cmd) { return "prlimit --fsize=10700 " + cmd; }},
      {"a target that fills up",
       [](const std::string& out, const std::string& cmd) {
         return InTmpfs("size=16k", out, cmd);
       }},
      {"a read-only target",
       [](const std::string& out, const std::string& cmd) {
         return InTmpfs("ro,size=64k", out, cmd);
       }},
  };
  for (const tagCase& c : cases) {
    SCOPED_TRACE(c.Name);
    tagWork w;
    // Nine files the save takes (the .BIN one is left out), four of them
    // in folders.
    ASSERT_TRUE(w.Build(
        {NwFile("SMALL.TXT", Bytes(1000, 1)), NwFile("SHORT.TXT", Bytes(20000, 2)),
         NwFile("C.TXT", Bytes(10, 3)),
         NwDir("D", {NwFile("D1.TXT", Bytes(100, 4)),
                     NwDir("E", {NwFile("E1.TXT", Bytes(30000, 5)), NwFile("E2.TXT", Bytes(50, 6)),
                                 NwFile("E3.BIN", Bytes(50, 7))})}),
         NwDir("F", {NwFile("F1.TXT", Bytes(10, 8)), NwFile("F2.TXT", Bytes(10, 9)),
                     NwFile("F3.TXT", Bytes(10, 10))})}));
    ASSERT_TRUE(w.Write());
    const std::string out = w.Path + "/out";
    fs::create_directory(out);
    const std::string extract = Quote(NWR_BINARY) + " extract -p SYS: --include '*.TXT' --hashes " +
                                Quote(w.Path + "/list") + " -o " + Quote(out) + " " +
                                Quote(w.Images.DiskInfo[0].Path) + " 2>" + Quote(w.Path + "/err");
    const std::string inner =
        c.Wrap(out, extract + "; echo $? >" + Quote(w.Path + "/status") + "; cd " + Quote(out) +
                        " && find . -type f -printf '%P %s\\n' >" + Quote(w.Path + "/left") +
                        "; hashdeep -r -l -a -k " + Quote(w.Path + "/list") +
                        " . >/dev/null 2>&1; echo $? >" + Quote(w.Path + "/audit"));
    if (std::system(("TZ=UTC sh -c " + Quote(inner) + " 2>/dev/null").c_str()) != 0 ||
        ReadAll(w.Path + "/status").empty())
      GTEST_SKIP() << "no setting for " << c.Name;
    const std::string err = ReadAll(w.Path + "/err");
    EXPECT_EQ(ReadAll(w.Path + "/status"), "1\n") << err;
    std::map<std::string, uint64_t> left;
    {
      std::istringstream lines(ReadAll(w.Path + "/left"));
      std::string name;
      uint64_t size = 0;
      while (lines >> name >> size) left[name] = size;
    }
    uint64_t total = 0;
    uint32_t whole = 0;
    for (const auto& [name, size] : left) {
      total += size;
      const tagNwManifestEntry* e = w.Entry(name);
      ASSERT_NE(e, nullptr) << name;
      whole += size == e->Data.size();
    }
    const uint32_t notWhole = 9 - whole;
    // Each "N Of M Bytes Saved" gives what the file holds.
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
      const size_t of = line.find(" Of ");
      if (line.find("Bytes Saved") == std::string::npos || of == std::string::npos) continue;
      // Named by its volume path: "nwrecover: SYS:D/E/E1.TXT: ...".
      const size_t from = line.find("SYS:") + 4;
      const std::string name = line.substr(from, line.find(": ", from) - from);
      const size_t start = line.rfind(' ', of - 1) + 1;
      ASSERT_EQ(left.count(name), 1u) << line;
      EXPECT_EQ(std::stoull(line.substr(start, of - start)), left[name]) << line;
    }
    const std::string summary = std::to_string(left.size()) + " file(s), ";
    EXPECT_NE(err.find("nwrecover: " + summary), std::string::npos) << err;
    EXPECT_NE(err.find(" " + std::to_string(total) + " bytes saved to " + out + ", " +
                       std::to_string(notWhole) + " not saved whole, "),
              std::string::npos)
        << err;
    // The hash list: a row for each file left, of its size, and each file
    // not saved whole named once.
    std::istringstream list(ReadAll(w.Path + "/list"));
    std::set<std::string> named;
    size_t rows = 0;
    for (std::string line; std::getline(list, line);) {
      if (line.rfind("## not ", 0) == 0) {
        const size_t at = line.find("./");
        EXPECT_TRUE(named.insert(line.substr(at, line.find(": ", at) - at)).second) << line;
        continue;
      }
      if (line.empty() || line[0] == '%' || line[0] == '#') continue;
      ++rows;
      const std::string name = line.substr(line.rfind(",./") + 3);
      ASSERT_EQ(left.count(name), 1u) << line;
      EXPECT_EQ(std::stoull(line.substr(0, line.find(','))), left[name]) << line;
    }
    EXPECT_EQ(rows, left.size());
    if (!left.empty()) {
      EXPECT_EQ(ReadAll(w.Path + "/audit"), "0\n") << "hashdeep audit";
    }
    EXPECT_EQ(named.size(), notWhole) << ReadAll(w.Path + "/list");
  }
}

// SIGINT, SIGTERM and SIGHUP in the middle of a large file: the save stops
// at the next block, the file keeps what was written (no time set, and so
// recorded), nothing after it is begun, the records are closed and read by
// their tools, one last line says where it stopped, and the status is
// 128 + the signal. The image is served through FUSE, which holds the first
// read of the file's second half until the signal has been sent, so the
// signal lands inside the file however loaded the machine is.
TEST(Extract, ASignalStopsTheSaveAtTheNextBlockWithItsRecordsClosed) {
#ifndef NWR_FAILING_FS
  GTEST_SKIP() << "fuse3 was not found at build time";
#else
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "the kernel has no /dev/fuse";
  constexpr uint32_t kBig = 6u << 20;
  tagWork w;
  {
    tagNwImageSpec spec;
    spec.Disks.resize(1);
    tagNwVolumeSpec v;
    v.Name = "SYS";
    v.BlockShift = 7;  // 64 KB blocks
    v.Segments = {{0, 120}};
    tagNwEntrySpec big = Blocks("BIG.BIN", kBig, 2);
    big.Date = 0x2A21;  // 2001-01-01
    big.Time = 0x6000;
    v.Root = {NwDir("D", {NwFile("SMALL.TXT", Bytes(1000, 1), 0x2A21, 0x6000), big,
                          NwFile("AFTER.TXT", Bytes(10, 3))}),
              NwFile("LATER.TXT", Bytes(10, 4))};
    spec.Volumes.push_back(v);
    std::string error;
    ASSERT_TRUE(BuildNwImages(spec, w.Images, error)) << error;
  }
  ASSERT_TRUE(w.Write());
  // The first read of the big file's second half is held.
  const tagNwManifestEntry* big = w.Entry("D/BIG.BIN");
  ASSERT_NE(big, nullptr);
  ASSERT_EQ(big->Blocks.size(), kBig >> 16);
  uint8_t disk = 0;
  uint64_t sector = 0;
  ASSERT_TRUE(LocateNwSector(w.Images, 0, big->Blocks[big->Blocks.size() / 2], 0, disk, sector));

  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
    SCOPED_TRACE(name);
    const std::string run = w.Path + "/" + name;
    const std::string mount = run + "/mnt", out = run + "/out", hold = run + "/hold";
    ASSERT_TRUE(fs::create_directories(mount));
    ASSERT_EQ(std::system(("FAILING_FS_HOLD=" + std::to_string(sector * 512) + ":" + Quote(hold) +
                           " " + NWR_FAILING_FS + " " + Quote(mount) + " " +
                           Quote(w.Images.DiskInfo[0].Path) + " >/dev/null 2>&1 &")
                              .c_str()),
              0);
    // Whatever happens below, the read is let go and the file system
    // unmounted before the folder goes.
    struct tagUnmount {
      std::string Hold, Mount;
      ~tagUnmount() {
        WriteAll(Hold + ".go", "");
        std::system(("fusermount3 -u " + Quote(Mount) + " 2>/dev/null").c_str());
      }
    } unmount{hold, mount};
    struct stat st {};
    const std::string image = mount + "/disk";
    for (int i = 0; i < 400 && stat(image.c_str(), &st) != 0; ++i) usleep(25000);
    if (stat(image.c_str(), &st) != 0) GTEST_SKIP() << "the FUSE file system did not start";

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("TZ", "UTC", 1);
      for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
      const int err = open((run + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int nul = open("/dev/null", O_RDWR);
      if (err < 0 || nul < 0) _exit(127);
      dup2(nul, 0);
      dup2(nul, 1);
      dup2(err, 2);
      const std::string hashes = run + "/list", dfxml = run + "/x.xml";
      execl(NWR_BINARY, NWR_BINARY, "extract", "-p", "SYS:", "--hashes", hashes.c_str(), "--dfxml",
            dfxml.c_str(), "-o", out.c_str(), image.c_str(), nullptr);
      _exit(127);
    }
    // Until the read is held (or the run has ended without it).
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 12000 && access((hold + ".held").c_str(), F_OK) != 0; ++i) {
      ended = waitpid(pid, &status, WNOHANG);
      if (ended != 0) break;
      usleep(5000);
    }
    if (ended == 0) {
      EXPECT_EQ(access((hold + ".held").c_str(), F_OK), 0) << "no read was held";
      kill(pid, sig);
      WriteAll(hold + ".go", "");
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    const std::string err = ReadAll(run + "/err");
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << err;
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig) << err;

    const uint64_t held = fs::file_size(out + "/D/BIG.BIN");
    EXPECT_GT(held, 0u);
    EXPECT_LT(held, kBig);
    const std::string ofSize =
        std::to_string(held) + " Of " + std::to_string(kBig) + " Bytes Saved";
    EXPECT_NE(err.find("nwrecover: SYS:D/BIG.BIN: Stopped: " + ofSize + "\n"), std::string::npos)
        << err;
    // The last line says where it stopped.
    const std::string last = "nwrecover: stopped by " + name + " in SYS:D/BIG.BIN, " +
                             std::to_string(held) + " of " + std::to_string(kBig) +
                             " bytes saved; nothing after it is saved\n";
    EXPECT_EQ(err.substr(err.size() < last.size() ? 0 : err.size() - last.size()), last) << err;
    EXPECT_EQ(Files(out), (std::vector<std::string>{"D/BIG.BIN", "D/SMALL.TXT"}));
    EXPECT_EQ(ModifiedTime(out + "/D/SMALL.TXT"), 978350400) << "a whole file has its time";
    EXPECT_NE(ModifiedTime(out + "/D/BIG.BIN"), 978350400) << "a stopped file never looks whole";

    // The records: hashdeep's audit of what was left passes, and names the
    // stopped file; the DFXML is valid and read whole by the reference
    // reader, with the hashes of what the file holds.
    const std::string list = ReadAll(run + "/list");
    EXPECT_NE(list.find("## not read whole: ./D/BIG.BIN: Stopped: " + ofSize + "\n"),
              std::string::npos)
        << list;
    EXPECT_EQ(std::system(("cd " + Quote(out) + " && hashdeep -r -l -a -k " + Quote(run + "/list") +
                           " . >/dev/null 2>&1")
                              .c_str()),
              0)
        << list;
    EXPECT_EQ(std::system(("xmllint --noout --schema " +
                           Quote(NWR_SOURCE_DIR "/tests/data/dfxml/dfxml.xsd") + " " +
                           Quote(run + "/x.xml") + " 2>/dev/null")
                              .c_str()),
              0)
        << ReadAll(run + "/x.xml");
    const std::string read = "python3 " + Quote(NWR_SOURCE_DIR "/tests/cli/dfxml_read.py") + " " +
                             Quote(NWR_SOURCE_DIR "/tests/data/dfxml/python") + " " +
                             Quote(run + "/x.xml") + " >" + Quote(run + "/read.json") + " 2>" +
                             Quote(run + "/read.err");
    ASSERT_EQ(std::system(read.c_str()), 0) << ReadAll(run + "/read.err");
    const std::string md5 =
        list.substr(list.find(std::to_string(held) + ",") + std::to_string(held).size() + 1, 32);
    EXPECT_NE(ReadAll(run + "/read.json").find("\"md5\": \"" + md5 + "\""), std::string::npos)
        << ReadAll(run + "/read.json");
  }
#endif
}

TEST(Extract, AFolderNamedTwiceIsSavedOnceAndAsLsListsIt) {
  tagWork w;
  ASSERT_TRUE(
      w.Build({NwFile("ROOT.TXT", Bytes(100, 5)), NwDir("A", {NwFile("A1.TXT", Bytes(10, 6))}),
               NwDir("B", {NwFile("B1.TXT", Bytes(10, 7))}),
               NwDir("C", {NwFile("C1.TXT", Bytes(10, 8))})}));
  // B and C take the root's id: each names the whole root again.
  for (const char* name : {"B", "C"})
    ASSERT_TRUE(PatchNwDirEntry(w.Images, 0, w.Entry(name)->EntryNo, 0x78, {0, 0, 0, 0}, 3));
  ASSERT_TRUE(w.Write());

  const tagRun ls = w.Run("ls -R -p SYS:");
  ASSERT_EQ(ls.Status, 0) << ls.Err;
  std::vector<std::string> listed;
  std::istringstream lines(ls.Out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] != '-') continue;
    listed.push_back(line.substr(line.find("SYS:") + 4));
  }
  std::sort(listed.begin(), listed.end());

  const tagRun r = w.Run("extract -p SYS: -o " + Quote(w.Path + "/saved"));
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Files(w.Path + "/saved"), listed) << ls.Out;
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "ROOT.TXT"), 1) << ls.Out;
  EXPECT_NE(r.Err.find("warning: SYS:B: The Same Folder As The Root: Saved There"),
            std::string::npos)
      << r.Err;
  // The record lists what extract saves, and says why each folder is not
  // entered again, with the same status.
  const tagRun h = w.Run("report --format hashdeep -p SYS:");
  EXPECT_EQ(h.Status, 0) << h.Err;
  for (const char* name : {"SYS:B: a folder met before", "SYS:C: a folder met before"})
    EXPECT_NE(h.Err.find(name), std::string::npos) << h.Err;
  size_t rows = 0;
  for (size_t at = h.Out.find(",./"); at != std::string::npos; at = h.Out.find(",./", at + 1))
    ++rows;
  EXPECT_EQ(rows, listed.size()) << h.Out;
}

// A folder inside itself (its entry has its parent's id): extract saves its
// entries once and fails, and report says the same.
TEST(Extract, AFolderInsideItselfFailsWithItsReasonInEveryCommand) {
  tagWork w;
  ASSERT_TRUE(w.Build({NwDir(
      "A", {NwFile("A1.TXT", Bytes(10, 6)), NwDir("IN", {NwFile("I1.TXT", Bytes(10, 7))})})}));
  const uint32_t a = w.Entry("A")->EntryNo;
  ASSERT_TRUE(PatchNwDirEntry(w.Images, 0, w.Entry("A/IN")->EntryNo, 0x78,
                              {static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8),
                               static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 24)},
                              3));
  ASSERT_TRUE(w.Write());
  const tagRun x = w.Run("extract -p SYS: -o " + Quote(w.Path + "/saved"));
  EXPECT_EQ(x.Status, 1) << x.Err;
  const tagRun h = w.Run("report --format hashdeep -p SYS:");
  EXPECT_EQ(h.Status, 1) << h.Err;
  EXPECT_NE(h.Err.find("SYS:A/IN: the folder lies inside itself"), std::string::npos) << h.Err;
  EXPECT_NE(h.Out.find("./A/A1.TXT"), std::string::npos) << h.Out;
}

// Equal names, and a name that is a numbered form of another, are named
// alike by the saver and by report (one rule for both).
TEST(Extract, ReportNamesEqualNamesAsExtractSavesThem) {
  tagWork w;
  ASSERT_TRUE(w.Build({NwFile("A.TXT", Bytes(10, 1)), NwFile("A~1.TXT", Bytes(11, 2)),
                       NwFile("A.TXT", Bytes(12, 3)), NwFile("A.TXT", Bytes(13, 4)),
                       NwFile("A~2.TXT", Bytes(14, 5))}));
  ASSERT_TRUE(w.Write());
  const tagRun x = w.Run("extract -p SYS: -o " + Quote(w.Path + "/saved"));
  ASSERT_EQ(x.Status, 0) << x.Err;
  const tagRun h = w.Run("report --format hashdeep -p SYS:");
  ASSERT_EQ(h.Status, 0) << h.Err;
  WriteAll(w.Path + "/list", h.Out);
  EXPECT_EQ(std::system(("cd " + Quote(w.Path + "/saved") + " && hashdeep -r -l -a -k " +
                         Quote(w.Path + "/list") + " . >/dev/null")
                            .c_str()),
            0)
      << h.Out;
  EXPECT_EQ(Files(w.Path + "/saved").size(), 5u);
}

TEST(Extract, EntriesOfZerosAreEmptySlotsNotNamelessFiles) {
  tagWork w;
  std::vector<tagNwEntrySpec> root;
  for (int i = 0; i < 6; ++i) root.push_back(NwFile("F" + std::to_string(i) + ".TXT", Bytes(9, i)));
  ASSERT_TRUE(w.Build(root));
  // Two neighbouring entries and a single one are cleared, each with live files after it, so
  // reading must go on past a gap of either length.
  for (const char* name : {"F1.TXT", "F2.TXT", "F4.TXT"})
    ASSERT_TRUE(
        PatchNwDirEntry(w.Images, 0, w.Entry(name)->EntryNo, 0, std::vector<uint8_t>(128, 0), 3));
  ASSERT_TRUE(w.Write());

  const tagRun r = w.Run("extract -p SYS: -o " + Quote(w.Path + "/saved"));
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Files(w.Path + "/saved"), (std::vector<std::string>{"F0.TXT", "F3.TXT", "F5.TXT"}));
  const std::string note = "3 Empty Directory Entries Skipped";
  const size_t at = r.Err.find(note);
  EXPECT_NE(at, std::string::npos) << r.Err;
  // The search resumes one character past the first match, so a second note would be found. If
  // there was no first match, at + 1 wraps to 0 and this check passes, but the one above has
  // already failed.
  EXPECT_EQ(r.Err.find(note, at + 1), std::string::npos) << "reported once: " << r.Err;
}

// A directory chain that loops, and one that names no block in either
// copy, are failures that say so, not a short or empty listing.
// A directory chain that leaves the volume: the fault is named whichever
// copy is read, the other copy's chain gives the blocks past it, and only
// when neither copy goes on is the run a failure (entries are missing).
TEST(Extract, ADirectoryChainThatLeavesTheVolumeIsNamedWhicheverCopyIsRead) {
  std::vector<tagNwEntrySpec> root;
  for (int i = 0; i < 80; ++i) root.push_back(NwFile("F" + std::to_string(i) + ".TXT", {}));
  const struct {
    const char* Args;
    uint8_t Both;  // both chains leave
    int Status;
    std::vector<const char*> Told;
  } cases[] = {
      {"ls -p SYS:", 0, 0, {"Copy 1 Leaves The Volume", "Read From The Other Copy"}},
      {"ls --dir-copy 2 -p SYS:", 0, 0, {"Copy 1 Leaves The Volume"}},
      {"ls -p SYS:", 1, 1, {"Copy 1 Leaves The Volume", "Copy 2 Leaves The Volume"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Args) + (c.Both ? " (both)" : ""));
    tagWork w;
    ASSERT_TRUE(w.Build(root));
    const tagNwManifestVolume& v = w.Images.Volumes[0];
    ASSERT_GE(v.Dir1.size(), 3u);
    // The first block of a copy links past the volume (in the FAT loaded).
    ASSERT_TRUE(PatchNwFatEntry(w.Images, 0, v.Dir1[0], 0, 0x00FFFFF0, 1));
    if (c.Both) {
      ASSERT_TRUE(PatchNwFatEntry(w.Images, 0, v.Dir2[0], 0, 0x00FFFFF0, 1));
    }
    ASSERT_TRUE(w.Write());
    const tagRun r = w.Run(c.Args);
    EXPECT_EQ(r.Status, c.Status) << r.Err;
    for (const char* told : c.Told) EXPECT_NE(r.Err.find(told), std::string::npos) << r.Err;
    EXPECT_EQ(r.Out.find("SYS:F79.TXT") != std::string::npos, !c.Both) << r.Out;
  }
}

// A directory chain that loops, and one that names no block in either
// copy, are failures that say so, not a short or empty listing.
TEST(Extract, ADirectoryChainThatLoopsOrIsEmptyIsReported) {
  std::vector<tagNwEntrySpec> root;
  // 80 entries of 128 bytes take 10240 bytes, more than two blocks of 4096, so the directory needs
  // at least three blocks.
  for (int i = 0; i < 80; ++i) root.push_back(NwFile("F" + std::to_string(i) + ".TXT", {}));
  {
    // Each case builds its own volume, so the damage of one does not reach the other.
    tagWork w;
    ASSERT_TRUE(w.Build(root));
    const tagNwManifestVolume& v = w.Images.Volumes[0];
    // With three blocks or more, the link from the last to the second is a real loop, with blocks
    // before it that can still be read.
    ASSERT_GE(v.Dir1.size(), 3u);
    // The last block of each copy leads back to its second.
    for (const std::vector<uint32_t>* dir : {&v.Dir1, &v.Dir2})
      ASSERT_TRUE(PatchNwFatEntry(w.Images, 0, dir->back(), static_cast<uint32_t>(dir->size() - 1),
                                  (*dir)[1], 3));
    ASSERT_TRUE(w.Write());
    const tagRun r = w.Run("ls -p SYS:");
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_NE(r.Err.find("The Directory's Block Chain Loops"), std::string::npos) << r.Err;
    EXPECT_NE(r.Out.find("SYS:F79.TXT"), std::string::npos) << "the blocks before it are read";
  }
  {
    tagWork w;
    ASSERT_TRUE(w.Build(root));
    // Both first directory blocks of every copy of the volume table.
    const tagNwManifestDisk& d = w.Images.DiskInfo[0];
    for (uint32_t at : {32u, 64u, 96u, 128u}) {
      // The sector sum is widened to 64 bits before it is multiplied into a byte offset. The 8
      // bytes filled below are two 32-bit block numbers, which both become 0xFFFFFFFF.
      const uint64_t entry = (uint64_t{d.PartitionStart} + d.DataAreaOffset + at) * 512 + 0x20;
      std::fill_n(w.Images.Disks[0].begin() + static_cast<long>(entry + 0x30), 8, 0xFF);
    }
    ASSERT_TRUE(w.Write());
    const tagRun r = w.Run("ls -p SYS:");
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_NE(r.Err.find("The Directory Has No Blocks"), std::string::npos) << r.Err;
  }
}

}  // namespace
