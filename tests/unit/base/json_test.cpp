#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace korvane::json {
namespace {

std::string compact(const Value& v) {
  auto text = write(v);
  EXPECT_TRUE(text.has_value()) << text.error().message();
  return text.value_or("");
}

std::string indented(const Value& v) {
  auto text = writeIndented(v);
  EXPECT_TRUE(text.has_value()) << text.error().message();
  return text.value_or("");
}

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
  for (const auto& [in, want] : doubles) {
    EXPECT_EQ(formatNumber(in).value_or("error"), want) << want;
    EXPECT_EQ(compact(in), want);
  }
  const std::pair<float, std::string> floats[] = {
      {20.5f, "20.5"},     {0.1f, "0.1"},    {1e-7f, "1e-7"},
      {1e-6f, "0.000001"}, {1e21f, "1e+21"}, {std::numeric_limits<float>::max(), "3.4028235e+38"},
  };
  for (const auto& [in, want] : floats) {
    EXPECT_EQ(formatNumber32(in).value_or("error"), want) << want;
    EXPECT_EQ(compact(in), want);
  }
  EXPECT_EQ(compact(int64_t{-9223372036854775807 - 1}), "-9223372036854775808");
  EXPECT_EQ(compact(uint64_t{18446744073709551615u}), "18446744073709551615");
}

TEST(Json, NonFiniteNumbersAreRefusedAnywhereInTheTree) {
  const std::pair<Value, std::string> cases[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<float>::infinity(), "json: unsupported value: -Inf"},
      {Object{{"a", Array{1, std::nanf("")}}}, "json: unsupported value: NaN"},
  };
  for (const auto& [v, want] : cases) {
    auto compactText = write(v);
    ASSERT_FALSE(compactText.has_value());
    EXPECT_EQ(compactText.error().message(), want);
    EXPECT_FALSE(writeIndented(v).has_value());
  }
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
      {"\u2028\u2029", R"("\u2028\u2029")"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(quoteString(in), want) << want;
    EXPECT_EQ(compact(in), want);
  }
  EXPECT_EQ(compact(Object{{"<k>", 1}}), R"({"\u003ck\u003e":1})");
  EXPECT_EQ(compact(Bytes{0x01, 0xa4}), R"("AaQ=")");
}

TEST(Json, CompactAndIndentedLayout) {
  Object o;
  add(o, "a", 1);
  add(o, "b", Array{1, "x"});
  add(o, "c", Object{});
  add(o, "d", Array{});
  add(o, "e", Object{{"n", nullptr}, {"t", true}});
  EXPECT_EQ(compact(o), R"({"a":1,"b":[1,"x"],"c":{},"d":[],"e":{"n":null,"t":true}})");
  EXPECT_EQ(indented(o),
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
  EXPECT_EQ(indented(Object{}), "{}");
  EXPECT_EQ(indented(Array{}), "[]");
  EXPECT_EQ(indented(3), "3");
}

TEST(Json, RawTextIsLaidOutWithTheDocument) {
  Raw raw{R"({ "x" : [1, 2], "e": { }, "s": "a, b: <c>" })"};
  Array doc{raw};
  EXPECT_EQ(compact(doc), R"([{"x":[1,2],"e":{},"s":"a, b: \u003cc\u003e"}])");
  EXPECT_EQ(indented(doc),
            "[\n"
            "  {\n"
            "    \"x\": [\n"
            "      1,\n"
            "      2\n"
            "    ],\n"
            "    \"e\": {},\n"
            "    \"s\": \"a, b: \\u003cc\\u003e\"\n"
            "  }\n"
            "]");
  EXPECT_EQ(compact(Array{Raw{R"("q\"}")"}, 1}), R"(["q\"}",1])");
}

}  // namespace
}  // namespace korvane::json
