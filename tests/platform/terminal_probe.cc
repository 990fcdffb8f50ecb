// Runs the terminal back end for the smoke test: paints a frame and a line
// of text, then shows the DOS code of every key it reads (four hex digits,
// an extended key as scan code x 256) until Esc comes twice in a row or the
// time given in seconds (default 20) is up. '!' hands the terminal to a
// short shell command and takes it back; 'b' keeps the probe busy for ten
// seconds without reading the keyboard; '"' turns text input on (an edit
// field's way of reading keys) and '#' off again.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/terminal.h"

namespace {

constexpr uint8_t kFrameAttr = 0x1F;
constexpr uint8_t kTextAttr = 0x9E;  // yellow on a bright blue background
constexpr int kKeysPerRow = 14;
constexpr int kFirstKeyRow = 6;

void Text(int row, int col, const std::string& text, uint8_t attr) {
  for (size_t i = 0; i < text.size(); ++i)
    ScreenPut(row, col + static_cast<int>(i), static_cast<uint8_t>(text[i]), attr);
}

void Frame() {
  ScreenFill(' ', kFrameAttr);
  for (int col = 2; col < kScreenCols; ++col) {
    ScreenPut(1, col, 0xCD, kFrameAttr);
    ScreenPut(kScreenRows, col, 0xCD, kFrameAttr);
  }
  for (int row = 2; row < kScreenRows; ++row) {
    ScreenPut(row, 1, 0xBA, kFrameAttr);
    ScreenPut(row, kScreenCols, 0xBA, kFrameAttr);
  }
  ScreenPut(1, 1, 0xC9, kFrameAttr);
  ScreenPut(1, kScreenCols, 0xBB, kFrameAttr);
  ScreenPut(kScreenRows, 1, 0xC8, kFrameAttr);
  ScreenPut(kScreenRows, kScreenCols, 0xBC, kFrameAttr);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  if (!TerminalOpen()) {
    std::fprintf(stderr, "terminal_probe: no terminal\n");
    return 2;
  }
  KeyboardUseTerminal();
  BiosSetBlink(0);
  Frame();
  Text(3, 3, "terminal probe ready", kTextAttr);
  Text(4, 3, "caf\x82 \xDB\xB1\xB0", kFrameAttr);
  gotoxy(3, kFirstKeyRow);

  std::vector<uint16_t> keys;
  uint32_t deadline = MonotonicMs() + static_cast<uint32_t>(seconds) * 1000;
  while (static_cast<int32_t>(deadline - MonotonicMs()) > 0) {
    if (!kbhit()) {
      delay(10);
      continue;
    }
    int16_t c = getch();
    uint16_t key = static_cast<uint16_t>(c);
    if (c == 0) key = static_cast<uint16_t>(getch() << 8);
    int n = static_cast<int>(keys.size());
    char code[8];
    std::snprintf(code, sizeof code, "%04X", key);
    int row = kFirstKeyRow + n / kKeysPerRow;
    if (row < kScreenRows) {
      int col = 3 + (n % kKeysPerRow) * 5;
      Text(row, col, code, kFrameAttr);
      gotoxy(static_cast<int16_t>(col + 5), static_cast<int16_t>(row));
    }
    keys.push_back(key);
    if (key == '!') {
      TerminalSuspend();
      int status = std::system("printf 'shell was here\\n'; sleep 1");
      TerminalResume();
      if (status != 0) Text(kScreenRows - 1, 3, "shell failed", kFrameAttr);
    }
    if (key == 'b') {
      Text(kScreenRows - 1, 3, "busy", kFrameAttr);
      TerminalFlush(1);
      uint32_t until = MonotonicMs() + 10000;
      while (static_cast<int32_t>(until - MonotonicMs()) > 0) {
      }
    }
    if (key == '"') KeyboardSetTextInput(1);
    if (key == '#') KeyboardSetTextInput(0);
    if (key == 27 && n > 0 && keys[n - 1] == 27) break;
  }
  TerminalClose();
  for (uint16_t key : keys) std::printf("%04X\n", key);
  return 0;
}
