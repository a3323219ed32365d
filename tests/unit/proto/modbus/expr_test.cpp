/*
 * Evaluates numeric text, either a plain literal or an arithmetic expression, to a double. The
 * tests fix the accepted literal forms and operator precedence, then the messages for constructs
 * that parse but are not supported, and then those for text that does not parse. Infinity and NaN
 * are passed through as results, so callers have to test for them.
 */
#include "proto/modbus/expr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace korvane::modbus {
namespace {

TEST(EvalNumber, ReadsLiteralsAndExpressions) {
  // A leading 0 means octal, so 017 is 15, while 08 has no octal reading and falls back to a
  // float. Integers reach the full unsigned 64-bit range before becoming doubles, which rounds the
  // largest one to 2^64.
  const struct {
    std::string_view text;
    double want;
  } cases[] = {
      {"42", 42},
      {"-42", -42},
      {"+7", 7},
      {"0x1F", 31},
      {"0o17", 15},
      {"017", 15},
      {"0b101", 5},
      {"1_000_000", 1e6},
      {"18446744073709551615", 18446744073709551615.0},
      {"-9223372036854775808", -9223372036854775808.0},
      {"1.5e3", 1500},
      {".25", 0.25},
      {"0x1p-2", 0.25},
      {"08", 8},  // not octal, but a float literal
      {"4000*0.1", 400},
      {"1+2*3", 7},
      {"(1+2)*3", 9},
      {"10-4-3", 3},  // left-associative
      {"8/4/2", 1},
      {"-(2+3)", -5},
      {"--2", 2},
      {" 2 * 0x10 ", 32},
      {"18446744073709551615+0", 18446744073709551615.0},
      {"1_0 + 0b1", 11},
  };
  for (const auto& c : cases) {
    auto got = evalNumber(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    // Tolerates a few units in the last place, since operands such as 0.1 have no exact binary
    // form.
    EXPECT_DOUBLE_EQ(*got, c.want) << c.text;
  }
}

TEST(EvalNumber, PassesInfinitiesAndNaNToTheCaller) {
  EXPECT_TRUE(std::isinf(*evalNumber("inf")));
  // Division works on doubles, so a zero divisor yields infinity, or NaN for 0/0, and not an
  // error.
  EXPECT_TRUE(std::isinf(*evalNumber("1/0")));
  EXPECT_TRUE(std::isnan(*evalNumber("NaN")));
  EXPECT_TRUE(std::isnan(*evalNumber("0/0")));
}

TEST(EvalNumber, NamesWhatItRefuses) {
  // These rows are well-formed expressions, so the message names the element that is refused.
  // Inside an expression the float fallback does not apply: 099 is an error here although 08 alone
  // is 8, and an integer beyond 64 bits is refused too.
  const struct {
    std::string_view text, message;
  } cases[] = {
      {"2^3", "unsupported operator: ^"},
      {"2%3", "unsupported operator: %"},
      {"1<<2", "unsupported operator: <<"},
      {"1 && 2", "unsupported operator: &&"},
      {"!1", "unsupported unary operator: !"},
      {"^1", "unsupported unary operator: ^"},
      {"'a'", "unsupported literal: 'a'"},
      {"\"12\"", "unsupported literal: \"12\""},
      {"2i", "unsupported literal: 2i"},
      {"abc", "unsupported expression element: name"},
      {"max(1, 2)", "unsupported expression element: function call"},
      {"a[1]", "unsupported expression element: index expression"},
      {"a.b", "unsupported expression element: selector"},
      {"abc^2", "unsupported expression element: name"},  // left operand first
      {"2 + 099", "invalid int literal: 099"},
      {"99999999999999999999+1", "invalid int literal: 99999999999999999999"},
  };
  for (const auto& c : cases) {
    auto got = evalNumber(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message(), c.message) << c.text;
  }
}

TEST(EvalNumber, SyntaxErrorsSayTheExpressionIsInvalid) {
  // Missing operands, unclosed brackets and quotes, and leftover text after a complete expression.
  for (std::string_view text :
       {"", "1+", "(1", "1)", "1 2", "1 = 2", "*", "'a", "1 */ 2", "f(1", "a[1", "a.", "1e999*1"}) {
    auto got = evalNumber(text);
    ASSERT_FALSE(got) << text;
    if (text == "1e999*1") {
      // A float literal's own parse error comes back unchanged.
      EXPECT_EQ(got.error().message(), "parsing \"1e999\": value out of range");
      continue;
    }
    // Just the prefix is compared; the detail after it differs from row to row.
    EXPECT_TRUE(got.error().message().starts_with("invalid numeric expression: "))
        << text << ": " << got.error().message();
  }
}

TEST(EvalNumber, RefusesNestingDeepEnoughToExhaustTheStack) {
  // Three ways to go deep: brackets, repeated signs, and a long sum. The sum has no brackets, but
  // a left-associative chain nests one level per term, so its length is limited as well.
  const std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
  const std::string negations = std::string(100000, '-') + "1";
  std::string sum = "1";
  for (int i = 0; i < 100000; i++) sum += "+1";
  for (const std::string& text : {deep, negations, sum}) {
    auto got = evalNumber(text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "invalid numeric expression: expression nested too deeply");
  }
  // Ordinary nesting is fine.
  EXPECT_EQ(*evalNumber(std::string(50, '(') + "1" + std::string(50, ')')), 1);
}

}  // namespace
}  // namespace korvane::modbus
