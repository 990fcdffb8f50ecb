// The real binary in a real terminal, as a new user runs it: each test
// starts nwrecover inside a detached tmux session of its own, types keys
// through tmux and reads the pane back. The images must be byte for byte
// what they were before, since none of these runs has --writable.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "imagebuilder/demo.h"
#include "imagebuilder/image_builder.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool HaveTmux() {
  return std::system("tmux -V >/dev/null 2>&1") == 0;
}

// A private folder (the program's current folder and TMPDIR), a tmux
// server on a socket in it, and the program started in an 80 x 25 pane by
// a shell that reports its exit status and then waits.
class Session {
 public:
  explicit Session(const std::string& arguments) {
    folder_ = temp_.Path();
    socket_ = folder_ + "/tmux";
    arguments_ = arguments;
  }
  ~Session() { Tmux("kill-server"); }
  const std::string& Folder() const { return folder_; }
  // The tmux command line for this session's server.
  std::string TmuxCommand() const { return "env -u TMUX tmux -u -S '" + socket_ + "' "; }
  // The TERM the program runs under, instead of tmux's own.
  void SetTerm(const std::string& term) { term_ = term; }
  // The process id of the program (the child of the pane's shell), 0 if none.
  int ProgramPid() const {
    const std::string shell = Output("env -u TMUX tmux -S '" + socket_ +
                                     "' display-message -p -t smoke '#{pane_pid}' 2>/dev/null");
    const std::string child = Output("pgrep -P " + std::to_string(std::atoi(shell.c_str())));
    return std::atoi(child.c_str());
  }
  bool WaitGone(const std::string& text) const {
    for (int i = 0; i < 200; ++i) {
      if (Capture().find(text) == std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void Start() const {
    // The shell outlives a Ctrl-C, which the terminal sends to the whole
    // group of processes; its trap is not inherited, so the program sees
    // the signal as from a shell of its own.
    const std::string term = term_.empty() ? "" : "TERM=" + term_ + " ";
    // A UTF-8 locale whatever the tests run under: the screens are read
    // back as UTF-8.
    const std::string shell = "trap : INT; cd '" + folder_ + "' && LC_ALL=C.UTF-8 " + term +
                              "TMPDIR='" + folder_ + "' '" NWR_BINARY "' " + arguments_ +
                              "; echo EXIT=\\$?; sleep 60";
    Tmux("-f /dev/null new-session -d -s smoke -x 80 -y 25 \"" + shell + "\"");
  }
  // One key (a tmux key name), then a pause, so an Esc is never taken as
  // the start of an Alt key.
  void Key(const std::string& key) const {
    Tmux("send-keys -t smoke " + key);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  void Keys(const std::vector<std::string>& keys) const {
    for (const std::string& k : keys) Key(k);
  }
  std::string Capture() const {
    return Output("env -u TMUX tmux -u -S '" + socket_ + "' capture-pane -p -t smoke 2>/dev/null");
  }
  bool WaitFor(const std::string& text) const {
    for (int i = 0; i < 200; ++i) {
      if (Capture().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string Cursor() const {
    return Output("env -u TMUX tmux -S '" + socket_ +
                  "' display-message -p -t smoke '#{cursor_flag}' 2>/dev/null");
  }
  // The pane's modes as "mouse keypad cursor-keys": 1 where the program
  // has switched a mode on.
  std::string Modes() const {
    return Output("env -u TMUX tmux -S '" + socket_ +
                  "' display-message -p -t smoke "
                  "'#{mouse_any_flag} #{keypad_flag} #{keypad_cursor_flag}' 2>/dev/null");
  }

 private:
  int Tmux(const std::string& args) const {
    return std::system(
        ("env -u TMUX tmux -u -S '" + socket_ + "' " + args + " >/dev/null 2>&1").c_str());
  }
  TempFolder temp_{"nwr-smoke", "/tmp"};  // short enough for a socket's path
  std::string folder_, socket_, arguments_, term_;
};

#define WAIT_FOR(session, text)                                                 \
  ASSERT_TRUE((session).WaitFor(text)) << "waiting for \"" << (text) << "\":\n" \
                                       << (session).Capture()

// In the path chooser: from the folders on to "  Ok  ", which takes the
// current folder.
const std::vector<std::string> kSaveHere = {"F2", "Tab", "Tab", "Enter"};

// Saves what is marked into the current folder, through F2's dialog, waits
// (up to five seconds) until the file name is there, and closes the box
// that says so.
void SaveHere(const Session& s, const std::string& name) {
  s.Keys(kSaveHere);
  for (int i = 0; i < 100 && !fs::exists(s.Folder() + "/" + name); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The box that says what was saved where.
  if (s.WaitFor(" Saved To " + s.Folder())) s.Key("Enter");
}

TEST(Smoke, DemoOpenSysBrowseViewSaveAndQuit) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Session s("--demo");
  s.Start();
  WAIT_FOR(s, "Volumes List");
  WAIT_FOR(s, "SYS ");
  s.Keys({"Down", "Enter"});  // DATA comes first in the list
  WAIT_FOR(s, "NET$LOG.DAT");
  EXPECT_EQ(s.Capture().find("UTIL"), std::string::npos);
  s.Keys({"Down", "Down", "Right"});  // expand PUBLIC
  WAIT_FOR(s, "UTIL");
  s.Keys({"Down", "Down", "Tab", "Home", "Enter"});  // LOGIN's first file, in hex
  WAIT_FOR(s, "54 79 70 65");                        // "Type"
  s.Keys({"Escape", "Space"});
  SaveHere(s, "LOGIN.TXT");
  s.Keys({"Escape"});
  WAIT_FOR(s, "Are You Sure to Exit");
  s.Keys({"Enter"});
  WAIT_FOR(s, "Volumes List");
  s.Keys({"Escape"});
  WAIT_FOR(s, "EXIT=0");
  // The folder is said before the screen opens and again after it ends.
  size_t said = 0;
  const std::string after = s.Capture();
  for (size_t at = after.find("The demo disks are in"); at != std::string::npos;
       at = after.find("The demo disks are in", at + 1))
    ++said;
  EXPECT_EQ(said, 2u) << after;
  EXPECT_EQ(s.Cursor(), "1\n");
  EXPECT_EQ(FileText(s.Folder() + "/LOGIN.TXT"),
            "Type LOGIN followed by the server and your name.\r\n");

  // The demo disks are what the demo wrote.
  tagNwImages expected;
  std::string errorText;
  ASSERT_TRUE(BuildNwImages(NwDemoSpec(), expected, errorText)) << errorText;
  std::vector<fs::path> written;
  for (const auto& e : fs::recursive_directory_iterator(s.Folder()))
    if (e.path().extension() == ".img") written.push_back(e.path());
  std::sort(written.begin(), written.end());
  ASSERT_EQ(written.size(), expected.Disks.size());
  for (size_t i = 0; i < written.size(); ++i) {
    const std::string bytes = FileText(written[i]);
    EXPECT_TRUE(bytes.size() == expected.Disks[i].size() &&
                std::memcmp(bytes.data(), expected.Disks[i].data(), bytes.size()) == 0)
        << written[i] << " changed";
  }
}

// A disk whose partition table was zeroed, written to a file.
std::string WriteZeroedTableDisk(const std::string& folder, std::vector<uint8_t>& bytes) {
  tagNwImageSpec spec;
  spec.Disks = {{}};
  tagNwVolumeSpec v;
  v.Name = "SYS";
  v.Segments = {{0, 512}};
  const std::string text = "found again\r\n";
  v.Root = {NwFile("REPORT.TXT", std::vector<uint8_t>(text.begin(), text.end()))};
  spec.Volumes = {v};
  tagNwImages images;
  std::string errorText;
  if (!BuildNwImages(spec, images, errorText)) return "";
  std::memset(images.Disks[0].data(), 0, 512);
  bytes = images.Disks[0];
  const std::string path = folder + "/zeroed.img";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

// What qemu-nbd's reader says of a qcow2 file cut short, and of a qemu-nbd
// killed while the program runs, comes in boxes; nothing is written over
// the screen, and nothing is left for the terminal after the program.
TEST(Smoke, DiskMessagesComeInBoxesNeverOverTheScreen) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Session s("k.qcow2");
  tagNwImageSpec spec;
  spec.Disks = {{}};
  tagNwVolumeSpec v;
  v.Name = "SYS";
  v.Segments = {{0, 2560}};
  v.Root = {NwFile("README.TXT", std::vector<uint8_t>(4000, 'r'))};
  spec.Volumes = {v};
  tagNwImages images;
  std::string errorText;
  ASSERT_TRUE(BuildNwImages(spec, images, errorText)) << errorText;
  std::ofstream(s.Folder() + "/d.img", std::ios::binary)
      .write(reinterpret_cast<const char*>(images.Disks[0].data()),
             static_cast<std::streamsize>(images.Disks[0].size()));
  ASSERT_EQ(std::system(("cd '" + s.Folder() +
                         "' && qemu-img convert -f raw -O qcow2 d.img k.qcow2 && "
                         "truncate -s -70000 k.qcow2")
                            .c_str()),
            0);
  s.Start();
  WAIT_FOR(s, "Disk Messages");
  WAIT_FOR(s, "is cut short:");
  auto nothingOver = [&s] {
    const std::string pane = s.Capture();
    EXPECT_EQ(pane.find("nwrecover:"), std::string::npos) << pane;
  };
  nothingOver();
  s.Key("Enter");
  WAIT_FOR(s, "Volumes List");
  ASSERT_TRUE(s.WaitGone("Disk Messages")) << s.Capture();
  nothingOver();
  const int program = s.ProgramPid();
  ASSERT_GT(program, 0);
  const int server = std::atoi(Output("pgrep -P " + std::to_string(program) + " qemu-nbd").c_str());
  ASSERT_GT(server, 0);
  kill(server, SIGKILL);
  s.Key("Enter");  // opens SYS: its reads find qemu-nbd gone
  WAIT_FOR(s, "Disk Messages");
  WAIT_FOR(s, "stopped (it was killed by signal");
  nothingOver();
  for (int i = 0; i < 6 && s.Capture().find("EXIT=") == std::string::npos; ++i) {
    nothingOver();
    s.Key(s.Capture().find("Are You Sure to Exit") != std::string::npos ? "Enter" : "Escape");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  WAIT_FOR(s, "EXIT=");
  const std::string after = s.Capture();
  EXPECT_EQ(after.find("qemu-nbd"), std::string::npos) << after;
  EXPECT_EQ(after.find("cut short"), std::string::npos) << after;
}

TEST(Smoke, ZeroedPartitionTableRecoveredThroughTheToolsMenu) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Session s("zeroed.img");
  std::vector<uint8_t> bytes;
  ASSERT_FALSE(WriteZeroedTableDisk(s.Folder(), bytes).empty());
  s.Start();
  WAIT_FOR(s, "Bad Partition Table");
  s.Keys({"Tab", "Enter"});  // " No "
  s.Keys({"M-t"});
  WAIT_FOR(s, "Search Netware Partition");
  s.Keys({"Enter"});
  WAIT_FOR(s, "Hard Disk   1");
  s.Keys({"Enter"});
  WAIT_FOR(s, "Current Searches");
  s.Keys({"Enter"});  // the hit
  WAIT_FOR(s, "SYS ");
  s.Keys({"Enter"});
  WAIT_FOR(s, "REPORT.TXT");
  s.Keys({"Tab", "Space"});
  SaveHere(s, "REPORT.TXT");
  s.Keys({"Escape"});
  WAIT_FOR(s, "Are You Sure to Exit");
  s.Keys({"Enter", "Escape", "Escape",
          "Escape"});  // the explorer, the hit's list, the hits, the program
  WAIT_FOR(s, "EXIT=0");
  EXPECT_EQ(FileText(s.Folder() + "/REPORT.TXT"), "found again\r\n");
  const std::string after = FileText(s.Folder() + "/zeroed.img");
  EXPECT_TRUE(after.size() == bytes.size() &&
              std::memcmp(after.data(), bytes.data(), bytes.size()) == 0)
      << "the image changed";
}

TEST(Smoke, CtrlCGivesTheTerminalBack) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Session s("--demo");
  s.Start();
  WAIT_FOR(s, "Volumes List");
  s.Keys({"C-c"});
  WAIT_FOR(s, "EXIT=130");
  EXPECT_EQ(s.Capture().find("Volumes List"), std::string::npos) << s.Capture();
  EXPECT_EQ(s.Cursor(), "1\n");
}

// Alt + key as terminals send it (ESC and the key, the byte 0x80 | key,
// the UTF-8 of U+0080 | key) and F9 open the Tools pad; Alt with a key that
// is no pad's letter leaves the main screen as it is; in an edit field the
// eighth-bit forms are text.
TEST(Smoke, AltAsTerminalsSendItF9AndTextInAField) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Session s("--demo");
  s.Start();
  WAIT_FOR(s, "Volumes List");
  s.Keys({"M-]", "M-1", "M-/", "M-Enter", "M-Space", "M-Tab", "M-BSpace"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NE(s.Capture().find("Volumes List"), std::string::npos) << s.Capture();
  EXPECT_EQ(s.Capture().find("EXIT="), std::string::npos) << s.Capture();
  for (const char* tools : {"M-t", "F9", "-H f4", "-l '\u00f4'"}) {
    s.Key(tools);
    ASSERT_TRUE(s.WaitFor("Search Netware Partition")) << tools << "\n" << s.Capture();
    s.Key("Escape");
    ASSERT_TRUE(s.WaitGone("Search Netware Partition")) << tools << "\n" << s.Capture();
  }
  s.Keys({"Down", "Enter"});
  WAIT_FOR(s, "NET$LOG.DAT");
  s.Keys({"M-Enter"});  // no Esc and Enter, which would leave the volume
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NE(s.Capture().find("NET$LOG.DAT"), std::string::npos) << s.Capture();
  s.Keys({"M-t", "Enter"});  // Find...
  WAIT_FOR(s, "Enter Search String");
  s.Keys({"-l '\u00e9'", "-H e8"});  // é, and the byte of è
  WAIT_FOR(s, "\u00e9\u00e8");
  s.Keys({"Escape", "Escape"});
  WAIT_FOR(s, "Are You Sure to Exit");
  s.Keys({"Enter"});
  WAIT_FOR(s, "Volumes List");
  s.Keys({"Escape"});
  WAIT_FOR(s, "EXIT=0");
}

// A console without an alternate screen (TERM=linux): Ctrl-C and SIGTERM
// clear the screen as a normal exit does, and give the cursor back.
TEST(Smoke, CtrlCAndSigtermClearTheLinuxConsole) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  for (const char* how : {"C-c", "TERM"}) {
    Session s("--demo");
    s.SetTerm("linux");
    s.Start();
    WAIT_FOR(s, "Volumes List");
    if (std::string(how) == "C-c") {
      s.Key("C-c");
      WAIT_FOR(s, "EXIT=130");
    } else {
      const int pid = s.ProgramPid();
      ASSERT_GT(pid, 0);
      kill(pid, SIGTERM);
      WAIT_FOR(s, "EXIT=143");
    }
    const std::string screen = s.Capture();
    EXPECT_EQ(screen.find("Volumes List"), std::string::npos) << how << "\n" << screen;
    EXPECT_EQ(screen.find("Karvona"), std::string::npos) << how << "\n" << screen;
    EXPECT_EQ(s.Cursor(), "1\n") << how;
  }
}

// Mouse reports typed as the terminal sends them: X10 (ESC [ M b x y,
// each byte 32 + value) as TERM=tmux-256color declares, SGR
// (ESC [ < b ; x ; y M) under an xterm entry. A click on "Help" (row 1,
// column 10) opens its pad, a click beside it closes it; with --no-mouse a
// report does nothing.
std::string X10Click(int col, int row) {
  return std::string("\x1b[M ") + static_cast<char>(32 + col) + static_cast<char>(32 + row);
}
std::string SgrClick(int col, int row) {
  return "\x1b[<0;" + std::to_string(col) + ";" + std::to_string(row) + "M";
}

TEST(Smoke, MouseReportsOpenAndCloseAMenu) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  const struct {
    const char* term;
    std::string (*click)(int, int);
  } cases[] = {{"tmux-256color", X10Click}, {"xterm", SgrClick}};
  for (const auto& c : cases) {
    Session s("--demo");
    s.SetTerm(c.term);
    s.Start();
    WAIT_FOR(s, "Volumes List");
    s.Key("-l '" + c.click(10, 1) + "'");
    ASSERT_TRUE(s.WaitFor("Licence Agreement")) << c.term << "\n" << s.Capture();
    s.Key("-l '" + c.click(40, 20) + "'");
    ASSERT_TRUE(s.WaitGone("Licence Agreement")) << c.term << "\n" << s.Capture();
    s.Key("Escape");
    WAIT_FOR(s, "EXIT=0");
  }
  Session s("--demo --no-mouse");
  s.Start();
  WAIT_FOR(s, "Volumes List");
  s.Key("-l '" + X10Click(10, 1) + "'");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(s.Capture().find("Licence Agreement"), std::string::npos) << s.Capture();
  s.Key("Escape");
  WAIT_FOR(s, "EXIT=0");
}

// The terminal itself is asked for mouse reports and keypad transmit while
// the program runs (reports typed into the pane arrive whatever the mode,
// so only the pane's own flags show it), and the modes are off again once
// it ends; with --no-mouse no reports are asked for.
TEST(Smoke, TerminalModesOnWhileRunningAndOffAfter) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  const struct {
    const char* arguments;
    const char* running;
  } cases[] = {{"--demo", "1 1 1\n"}, {"--demo --no-mouse", "0 1 1\n"}};
  for (const auto& c : cases) {
    Session s(c.arguments);
    s.Start();
    WAIT_FOR(s, "Volumes List");
    EXPECT_EQ(s.Modes(), c.running) << c.arguments;
    s.Key("Escape");
    WAIT_FOR(s, "EXIT=0");
    EXPECT_EQ(s.Modes(), "0 0 0\n") << c.arguments;
  }
}

// A real terminal emulator: xterm on a virtual X display, showing the
// session through a tmux client, and clicks made with xdotool. xterm
// reports them only if the program asked it to (tmux passes the request
// on), so this shows the whole way from a mouse to the program.
class Xterm {
 public:
  static bool Available() {
    return std::system("(command -v Xvfb && command -v xterm && command -v xdotool) >/dev/null") ==
           0;
  }
  // Starts the display and an 80 x 25 xterm that attaches to the session
  // (waiting up to half a minute for each: a loaded machine is slow to).
  bool Start(const Session& s) {
    const std::string file = folder_ / "display";
    xvfb_ = std::atoi(Output("Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>'" + file +
                             "' >/dev/null 2>&1 & echo $!")
                          .c_str());
    for (int i = 0; i < 600 && FileText(file).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    display_ = ":" + std::to_string(std::atoi(FileText(file).c_str()));
    if (FileText(file).empty()) return false;
    std::system((s.TmuxCommand() + "set -g status off >/dev/null 2>&1").c_str());
    xterm_ = std::atoi(Output("DISPLAY=" + display_ +
                              " xterm -b 0 -geometry 80x25+0+0 -fa 'DejaVu Sans Mono' -fs 10 -e " +
                              s.TmuxCommand() + "attach -t smoke >/dev/null 2>&1 & echo $!")
                           .c_str());
    for (int i = 0; i < 600 && window_.empty(); ++i) {
      window_ = Output(Do("search --onlyvisible --class xterm | head -1"));
      while (!window_.empty() && window_.back() == '\n') window_.pop_back();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (window_.empty()) return false;
    int width = 0, height = 0;
    std::istringstream geometry(Output(Do("getwindowgeometry --shell " + window_)));
    for (std::string line; std::getline(geometry, line);) {
      if (line.rfind("WIDTH=", 0) == 0) width = std::atoi(line.c_str() + 6);
      if (line.rfind("HEIGHT=", 0) == 0) height = std::atoi(line.c_str() + 7);
    }
    cellWidth_ = width / 80;
    cellHeight_ = height / 25;
    return cellWidth_ > 0 && cellHeight_ > 0;
  }
  ~Xterm() {
    if (xterm_ > 0) kill(xterm_, SIGTERM);
    if (xvfb_ > 0) kill(xvfb_, SIGTERM);
  }
  // A press of a button (1 left, 4 and 5 the wheel) on a screen cell.
  void Click(int col, int row, int button = 1) const {
    std::system(Do("mousemove --window " + window_ + " " +
                   std::to_string((col - 1) * cellWidth_ + cellWidth_ / 2) + " " +
                   std::to_string((row - 1) * cellHeight_ + cellHeight_ / 2) + " click " +
                   std::to_string(button))
                    .c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

 private:
  std::string Do(const std::string& args) const {
    return "DISPLAY=" + display_ + " xdotool " + args + " 2>/dev/null";
  }
  TempFolder folder_{"nwr-x", "/tmp"};
  int xvfb_ = 0, xterm_ = 0;
  std::string display_, window_;
  int cellWidth_ = 0, cellHeight_ = 0;
};

TEST(Smoke, ClicksInARealXterm) {
  if (!HaveTmux() || !Xterm::Available())
    GTEST_SKIP() << "needs tmux, Xvfb, xterm and xdotool (scripts/setup-deps installs them)";
  Session s("--demo");
  s.Start();
  WAIT_FOR(s, "Volumes List");
  Xterm x;
  ASSERT_TRUE(x.Start(s)) << "no xterm on a virtual display";
  s.Key("Enter");  // DATA
  WAIT_FOR(s, "PROJECTS");
  // The wheel over the tree moves three rows down, to PROJECTS, whose
  // files the list then shows.
  x.Click(8, 3, 5);
  WAIT_FOR(s, "MINUTES.TXT");
  x.Click(3, 1);  // File
  WAIT_FOR(s, "Save Files");
  s.Key("Escape");
  ASSERT_TRUE(s.WaitGone("Save Files")) << s.Capture();
  x.Click(30, 4);  // the list's second row, MINUTES.TXT, then Enter views it
  s.Key("Enter");
  WAIT_FOR(s, "Meeting of 3 Mar");  // MINUTES.TXT's first bytes
}

}  // namespace
