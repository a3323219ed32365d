#include "base/timestamp.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace korvane {
namespace {

using namespace std::chrono;

WallTime at(year_month_day date, nanoseconds sinceMidnight) {
  return WallTime{sys_days{date}} + sinceMidnight;
}

const WallTime sample = at(2026y / 12 / 15, 5h + 3min + 42s + 500ms);

TEST(Timestamp, UTC) {
  const std::pair<WallTime, std::string> cases[] = {
      {WallTime{}, "1970-01-01T00:00:00Z"},
      {sample, "2026-12-15T05:03:42.5Z"},
      {at(2024y / 2 / 29, 23h + 59min + 59s + 123456789ns), "2024-02-29T23:59:59.123456789Z"},
      {at(2000y / 1 / 1, 1ns), "2000-01-01T00:00:00.000000001Z"},
      {at(2000y / 1 / 1, 120ms), "2000-01-01T00:00:00.12Z"},
      {WallTime{} - 1ns, "1969-12-31T23:59:59.999999999Z"},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(formatTimestampUTC(t), want);
}

// Sets TZ for one test and restores it afterwards.
class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void use(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(LocalZone, OffsetFollowsTheZone) {
  const struct {
    const char* tz;
    WallTime t;
    std::string want;
  } cases[] = {
      {"UTC0", sample, "2026-12-15T05:03:42.5Z"},
      {"CET-1", sample, "2026-12-15T06:03:42.5+01:00"},
      {"EST5", sample, "2026-12-15T00:03:42.5-05:00"},
      {"IST-5:30", sample, "2026-12-15T10:33:42.5+05:30"},
      {"NST3:30", sample, "2026-12-15T01:33:42.5-03:30"},
      {"CET-1", at(2026y / 12 / 31, 23h + 30min), "2027-01-01T00:30:00+01:00"},
      {"EST5", at(2027y / 1 / 1, 1h), "2026-12-31T20:00:00-05:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", at(2026y / 7 / 1, 12h), "2026-07-01T14:00:00+02:00"},
  };
  for (const auto& c : cases) {
    use(c.tz);
    EXPECT_EQ(formatTimestampLocal(c.t), c.want) << c.tz;
  }
}

}  // namespace
}  // namespace korvane
