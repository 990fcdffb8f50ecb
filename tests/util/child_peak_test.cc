#include "support/peak/child_peak.h"

#include <gtest/gtest.h>

#include <cstdio>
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

// The anonymous figure tells a 10 MB child from a 100 MB one as well, and
// leaves out the pages of a file the child maps and reads (the resident
// peak counts them): a program that reads its disk image through a
// mapping is measured by what it holds.
TEST(ChildPeak, AnonymousPeakLeavesOutMappedFiles) {
  const std::string file = ::testing::TempDir() + "child_peak_mapped.bin";
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::vector<char> chunk(1u << 20, 7);
    for (int i = 0; i < 64; ++i)
      ASSERT_EQ(std::fwrite(chunk.data(), 1, chunk.size(), f), chunk.size());
    ASSERT_EQ(std::fclose(f), 0);
  }
  const std::string program = std::string("'") + NWR_TOUCH_MEMORY + "' ";
  const tagMeasuredRun small = RunMeasured(program + "10 100 '" + file + "'", true);
  const tagMeasuredRun large = RunMeasured(program + "100 100 '" + file + "'", true);
  const tagMeasuredRun alone = RunMeasured(program + "100 100", true);
  std::remove(file.c_str());
  ASSERT_EQ(small.Status, 0);
  ASSERT_EQ(large.Status, 0);
  ASSERT_EQ(alone.Status, 0);
  EXPECT_GE(small.AnonPeakKilobytes, 10 * 1024);
  EXPECT_LT(small.AnonPeakKilobytes, 40 * 1024);
  EXPECT_GE(large.AnonPeakKilobytes, 100 * 1024);
  EXPECT_GE(large.AnonPeakKilobytes - small.AnonPeakKilobytes, 85 * 1024);
  // The mapped file is in the resident peak, not in the anonymous one (a
  // sanitizer build adds its own memory to both, alike with the file and
  // without).
  EXPECT_GE(large.PeakKilobytes - alone.PeakKilobytes, 56 * 1024);
  EXPECT_LT(std::labs(large.AnonPeakKilobytes - alone.AnonPeakKilobytes), 16 * 1024);
  EXPECT_EQ(RunMeasured(program + "10").AnonPeakKilobytes, -1);
}

// The command's exit status comes back; a command that cannot run is not 0.
TEST(ChildPeak, GivesTheExitStatus) {
  EXPECT_EQ(RunMeasured("exit 3").Status, 3);
  EXPECT_EQ(RunMeasured("/nonexistent/program").Status, 127);
  EXPECT_EQ(RunMeasured("kill -9 $$").Status, -1);
}

}  // namespace
