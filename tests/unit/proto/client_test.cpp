/*
 * Checks how ReadSpec and Decoded appear as JSON and as text, and which Decoded values also count
 * as a number. For ReadSpec the two forms differ: JSON drops unset fields, while text keeps a
 * place for each.
 */
#include "proto/client.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvane::proto {
namespace {

// Calling value() presumes that writing succeeds, so the NaN test calls json::write directly.
std::string compact(const Decoded& d) {
  return json::write([&d](json::Writer& w) { writeDecoded(w, d); }).value();
}

TEST(ReadSpec, JSONLeavesOutUnsetFields) {
  // The address is written even when it is 0, unlike a zero count.
  const std::pair<ReadSpec, std::string> cases[] = {
      {{.Kind = "holding"}, R"({"kind":"holding","addr":0})"},
      {{.Kind = "holding", .Addr = 7, .Count = 4, .Format = "F32BE"},
       R"({"kind":"holding","addr":7,"count":4,"format":"F32BE"})"},
      {{.Kind = "mbus", .Addr = 253, .Format = "ud2", .Secondary = "12345678.FFFF.FF.FF"},
       R"({"kind":"mbus","addr":253,"format":"ud2","secondary":"12345678.FFFF.FF.FF"})"},
      {{.Kind = "bacnet", .Object = "av53.pv"}, R"({"kind":"bacnet","addr":0,"object":"av53.pv"})"},
  };
  for (const auto& [spec, want] : cases) EXPECT_EQ(json::write(spec).value(), want);
}

TEST(ReadSpec, TextIsTheRecordForm) {
  // Empty strings keep their separators: the two spaces before the brace surround the empty
  // Secondary.
  EXPECT_EQ((ReadSpec{.Kind = "holding", .Format = "f32be"}).text(), "{holding 0 0 f32be  }");
  EXPECT_EQ((ReadSpec{.Kind = "mbus", .Addr = 253, .Count = 2, .Secondary = "1.FFFF.FF.FF"}).text(),
            "{mbus 253 2  1.FFFF.FF.FF }");
}

// A minimal decoded object, held by shared pointer; its JSON and text come from these overrides,
// and it has no number.
struct Frame : DecodedObject {
  void writeJSON(json::Writer& w) const override {
    w.beginObject();
    w.member("id", 7);
    w.endObject();
  }
  std::string text() const override { return "{7}"; }
};

TEST(Decoded, JSONTextAndNumber) {
  struct Case {
    Decoded decoded;
    std::string json, text;
    // Empty for null, booleans, strings and objects. A float is widened, so 20.1f prints as 20.1
    // but compares as the nearest float.
    std::optional<double> number;
  };
  const Case cases[] = {
      {std::monostate{}, "null", "<nil>", std::nullopt},
      {true, "true", "true", std::nullopt},
      {int64_t{-5}, "-5", "-5", -5.0},
      {uint64_t{18446744073709551615u}, "18446744073709551615", "18446744073709551615",
       18446744073709551615.0},
      {20.1f, "20.1", "20.1", static_cast<double>(20.1f)},
      {1e21, "1e+21", "1e+21", 1e21},
      {0.1, "0.1", "0.1", 0.1},
      {std::string("dev1234"), "\"dev1234\"", "dev1234", std::nullopt},
      {std::make_shared<const Frame>(), R"({"id":7})", "{7}", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact(c.decoded), c.json) << c.text;
    EXPECT_EQ(decodedText(c.decoded), c.text);
    EXPECT_EQ(decodedFloat(c.decoded), c.number) << c.text;
  }
}

TEST(Decoded, NonFiniteFloatsKeepTheirTextAndNumber) {
  const Decoded nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(decodedText(nan), "NaN");
  // NaN is unequal to itself, so an equality check could not pass.
  EXPECT_TRUE(std::isnan(*decodedFloat(nan)));
  EXPECT_EQ(decodedText(Decoded(-std::numeric_limits<double>::infinity())), "-Inf");
  EXPECT_FALSE(json::write([&nan](json::Writer& w) { writeDecoded(w, nan); }));  // JSON has no NaN
}

}  // namespace
}  // namespace korvane::proto
