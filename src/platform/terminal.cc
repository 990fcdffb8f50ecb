// The ncursesw back end. ncurses is used as a drawing surface and a byte
// source only: keypad translation stays off, so every input byte reaches
// the key decoder, which knows the DOS keys.
#include "platform/terminal.h"

#include <errno.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#if __has_include(<ncursesw/curses.h>)
#include <ncursesw/curses.h>
#else
#include <curses.h>
#endif

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/key_decoder.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "platform/terminal_style.h"

// From platform/keyboard.h, whose getch cannot share a file with curses'.
void KeyboardPushBytes(const uint8_t* bytes, size_t count);
uint8_t KeyboardTextInput();
void KeyboardPushMouse(const tagMouseEvent& event);
uint8_t KeyboardMouse();

namespace {

// About 30 frames a second while work polls the keyboard.
constexpr uint32_t kFrameMs = 33;
// How long a lone Esc waits for the rest of a sequence.
constexpr uint32_t kEscWaitMs = 60;
// Input bytes taken from ncurses in one go, so a flood cannot stall a frame.
constexpr int kMaxBytesPerRead = 4096;
// Polls that report input but yield none before the input counts as gone.
constexpr int kMaxEmptyPolls = 3;
// Ctrl-C arrives as this byte in raw mode; it ends the program as SIGINT.
constexpr int kCtrlC = 3;
// Two presses of a button on one cell within this time are a double click.
constexpr uint32_t kDoubleClickMs = 400;
// Button presses reported (1000), in the SGR form (1006) where the
// terminal knows it, which has no limit on the columns.
constexpr char kMouseOn[] = "\x1b[?1000h\x1b[?1006h";
constexpr char kMouseOff[] = "\x1b[?1006l\x1b[?1000l";

// DOS colour number (blue = 1, red = 4) to the curses one (red = 1, blue = 4).
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

struct Style {
  attr_t attrs = 0;
  short pair = 0;
  uint8_t known = 0;
};

// A cell's character outside a UTF-8 locale, and A_ALTCHARSET where it is
// a letter of the alternate character set.
struct Glyph {
  wchar_t ch = L' ';
  attr_t extra = 0;
};

struct Terminal {
  SCREEN* screen = nullptr;
  uint8_t open = 0;
  uint8_t suspended = 0;
  uint8_t tooSmall = 0;
  uint8_t messageShown = 0;
  uint8_t closeRegistered = 0;
  int colours = 0;  // 16, 8, or 0 for a monochrome terminal
  TerminalKind kind = TerminalKind::Mono;
  int top = 0;  // where the 80 x 25 screen stands in a larger terminal
  int left = 0;
  uint8_t blink = 0;       // the blink setting the styles were made for
  uint8_t utf8 = 1;        // the locale's character set is UTF-8
  uint16_t glyphPage = 0;  // the code page glyphs was made for, 0 = none
  Glyph glyphs[256];
  short nextPair = 1;
  short pairOf[16][16] = {};  // curses colours (fg, bg) -> pair, 0 = none yet
  Style styles[256];
  int shownCursor = -1;
  uint32_t lastFlush = 0;
  uint8_t flushedOnce = 0;
  std::vector<KeySequence> keyTable;
  std::string input;  // bytes waiting for the rest of a sequence
  uint32_t inputSince = 0;
  uint8_t gone = 0;
  uint8_t mouse = 0;  // reports asked of the terminal
  tagMouseEvent lastPress;
  uint32_t lastPressAt = 0;
  // For the signal handler, which may only make async-signal-safe calls:
  // the terminal modes to go back to and what a normal exit writes.
  struct termios shellModes = {};
  uint8_t haveShellModes = 0;
  char exitBytes[512] = {};
  size_t exitLength = 0;
};

Terminal& T() {
  static Terminal terminal;
  return terminal;
}

// A terminfo string without its padding ($<5>): a terminal of today needs
// none.
void AppendCapability(std::string& out, const char* name) {
  const char* value = tigetstr(name);
  if (!value || value == reinterpret_cast<char*>(-1)) return;
  for (const char* p = value; *p; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end) {
        p = end;
        continue;
      }
    }
    out.push_back(*p);
  }
}

// Writes straight to the terminal. Mode sequences (keypad transmit, mouse
// reports) are not drawing, so ncurses never sends them for us; going
// through stdio would leave them in a buffer that nothing flushes.
void WriteNow(const std::string& bytes) {
  std::fflush(stdout);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Keypad transmit (the key capabilities describe the keys in that mode)
// and, where asked, mouse reports: on, or off again.
void SendModes(uint8_t on) {
  std::string bytes;
  if (on) {
    AppendCapability(bytes, "smkx");
    if (T().mouse) bytes += kMouseOn;
  } else {
    if (T().mouse) bytes += kMouseOff;
    AppendCapability(bytes, "rmkx");
  }
  WriteNow(bytes);
}

// The terminal's own key sequences, from its terminfo entry.
void LoadKeyTable() {
  static const struct {
    const char* name;
    uint16_t key;
  } kCaps[] = {
      {"kcuu1", kKeyUp},        {"kcud1", kKeyDown},    {"kcub1", kKeyLeft},
      {"kcuf1", kKeyRight},     {"khome", kKeyHome},    {"kend", kKeyEnd},
      {"kpp", kKeyPgUp},        {"knp", kKeyPgDn},      {"kich1", kKeyIns},
      {"kdch1", kKeyDel},       {"kcbt", kKeyShiftTab}, {"kDC5", kKeyCtrlDel},
      {"kHOM5", kKeyCtrlHome},  {"kEND5", kKeyCtrlEnd}, {"kLFT5", kKeyCtrlLeft},
      {"kRIT5", kKeyCtrlRight}, {"kPRV5", 0x8400},      {"kNXT5", 0x7600},
      {"kent", kKeyEnter},      {"kf1", kKeyF1},        {"kf2", kKeyF2},
      {"kf3", kKeyF3},          {"kf4", kKeyF4},        {"kf5", kKeyF5},
      {"kf6", kKeyF6},          {"kf7", kKeyF7},        {"kf8", kKeyF8},
      {"kf9", kKeyF9},          {"kf10", kKeyF10},      {"kf11", 0x8500},
      {"kf12", 0x8600},
  };
  Terminal& t = T();
  t.keyTable.clear();
  for (const auto& cap : kCaps) {
    char* value = tigetstr(cap.name);
    if (!value || value == reinterpret_cast<char*>(-1) || !*value) continue;
    t.keyTable.push_back({value, cap.key});
  }
}

uint8_t HasDim() {
  char* dim = tigetstr("dim");
  return dim && dim != reinterpret_cast<char*>(-1) && *dim ? 1 : 0;
}

// The terminal's character set is the locale's: 1 when it is UTF-8.
uint8_t ChooseLocale() {
  std::setlocale(LC_ALL, "");
  const char* codeset = nl_langinfo(CODESET);
  return codeset && std::strcmp(codeset, "UTF-8") == 0 ? 1 : 0;
}

// The alternate character set's letter (VT100 line drawing) for a line,
// corner, block, shade or arrow, 0 for any other character. Double lines
// become single ones, which is all the set has.
char AcsLetterOf(uint32_t cp) {
  static const struct {
    char letter;
    uint32_t points[5];
  } kAcs[] = {
      {'q', {0x2500, 0x2550}},                          // horizontal line
      {'x', {0x2502, 0x2551}},                          // vertical line
      {'l', {0x250C, 0x2554, 0x2552, 0x2553}},          // upper left corner
      {'k', {0x2510, 0x2557, 0x2555, 0x2556}},          // upper right
      {'m', {0x2514, 0x255A, 0x2558, 0x2559}},          // lower left
      {'j', {0x2518, 0x255D, 0x255B, 0x255C}},          // lower right
      {'t', {0x251C, 0x2560, 0x255E, 0x255F}},          // tee pointing right
      {'u', {0x2524, 0x2563, 0x2561, 0x2562}},          // tee pointing left
      {'v', {0x2534, 0x2569, 0x2567, 0x2568}},          // tee pointing up
      {'w', {0x252C, 0x2566, 0x2564, 0x2565}},          // tee pointing down
      {'n', {0x253C, 0x256C, 0x256A, 0x256B}},          // cross
      {'0', {0x2588, 0x2580, 0x2584, 0x258C, 0x2590}},  // blocks
      {'a', {0x2591, 0x2592, 0x2593}},                  // shades
      {'-', {0x2191, 0x25B2}},                          // up
      {'.', {0x2193, 0x25BC}},                          // down
      {',', {0x2190, 0x25C4}},                          // left
      {'+', {0x2192, 0x25BA}},                          // right
      {'`', {0x25C6, 0x2666}},                          // diamond
      {'~', {0x2022, 0x2219}},                          // bullet
      {'y', {0x2264}},
      {'z', {0x2265}},
      {'{', {0x03C0}},
      {'|', {0x2260}},
  };
  for (const auto& a : kAcs)
    for (uint32_t p : a.points)
      if (p && p == cp) return a.letter;
  return 0;
}

short PairFor(short fg, short bg) {
  Terminal& t = T();
  if (t.pairOf[fg][bg]) return t.pairOf[fg][bg];
  if (t.nextPair >= COLOR_PAIRS) return -1;
  short pair = t.nextPair++;
  if (init_pair(pair, fg, bg) == ERR) return -1;
  t.pairOf[fg][bg] = pair;
  return pair;
}

// Curses attributes and colour pair of a DOS attribute byte, as
// TerminalStyleOf maps it for this kind of terminal. When the colour pairs
// run out, the 8-colour form is used.
const Style& StyleOf(uint8_t attr) {
  Terminal& t = T();
  Style& s = t.styles[attr];
  if (s.known) return s;
  tagCellStyle cell = TerminalStyleOf(attr, t.kind, t.blink);
  short pair = 0;
  if (cell.Fg >= 0) {
    auto curses = [](int colour) {
      return static_cast<short>(kCursesColour[colour & 7] + ((colour & 8) ? 8 : 0));
    };
    pair = PairFor(curses(cell.Fg), curses(cell.Bg));
    if (pair < 0 && t.kind == TerminalKind::Colour16) {
      cell = TerminalStyleOf(attr, TerminalKind::Colour8, t.blink);
      pair = PairFor(curses(cell.Fg), curses(cell.Bg));
    }
    if (pair < 0) pair = 0;
  }
  s.attrs = A_NORMAL;
  if (cell.Bold) s.attrs |= A_BOLD;
  if (cell.Reverse) s.attrs |= A_REVERSE;
  if (cell.Underline) s.attrs |= A_UNDERLINE;
  if (cell.Dim) s.attrs |= A_DIM;
  if (cell.Blink) s.attrs |= A_BLINK;
  s.pair = pair;
  s.known = 1;
  return s;
}

// What a byte of the code page in use is drawn as in a locale that is not
// UTF-8: ASCII as itself, lines, blocks and arrows from the terminal's
// alternate character set, another character where the locale has it (the
// accented letters of ISO 8859-1), '?' for the rest.
Glyph GlyphOf(uint8_t ch) {
  uint32_t cp = CodePageToUnicode(ch);
  if (cp == 0) cp = ' ';
  if (cp >= 0x20 && cp < 0x7F) return {static_cast<wchar_t>(cp), 0};
  if (const char letter = AcsLetterOf(cp)) return {static_cast<wchar_t>(letter), A_ALTCHARSET};
  char bytes[MB_LEN_MAX];
  std::mbstate_t state = {};
  if (cp >= 0xA0 &&
      std::wcrtomb(bytes, static_cast<wchar_t>(cp), &state) != static_cast<size_t>(-1))
    return {static_cast<wchar_t>(cp), 0};
  // Degree, plus-minus and pound have alternate forms where the locale
  // lacks them.
  if (cp == 0xB0) return {L'f', A_ALTCHARSET};
  if (cp == 0xB1) return {L'g', A_ALTCHARSET};
  if (cp == 0xA3) return {L'}', A_ALTCHARSET};
  return {L'?', 0};
}

void DrawCell(int row, int col) {
  Terminal& t = T();
  uint8_t ch = 0, attr = 0;
  ScreenGet(row, col, ch, attr);
  const Style& s = StyleOf(attr);
  wchar_t text[2] = {static_cast<wchar_t>(CodePageToUnicode(ch)), 0};
  attr_t extra = 0;
  if (!t.utf8) {
    if (t.glyphPage != SelectedCodePage()) {
      for (int b = 0; b < 256; ++b) t.glyphs[b] = GlyphOf(static_cast<uint8_t>(b));
      t.glyphPage = SelectedCodePage();
    }
    text[0] = t.glyphs[ch].ch;
    extra = t.glyphs[ch].extra;
  }
  cchar_t cell;
  setcchar(&cell, text, s.attrs | extra, s.pair, nullptr);
  mvwadd_wch(stdscr, t.top + row - 1, t.left + col - 1, &cell);
}

void DrawTooSmall() {
  werase(stdscr);
  char line1[80], line2[80];
  std::snprintf(line1, sizeof line1, "nwrecover needs a terminal of at least %d x %d.", kScreenCols,
                kScreenRows);
  std::snprintf(line2, sizeof line2, "This one is %d x %d: please enlarge it.", COLS, LINES);
  const char* lines[2] = {line1, line2};
  int top = LINES / 2 - 1;
  if (top < 0) top = 0;
  for (int i = 0; i < 2 && top + i < LINES; ++i) {
    int length = static_cast<int>(std::strlen(lines[i]));
    int col = COLS > length ? (COLS - length) / 2 : 0;
    mvwaddnstr(stdscr, top + i, col, lines[i], COLS > 0 ? COLS : 0);
  }
  curs_set(0);
  T().shownCursor = -1;
  wnoutrefresh(stdscr);
  doupdate();
}

// After a size change: the message while the terminal is too small, else
// everything again from the cell buffer.
void Relayout() {
  Terminal& t = T();
  t.tooSmall = (LINES < kScreenRows || COLS < kScreenCols) ? 1 : 0;
  // A larger terminal shows the screen in its middle.
  t.top = t.tooSmall ? 0 : (LINES - kScreenRows) / 2;
  t.left = t.tooSmall ? 0 : (COLS - kScreenCols) / 2;
  t.messageShown = 0;
  clearok(curscr, TRUE);
  werase(stdscr);
  MarkAllDirty();
  t.shownCursor = -1;
  TerminalFlush(1);
}

void Draw() {
  Terminal& t = T();
  if (t.tooSmall) {
    if (!t.messageShown) DrawTooSmall();
    t.messageShown = 1;
    return;
  }
  if (BlinkEnabled() != t.blink) {
    t.blink = BlinkEnabled();
    for (Style& s : t.styles) s = Style();
    MarkAllDirty();
  }
  uint8_t changed = 0;
  for (int row = 1; row <= kScreenRows; ++row) {
    int first = 0, last = 0;
    if (!TakeDirtySpan(row, first, last)) continue;
    for (int col = first; col <= last; ++col) DrawCell(row, col);
    changed = 1;
  }
  int visible = CursorVisible() ? 1 : 0;
  if (visible != t.shownCursor) {
    curs_set(visible);
    t.shownCursor = visible;
    changed = 1;
  }
  if (visible) {
    int y = 0, x = 0;
    getyx(stdscr, y, x);
    const int row = t.top + wherey() - 1, col = t.left + wherex() - 1;
    if (y != row || x != col) {
      wmove(stdscr, row, col);
      changed = 1;
    }
  }
  if (!changed && t.flushedOnce) return;
  t.flushedOnce = 1;
  wnoutrefresh(stdscr);
  doupdate();
}

// Takes what ncurses has read; the result is the count of input bytes.
int ReadAvailable() {
  Terminal& t = T();
  int count = 0;
  for (int i = 0; i < kMaxBytesPerRead; ++i) {
    int ch = wgetch(stdscr);
    if (ch == ERR) break;
    if (ch == KEY_RESIZE) {
      Relayout();
      continue;
    }
    if (ch < 0 || ch > 0xFF) continue;
    if (ch == kCtrlC) raise(SIGINT);
    if (t.input.empty()) t.inputSince = MonotonicMs();
    t.input.push_back(static_cast<char>(ch));
    ++count;
  }
  return count;
}

// A mouse event in screen coordinates: the terminal's less the margins of
// a centred screen; one outside the screen is dropped. A second press of
// the left button on the cell of the first, soon after, is a double click.
uint8_t PushMouse(tagMouseEvent e) {
  Terminal& t = T();
  if (!t.mouse) return 0;  // not asked for (--no-mouse): a report is no key
  e.Row = static_cast<int16_t>(e.Row - t.top);
  e.Col = static_cast<int16_t>(e.Col - t.left);
  if (e.Row < 1 || e.Row > kScreenRows || e.Col < 1 || e.Col > kScreenCols) return 0;
  if (e.Kind == kMousePress && e.Button == 0) {
    const uint32_t now = MonotonicMs();
    if (t.lastPress.Kind == kMousePress && t.lastPress.Row == e.Row && t.lastPress.Col == e.Col &&
        now - t.lastPressAt < kDoubleClickMs)
      e.Kind = kMouseDouble;
    t.lastPress = e;
    t.lastPressAt = now;
  }
  KeyboardPushMouse(e);
  return 1;
}

// Decodes the bytes read so far; a sequence left unfinished for longer than
// the Esc wait is settled. The result is the count of keys pushed. While
// the terminal is too small to show the screen, keys are read and
// dropped, so nothing is done blind; Esc then ends the program as Ctrl-C
// does.
size_t DecodeInput() {
  Terminal& t = T();
  if (t.input.empty()) return 0;
  uint8_t final = (MonotonicMs() - t.inputSince >= kEscWaitMs) ? 1 : 0;
  std::vector<uint16_t> keys;
  std::vector<tagMouseEvent> mice;
  size_t before = t.input.size();
  DecodeKeys(t.input, t.keyTable, final, keys, KeyboardTextInput(), &mice);
  if (!t.input.empty() && t.input.size() != before) t.inputSince = MonotonicMs();
  if (t.tooSmall) {
    for (uint16_t key : keys)
      if (key == kKeyEsc) raise(SIGINT);
    return 0;
  }
  size_t pushed = 0, mouse = 0;
  for (uint16_t key : keys) {
    if (key == kKeyMouse) {
      if (PushMouse(mice[mouse++])) ++pushed;
      continue;
    }
    uint8_t bytes[2];
    KeyboardPushBytes(bytes, KeyToDosBytes(key, bytes));
    ++pushed;
  }
  return pushed;
}

void CloseAtExit() {
  TerminalClose();
}

// Ctrl-C, SIGINT, SIGTERM, SIGQUIT and a hang-up end the program with the
// terminal given back first: modes, cursor and colours as they were, and
// the screen cleared as a normal exit leaves it (a console without an
// alternate screen would otherwise keep the last picture). The handler
// uses only what is safe in a signal handler: the modes saved at opening
// and the bytes prepared then. The process ends right after, so nothing
// else runs on the half-closed screen.
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
void RestoreOnSignal(int sig) {
  Terminal& t = T();
  if (t.open && !t.suspended) {
    if (t.haveShellModes) tcsetattr(STDIN_FILENO, TCSAFLUSH, &t.shellModes);
    size_t done = 0;
    while (done < t.exitLength) {
      ssize_t n = write(STDOUT_FILENO, t.exitBytes + done, t.exitLength - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  t.open = 0;
  signal(sig, SIG_DFL);
  raise(sig);
}

void CatchEndSignals() {
  for (int sig : kEndSignals) {
    struct sigaction old = {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = RestoreOnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
}

// What a normal exit writes, in order: mouse reports off, plain colours, a
// cleared screen, the cursor shown, keypad transmit off, the alternate
// screen left.
void PrepareExitBytes() {
  Terminal& t = T();
  std::string bytes;
  if (t.mouse) bytes += kMouseOff;
  for (const char* name : {"sgr0", "clear", "cnorm", "rmkx", "rmcup"})
    AppendCapability(bytes, name);
  t.exitLength = bytes.size() < sizeof t.exitBytes ? bytes.size() : sizeof t.exitBytes;
  std::memcpy(t.exitBytes, bytes.data(), t.exitLength);
}

// Raw mode, except that the terminal turns Ctrl-C into SIGINT itself: the
// program ends within a moment whatever it is doing, not only when it next
// reads the keyboard. Ctrl-\ and Ctrl-Z stay plain bytes.
void LetCtrlCSignal() {
  struct termios modes = {};
  if (tcgetattr(STDIN_FILENO, &modes) != 0) return;
  modes.c_lflag |= ISIG;
  modes.c_cc[VINTR] = kCtrlC;
  modes.c_cc[VQUIT] = _POSIX_VDISABLE;
  modes.c_cc[VSUSP] = _POSIX_VDISABLE;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &modes) == 0) def_prog_mode();
}

}  // namespace

uint8_t TerminalOpen() {
  Terminal& t = T();
  if (t.open) return 1;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return 0;
  t.utf8 = ChooseLocale();
  t.glyphPage = 0;
  t.haveShellModes = tcgetattr(STDIN_FILENO, &t.shellModes) == 0 ? 1 : 0;
  t.screen = newterm(nullptr, stdout, stdin);
  if (!t.screen) return 0;
  set_term(t.screen);
  raw();
  LetCtrlCSignal();
  noecho();
  nonl();
  keypad(stdscr, FALSE);
  nodelay(stdscr, TRUE);
  meta(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  t.colours = 0;
  if (has_colors() && start_color() != ERR) t.colours = COLORS >= 16 ? 16 : 8;
  t.kind = TerminalKindOf(t.colours, HasDim());
  SetTerminalKindInUse(t.kind);
  // The mouse where the terminal's entry says it reports one.
  char* kmous = tigetstr("kmous");
  t.mouse = KeyboardMouse() && kmous && kmous != reinterpret_cast<char*>(-1) && *kmous;
  SendModes(1);
  t.lastPress = tagMouseEvent();
  PrepareExitBytes();
  t.nextPair = 1;
  std::memset(t.pairOf, 0, sizeof t.pairOf);
  for (Style& s : t.styles) s = Style();
  t.blink = BlinkEnabled();
  LoadKeyTable();
  t.input.clear();
  t.gone = 0;
  t.suspended = 0;
  t.flushedOnce = 0;
  t.open = 1;
  if (!t.closeRegistered) {
    std::atexit(CloseAtExit);
    CatchEndSignals();
    t.closeRegistered = 1;
  }
  Relayout();
  return 1;
}

void TerminalClose() {
  Terminal& t = T();
  if (!t.open) return;
  if (t.suspended) {
    reset_prog_mode();
    t.suspended = 0;
  }
  SendModes(0);
  curs_set(1);
  endwin();
  delscreen(t.screen);
  t.screen = nullptr;
  t.open = 0;
  SetTerminalKindInUse(TerminalKind::Colour16);
  t.input.clear();
}

uint8_t TerminalIsOpen() {
  return T().open;
}

void TerminalFlush(uint8_t force) {
  Terminal& t = T();
  if (!t.open || t.suspended) return;
  uint32_t now = MonotonicMs();
  if (!force && t.flushedOnce && now - t.lastFlush < kFrameMs) return;
  t.lastFlush = now;
  ScreenRunShowHook();
  Draw();
}

uint8_t TerminalReadKeys(uint8_t wait) {
  Terminal& t = T();
  if (!t.open || t.suspended || t.gone) return 0;
  int emptyPolls = 0;
  for (;;) {
    ReadAvailable();
    if (DecodeInput()) return 1;
    if (!wait) return 1;
    // Wait for input, or for the end of a lone Esc's wait.
    int timeout = 1000;
    if (!t.input.empty()) {
      uint32_t waited = MonotonicMs() - t.inputSince;
      timeout = waited >= kEscWaitMs ? 0 : static_cast<int>(kEscWaitMs - waited);
    }
    pollfd fd = {STDIN_FILENO, POLLIN, 0};
    int ready = poll(&fd, 1, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;  // a resize; ncurses reports it next
      t.gone = 1;
      return 0;
    }
    if (ready == 0) continue;
    if (!(fd.revents & POLLIN)) {
      t.gone = 1;  // hung up
      return 0;
    }
    if (ReadAvailable()) {
      emptyPolls = 0;
      if (DecodeInput()) return 1;
    } else if (++emptyPolls >= kMaxEmptyPolls) {
      t.gone = 1;  // readable but nothing comes: end of input
      return 0;
    }
  }
}

void TerminalSuspend() {
  Terminal& t = T();
  if (!t.open || t.suspended) return;
  SendModes(0);
  def_prog_mode();
  endwin();
  t.suspended = 1;
}

void TerminalResume() {
  Terminal& t = T();
  if (!t.open || !t.suspended) return;
  reset_prog_mode();
  SendModes(1);
  t.suspended = 0;
  t.input.clear();
  Relayout();
}
