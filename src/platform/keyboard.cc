#include "platform/keyboard.h"

#include <cstdio>
#include <cstdlib>
#include <deque>

#include "platform/clock.h"
#include "platform/key_decoder.h"
#include "platform/keys.h"
#include "platform/terminal.h"

namespace {

constexpr uint32_t kDryLimit = 10000;
constexpr uint32_t kPollMs = 5;

struct Keyboard {
  KeySource source = KeySource::Script;
  std::deque<uint8_t> queue;
  void (*dryHandler)() = nullptr;
  void (*feeder)() = nullptr;
  void (*waitHandler)() = nullptr;
  uint8_t inWaitHandler = 0;
  uint32_t dryCount = 0;
  uint8_t polled = 0;
  uint32_t lastPoll = 0;
  uint8_t textInput = 0;
  uint8_t mouseOn = 1;
  std::deque<tagMouseEvent> mice;  // one per kKeyMouse still queued
  tagMouseEvent lastMouse;
  uint8_t afterPrefix = 0;  // the byte given last was an extended key's 0
};

Keyboard& K() {
  static Keyboard keyboard;
  return keyboard;
}

void PushCode(uint16_t key) {
  uint8_t bytes[2];
  KeyboardPushBytes(bytes, KeyToDosBytes(key, bytes));
}

int16_t Pop() {
  Keyboard& k = K();
  uint8_t b = k.queue.front();
  k.queue.pop_front();
  // The scan code of kKeyMouse takes its event along.
  if (k.afterPrefix && b == (kKeyMouse >> 8) && !k.mice.empty()) {
    k.lastMouse = k.mice.front();
    k.mice.pop_front();
  }
  k.afterPrefix = !k.afterPrefix && b == 0;
  return b;
}

int16_t Dry() {
  Keyboard& k = K();
  // A feeder types the next keys once the program waits for them; the
  // script has not run dry then.
  if (k.feeder) {
    k.feeder();
    if (!k.queue.empty()) return Pop();
  }
  ++k.dryCount;
  if (k.dryHandler) k.dryHandler();
  if (k.dryCount > kDryLimit) {
    std::fprintf(stderr, "keyboard script ran dry %u times: aborting\n", k.dryCount);
    std::abort();
  }
  return 27;
}

}  // namespace

uint16_t ReadKeyCode() {
  Keyboard& k = K();
  if (k.queue.empty() && k.waitHandler && !k.inWaitHandler) {
    // Cleared also when the handler throws (memory ran out).
    struct tagClear {
      uint8_t& Flag;
      ~tagClear() { Flag = 0; }
    } clear{k.inWaitHandler};
    k.inWaitHandler = 1;
    k.waitHandler();
  }
  const int16_t c = getch();
  if (c != 0) return static_cast<uint16_t>(c & 0xFF);
  return static_cast<uint16_t>((getch() & 0xFF) << 8);
}

int16_t getch() {
  Keyboard& k = K();
  if (!k.queue.empty()) return Pop();
  switch (k.source) {
    case KeySource::Script:
      return Dry();
    case KeySource::Batch:
      return 13;
    case KeySource::Terminal:
      TerminalFlush(1);
      while (k.queue.empty()) {
        if (!TerminalReadKeys(1)) return 27;
      }
      return Pop();
  }
  return 27;
}

int16_t kbhit() {
  Keyboard& k = K();
  if (!k.queue.empty()) return 1;
  if (k.source == KeySource::Terminal) {
    // Work that polls once per unit (a scan, once per sector) must not make
    // a system call each time: the terminal is asked at most once in
    // kPollMs; between two askings no key is waiting.
    uint32_t now = MonotonicMs();
    if (k.polled && now - k.lastPoll < kPollMs) return 0;
    k.polled = 1;
    k.lastPoll = now;
    TerminalFlush(0);
    TerminalReadKeys(0);
    return k.queue.empty() ? 0 : 1;
  }
  return 0;
}

void KeyboardUseScript() {
  K().source = KeySource::Script;
}
void KeyboardUseBatch() {
  K().source = KeySource::Batch;
}
void KeyboardUseTerminal() {
  K().source = KeySource::Terminal;
}
KeySource KeyboardSource() {
  return K().source;
}

void KeyboardPush(uint16_t key) {
  PushCode(key);
}
void KeyboardPush(std::initializer_list<uint16_t> keys) {
  for (uint16_t key : keys) PushCode(key);
}
void KeyboardPushText(const std::string& text) {
  for (unsigned char c : text) K().queue.push_back(c);
}
size_t KeyboardPending() {
  return K().queue.size();
}
void KeyboardClear() {
  K().queue.clear();
  K().mice.clear();
  K().afterPrefix = 0;
  K().dryCount = 0;
}
void KeyboardSetFeeder(void (*feeder)()) {
  K().feeder = feeder;
}
void KeyboardSetDryHandler(void (*handler)()) {
  K().dryHandler = handler;
}
void KeyboardSetWaitHandler(void (*handler)()) {
  K().waitHandler = handler;
}
uint32_t KeyboardDryCount() {
  return K().dryCount;
}

void KeyboardPushMouse(const tagMouseEvent& event) {
  K().mice.push_back(event);
  PushCode(kKeyMouse);
}
const tagMouseEvent& KeyboardLastMouse() {
  return K().lastMouse;
}
void KeyboardSetMouse(uint8_t on) {
  K().mouseOn = on;
}
uint8_t KeyboardMouse() {
  return K().mouseOn;
}

void KeyboardSetTextInput(uint8_t on) {
  K().textInput = on;
}
uint8_t KeyboardTextInput() {
  return K().textInput;
}

void KeyboardPushBytes(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) K().queue.push_back(bytes[i]);
}
