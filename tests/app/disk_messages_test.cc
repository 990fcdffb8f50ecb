// What the disks' readers say while the full-screen program runs: kept
// instead of written to stderr (which would land on the screen), and shown
// in "Disk Messages" boxes when the program next waits for a key. Real
// qemu-nbd on a qcow2 file cut short, with a qemu-nbd in front of it that
// says a line first, as qemu-nbd does on a damaged image, and killed
// mid-session.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/app_script.h"
#include "platform/disk_kinds.h"
#include "platform/disk_sources.h"
#include "support/temp_folder.h"
#include "ui/attributes.h"

namespace {

// The text inside a box's frame: every row between the frame lines whose
// left frame column is column, joined by blanks.
std::string BoxText(int top, int column) {
  std::string text;
  for (int r = top + 1; r <= kScreenRows && ScreenChar(r, column) == 0xB3; ++r) {
    std::string row = Row(r, column + 1, column + 74);
    const size_t end = row.find('\xB3');
    if (end != std::string::npos) row.resize(end);
    text += row + " ";
  }
  return text;
}

// The blanks of a text made single, for a search across wrapped lines.
std::string Squeezed(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' || (!out.empty() && out.back() != ' ')) out += c;
  return out;
}

// The top-left corner of the box whose title is title, or row 0.
std::pair<int, int> BoxOf(const std::string& title) {
  for (int r = 1; r <= kScreenRows; ++r) {
    const size_t at = Row(r).find(title);
    if (at == std::string::npos) continue;
    for (int c = static_cast<int>(at); c >= 1; --c)
      if (ScreenChar(r, c) == 0xDA) return {r, c};
  }
  return {0, 0};
}

// The ids of this process's children named name.
std::vector<pid_t> Children(const std::string& name) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* e = readdir(proc)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    std::sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid);
    if (ppid == getpid() && line.substr(open + 1, close - open - 1) == name) found.push_back(pid);
  }
  closedir(proc);
  return found;
}

// The state letter of a process (Z once it has died), or 0.
char State(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

class DiskMessages : public MainScreenFixture {
 protected:
  void SetUp() override {
    MainScreenFixture::SetUp();
    ASSERT_TRUE(folder.Made());
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  }
  void TearDown() override {
    DiskSourceKeepNotes(0);
    setenv("PATH", oldPath.c_str(), 1);
    MainScreenFixture::TearDown();
  }
  int Shell(const std::string& command) const {
    return std::system(("cd '" + folder.Path() + "' && " + command + " >/dev/null 2>&1").c_str()) ==
           0;
  }

  TempFolder folder{"nwr-notes"};
  std::string oldPath;
};

// The notes of opening come first, then the volume list; a note made
// mid-session (qemu-nbd killed) comes in a box at the next key; stderr
// gets nothing while the screen is up.
TEST_F(DiskMessages, NotesComeInBoxesAndNeverOnStderr) {
  tagNwImageSpec spec;
  spec.Disks = {{}};
  spec.Volumes = {NamedVolume("SYS", {{0, 2560}})};
  Build(spec);
  const std::vector<uint8_t>& disk = images.Disks[0];
  folder.Write("d.img", std::string(disk.begin(), disk.end()));
  // A qemu-nbd that says a line before it serves; the file cut inside its
  // last cluster of data.
  ASSERT_TRUE(Shell(
      "mkdir bin && real=$(command -v qemu-nbd) && ln -s \"$(command -v qemu-img)\" bin/ && "
      "printf '#!/bin/sh\\necho \"qemu-nbd: warning: a word from qemu\" >&2\\nexec %s \"$@\"\\n' "
      "\"$real\" >bin/qemu-nbd && chmod +x bin/qemu-nbd && "
      "qemu-img convert -f raw -O qcow2 d.img k.qcow2 && truncate -s -70000 k.qcow2"));
  setenv("PATH", (folder / "bin:" + oldPath).c_str(), 1);
  const std::string image = folder / "k.qcow2";

  DiskSourceKeepNotes(1);
  std::string errorText;
  ASSERT_TRUE(BiosAttachDisks({image}, {}, 0, errorText)) << errorText;
  // stderr into a file while the screen is up.
  std::fflush(stderr);
  const int savedErr = dup(2);
  const int errFile = open((folder / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(errFile, 0);
  dup2(errFile, 2);
  close(errFile);

  pid_t child = 0;
  ScreenScript script({
      {"Disk Messages",
       {kKeyEnter},
       [&] {
         const auto [top, column] = BoxOf("Disk Messages");
         ASSERT_GT(top, 0) << ScreenDump();
         // The title in the swapped colours on the frame, the lines in the
         // box's own, left-aligned two cells in.
         const size_t title = Row(top).find("Disk Messages");
         EXPECT_EQ(ScreenAttr(top, static_cast<int>(title) + 1), 0x07);
         EXPECT_EQ(ScreenAttr(top + 1, column + 2), kAttrDialog);
         EXPECT_NE(ScreenChar(top + 1, column + 2), ' ');
         const std::string text = Squeezed(BoxText(top, column));
         EXPECT_NE(text.find("': qemu-nbd: warning: a word from qemu"), std::string::npos) << text;
         EXPECT_NE(text.find("is cut short:"), std::string::npos) << text;
         EXPECT_NE(text.find("read as failed"), std::string::npos) << text;
         EXPECT_NE(ScreenDump().find("  Ok  "), std::string::npos);
       }},
      {"Volumes List",
       {kKeyEnter},
       [&] {
         EXPECT_EQ(BoxOf("Disk Messages").first, 0) << "the box stayed";
         // qemu-nbd dies; the next read notices.
         const std::vector<pid_t> servers = Children("qemu-nbd");
         ASSERT_EQ(servers.size(), 1u);
         child = servers[0];
         ASSERT_EQ(kill(child, SIGKILL), 0);
         for (int i = 0; i < 2000 && State(child) != 'Z'; ++i) usleep(1000);
         EXPECT_EQ(State(child), 'Z');
       }},
      {"Disk Messages",
       {kKeyEnter},
       [&] {
         const auto [top, column] = BoxOf("Disk Messages");
         ASSERT_GT(top, 0);
         const std::string text = Squeezed(BoxText(top, column));
         EXPECT_NE(text.find("qemu-nbd, which reads it, stopped (it was killed by signal 9)"),
                   std::string::npos)
             << text;
       }},
      // Whatever the failed reads showed, Esc leaves it.
      {"", {kKeyEsc, kKeyEsc, kKeyEsc}},
  });
  RunMainScreen();
  std::fflush(stderr);
  dup2(savedErr, 2);
  close(savedErr);
  EXPECT_GE(script.Reached(), 3u);
  std::ifstream err(folder / "err");
  const std::string said((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  EXPECT_EQ(said, "") << "written to stderr under the screen";
  BiosDetachAll();
  EXPECT_TRUE(DiskSourceTakeNotes().empty());
}

// Long notes are wrapped at blanks inside the box, and more lines than a
// box holds go on in a second box.
TEST_F(DiskMessages, LongNotesWrapAndManyFillSeveralBoxes) {
  DiskSourceKeepNotes(1);
  const std::string longNote =
      "'/a/folder/with/a/long/name/disk.qcow2': qemu-nbd: " + std::string("word ") +
      std::string(90, 'x') + " end";
  DiskSourceNote(longNote);
  for (int i = 0; i < 20; ++i) DiskSourceNote("note " + std::to_string(i));
  std::vector<std::string> boxes;
  ScreenScript script({
      {"Disk Messages", {kKeyEnter}, [&] { boxes.push_back(ScreenDump()); }},
      {"Disk Messages", {kKeyEnter}, [&] { boxes.push_back(ScreenDump()); }},
  });
  ShowDiskNotes();
  EXPECT_TRUE(script.Done()) << script.Reached();
  ASSERT_EQ(boxes.size(), 2u);
  // The long word is cut at the width; the rest goes on the next line.
  EXPECT_NE(boxes[0].find("qemu-nbd: word"), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[0].find(std::string(kDiskNoteWidth, 'x')), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[0].find("xxxx end"), std::string::npos) << boxes[0];
  // 3 lines of the long note and 12 notes, then the other 8.
  EXPECT_NE(boxes[0].find("note 11 "), std::string::npos);
  EXPECT_EQ(boxes[0].find("note 12 "), std::string::npos);
  EXPECT_NE(boxes[1].find("note 12 "), std::string::npos);
  EXPECT_NE(boxes[1].find("note 19 "), std::string::npos);
  // Nothing left: no further box.
  ShowDiskNotes();
}

}  // namespace
