#include "platform/keyboard.h"

#include <cstdio>
#include <cstdlib>
#include <deque>

#include "platform/clock.h"
#include "platform/key_decoder.h"
#include "platform/terminal.h"

namespace {

constexpr uint32_t kDryLimit = 10000;
constexpr uint32_t kPollMs = 5;

struct Keyboard {
  KeySource source = KeySource::Script;
  std::deque<uint8_t> queue;
  void (*dryHandler)() = nullptr;
  void (*feeder)() = nullptr;
  uint32_t dryCount = 0;
  uint8_t polled = 0;
  uint32_t lastPoll = 0;
  uint8_t textInput = 0;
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
  uint8_t b = K().queue.front();
  K().queue.pop_front();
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
  K().dryCount = 0;
}
void KeyboardSetFeeder(void (*feeder)()) {
  K().feeder = feeder;
}
void KeyboardSetDryHandler(void (*handler)()) {
  K().dryHandler = handler;
}
uint32_t KeyboardDryCount() {
  return K().dryCount;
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
