/*
 * Turns a wall-clock time point into RFC 3339 text. Both public functions only choose an offset
 * from UTC: zero, or the one localtime_r reports for that very instant. rfc3339 then does the
 * calendar arithmetic and the formatting.
 */
#include "base/timestamp.hpp"

#include <fmt/format.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>

namespace korvane {

namespace {

// Rounds toward negative infinity where "/" truncates toward zero, so times before 1970 keep a
// fraction in 0..999999999: -1 ns gives second -1 and 999999999 ns.
int64_t floorDiv(int64_t a, int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// The wall-clock reading at `offsetSeconds` east of UTC, with that offset.
std::string rfc3339(WallTime t, int64_t offsetSeconds) {
  using namespace std::chrono;
  int64_t ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = floorDiv(ns, 1'000'000'000);
  auto nanos = static_cast<uint32_t>(ns - secs * 1'000'000'000);
  int64_t local = secs + offsetSeconds;
  int64_t days = floorDiv(local, 86'400);
  int64_t secOfDay = local - days * 86'400;
  year_month_day date{sys_days{std::chrono::days{days}}};

  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int{date.year()}, unsigned{date.month()},
                  unsigned{date.day()}, secOfDay / 3600, secOfDay / 60 % 60, secOfDay % 60);
  if (nanos != 0) {
    std::string frac = fmt::format("{:09}", nanos);
    // 500000000 is cut to "5"; nanos is not zero here, so at least one digit remains.
    frac.erase(frac.find_last_not_of('0') + 1);
    out += '.' + frac;
  }
  if (offsetSeconds == 0) return out + 'Z';
  int64_t minutes = std::abs(offsetSeconds) / 60;
  return out +
         fmt::format("{}{:02}:{:02}", offsetSeconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

}  // namespace

std::string formatTimestampUTC(WallTime t) {
  return rfc3339(t, 0);
}

std::string formatTimestampLocal(WallTime t) {
  auto secs =
      static_cast<time_t>(std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
  struct tm fields {};
  if (localtime_r(&secs, &fields) == nullptr) return rfc3339(t, 0);
  return rfc3339(t, fields.tm_gmtoff);
}

}  // namespace korvane
