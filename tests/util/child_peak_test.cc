#include "support/peak/child_peak.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// From a process that has grown to 300 MB (as a benchmark that built its
// images has), children of 10 MB and 100 MB are measured at their own size.
TEST(ChildPeak, TellsTheChildsPeakFromTheRunnersSize) {
  std::vector<char> grown(300u << 20);
  for (size_t i = 0; i < grown.size(); i += 4096) grown[i] = 1;

  const std::string program = std::string("'") + NWR_TOUCH_MEMORY + "' ";
  const tagMeasuredRun small = RunMeasured(program + "10");
  const tagMeasuredRun large = RunMeasured(program + "100");
  ASSERT_EQ(small.Status, 0);
  ASSERT_EQ(large.Status, 0);
  EXPECT_GE(small.PeakKilobytes, 10 * 1024);
  EXPECT_LT(small.PeakKilobytes, 40 * 1024);
  EXPECT_GE(large.PeakKilobytes, 100 * 1024);
  // The 90 MB between them is what the larger one touched, plus what a
  // sanitizer build keeps beside it (an eighth, as shadow memory): nothing
  // of the runner's 300 MB.
  EXPECT_GE(large.PeakKilobytes - small.PeakKilobytes, 85 * 1024);
  EXPECT_LT(large.PeakKilobytes - small.PeakKilobytes, 110 * 1024);
  EXPECT_GT(small.Seconds, 0);
  EXPECT_GT(large.CpuSeconds, 0);
  EXPECT_GT(grown[4096], 0);
}

// The command's exit status comes back; a command that cannot run is not 0.
TEST(ChildPeak, GivesTheExitStatus) {
  EXPECT_EQ(RunMeasured("exit 3").Status, 3);
  EXPECT_EQ(RunMeasured("/nonexistent/program").Status, 127);
  EXPECT_EQ(RunMeasured("kill -9 $$").Status, -1);
}

}  // namespace
