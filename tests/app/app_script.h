// Whole-program tests on the headless screen: disks from the image builder
// attached as BIOS drives, and a script of screens. Each time the program
// waits for a key and none is left, the next step of the script checks the
// screen (a text it must show) and types that step's keys, as a user would
// once the screen has settled; waiting after the last step fails the test. Scans and comparisons
// read the keys waiting while they run, so typing ahead of them would be lost; the steps avoid
// that.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/main_screen.h"
#include "imagebuilder/image_builder.h"
#include "platform/bios_disk.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "support/headless.h"

struct tagScreenStep {
  std::string Shows;                      // a text the screen must hold; empty: no check
  std::vector<uint16_t> Keys;             // empty: Esc
  std::function<void()> Check = nullptr;  // further checks at this step
};

// The whole screen as text, one line per row.
inline std::string ScreenDump() {
  std::string all;
  for (int r = 1; r <= kScreenRows; ++r) all += Row(r) + "\n";
  return all;
}

inline size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class ScreenScript {
 public:
  explicit ScreenScript(std::vector<tagScreenStep> steps) : Steps(std::move(steps)) {
    Active = this;
    KeyboardSetFeeder(&ScreenScript::Next);
  }
  ~ScreenScript() {
    Active = nullptr;
    KeyboardSetFeeder(nullptr);
    ResetHeadless();
  }
  // Every step was reached.
  bool Done() const { return At == Steps.size(); }
  size_t Reached() const { return At; }
  // The screen at step i, as ScreenDump gives it.
  std::vector<std::string> Screens;

 private:
  static void Next() {
    ScreenScript* s = Active;
    if (s == nullptr) return;
    if (s->At >= s->Steps.size()) {
      ADD_FAILURE() << "the program waits for a key after the last step:\n" << ScreenDump();
      return;
    }
    const tagScreenStep& step = s->Steps[s->At];
    const std::string screen = ScreenDump();
    s->Screens.push_back(screen);
    if (!step.Shows.empty()) {
      EXPECT_NE(screen.find(step.Shows), std::string::npos)
          << "step " << s->At << " expects \"" << step.Shows << "\" on:\n"
          << screen;
    }
    ++s->At;
    if (step.Check) step.Check();
    if (step.Keys.empty()) KeyboardPush(kKeyEsc);
    for (uint16_t key : step.Keys) KeyboardPush(key);
  }

  std::vector<tagScreenStep> Steps;
  size_t At = 0;
  static inline ScreenScript* Active = nullptr;
};

// Attaches the images as drives 0x80, 0x81, ...
inline void AttachImages(const std::vector<std::vector<uint8_t>>& disks) {
  BiosDetachAll();
  for (const std::vector<uint8_t>& d : disks) ASSERT_NE(BiosAttachMemory(d, 0), 0);
}

inline tagNwEntrySpec TextFile(const std::string& name, const std::string& text) {
  return NwFile(name, std::vector<uint8_t>(text.begin(), text.end()));
}

inline tagNwVolumeSpec NamedVolume(const std::string& name,
                                   std::vector<tagNwSegmentSpec> segments) {
  tagNwVolumeSpec v;
  v.Name = name;
  v.Segments = std::move(segments);
  v.Root = {TextFile("README.TXT", "hello from " + name + "\r\n")};
  return v;
}

// A main screen on built images: the headless screen reset before each test,
// the screen and the drives cleaned up after it.
class MainScreenFixture : public ::testing::Test {
 protected:
  void SetUp() override { ResetHeadless(); }
  void TearDown() override {
    screen.TotalCleanUp();
    BiosDetachAll();
  }
  void Build(const tagNwImageSpec& spec) {
    std::string errorText;
    ASSERT_TRUE(BuildNwImages(spec, images, errorText)) << errorText;
  }

  tagNwImages images;
  CMainScreen screen;
};
