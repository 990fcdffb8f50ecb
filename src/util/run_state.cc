#include "util/run_state.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Constant-initialised, so registering from any file's static objects
// finds it ready.
constexpr uint32_t kMaxResets = 32;
void (*g_resets[kMaxResets])() = {};
uint32_t g_resetCount = 0;

}  // namespace

void ResetRunState() {
  for (uint32_t i = 0; i < g_resetCount; ++i) g_resets[i]();
}

CRunStateReset::CRunStateReset(void (*reset)()) {
  if (g_resetCount == kMaxResets) {
    std::fprintf(stderr, "nwrecover: more than %u run-state resets\n", kMaxResets);
    std::abort();
  }
  g_resets[g_resetCount++] = reset;
}
