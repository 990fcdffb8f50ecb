// The terminal back end in a real terminal: terminal_probe runs inside a
// detached tmux session; keys go in through tmux and the pane's text comes
// back through capture-pane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

namespace {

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

bool HaveTmux() {
  return std::system("tmux -V >/dev/null 2>&1") == 0;
}

// One tmux server of its own per session, on a socket in a private folder;
// the server, the socket and the folder go at the end.
class TmuxSession {
 public:
  // term, when given, is the TERM the probe runs under instead of tmux's;
  // locale its LC_ALL (C.UTF-8 unless given, whatever the tests run
  // under), and locpath where it finds a locale made for the test. With
  // raw, every byte the probe writes goes to that file as well.
  TmuxSession(int width, int height, const std::string& term = "",
              const std::string& locale = "C.UTF-8", const std::string& raw = "",
              const std::string& locpath = "") {
    socket_ = folder_ / "server";
    // With raw the probe waits a moment, so that its first bytes are caught.
    Run("-f /dev/null new-session -d -s probe -x " + std::to_string(width) + " -y " +
        std::to_string(height) + " '" + (raw.empty() ? "" : "sleep 0.3; ") +
        (locpath.empty() ? "" : "LOCPATH=" + locpath + " ") + "LC_ALL=" + locale + " " +
        (term.empty() ? "" : "TERM=" + term + " ") + NWR_TERMINAL_PROBE " 20'");
    if (!raw.empty()) Run("pipe-pane -o -t probe 'cat > " + raw + "'");
  }
  ~TmuxSession() { Run("kill-server"); }

  int Run(const std::string& args) const {
    return std::system((Tmux() + args + " >/dev/null 2>&1").c_str());
  }
  void Keys(const std::string& keys) const { Run("send-keys -t probe " + keys); }
  std::string Capture() const { return Output(Tmux() + "capture-pane -p -t probe 2>/dev/null"); }
  // The pane's modes as "mouse keypad cursor-keys", each 1 when on.
  std::string Modes() const {
    return Output(Tmux() +
                  "display-message -p -t probe "
                  "'#{mouse_any_flag} #{keypad_flag} #{keypad_cursor_flag}'");
  }
  // The pane's cursor as "column,row,shown", 0-based.
  std::string Cursor() const {
    std::string out =
        Output(Tmux() + "display-message -p -t probe '#{cursor_x},#{cursor_y},#{cursor_flag}'");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The numbers of every SGR sequence (ESC [ ... m) of the pane's drawing.
  std::set<int> ColoursUsed() const {
    std::set<int> numbers;
    std::string text = Output(Tmux() + "capture-pane -p -e -t probe 2>/dev/null");
    for (size_t at = text.find("\x1b["); at != std::string::npos; at = text.find("\x1b[", at + 1)) {
      size_t end = text.find_first_not_of("0123456789;", at + 2);
      if (end == std::string::npos || text[end] != 'm') continue;
      std::istringstream params(text.substr(at + 2, end - at - 2));
      std::string number;
      while (std::getline(params, number, ';'))
        if (!number.empty()) numbers.insert(std::stoi(number));
    }
    return numbers;
  }
  // Polls the pane until it holds text, or a few seconds have gone by.
  bool WaitFor(const std::string& text) const {
    for (int i = 0; i < 100; ++i) {
      if (Capture().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The key codes the probe shows, in order.
  std::vector<std::string> KeysShown() const {
    std::vector<std::string> codes;
    std::istringstream words(Capture());
    std::string word;
    while (words >> word) {
      if (word.size() == 4 && word.find_first_not_of("0123456789ABCDEF") == std::string::npos)
        codes.push_back(word);
    }
    return codes;
  }
  bool WaitForKeys(const std::vector<std::string>& expected) const {
    for (int i = 0; i < 100; ++i) {
      if (KeysShown() == expected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool WaitForExit() const {
    for (int i = 0; i < 100; ++i) {
      if (Run("has-session -t probe") != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::string Tmux() const { return "env -u TMUX tmux -u -S '" + socket_ + "' "; }

  TempFolder folder_{"nwr-tmux", "/tmp"};  // short enough for a socket's path
  std::string socket_;
};

TEST(TerminalSmoke, PaintsTheScreenAndDecodesKeys) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TmuxSession tmux(80, 25);
  ASSERT_TRUE(tmux.WaitFor("terminal probe ready")) << tmux.Capture();
  std::string screen = tmux.Capture();
  EXPECT_NE(std::string::npos, screen.find("\u2554\u2550\u2550")) << screen;  // frame corner
  EXPECT_NE(std::string::npos, screen.find("caf\u00e9 \u2588\u2592\u2591")) << screen;

  tmux.Keys("Up M-f F2 Home End PPage NPage IC DC BTab");
  std::vector<std::string> expected = {"4800", "2100", "3C00", "4700", "4F00",
                                       "4900", "5100", "5200", "5300", "0F00"};
  EXPECT_TRUE(tmux.WaitForKeys(expected)) << tmux.Capture();
  EXPECT_EQ("52,5,1", tmux.Cursor());  // the probe puts it behind the tenth code

  tmux.Keys("C-Home C-End C-DC F10 BSpace Enter Tab");
  tmux.Keys("-l 'z'");
  for (const char* code : {"7700", "7500", "9300", "4400", "0008", "000D", "0009", "007A"})
    expected.push_back(code);
  EXPECT_TRUE(tmux.WaitForKeys(expected)) << tmux.Capture();

  // A lone Esc arrives once its short wait is over; a second one ends the probe.
  tmux.Keys("Escape");
  expected.push_back("001B");
  EXPECT_TRUE(tmux.WaitForKeys(expected)) << tmux.Capture();
  tmux.Keys("Escape");
  EXPECT_TRUE(tmux.WaitForExit());
}

// Alt + key in the three forms terminals send, and F9. Outside text input
// each form is the Alt key; in text input (after '"') the eighth-bit forms
// are the characters they are in Latin-1.
TEST(TerminalSmoke, AltAsTerminalsSendIt) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TmuxSession tmux(80, 25);
  ASSERT_TRUE(tmux.WaitFor("terminal probe ready")) << tmux.Capture();
  std::vector<std::string> expected;
  auto step = [&](const std::string& keys, std::vector<std::string> codes) {
    tmux.Keys(keys);
    for (const std::string& code : codes) expected.push_back(code);
    EXPECT_TRUE(tmux.WaitForKeys(expected)) << keys << "\n" << tmux.Capture();
  };
  step("M-t M-] M-1 F9", {"1400", "1B00", "7800", "4300"});
  step("M-Enter M-Space M-Tab M-BSpace", {"1C00", "3900", "A500", "0E00"});
  step("-H e9", {"1700"});        // the byte 0x80 | 'i'
  step("-l '\u00f4'", {"1400"});  // U+0080 | 't'
  step("'\"'", {"0022"});         // text input from here
  step("-H e9", {"0082"});        // é
  step("-l '\u00f4'", {"0093"});  // ô
  step("M-t", {"1400"});          // ESC t stays Alt+T
  tmux.Keys("Escape Escape");
  EXPECT_TRUE(tmux.WaitForExit());
}

// Ctrl-C ends the program at once even while it does not read the
// keyboard, and gives the terminal back.
TEST(TerminalSmoke, CtrlCEndsTheProgramWhileItIsBusy) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TmuxSession tmux(80, 25);
  ASSERT_TRUE(tmux.WaitFor("terminal probe ready")) << tmux.Capture();
  tmux.Keys("b");
  ASSERT_TRUE(tmux.WaitFor("busy")) << tmux.Capture();
  const auto start = std::chrono::steady_clock::now();
  tmux.Keys("C-c");
  EXPECT_TRUE(tmux.WaitForExit());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// A terminal larger than 80 x 25 shows the screen in its middle.
TEST(TerminalSmoke, CentresTheScreenInALargerTerminal) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TmuxSession tmux(101, 32);
  ASSERT_TRUE(tmux.WaitFor("terminal probe ready")) << tmux.Capture();
  std::istringstream lines(tmux.Capture());
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_GT(rows.size(), 4u);
  EXPECT_EQ(std::string(10, ' ') + "\u2554\u2550", rows[3].substr(0, 16)) << tmux.Capture();
  EXPECT_EQ(std::string::npos, rows[2].find("\u2550")) << tmux.Capture();
  EXPECT_EQ("12,8,1", tmux.Cursor());  // column 3, row 6 of the screen
  tmux.Keys("Escape Escape");
  EXPECT_TRUE(tmux.WaitForExit());
}

// The probe paints its frame in 0x1F (white on blue) and a line in 0x9E
// (yellow on bright blue, blinking being off).
TEST(TerminalSmoke, DrawsDosColoursAsTheTerminalCan) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* term;
    std::set<int> present;
    std::set<int> absent;
  };
  const Case cases[] = {
      {"", {97, 44, 93, 104}, {41, 101}},         // 256 colours: brights as brights
      {"xterm", {1, 37, 44, 33}, {97, 93, 104}},  // 8 colours: bold, base background
      {"vt100", {7}, {44, 104}},                  // no colour: reversed
  };
  for (const Case& c : cases) {
    TmuxSession tmux(80, 25, c.term);
    ASSERT_TRUE(tmux.WaitFor("terminal probe ready")) << c.term << "\n" << tmux.Capture();
    std::set<int> used = tmux.ColoursUsed();
    for (int n : c.present) EXPECT_TRUE(used.count(n)) << "TERM=" << c.term << " lacks SGR " << n;
    for (int n : c.absent) EXPECT_FALSE(used.count(n)) << "TERM=" << c.term << " has SGR " << n;
    tmux.Keys("Escape Escape");
    EXPECT_TRUE(tmux.WaitForExit()) << c.term;
  }
}

TEST(TerminalSmoke, TooSmallTerminalShowsAMessageUntilEnlarged) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TmuxSession tmux(60, 20);
  ASSERT_TRUE(tmux.WaitFor("needs a terminal of at least 80 x 25")) << tmux.Capture();
  EXPECT_NE(std::string::npos, tmux.Capture().find("This one is 60 x 20")) << tmux.Capture();
  EXPECT_EQ(std::string::npos, tmux.Capture().find("terminal probe ready"));
  EXPECT_EQ('0', tmux.Cursor().back()) << "cursor shown over the message";
  // Keys typed blind are read and dropped.
  tmux.Keys("Enter x F2");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  tmux.Run("resize-window -t probe -x 80 -y 25");
  EXPECT_TRUE(tmux.WaitFor("terminal probe ready")) << tmux.Capture();
  EXPECT_EQ(std::string::npos, tmux.Capture().find("needs a terminal"));
  EXPECT_EQ("2,5,1", tmux.Cursor());
  EXPECT_TRUE(tmux.KeysShown().empty()) << tmux.Capture();
  tmux.Keys("y");
  EXPECT_TRUE(tmux.WaitForKeys({"0079"})) << tmux.Capture();

  // Too small again: Esc ends the program.
  tmux.Run("resize-window -t probe -x 70 -y 25");
  ASSERT_TRUE(tmux.WaitFor("needs a terminal of at least 80 x 25")) << tmux.Capture();
  tmux.Keys("Escape");
  EXPECT_TRUE(tmux.WaitForExit());
}

TEST(TerminalSmoke, HandsTheTerminalToAShellAndTakesItBack) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TmuxSession tmux(80, 25);
  ASSERT_TRUE(tmux.WaitFor("terminal probe ready")) << tmux.Capture();
  EXPECT_EQ("1 1 1\n", tmux.Modes());
  tmux.Keys("'!'");
  EXPECT_TRUE(tmux.WaitFor("shell was here")) << tmux.Capture();
  EXPECT_EQ("0 0 0\n", tmux.Modes()) << "modes left on for the shell";
  // Back from the shell, the whole screen is drawn again, keys, modes and all.
  EXPECT_TRUE(tmux.WaitFor("terminal probe ready")) << tmux.Capture();
  EXPECT_EQ("1 1 1\n", tmux.Modes());
  EXPECT_EQ(std::vector<std::string>{"0021"}, tmux.KeysShown()) << tmux.Capture();
  EXPECT_EQ(std::string::npos, tmux.Capture().find("shell was here"));
  tmux.Keys("Escape Escape");
  EXPECT_TRUE(tmux.WaitForExit());
}

// Outside a UTF-8 locale no UTF-8 reaches the terminal: lines and blocks
// come from its alternate character set, a character the locale has (é in
// ISO 8859-1) is the locale's byte, and the rest is '?'.
TEST(TerminalSmoke, NoUtf8OutsideAUtf8Locale) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TempFolder folder("nwr-locale", "/tmp");
  // An ISO 8859-1 locale of the test's own, where the system can make one.
  const bool latin1 = std::system(("localedef -i en_US -f ISO-8859-1 '" + folder.Path() +
                                   "/en_US.ISO-8859-1' >/dev/null 2>&1")
                                      .c_str()) == 0;
  const struct {
    const char* locale;
    const char* cafe;  // the probe's "café" as the terminal gets it
  } cases[] = {{"C", "caf?"}, {"en_US.ISO-8859-1", "caf\xE9"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    if (!latin1 && std::string(c.locale) != "C") {
      std::printf("localedef cannot make an ISO 8859-1 locale here: that case is left out\n");
      continue;
    }
    const std::string raw = folder / (std::string(c.locale) + ".out");
    {
      TmuxSession tmux(80, 25, "", c.locale, raw, folder.Path());
      ASSERT_TRUE(tmux.WaitFor("terminal probe ready")) << tmux.Capture();
      // The frame from the alternate set's corner and line letters.
      EXPECT_EQ(tmux.Capture().substr(0, 4), "lqqq") << tmux.Capture();
      tmux.Keys("Escape Escape");
      EXPECT_TRUE(tmux.WaitForExit());
    }
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_NE(bytes.find("terminal probe ready"), std::string::npos) << "nothing caught";
    EXPECT_NE(bytes.find(std::string(c.cafe) + " "), std::string::npos);
    // No byte that leads a UTF-8 sequence is followed by a continuation.
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
      const uint8_t lead = static_cast<uint8_t>(bytes[i]),
                    next = static_cast<uint8_t>(bytes[i + 1]);
      EXPECT_FALSE(lead >= 0xC2 && lead <= 0xF4 && next >= 0x80 && next <= 0xBF)
          << "UTF-8 at byte " << i;
    }
    if (std::string(c.locale) == "C") {
      for (char b : bytes) ASSERT_LT(static_cast<uint8_t>(b), 0x80) << "a byte beyond ASCII";
    }
  }
}

}  // namespace
