/*
 * Checks the integer and float parsers against tables of inputs, each paired with the expected
 * value or the exact error text. One template, check, compares a parser's result with that pair,
 * so the tables hold nothing but data. A separate test confirms that the errors can also be told
 * apart by kind, without looking at their text. Syntax, range and bad arguments are covered for
 * the integers as well as the floats.
 */
#include "base/numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <variant>

namespace korvane {
namespace {

// An expected value, or the expected error text.
template <class T>
using Want = std::variant<T, std::string>;

// The ASSERT macros return from this helper alone, so a failed case doesn't keep the caller's loop
// from trying the next one.
template <class T>
void check(const Result<T>& got, const Want<T>& want, const std::string& what) {
  if (const auto* err = std::get_if<std::string>(&want)) {
    // The streamed *got is evaluated only when the assertion fails, which is when a value is
    // present.
    ASSERT_FALSE(got.has_value()) << what << " gave " << *got;
    EXPECT_EQ(got.error().message(), *err) << what;
  } else {
    ASSERT_TRUE(got.has_value()) << what << ": " << got.error().message();
    EXPECT_EQ(*got, std::get<T>(want)) << what;
  }
}

struct IntCase {
  std::string text;
  int base;
  int bits;
  Want<int64_t> want;
};

TEST(Numbers, ParseInt) {
  const int64_t min = std::numeric_limits<int64_t>::min();
  const int64_t max = std::numeric_limits<int64_t>::max();
  // Range depends on the bit size: FF in base 16 is 255, over the signed 8-bit maximum of 127. A
  // prefix such as 0x is accepted in base 0 but is a syntax error in base 16. In base 0 a leading
  // 0 means octal, so 017 is 15 and 08 is invalid. Underscores may separate digits or follow the
  // prefix, but may not lead, trail or double.
  const IntCase cases[] = {
      {"0", 10, 64, 0},
      {"-42", 10, 64, -42},
      {"+7", 10, 64, 7},
      {"9223372036854775807", 10, 64, max},
      {"-9223372036854775808", 10, 64, min},
      {"9223372036854775808", 10, 64, R"(parsing "9223372036854775808": value out of range)"},
      {"-9223372036854775809", 10, 64, R"(parsing "-9223372036854775809": value out of range)"},
      {"99999999999999999999999", 10, 64,
       R"(parsing "99999999999999999999999": value out of range)"},
      {"70000", 10, 16, R"(parsing "70000": value out of range)"},
      {"32767", 10, 16, 32767},
      {"32768", 10, 16, R"(parsing "32768": value out of range)"},
      {"-32768", 10, 16, -32768},
      {"x1", 10, 64, R"(parsing "x1": invalid syntax)"},
      {"", 10, 64, R"(parsing "": invalid syntax)"},
      {"-", 10, 64, R"(parsing "-": invalid syntax)"},
      {"--1", 10, 64, R"(parsing "--1": invalid syntax)"},
      {" 1", 10, 64, R"(parsing " 1": invalid syntax)"},
      {"1_000", 10, 64, R"(parsing "1_000": invalid syntax)"},
      {"ff", 16, 64, 255},
      {"FF", 16, 8, R"(parsing "FF": value out of range)"},
      {"0xff", 16, 64, R"(parsing "0xff": invalid syntax)"},
      {"z", 36, 64, 35},
      // base 0: prefixes and underscores
      {"0", 0, 64, 0},
      {"1_000", 0, 64, 1000},
      {"0x1F", 0, 64, 31},
      {"0X_1f", 0, 64, 31},
      {"-0x10", 0, 64, -16},
      {"0o17", 0, 64, 15},
      {"017", 0, 64, 15},
      {"0b101", 0, 64, 5},
      {"0x", 0, 64, R"(parsing "0x": invalid syntax)"},
      {"08", 0, 64, R"(parsing "08": invalid syntax)"},
      {"0b102", 0, 64, R"(parsing "0b102": invalid syntax)"},
      {"1__0", 0, 64, R"(parsing "1__0": invalid syntax)"},
      {"_1", 0, 64, R"(parsing "_1": invalid syntax)"},
      {"1_", 0, 64, R"(parsing "1_": invalid syntax)"},
      {"-0x8000_0000_0000_0000", 0, 64, min},
      // arguments
      {"1", 1, 64, R"(parsing "1": invalid base 1)"},
      {"1", 37, 64, R"(parsing "1": invalid base 37)"},
      {"1", 10, 65, R"(parsing "1": invalid bit size 65)"},
  };
  for (const auto& c : cases) check(parseInt(c.text, c.base, c.bits), c.want, c.text);
}

TEST(Numbers, ParseUint) {
  // Small expected values are spelled uint64_t{...} because converting a plain int to uint64_t
  // narrows, which the variant's constructor refuses. Unlike parseInt, the unsigned parser rejects
  // any sign, even a plus.
  const struct {
    std::string text;
    int base;
    int bits;
    Want<uint64_t> want;
  } cases[] = {
      {"18446744073709551615", 10, 64, std::numeric_limits<uint64_t>::max()},
      {"18446744073709551616", 10, 64, R"(parsing "18446744073709551616": value out of range)"},
      {"255", 10, 8, uint64_t{255}},
      {"256", 10, 8, R"(parsing "256": value out of range)"},
      {"0xFFFF_FFFF", 0, 32, uint64_t{0xFFFFFFFF}},
      {"-1", 10, 64, R"(parsing "-1": invalid syntax)"},
      {"+1", 10, 64, R"(parsing "+1": invalid syntax)"},
  };
  for (const auto& c : cases) check(parseUint(c.text, c.base, c.bits), c.want, c.text);
}

// The text of an error quotes the input and so varies from call to call; callers that need to
// react to the kind compare with errRange or errSyntax.
TEST(Numbers, ErrorsWrapTheirKind) {
  EXPECT_TRUE(parseInt("70000", 10, 16).error().is(errRange));
  EXPECT_TRUE(parseInt("x1").error().is(errSyntax));
  EXPECT_TRUE(parseUint("256", 10, 8).error().is(errRange));
  EXPECT_TRUE(parseFloat("1e400").error().is(errRange));
  EXPECT_TRUE(parseFloat("1e").error().is(errSyntax));
}

// The long 32-bit case lies a hair above 1 + 2^-24, the midpoint between 1 and the next float.
// Going through double would drop the final digits, leave an exact tie and round to even, giving
// 1; rounding once gives 1.00000011920928955. Hex floats need a p exponent, so 0x1.8p3 is 1.5 * 8
// = 12 but 0x1.8 is invalid. Overflow is an error, while underflow is not.
TEST(Numbers, ParseFloat) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    std::string text;
    int bits;
    Want<double> want;
  } cases[] = {
      {"1.5", 64, 1.5},
      {"-2e-3", 64, -0.002},
      {"+2E3", 64, 2000.0},
      {".5", 64, 0.5},
      {"5.", 64, 5.0},
      {"007", 64, 7.0},
      {"1_000.5", 64, 1000.5},
      {"0x1.8p3", 64, 12.0},
      {"-0X1P-2", 64, -0.25},
      {"inf", 64, inf},
      {"+Inf", 64, inf},
      {"-INFINITY", 64, -inf},
      {"1e-400", 64, 0.0},  // underflow reads as zero
      {"4.9e-324", 64, 4.9e-324},
      {"1e400", 64, R"(parsing "1e400": value out of range)"},
      {"-1e400", 64, R"(parsing "-1e400": value out of range)"},
      {"3.5e38", 32, R"(parsing "3.5e38": value out of range)"},
      {"3.5e38", 64, 3.5e38},
      {"0.1", 32, double{0.1f}},
      // rounded once to float precision, not through double
      {"1.00000005960464477539062501", 32, double{1.00000011920928955078125f}},
      {"", 64, R"(parsing "": invalid syntax)"},
      {".", 64, R"(parsing ".": invalid syntax)"},
      {"1e", 64, R"(parsing "1e": invalid syntax)"},
      {"1e+", 64, R"(parsing "1e+": invalid syntax)"},
      {"1.5x", 64, R"(parsing "1.5x": invalid syntax)"},
      {"1.2.3", 64, R"(parsing "1.2.3": invalid syntax)"},
      {" 1", 64, R"(parsing " 1": invalid syntax)"},
      {"0x1.8", 64, R"(parsing "0x1.8": invalid syntax)"},
      {"1e_5", 64, R"(parsing "1e_5": invalid syntax)"},
      {"1_.5", 64, R"(parsing "1_.5": invalid syntax)"},
      {"+nan", 64, R"(parsing "+nan": invalid syntax)"},
      {"infin", 64, R"(parsing "infin": invalid syntax)"},
      {"1", 16, R"(parsing "1": invalid bit size 16)"},
  };
  for (const auto& c : cases) check(parseFloat(c.text, c.bits), c.want, c.text);
  // NaN is unequal to itself, so it can't go in the table, where check compares with EXPECT_EQ.
  EXPECT_TRUE(std::isnan(parseFloat("NaN").value()));
}

}  // namespace
}  // namespace korvane
