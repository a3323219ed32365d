/*
 * Checks the JSON writer through its compact and indented entry points. A document is either a
 * plain value, a callable that drives a Writer, or a record with a writeJSON method, and all three
 * go through the same write functions. Errors met while writing surface in the result of the outer
 * call, so the callables themselves check nothing. The two helpers turn that result into a string
 * for comparison.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace korvane::json {
namespace {

// EXPECT_TRUE lets the helper carry on after a failure, which a function returning a string needs
// because ASSERT_TRUE would return without a value. The caller then compares against an empty
// string.
template <class T>
std::string compact(const T& doc) {
  auto text = write(doc);
  EXPECT_TRUE(text.has_value()) << text.error().message();
  return text.value_or("");
}

template <class T>
std::string indented(const T& doc) {
  auto text = writeIndented(doc);
  EXPECT_TRUE(text.has_value()) << text.error().message();
  return text.value_or("");
}

// Plain notation runs from 1e-6 up to just below 1e21; outside that the exponent form is used.
// Floats get the shortest digits that identify them as floats, so 0.1f is "0.1", while the same
// value widened to double needs "0.10000000149011612".
TEST(Json, NumbersAreShortestAtTheirOwnPrecision) {
  const std::pair<double, std::string> doubles[] = {
      {0, "0"},
      {-0.0, "-0"},
      {20.5, "20.5"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {123456789, "123456789"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {-1e-7, "-1e-7"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1e300, "1e+300"},
      {double{0.1f}, "0.10000000149011612"},
  };
  for (const auto& [in, want] : doubles) EXPECT_EQ(compact(in), want);
  const std::pair<float, std::string> floats[] = {
      {20.5f, "20.5"},     {0.1f, "0.1"},    {1e-7f, "1e-7"},
      {1e-6f, "0.000001"}, {1e21f, "1e+21"}, {std::numeric_limits<float>::max(), "3.4028235e+38"},
  };
  for (const auto& [in, want] : floats) EXPECT_EQ(compact(in), want);
  // The minimum is written as a subtraction because 9223372036854775808 doesn't fit a signed
  // 64-bit literal before the minus applies.
  EXPECT_EQ(compact(int64_t{-9223372036854775807 - 1}), "-9223372036854775808");
  EXPECT_EQ(compact(uint64_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(compact(uint8_t{255}), "255");
}

TEST(Json, NonFiniteNumbersAreRefusedAnywhereInTheDocument) {
  // The writer has to tolerate further calls after a bad value: the infinity and both end calls
  // still run after the NaN, and the message must name the NaN.
  const auto nested = [](Writer& w) {
    w.beginObject();
    w.key("a");
    w.beginArray();
    w.value(1);
    w.value(std::nanf(""));
    w.value(std::numeric_limits<double>::infinity());  // the first error is the one kept
    w.endArray();
    w.endObject();
  };
  auto text = write(nested);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message(), "json: unsupported value: NaN");
  EXPECT_FALSE(writeIndented(nested).has_value());
  EXPECT_EQ(write(std::numeric_limits<double>::infinity()).error().message(),
            "json: unsupported value: +Inf");
  EXPECT_EQ(write(-std::numeric_limits<float>::infinity()).error().message(),
            "json: unsupported value: -Inf");
}

TEST(Json, StringsAreEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain µ", R"("plain µ")"},
      {"<a>&b", R"("\u003ca\u003e\u0026b")"},
      {"\"\\\n\r\t", R"("\"\\\n\r\t")"},
      {std::string("\x00\x01\b\f\x1f\x7f", 6), "\"\\u0000\\u0001\\u0008\\u000c\\u001f\x7f\""},
      {"a\xff"
       "b\xc3",
       R"("a\ufffdb\ufffd")"},
      {"\u2028\u2029 \uFFFD", R"("\u2028\u2029 )"
                              "\uFFFD\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(compact(in), want);
  EXPECT_EQ(compact([](Writer& w) {
              w.beginObject();
              w.escapedKey("<k>");
              w.value(1);
              w.member("plain", "a");
              w.member("escaped", "a<b\n");
              w.member("i", -9223372036854775807 - 1);
              w.member("u", uint64_t{18446744073709551615u});
              w.endObject();
            }),
            R"({"\u003ck\u003e":1,"plain":"a","escaped":"a\u003cb\n",)"
            R"("i":-9223372036854775808,"u":18446744073709551615})");
  const std::vector<uint8_t> bytes = {0x01, 0xa4};
  // The bytes 01 a4 split into the 6-bit groups 0, 26 and 16, which are A, a and Q, with one = as
  // padding.
  EXPECT_EQ(compact([&bytes](Writer& w) { w.bytes(bytes); }), R"("AaQ=")");
}

// Empty objects and arrays stay closed on one line in the indented layout too, and there is no
// newline after the last bracket.
TEST(Json, CompactAndIndentedLayout) {
  const auto doc = [](Writer& w) {
    w.beginObject();
    w.member("a", 1);
    w.key("b");
    w.beginArray();
    w.value(1);
    w.value("x");
    w.endArray();
    w.key("c");
    w.beginObject();
    w.endObject();
    w.key("d");
    w.beginArray();
    w.endArray();
    w.key("e");
    w.beginObject();
    w.member("n", nullptr);
    w.member("t", true);
    w.endObject();
    w.endObject();
  };
  EXPECT_EQ(compact(doc), R"({"a":1,"b":[1,"x"],"c":{},"d":[],"e":{"n":null,"t":true}})");
  EXPECT_EQ(indented(doc),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    1,\n"
            "    \"x\"\n"
            "  ],\n"
            "  \"c\": {},\n"
            "  \"d\": [],\n"
            "  \"e\": {\n"
            "    \"n\": null,\n"
            "    \"t\": true\n"
            "  }\n"
            "}");
  EXPECT_EQ(indented([](Writer& w) {
              w.beginArray();
              w.beginObject();
              w.endObject();
              w.beginArray();
              w.endArray();
              w.endArray();
            }),
            "[\n  {},\n  []\n]");
  EXPECT_EQ(indented(3), "3");
}

// A record takes part by offering a const writeJSON(Writer&). It must write exactly one complete
// value, since it may stand as an array element or as the whole document.
struct Point {
  int x = 0;
  void writeJSON(Writer& w) const {
    w.beginObject();
    w.member("x", x);
    w.endObject();
  }
};

// writeTo replaces what the buffer held instead of appending, so "old text" must be gone and the
// second call must leave just "true".
TEST(Json, RecordsWriteThemselvesAndBuffersAreReused) {
  std::string buffer = "old text";
  ASSERT_TRUE(writeTo(buffer, Point{1}));
  EXPECT_EQ(buffer, R"({"x":1})");
  ASSERT_TRUE(writeTo(buffer, true));
  EXPECT_EQ(buffer, "true");
  EXPECT_EQ(compact([](Writer& w) {
              w.beginArray();
              w.value(Point{2});
              w.value(Point{3});
              w.endArray();
            }),
            R"([{"x":2},{"x":3}])");
}

}  // namespace
}  // namespace korvane::json
