// Every test starts from the state the program starts in: what a run keeps
// in globals (util/run_state.h) is put back before each test, so no test
// resets it by hand. Linked into every test program.
#include <gtest/gtest.h>

#include "util/run_state.h"

namespace {

class CResetBeforeEachTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { ResetRunState(); }
};

// The listeners own what they are given.
const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new CResetBeforeEachTest);
  return true;
}();

}  // namespace
