// The server's zone: names accepted or refused, wall times placed as
// instants with their offsets, skipped and repeated hours as standard time.
#include "platform/time_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class TimeZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    HadTz = tz != nullptr;
    if (tz) SavedTz = tz;
  }
  void TearDown() override {
    if (HadTz)
      setenv("TZ", SavedTz.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  bool HadTz = false;
  std::string SavedTz;
};

TEST_F(TimeZone, Names) {
  EXPECT_EQ(SelectTimeZone("UTC"), 1);
  EXPECT_EQ(SelectTimeZone("America/New_York"), 1);
  for (const char* bad : {"", "Mars/Olympus", "EST5EDT,M3.2.0,M11.1.0", "/etc/passwd",
                          "../zoneinfo/UTC", "America/", "America"}) {
    EXPECT_EQ(SelectTimeZone(bad), 0) << bad;
  }
  // A refused name leaves the zone as it was.
  int64_t t = 0;
  int32_t offset = 0;
  ASSERT_EQ(WallClockToInstant(1998, 1, 15, 12, 0, 0, t, offset), 1);
  EXPECT_EQ(offset, -5 * 3600);
}

TEST_F(TimeZone, Instants) {
  struct Case {
    const char* zone;
    int y, mo, d, h, mi, s;
    int64_t instant;
    int32_t offset;
    const char* what;
  } cases[] = {
      {"UTC", 1998, 1, 15, 12, 0, 0, 884865600, 0, "UTC winter"},
      {"UTC", 1998, 7, 15, 12, 0, 0, 900504000, 0, "UTC summer"},
      {"America/New_York", 1998, 1, 15, 12, 0, 0, 884865600 + 5 * 3600, -5 * 3600, "winter"},
      {"America/New_York", 1998, 7, 15, 12, 0, 0, 900504000 + 4 * 3600, -4 * 3600, "summer"},
      // 1998-04-05 02:30 does not exist in New York: taken as EST.
      {"America/New_York", 1998, 4, 5, 2, 30, 0, 891743400 + 5 * 3600, -5 * 3600, "skipped"},
      // 1998-10-25 01:30 happens twice: the second time, EST.
      {"America/New_York", 1998, 10, 25, 1, 30, 0, 909279000 + 5 * 3600, -5 * 3600, "repeated"},
      {"Asia/Kolkata", 2000, 6, 1, 0, 0, 0, 959817600 - 19800, 19800, "half-hour offset"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SelectTimeZone(c.zone), 1) << c.zone;
    int64_t t = 0;
    int32_t offset = 1;
    ASSERT_EQ(WallClockToInstant(c.y, c.mo, c.d, c.h, c.mi, c.s, t, offset), 1) << c.what;
    EXPECT_EQ(t, c.instant) << c.what;
    EXPECT_EQ(offset, c.offset) << c.what;
  }
}

// With TZ unset the system's default zone is named once, giving the same
// instants; a zone the user set is kept.
TEST_F(TimeZone, SettledOnceForTheRun) {
  unsetenv("TZ");
  tzset();
  int64_t before = 0, after = 0;
  int32_t offsetBefore = 0, offsetAfter = 0;
  ASSERT_EQ(WallClockToInstant(1998, 7, 15, 12, 0, 0, before, offsetBefore), 1);
  SettleTimeZone();
  ASSERT_NE(std::getenv("TZ"), nullptr);
  EXPECT_STREQ(std::getenv("TZ"), ":/etc/localtime");
  ASSERT_EQ(WallClockToInstant(1998, 7, 15, 12, 0, 0, after, offsetAfter), 1);
  EXPECT_EQ(after, before);
  EXPECT_EQ(offsetAfter, offsetBefore);

  setenv("TZ", "America/New_York", 1);
  SettleTimeZone();
  EXPECT_STREQ(std::getenv("TZ"), "America/New_York");
  ASSERT_EQ(WallClockToInstant(1998, 1, 15, 12, 0, 0, after, offsetAfter), 1);
  EXPECT_EQ(offsetAfter, -5 * 3600);
}

TEST_F(TimeZone, IsoText) {
  EXPECT_EQ(IsoTimeWithOffset(1998, 3, 4, 10, 20, 30, -5 * 3600), "1998-03-04T10:20:30-05:00");
  EXPECT_EQ(IsoTimeWithOffset(2000, 6, 1, 0, 0, 0, 19800), "2000-06-01T00:00:00+05:30");
  EXPECT_EQ(IsoTimeWithOffset(1980, 1, 1, 0, 0, 0, 0), "1980-01-01T00:00:00+00:00");
}

}  // namespace
