/*
 * Runs the path chooser, and ChangeSavePath on top of it, with queued keys and mouse events over a
 * real temporary folder tree. The fixture builds the tree and points HOME and the list of places
 * at it, then puts the process state back. Input is queued before the call, because the chooser
 * returns only once it is closed; Choose checks what it returned, while Look inspects the screen
 * from g_onDry, which runs when the queue empties with the chooser still open. Each g_onDry action
 * serves once, and running dry without one fails the test.
 */
#include "ui/pathchooser.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "support/headless.h"
#include "support/temp_folder.h"
#include "util/heap.h"

namespace {

namespace fs = std::filesystem;

// Window geometry on the 80 x 25 screen: top row 3; files, directories and
// drives entries on rows 7 to 14; the path line on row 17; the buttons on
// row 19 at columns 31 and 41 in both modes.
constexpr int kTop = 3;
constexpr int kFirstEntry = 7;
constexpr int kPathRow = 17;
constexpr int kButtonRow = 19;
constexpr int kOkCol = 31;
constexpr int kCancelCol = 41;

// The left column of the frame and the distance to its right column, then the column where each
// pane's entries begin. In file mode the right side is at 10 + 60 = 70. A zero for files means
// that the mode has no files pane.
struct Layout {
  int left, width, files, dirs, drives;
};
constexpr Layout kFileMode = {10, 60, 13, 31, 50};
constexpr Layout kDirMode = {19, 42, 0, 22, 41};

// Called when the key script runs dry, while the chooser is still open;
// the chooser then reads Esc (or, after a lone extended-key prefix, an
// unknown scan code that it ignores, and goes on with what was pushed).
std::function<void()> g_onDry;
void OnDry() {
  if (!g_onDry) {
    // Reached when the queued keys did not close the chooser and the test had not planned to look
    // at it.
    ADD_FAILURE() << "the key script ran dry";
    return;
  }
  auto action = std::move(g_onDry);
  // Cleared before the action runs, not after, so that an action can install the next one;
  // clearing afterwards would throw the new one away.
  g_onDry = nullptr;
  action();
}

// Root opens every folder whatever its permissions. While this lives the
// process does without the two capabilities that allow that (it keeps them
// permitted and takes them back at the end), so that a folder's permissions
// hold for root as for any user.
class CWithoutPermissionOverride {
 public:
  CWithoutPermissionOverride() {
    // On failure dropped_ stays false, so the destructor leaves the capabilities alone.
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    // This version of the call uses two 32-bit halves. Both capabilities have numbers below 32, so
    // only the first half changes.
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~CWithoutPermissionOverride() {
    // The kernel accepts this because the permitted set was never reduced, only the effective one.
    if (dropped_) syscall(SYS_capset, &header_, saved_);
  }
  // A copy would restore the capabilities when it dies, while the first object still counts on
  // their being gone.
  CWithoutPermissionOverride(const CWithoutPermissionOverride&) = delete;
  CWithoutPermissionOverride& operator=(const CWithoutPermissionOverride&) = delete;

 private:
  // A process number of 0 stands for the calling thread.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool dropped_ = false;
};

std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
// Entry r (0 to 7) of the pane whose entries start at col.
std::string Entry(int col, int r) {
  // An entry has 14 cells, so longer names come back cut to 14 characters.
  return Trim(Row(kFirstEntry + r, col, col + 13));
}
// Reads the eight visible rows and drops the blank ones at the end, so an empty pane gives an
// empty vector. A blank row between two entries is kept and would fail a comparison.
std::vector<std::string> Pane(int col) {
  std::vector<std::string> rows;
  for (int r = 0; r < 8; ++r) rows.push_back(Entry(col, r));
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// Where the focus is: a button by its focus mark, else the pane whose
// entry shows bright (the cursor must then be on, and off on a button).
std::string Focus(const Layout& lay) {
  for (auto [col, name] : {std::pair{kOkCol, "Ok"}, std::pair{kCancelCol, "Cancel"}})
    if (ScreenChar(kButtonRow, col) == 0x10) {
      EXPECT_FALSE(CursorVisible()) << name;
      return name;
    }
  EXPECT_TRUE(CursorVisible());
  // A pane that lost the focus keeps its current entry bright, so the cursor's row must match as
  // well. A column of 0 skips the files pane in folder mode.
  for (auto [col, name] : {std::pair{lay.files, "files"}, std::pair{lay.dirs, "dirs"},
                           std::pair{lay.drives, "drives"}})
    for (int r = 0; col && r < 8; ++r)
      if (ScreenAttr(kFirstEntry + r, col) == 0x0F && wherey() == kFirstEntry + r) return name;
  // The result when an empty pane holds the focus, as there is no entry to show bright.
  return "none";
}

class PathChooserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetHeadless();
    KeyboardSetDryHandler(OnDry);
    ASSERT_TRUE(temp_.Made());
    root_ = temp_.Path();
    old_cwd_ = fs::current_path().string();
    const char* home = getenv("HOME");
    old_home_ = home ? home : "";
    // Makes the chooser's fallback to the home folder end in the temporary tree, and makes root_
    // show as "~" among the drives.
    setenv("HOME", root_.c_str(), 1);
    SetPlaces({"/", root_, root_ + "/DOCS"});
    // The names serve the tests: DATA, DOCS and DOG share first letters for type-ahead, "a..b"
    // must not be taken for "..", and ".hidden" must not be listed.
    for (const char* d : {"A/B", "DATA", "DOCS", "DOG", "zeta", "a..b", ".hidden"}) Dir(d);
    for (const char* f : {"file1.txt", "file2.dat"}) File(f);
  }
  // The current folder, HOME, the places and the heap setting belong to the whole process, so they
  // are put back here even when a test stopped early at a failed ASSERT.
  void TearDown() override {
    g_onDry = nullptr;
    HeapFailAfter(-1);
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    setenv("HOME", old_home_.c_str(), 1);
    ResetPlaces();
  }
  void Dir(const std::string& rel) { fs::create_directories(root_ + "/" + rel); }
  void File(const std::string& rel) { std::ofstream(root_ + "/" + rel) << "x"; }
  std::string Path(const std::string& rel) { return root_ + "/" + rel; }

  // Runs the chooser from start on the keys; returns its result, path holds
  // what it left in the caller's buffer.
  uint8_t Choose(const std::string& start, int8_t dirOnly, std::vector<uint16_t> keys,
                 std::string& path, const char* pattern = "*.*") {
    static const tagButtonInfo kButtons[2] = {{nullptr, "  Ok  "}, {nullptr, "Cancel"}};
    std::vector<char> buf(kPathSize, 0);
    // The buffer starts zeroed and at most kPathSize - 1 bytes are copied, so the path always ends
    // in a zero.
    std::strncpy(buf.data(), start.c_str(), kPathSize - 1);
    for (uint16_t k : keys) KeyboardPush(k);
    uint8_t result = GetFileName(buf.data(), "Choose", dirOnly, pattern, kButtons, 2);
    path = buf.data();
    return result;
  }
  // Runs the chooser on the keys and hands the screen to look while it is
  // still open; the chooser is then left with Esc.
  void Look(const std::string& start, int8_t dirOnly, std::vector<uint16_t> keys,
            const std::function<void()>& look, const char* pattern = "*.*") {
    bool looked = false;
    // The action pushes no keys, so the chooser next reads Esc and closes. The flag catches a
    // chooser that closed before its keys ran out, in which case look would never have run and its
    // checks would pass unseen.
    g_onDry = [&] {
      look();
      looked = true;
    };
    std::string path;
    EXPECT_EQ(Choose(start, dirOnly, keys, path, pattern), kKeyEsc);
    EXPECT_TRUE(looked);
    // Leaving with Esc must not change the caller's buffer, wherever the keys had gone.
    EXPECT_EQ(path, start);
  }

  TempFolder temp_{"nwr-chooser", "/tmp"};  // shown whole on the path line
  std::string root_;
  std::string old_cwd_;
  std::string old_home_;
};

// Focus moves in folder mode, from the directories pane that has it at start.
const std::vector<uint16_t> kToDirs = {};
const std::vector<uint16_t> kToDrives = {kKeyTab};
// From the directories pane: drives, "  Ok  ", Enter.
const std::vector<uint16_t> kOkFromDirs = {kKeyTab, kKeyTab, kKeyEnter};

// Joins the parts in order, so a test can be written as moves between panes with keys in between.
std::vector<uint16_t> Keys(std::initializer_list<std::vector<uint16_t>> parts) {
  std::vector<uint16_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// Gives one key per byte. It is meant for plain ASCII: where char is signed, a byte above 0x7F
// would widen to a large key code.
std::vector<uint16_t> Text(const std::string& s) {
  return std::vector<uint16_t>(s.begin(), s.end());
}

TEST_F(PathChooserTest, PaintsBothModesAndRestoresTheScreen) {
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c)
      ScreenPut(r, c, static_cast<uint8_t>('a' + (r * 7 + c) % 26), static_cast<uint8_t>(r + c));
  for (const Layout& lay : {kFileMode, kDirMode}) {
    SCOPED_TRACE(lay.width);
    // The loop walks over copies of the two layouts, so the mode is told by the width and not by
    // the address.
    bool dirOnly = lay.width == 42;
    std::string before = Snapshot();
    Look(root_ + "/", dirOnly, {}, [&] {
      EXPECT_EQ(ScreenChar(kTop, lay.left), 0xDA);
      // The frame is 18 rows high, ending on row 21, with its right side at column 70 in file mode
      // and 61 in folder mode.
      EXPECT_EQ(ScreenChar(kTop + 18, lay.left + lay.width), 0xD9);
      EXPECT_EQ(ScreenAttr(kTop + 19, lay.left + lay.width + 2), 0x08);  // shadow corner
      // The title has six characters: 10 + (60 - 6) / 2 and 19 + (42 - 6) / 2 both give column 37.
      int titleCol = lay.left + (lay.width - 6) / 2;
      EXPECT_EQ(Row(kTop, titleCol, titleCol + 5), "Choose");
      EXPECT_EQ(ScreenAttr(kTop, titleCol), 0x07);
      // Index 0 of this string is the column just inside the frame, hence the offsets of column -
      // left - 1. In file mode the captions land at 2, 20 and 39.
      std::string captions(lay.width - 1, ' ');
      if (!dirOnly) captions.replace(lay.files - lay.left - 1, 6, "Files:");
      captions.replace(lay.dirs - lay.left - 1, 12, "Directories:");
      captions.replace(lay.drives - lay.left - 1, 7, "Drives:");
      EXPECT_EQ(Row(kTop + 2, lay.left + 1, lay.left + lay.width - 1), captions);
      using V = std::vector<std::string>;
      if (!dirOnly) {
        EXPECT_EQ(Pane(lay.files), (V{"file1.txt", "file2.dat"}));
      }
      // Hidden folders stay out; ".." sorts first, upper case before lower.
      EXPECT_EQ(Pane(lay.dirs), (V{"..", "A", "DATA", "DOCS", "DOG", "a..b", "zeta"}));
      EXPECT_EQ(Pane(lay.drives), (V{"/", "~", "DOCS"}));
      EXPECT_EQ(Trim(Row(kPathRow, lay.left + 2, lay.left + lay.width - 1)), root_ + "/");
      // Two faces of 8 cells with the first one's shadow and a space between them. The blanks at
      // the ends of the faces show that neither button has the focus mark.
      EXPECT_EQ(Row(kButtonRow, kOkCol, kCancelCol + 7),
                std::string("   Ok   ") + "\xDC " + " Cancel ");
      EXPECT_EQ(Focus(lay), dirOnly ? "dirs" : "files");
    });
    EXPECT_EQ(Snapshot(), before);
  }
}

// In the last case A/ has no files, so the focus starts on the directories. Two Tabs reach Ok,
// where Enter cannot accept without a file and hands the focus back to the directories. The next
// Enter takes ".." up to the root, Shift-Tab goes to the files pane, which now has entries, and
// Enter takes file1.txt.
TEST_F(PathChooserTest, BrowsesAndAccepts) {
  // Expected by the case where typing matches nothing: the cursor stays on "..", so Enter goes up
  // one level from root_. Chosen folders end in a slash, which "/" already has.
  std::string parent = fs::path(root_).parent_path().string();
  if (parent != "/") parent += "/";
  // The folders sort as "..", A, DATA, DOCS, DOG, "a..b", zeta. Five Downs therefore reach "a..b",
  // "do" stops at DOCS, and it takes the third letter of "DOG" to get past it.
  struct Case {
    const char* name;
    int8_t dirOnly;
    std::string start;
    std::vector<uint16_t> keys;
    std::string expected;
    const char* pattern = "*.*";
  } cases[] = {
      {"accept the start folder", 1, Path(""), kOkFromDirs, Path("")},
      {"empty start is the current folder", 1, "", kOkFromDirs, Path("")},
      {"a file path starts in its folder", 1, Path("A/nothing"), kOkFromDirs, Path("A/")},
      {"unlistable start: the home folder", 1, Path("gone/"), kOkFromDirs, Path("")},
      {"up from A/B to A", 1, Path("A/B/"), Keys({kToDirs, {kKeyEnter}, kOkFromDirs}), Path("A/")},
      {"up twice to the top", 1, Path("A/B/"), Keys({kToDirs, {kKeyEnter, kKeyEnter}, kOkFromDirs}),
       Path("")},
      {"down into A, then B", 1, Path(""),
       Keys({kToDirs, {kKeyDown, kKeyEnter, kKeyDown, kKeyEnter}, kOkFromDirs}), Path("A/B/")},
      {"dots inside a name go down", 1, Path(""),
       Keys({kToDirs, std::vector<uint16_t>(5, kKeyDown), {kKeyEnter}, kOkFromDirs}),
       Path("a..b/")},
      {"type D then O", 1, Path(""), Keys({kToDirs, Text("do"), {kKeyEnter}, kOkFromDirs}),
       Path("DOCS/")},
      {"type three characters", 1, Path(""), Keys({kToDirs, Text("DOG"), {kKeyEnter}, kOkFromDirs}),
       Path("DOG/")},
      {"type-ahead ignores case", 1, Path(""), Keys({kToDirs, Text("Z"), {kKeyEnter}, kOkFromDirs}),
       Path("zeta/")},
      {"no match changes nothing", 1, Path(""),
       Keys({kToDirs, Text("xq"), {kKeyEnter}, kOkFromDirs}), parent},
      {"a drive", 1, Path("A/"), Keys({kToDrives, {kKeyUp, kKeyUp, kKeyEnter, kKeyTab, kKeyEnter}}),
       "/"},
      {"a drive by its letter", 1, "/",
       Keys({kToDrives, Text("d"), {kKeyEnter, kKeyTab, kKeyEnter}}), Path("DOCS/")},
      {"a file", 0, Path(""), {kKeyEnter}, Path("file1.txt")},
      {"the next file", 0, Path(""), {kKeyDown, kKeyEnter}, Path("file2.dat")},
      {"a file by pattern", 0, Path(""), {kKeyEnter}, Path("file2.dat"), "*.DAT"},
      {"Ok without files gives the focus away",
       0,
       Path("A/"),
       {kKeyTab, kKeyTab, kKeyEnter, kKeyEnter, kKeyShiftTab, kKeyEnter},
       Path("file1.txt")},
  };
  // The case with an empty start path expects the current folder, so that has to be root_.
  ASSERT_EQ(chdir(root_.c_str()), 0);
  for (const Case& c : cases) {
    std::string path;
    EXPECT_EQ(Choose(c.start, c.dirOnly, c.keys, path, c.pattern), kKeyEnter) << c.name;
    EXPECT_EQ(path, c.expected) << c.name;
    // Nothing may be left over: a chooser that closed too early could still return the expected
    // path by chance.
    EXPECT_EQ(KeyboardPending(), 0u) << c.name;
    // Keeps the unread keys of a failed case from steering the next one.
    KeyboardClear();
  }
}

// Mouse events, then keys, and what the chooser gives.
TEST_F(PathChooserTest, MouseOnEntriesAndButtons) {
  // A double click is queued as a press followed by a double event on the same cell, so the press
  // has already moved the cursor there.
  struct Event {
    uint8_t kind;
    int row, col;
  };
  // One column inside the entry text, 23 for folders and 14 for files, so a hit does not depend on
  // the first cell.
  const int dirs = kDirMode.dirs + 1, files = kFileMode.files + 1;
  // From "..", one wheel step passes A and DATA and lands on DOCS, wherever in the pane the
  // pointer is. With two files listed, a click on the seventh row puts the cursor on file2.dat,
  // but a double click there does not take it: the Enter that follows is still needed and must be
  // read.
  const struct {
    const char* name;
    int8_t dirOnly;
    std::vector<Event> events;
    std::vector<uint16_t> keys;
    uint8_t result;
    std::string expected;
  } cases[] = {
      {"double click on a folder enters it, a click on Ok takes it",
       1,
       {{kMousePress, kFirstEntry + 1, dirs},
        {kMouseDouble, kFirstEntry + 1, dirs},
        {kMousePress, kButtonRow, kOkCol + 2}},
       {},
       kKeyEnter,
       Path("A/")},
      {"a single click only moves the cursor",
       1,
       {{kMousePress, kFirstEntry + 2, dirs}, {kMousePress, kButtonRow, kOkCol}},
       {},
       kKeyEnter,
       Path("")},
      {"the wheel moves three entries",
       1,
       {{kMouseWheelDown, kFirstEntry + 5, dirs}},
       {kKeyEnter, kKeyTab, kKeyTab, kKeyEnter},
       kKeyEnter,
       Path("DOCS/")},
      {"a click on Cancel", 1, {{kMousePress, kButtonRow, kCancelCol + 3}}, {}, kKeyEsc, Path("")},
      {"a click below the last entry stays on it",
       0,
       {{kMousePress, kFirstEntry + 6, files}, {kMouseDouble, kFirstEntry + 6, files}},
       {kKeyEnter},
       kKeyEnter,
       Path("file2.dat")},
      {"a double click on a file takes it",
       0,
       {{kMousePress, kFirstEntry + 1, files}, {kMouseDouble, kFirstEntry + 1, files}},
       {},
       kKeyEnter,
       Path("file2.dat")},
  };
  ASSERT_EQ(chdir(root_.c_str()), 0);
  for (const auto& c : cases) {
    // Queued before Choose pushes the keys, so the mouse events are read first.
    for (const Event& e : c.events) Mouse(e.kind, e.row, e.col);
    std::string path;
    EXPECT_EQ(Choose(Path(""), c.dirOnly, c.keys, path), c.result) << c.name;
    if (c.result == kKeyEnter) {
      EXPECT_EQ(path, c.expected) << c.name;
    }
    EXPECT_EQ(KeyboardPending(), 0u) << c.name;
    KeyboardClear();
  }
}

// The first case has already entered A/B when Esc comes, so the chooser must keep its working
// folder apart from the caller's buffer until a choice is accepted. Shift-Tab reaches Cancel at
// once in file mode too, because A/ has no files and the focus starts on the directories.
TEST_F(PathChooserTest, CancelLeavesThePathAlone) {
  struct Case {
    const char* name;
    int8_t dirOnly;
    std::vector<uint16_t> keys;
  } cases[] = {
      {"Esc after going down", 1, Keys({kToDirs, {kKeyDown, kKeyEnter, kKeyEsc}})},
      {"the Cancel button", 1, {kKeyShiftTab, kKeyEnter}},
      {"Esc on a file", 0, {kKeyDown, kKeyEsc}},
      {"the Cancel button, file mode", 0, {kKeyShiftTab, kKeyEnter}},
  };
  for (const Case& c : cases) {
    std::string start = Path("A/");
    std::string path;
    EXPECT_EQ(Choose(start, c.dirOnly, c.keys, path), kKeyEsc) << c.name;
    EXPECT_EQ(path, start) << c.name;
  }
}

TEST_F(PathChooserTest, TabCyclesThroughTheUsedViews) {
  struct Case {
    const char* name;
    // A reference, because the loop below tells folder mode by comparing this address with that of
    // kDirMode; a copy would make every case run in file mode.
    const Layout& lay;
    std::string start;
    uint16_t key;
    std::vector<const char*> order;  // at start, then after each key
  } cases[] = {
      {"folder mode, Tab", kDirMode, Path(""), kKeyTab, {"dirs", "drives", "Ok", "Cancel", "dirs"}},
      {"folder mode, Shift-Tab",
       kDirMode,
       Path(""),
       kKeyShiftTab,
       {"dirs", "Cancel", "Ok", "drives", "dirs"}},
      {"file mode, Tab",
       kFileMode,
       Path(""),
       kKeyTab,
       {"files", "dirs", "drives", "Ok", "Cancel", "files"}},
      {"file mode without files",
       kFileMode,
       Path("A/"),
       kKeyTab,
       {"dirs", "drives", "Ok", "Cancel", "dirs"}},
      {"file mode without files, Shift-Tab",
       kFileMode,
       Path("A/"),
       kKeyShiftTab,
       {"dirs", "Cancel", "Ok", "drives", "dirs"}},
  };
  // Each step runs in a chooser of its own with n presses of the key, since Look always ends with
  // Esc. The last step comes back to the starting view, which proves the wrap; the files pane is
  // passed over when it is empty.
  for (const Case& c : cases)
    for (size_t n = 0; n < c.order.size(); ++n)
      Look(c.start, &c.lay == &kDirMode, std::vector<uint16_t>(n, c.key),
           [&] { EXPECT_EQ(Focus(c.lay), c.order[n]) << c.name << " after " << n; });
}

TEST_F(PathChooserTest, PanesScrollByOneRow) {
  // Replaces the fixture's folders with D10 to D21, which gives 13 entries with ".."; Dir creates
  // root_ again on the way.
  fs::remove_all(root_);
  for (int i = 0; i < 12; ++i) Dir("D" + std::to_string(10 + i));
  auto entries = [](int first) {
    std::vector<std::string> v;
    for (int i = first; i < first + 8; ++i)
      v.push_back(i < 0 ? ".." : "D" + std::to_string(10 + i));
    return v;
  };
  // Seven Downs reach the bottom row without scrolling, and the eighth scrolls by one. Twelve
  // reach D21 with D14 on top, and further ones do nothing. Going back, seven Ups only move the
  // cursor to the top row and the eighth brings in D13, so first drops from 4 to 3.
  struct Case {
    int downs, ups;
    int first;  // index of the entry on the top row (-1 is "..")
    int row;    // row of the current entry
  } cases[] = {{7, 0, -1, 7}, {8, 0, 0, 7},  {12, 0, 4, 7},  {20, 0, 4, 7},
               {12, 7, 4, 0}, {12, 8, 3, 0}, {12, 20, -1, 0}};
  for (const Case& c : cases) {
    std::vector<uint16_t> keys = kToDirs;
    keys.insert(keys.end(), c.downs, kKeyDown);
    keys.insert(keys.end(), c.ups, kKeyUp);
    keys.push_back(kKeyShiftTab);  // to Cancel: the directory entry stays bright
    Look(Path(""), 1, keys, [&] {
      EXPECT_EQ(Pane(kDirMode.dirs), entries(c.first)) << c.downs << " down " << c.ups << " up";
      // One entry is bright and the others have the pane's plain attribute, which also shows that
      // the old position was repainted after each move.
      for (int r = 0; r < 8; ++r)
        EXPECT_EQ(ScreenAttr(kFirstEntry + r, kDirMode.dirs), r == c.row ? 0x0F : 0x1F);
    });
  }
}

TEST_F(PathChooserTest, ThousandsOfFoldersScrollToTheEnd) {
  fs::remove_all(root_);
  constexpr int kCount = 3000;
  // The names are padded with zeros so that sorting them as text keeps them in number order; D2999
  // and its closing zero take 6 of the 8 bytes.
  char name[8];
  for (int i = 0; i < kCount; ++i) {
    std::snprintf(name, sizeof name, "D%04d", i);
    Dir(name);
  }
  std::vector<uint16_t> keys = kToDirs;
  // With ".." first, 3000 Downs reach the last folder. The five extra ones must leave the cursor
  // there.
  keys.insert(keys.end(), kCount + 5, kKeyDown);
  keys.push_back(kKeyShiftTab);
  Look(Path(""), 1, keys, [&] {
    std::vector<std::string> last;
    for (int i = kCount - 8; i < kCount; ++i) {
      std::snprintf(name, sizeof name, "D%04d", i);
      last.push_back(name);
    }
    EXPECT_EQ(Pane(kDirMode.dirs), last);
    EXPECT_EQ(ScreenAttr(kFirstEntry + 7, kDirMode.dirs), 0x0F);
  });
}

TEST_F(PathChooserTest, DrivesPaneScrollsPastEightPlaces) {
  std::vector<std::string> places = {"/"};
  // Makes twelve usable places with "/", four more than the pane shows.
  for (int i = 0; i < 11; ++i) {
    Dir("P" + std::to_string(i));
    places.push_back(Path("P" + std::to_string(i)));
  }
  places.push_back(Path("gone"));  // not usable: left out
  SetPlaces(places);
  using V = std::vector<std::string>;
  // The drives cursor starts on the place that holds the start folder. P10 is the twelfth entry,
  // so the pane opens scrolled by four, with P3 on top and P10 on the bottom row.
  Look(Path("P10/"), 1, Keys({kToDrives}), [&] {
    EXPECT_EQ(Pane(kDirMode.drives), (V{"P3", "P4", "P5", "P6", "P7", "P8", "P9", "P10"}));
    EXPECT_EQ(Focus(kDirMode), "drives");
    EXPECT_EQ(wherey(), kFirstEntry + 7);
  });
  // Seven Ups bring the cursor to the top row, and the eighth scrolls by one to P2.
  Look(Path("P10/"), 1, Keys({kToDrives, std::vector<uint16_t>(8, kKeyUp)}), [&] {
    EXPECT_EQ(Pane(kDirMode.drives), (V{"P2", "P3", "P4", "P5", "P6", "P7", "P8", "P9"}));
    EXPECT_EQ(wherey(), kFirstEntry);
  });
  std::string path;
  // Typing "p" on P10, the last entry, finds P0, so the search also reaches entries above the
  // cursor.
  EXPECT_EQ(
      Choose(Path("P10/"), 1, Keys({kToDrives, Text("p"), {kKeyEnter, kKeyTab, kKeyEnter}}), path),
      kKeyEnter);
  EXPECT_EQ(path, Path("P0/"));
}

TEST_F(PathChooserTest, OddNamesStayInTheirCells) {
  // 255 bytes is the longest name that Linux file systems commonly allow; the file below reaches
  // the same length with 251 + 4.
  std::string longName(255, 'L');
  for (const std::string& d :
       {std::string("caf\xc3\xa9"), std::string("\x01\xff\xf8\x80"), longName})
    Dir(d);
  File(longName.substr(0, 251) + ".txt");
  Look(Path(""), 0, {}, [&] {
    using V = std::vector<std::string>;
    // The first name shows as four question marks but sorts before "..", although '?' comes after
    // '.': the order follows the real bytes, which begin with 0x01. The accented name is ninth and
    // so below the visible rows.
    EXPECT_EQ(Pane(kFileMode.dirs),
              (V{"????", "..", "A", "DATA", "DOCS", "DOG", std::string(14, 'L'), "a..b"}));
    EXPECT_EQ(Entry(kFileMode.files, 0), std::string(14, 'L'));
    // Every entry stays inside its pane: the frame columns are untouched.
    for (int r = 0; r < 8; ++r) {
      // Names take 14 cells, then comes one spare cell and then the frame line, 15 columns after
      // the start of the pane.
      EXPECT_EQ(ScreenChar(kFirstEntry + r, kFileMode.files + 15), 0xB3);
      EXPECT_EQ(ScreenChar(kFirstEntry + r, kFileMode.dirs + 15), 0xB3);
      EXPECT_EQ(ScreenAttr(kFirstEntry + r, kFileMode.dirs + 14), 0x1F);
    }
  });
  // "café" shows its é (0x82) and is chosen by its name, long names too.
  std::string path;
  EXPECT_EQ(Choose(Path(""), 1, Keys({kToDirs, Text("ca"), {kKeyEnter}, kOkFromDirs}), path),
            kKeyEnter);
  // The result keeps the two UTF-8 bytes of the last letter, while the screen shows that letter in
  // one cell. The chooser must open and return the real name, not the shown one.
  EXPECT_EQ(path, Path("caf\xc3\xa9/"));
  Look(Path("caf\xc3\xa9/"), 1, {},
       [&] { EXPECT_EQ(Trim(Row(kPathRow, 21, 60)), root_ + "/caf\x82/"); });
  EXPECT_EQ(Choose(Path(""), 1, Keys({kToDirs, Text("LL"), {kKeyEnter}, kOkFromDirs}), path),
            kKeyEnter);
  EXPECT_EQ(path, Path(longName + "/"));
}

TEST_F(PathChooserTest, FolderRemovedMeanwhile) {
  // The folder goes between the listing and Enter: the chooser shows it
  // empty and can still leave it by a drive.
  std::string path;
  g_onDry = [&] {
    fs::remove_all(Path("DATA"));
    // Enter goes into the vanished folder, Tab and Up reach "/" among the drives, Enter opens it,
    // and Tab with Enter presses Ok.
    for (uint16_t k : {kKeyEnter, kKeyTab, kKeyUp, kKeyEnter, kKeyTab, kKeyEnter}) KeyboardPush(k);
  };
  // The 0 is a lone extended-key prefix. It empties the queue while the cursor is on DATA, which
  // lets the action above run at that moment and then push more keys.
  EXPECT_EQ(Choose(Path(""), 1, Keys({kToDirs, Text("DA"), {0}}), path), kKeyEnter);
  EXPECT_EQ(path, "/");
}

TEST_F(PathChooserTest, OutOfMemoryAtAnyStep) {
  std::string before = Snapshot();
  // Each round lets one more allocation succeed before they fail, so the failure moves step by
  // step through opening, listing and changing folders.
  for (int successes = 0; successes < 200; ++successes) {
    HeapFailAfter(successes);
    // The keys may not close the chooser, which then reads Esc. An action that does nothing keeps
    // OnDry from reporting that as a failure.
    g_onDry = [] {};
    std::string path;
    uint8_t result = Choose(Path("A/"), 0, {kKeyTab, kKeyEnter, kKeyEnter}, path);
    HeapFailAfter(-1);
    // Either answer will do, as it depends on where memory ran out. What has to hold in every
    // round is that the call returns and the screen is restored.
    EXPECT_TRUE(result == kKeyEsc || result == kKeyEnter) << successes;
    EXPECT_EQ(Snapshot(), before) << successes;
    KeyboardClear();
  }
}

TEST_F(PathChooserTest, UnreadableFolders) {
  Dir("A/LOCKED");
  fs::permissions(Path("A/LOCKED"), fs::perms::none);
  fs::permissions(Path("DATA"), fs::perms::owner_write);
  // Stays in force until the test ends, so it covers each run of the chooser below.
  CWithoutPermissionOverride asAnyUser;
  // Tries the folder directly instead of trusting that the capabilities were dropped. If it still
  // opens, the checks below would mean nothing, so the test is skipped.
  if (DIR* locked = opendir(Path("A/LOCKED").c_str())) {
    closedir(locked);
    GTEST_SKIP() << "the permissions do not hold for this process";
  }
  std::string path;
  // An unreadable start folder gives way to the home folder.
  EXPECT_EQ(Choose(Path("DATA/"), 1, kOkFromDirs, path), kKeyEnter);
  EXPECT_EQ(path, Path(""));
  // Going into one shows it empty; Ok still answers with it.
  EXPECT_EQ(Choose(Path("A/"), 1, Keys({kToDirs, Text("L"), {kKeyEnter}, kOkFromDirs}), path),
            kKeyEnter);
  EXPECT_EQ(path, Path("A/LOCKED/"));
  Look(Path("A/"), 1, Keys({kToDirs, Text("L"), {kKeyEnter}}), [&] {
    // The entries of A/ must not stay on the screen, since they do not belong to the folder that
    // the path line now names.
    EXPECT_TRUE(Pane(kDirMode.dirs).empty());
    EXPECT_EQ(Focus(kDirMode), "none");  // the empty pane keeps the focus
  });
  // A folder without read permission cannot be listed, which a recursive delete of the tree would
  // need to do.
  fs::permissions(Path("A/LOCKED"), fs::perms::owner_all);
  fs::permissions(Path("DATA"), fs::perms::owner_all);
}

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class ChangeSavePathTest : public PathChooserTest {};

TEST_F(ChangeSavePathTest, MakesTheChoiceCurrent) {
  struct Case {
    const char* name;
    std::vector<uint16_t> keys;
    uint8_t result;
    // Without a closing slash, as current_path reports it, although the chooser's own result has
    // one. The root is the exception, because there the slash is the whole path.
    std::string cwd;
  } cases[] = {
      {"the root keeps its slash", Keys({kToDrives, {kKeyUp, kKeyEnter, kKeyTab, kKeyEnter}}), 1,
       "/"},
      {"a folder", Keys({kToDirs, {kKeyDown, kKeyEnter}, kOkFromDirs}), 1, Path("A")},
      {"cancelled", {kKeyEsc}, 0, root_},
  };
  for (const Case& c : cases) {
    // An accepted case leaves the process in another folder, so each case starts from root_ again.
    ASSERT_EQ(chdir(root_.c_str()), 0);
    // ChangeSavePath opens the chooser itself, so the keys go straight into the queue and not
    // through Choose.
    for (uint16_t k : c.keys) KeyboardPush(k);
    std::string before = Snapshot();
    EXPECT_EQ(ChangeSavePath(), c.result) << c.name;
    EXPECT_EQ(fs::current_path().string(), c.cwd) << c.name;
    EXPECT_EQ(Snapshot(), before) << c.name;
  }
}

TEST_F(ChangeSavePathTest, ReportsAFolderItCannotEnter) {
  ASSERT_EQ(chdir(root_.c_str()), 0);
  // Into DATA, which is then removed before Ok; the error box is looked at
  // and closed.
  bool shown = false;
  // Two actions in a row. The first runs at the lone prefix with the chooser inside DATA; it
  // removes the folder, queues the keys that press Ok and installs the second. That one runs when
  // the error box waits with an empty queue, and looks for its text on the screen; the box then
  // gets Esc.
  g_onDry = [&] {
    fs::remove_all(Path("DATA"));
    for (uint16_t k : kOkFromDirs) KeyboardPush(k);
    g_onDry = [&] {
      for (int r = 1; r <= kScreenRows; ++r)
        shown = shown || Row(r).find("Can not select specified path") != std::string::npos;
    };
  };
  for (uint16_t k : Keys({kToDirs, Text("DA"), {kKeyEnter}, {0}})) KeyboardPush(k);
  EXPECT_EQ(ChangeSavePath(), 0);
  EXPECT_TRUE(shown);
  // The failed change must leave the process where it was.
  EXPECT_EQ(fs::current_path().string(), root_);
}

}  // namespace
