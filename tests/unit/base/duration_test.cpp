/*
 * Pins down how durations are read from and written to text. The parse table holds either a value
 * or the exact error message, and one loop picks the check by which of the two is present. The
 * format table is run in both directions, so each text written must also parse back to the same
 * duration. Both tables reach the ends of the signed 64-bit nanosecond range.
 */
#include "base/duration.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <variant>

namespace korvane {
namespace {

using namespace std::chrono_literals;

// A sign is accepted at the front alone, so in "1s-2s" the second one is read as part of the unit
// "s-". 2562048h is refused because it comes to about 9.2233728e18 ns, just over the 64-bit
// maximum of about 9.2233720e18.
TEST(Duration, Parse) {
  const struct {
    std::string text;
    std::variant<Duration, std::string> want;
  } cases[] = {
      {"0", 0ns},
      {"+0", 0ns},
      {"-0", 0ns},
      {"0s", 0ns},
      {"5s", 5s},
      {"1h30m", 90min},
      {"1.5s", 1500ms},
      {"500ms", 500ms},
      {"-2us", -2us},
      {"3\u00b5s", 3us},
      {"3\u03bcs", 3us},
      {"7ns", 7ns},
      {".5m", 30s},
      {"1.s", 1s},
      {"1h1m1s1ms1us1ns", 1h + 1min + 1s + 1ms + 1us + 1ns},
      {"0.1234567891s", 123456789ns},  // below a nanosecond is dropped
      {"1.000000000000000000001h", 1h},
      {"9223372036854775807ns", Duration(std::numeric_limits<int64_t>::max())},
      {"-9223372036854775808ns", Duration(std::numeric_limits<int64_t>::min())},
      {"2562047h47m16.854775807s", Duration(std::numeric_limits<int64_t>::max())},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"2562048h", R"(time: invalid duration "2562048h")"},
      {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".s", R"(time: invalid duration ".s")"},
      {"1s-2s", R"(time: unknown unit "s-" in duration "1s-2s")"},
      {"5", R"(time: missing unit in duration "5")"},
      {"1h5", R"(time: missing unit in duration "1h5")"},
      {"5x", R"(time: unknown unit "x" in duration "5x")"},
      {"5 s", R"(time: unknown unit " s" in duration "5 s")"},
      {"3S", R"(time: unknown unit "S" in duration "3S")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
  };
  for (const auto& c : cases) {
    auto got = parseDuration(c.text);
    if (const auto* err = std::get_if<std::string>(&c.want)) {
      // Stops the test here if a value came back, since the next line reads the error.
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().message(), *err);
    } else {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
      EXPECT_EQ(got->count(), std::get<Duration>(c.want).count()) << c.text;
    }
  }
}

// The minimum has no positive counterpart in int64_t, so its magnitude can't be had by simply
// negating the count.
TEST(Duration, Format) {
  const std::pair<Duration, std::string> cases[] = {
      {0ns, "0s"},
      {2ns, "2ns"},
      {1500ns, "1.5\u00b5s"},
      {1us, "1\u00b5s"},
      {1500us, "1.5ms"},
      {500ms, "500ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {2s, "2s"},
      {1234ms, "1.234s"},
      {-1500ms, "-1.5s"},
      {90s, "1m30s"},
      {5min, "5m0s"},
      {1h, "1h0m0s"},
      {1h + 1ns, "1h0m0.000000001s"},
      {Duration(std::numeric_limits<int64_t>::max()), "2562047h47m16.854775807s"},
      {Duration(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& [d, want] : cases) {
    EXPECT_EQ(formatDuration(d), want);
    // The fallback of 1ns matches no case in the table, so a text that fails to parse shows up as
    // a mismatch.
    EXPECT_EQ(parseDuration(want).value_or(Duration(1)), d) << want;  // reads back
  }
}

}  // namespace
}  // namespace korvane
