#include "base/timestamp.hpp"

#include <time.h>

#include <array>
#include <cstdint>
#include <cstdlib>

namespace korvane {

namespace {

// Rounds toward negative infinity where "/" truncates toward zero, so times before 1970 keep a
// fraction in 0..999999999: -1 ns gives second -1 and 999999999 ns.
int64_t floorDiv(int64_t a, int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// Writes `v` as `width` digits, zero-padded, from `p` on; returns their end.
char* put(char* p, uint32_t v, int width) {
  char* end = p + width;
  for (char* d = end; d != p; v /= 10) *--d = static_cast<char>('0' + v % 10);
  return end;
}

char* put(char* p, char c) {
  *p = c;
  return p + 1;
}

// The wall-clock reading at `offsetSeconds` east of UTC, with that offset.
std::string rfc3339(WallTime t, int64_t offsetSeconds) {
  using namespace std::chrono;
  int64_t ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = floorDiv(ns, 1'000'000'000);
  auto nanos = static_cast<uint32_t>(ns - secs * 1'000'000'000);
  int64_t local = secs + offsetSeconds;
  int64_t days = floorDiv(local, 86'400);
  auto secOfDay = static_cast<uint32_t>(local - days * 86'400);
  year_month_day date{sys_days{std::chrono::days{days}}};

  // Written digit by digit, not through fmt: every message of a reading
  // carries one. "-01-02T03:04:05.123456789+01:00" after the year.
  std::array<char, 31> rest{};
  char* p = put(rest.data(), '-');
  p = put(put(p, unsigned{date.month()}, 2), '-');
  p = put(put(p, unsigned{date.day()}, 2), 'T');
  p = put(put(p, secOfDay / 3600, 2), ':');
  p = put(put(p, secOfDay / 60 % 60, 2), ':');
  p = put(p, secOfDay % 60, 2);
  if (nanos != 0) {
    int width = 9;
    for (; nanos % 10 == 0; nanos /= 10) --width;
    p = put(put(p, '.'), nanos, width);
  }
  if (offsetSeconds == 0) {
    p = put(p, 'Z');
  } else {
    const auto minutes = static_cast<uint32_t>(std::abs(offsetSeconds) / 60);
    p = put(p, offsetSeconds < 0 ? '-' : '+');
    p = put(put(put(p, minutes / 60, 2), ':'), minutes % 60, 2);
  }
  // A clock of 64-bit nanoseconds spans the years 1677 to 2262: four digits.
  std::string out;
  out.reserve(4 + static_cast<size_t>(p - rest.data()));
  out.resize(4);
  put(out.data(), static_cast<uint32_t>(int{date.year()}), 4);
  out.append(rest.data(), p);
  return out;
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
