#include "proto/bacnet/decoded.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "base/json.hpp"
#include "proto/bacnet/client.hpp"
#include "proto/bacnet/profile_key.hpp"

namespace korvane::bacnet {
namespace {

std::string jsonOf(const proto::Decoded& d) {
  return json::write([&d](json::Writer& w) { proto::writeDecoded(w, d); }).value();
}

// The type number selects the prefix, so 2, 8 and 19 become av, dev and msv.
TEST(BacnetDecoded, ObjectIdsBecomeTheirShortText) {
  EXPECT_EQ(std::get<std::string>(normalizeDecoded(ObjectID{2, 53})), "av53");
  EXPECT_EQ(std::get<std::string>(normalizeDecoded(ObjectID{8, 1234})), "dev1234");
  EXPECT_EQ(std::get<std::string>(normalizeDecoded(ObjectID{19, 4})), "msv4");
  // Without a short name the type number and instance stay apart.
  EXPECT_EQ(std::get<std::string>(normalizeDecoded(ObjectID{61, 1})), "61:1");
  // Without the colon this and the object above would both read "611".
  EXPECT_EQ(std::get<std::string>(normalizeDecoded(ObjectID{6, 11})), "6:11");
  // Values other than object identifiers pass through unchanged.
  EXPECT_EQ(normalizeDecoded(AppValue{21.5}), AppValue{21.5});
}

constexpr PropertyOf avPV{2, 85};

TEST(BacnetDecoded, OneValueAListOrNested) {
  // No value at all is an empty list, a Null is null: neither is left out.
  EXPECT_EQ(jsonOf(toDecoded(std::vector<AppValue>{}, avPV)), "[]");
  EXPECT_EQ(jsonOf(toDecoded(std::vector<AppValue>{std::monostate{}}, avPV)), "null");

  const std::vector<AppValue> one = {ObjectID{8, 1234}};
  EXPECT_EQ(std::get<std::string>(toDecoded(one, {8, 76})), "dev1234");

  const std::vector<AppValue> three = {ObjectID{8, 1}, 21.5, std::monostate{}};
  const proto::Decoded list = toDecoded(three, avPV);
  EXPECT_EQ(jsonOf(list), R"(["dev1",21.5,null])");
  EXPECT_EQ(proto::decodedText(list), "[dev1 21.5 null]");

  // Constructed values nest; a stray closing tag does not end the list.
  const std::vector<AppValue> nested = {Opening{0}, uint64_t{1}, Opening{1}, 2.5,
                                        Closing{1}, Closing{0},  Closing{7}, true};
  EXPECT_EQ(jsonOf(toDecoded(nested, avPV)), "[[1,[2.5]],true]");
  const std::vector<AppValue> oneConstructed = {Opening{3}, uint64_t{1}, uint64_t{2}, Closing{3}};
  EXPECT_EQ(jsonOf(toDecoded(oneConstructed, avPV)), "[1,2]");

  // Each application type keeps its own JSON form; a REAL its shortest
  // single-precision form, a DOUBLE all of its 64 bits.
  const std::vector<AppValue> mixed = {
      true,         uint64_t{7},   int64_t{-3},          std::string("x<y"),
      float{21.7f}, double{21.7f}, uint64_t{0x100000002}};
  EXPECT_EQ(jsonOf(toDecoded(mixed, avPV)),
            R"([true,7,-3,"x\u003cy",21.7,21.700000762939453,4294967298])");
  EXPECT_EQ(proto::decodedText(toDecoded(mixed, avPV)),
            "[true 7 -3 x<y 21.7 21.700000762939453 4294967298]");
}

TEST(BacnetDecoded, ValuesInTheFormsPeopleRead) {
  const struct {
    AppValue value;
    PropertyOf where;
    const char* json;
    const char* text;
  } cases[] = {
      // Enumerations with the standard's name beside the number.
      {Enumerated{62}, {2, 117}, R"({"value":62,"name":"degrees-celsius"})", "degrees-celsius"},
      {Enumerated{1}, {3, 85}, R"({"value":1,"name":"active"})", "active"},
      {Enumerated{0}, {4, 104}, R"({"value":0,"name":"inactive"})", "inactive"},
      {Enumerated{2}, {0, 79}, R"({"value":2,"name":"analog-value"})", "analog-value"},
      {Enumerated{0}, {0, 36}, R"({"value":0,"name":"normal"})", "normal"},
      {Enumerated{3}, {8, 107}, R"({"value":3,"name":"no-segmentation"})", "no-segmentation"},
      {Enumerated{12},
       {0, 103},
       R"({"value":12,"name":"communication-failure"})",
       "communication-failure"},
      // Where the standard names nothing the number stands alone.
      {Enumerated{1}, {2, 85}, "1", "1"},
      {Enumerated{11}, {0, 103}, "11", "11"},
      {Enumerated{1000}, {2, 117}, "1000", "1000"},
      // Bit strings: the flags that are set, by name where there is one.
      {RawValue{8, {0x04, 0x90}},
       {2, 111},
       R"(["in-alarm","out-of-service"])",
       "[in-alarm out-of-service]"},
      {RawValue{8, {0x04, 0x00}}, {2, 111}, "[]", "[]"},
      {RawValue{8, {0x00, 0x41}}, {2, 4000}, "[1,7]", "[1 7]"},
      {RawValue{8, {0x07, 0x80, 0x80, 0x00, 0x00}},
       {8, 96},
       R"(["analog-input","device"])",
       "[analog-input device]"},
      {RawValue{8, {0x09, 0x80}}, {2, 111}, R"({"tag":8,"bytes":"CYA="})", "{8 [9 128]}"},
      // Dates and times in ISO form, "*" where the device leaves a field open.
      {RawValue{10, {125, 3, 1, 6}}, {8, 56}, R"("2025-03-01")", "2025-03-01"},
      {RawValue{10, {255, 12, 24, 255}}, {6, 23}, R"("*-12-24")", "*-12-24"},
      {RawValue{11, {8, 15, 0, 0}}, {8, 57}, R"("08:15:00")", "08:15:00"},
      {RawValue{11, {23, 59, 7, 50}}, {8, 57}, R"("23:59:07.50")", "23:59:07.50"},
      {RawValue{11, {255, 255, 255, 255}}, {8, 57}, R"("*:*:*")", "*:*:*"},
      {RawValue{10, {1, 2}}, {8, 56}, R"({"tag":10,"bytes":"AQI="})", "{10 [1 2]}"},
      // Octet strings and context-tagged items stay as their bytes.
      {RawValue{6, {1, 2, 3}}, avPV, R"({"tag":6,"bytes":"AQID"})", "{6 [1 2 3]}"},
      {RawValue{8, {0x04, 0x90}, true}, {2, 111}, R"({"tag":8,"bytes":"BJA="})", "{8 [4 144]}"},
  };
  for (const auto& c : cases) {
    const proto::Decoded d = toDecoded(c.value, c.where);
    EXPECT_EQ(jsonOf(d), c.json) << c.json;
    EXPECT_EQ(proto::decodedText(d), c.text) << c.json;
  }
}

TEST(BacnetDecoded, TypeNames) {
  const std::vector<std::pair<AppValue, const char*>> cases = {
      {std::monostate{}, "<nil>"},
      {true, "bool"},
      {uint64_t{1}, "uint64"},
      {int64_t{1}, "int64"},
      {1.5f, "float32"},
      {1.5, "float64"},
      {std::string("a"), "string"},
      {ObjectID{}, "bacnet.ObjectID"},
      {RawValue{}, "bacnet.RawValue"},
      {Enumerated{}, "bacnet.Enumerated"},
      {Opening{}, "bacnet.Opening"},
      {Closing{}, "bacnet.Closing"},
  };
  for (const auto& [value, name] : cases) EXPECT_EQ(typeName(value), name);
}

TEST(BacnetClient, WithoutOpen) {
  auto client = NewClient();
  const proto::ReadSpec spec{.Kind = "bacnet", .Object = "av1"};
  auto read = client->Read(Context::background(), std::span(&spec, 1));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "client not open");
  EXPECT_EQ(client->Discover(Context::background()).second->message(), "client not open");
  auto write = client->Write(Context::background(), spec, "1");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().message(), "client not open");
  EXPECT_TRUE(client->Close());
  EXPECT_TRUE(client->Close());
  // A URI error comes back unwrapped, before any socket exists.
  auto opened = client->Open(Context::background(), "bacnet+ip://127.0.0.1?device=1&pace=1ms");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(),
            "pace 1ms below minimum 10ms — unpaced requests overload devices (spec KORVANE-0013)");
}

// ASCII letters are lowered and kept with the digits. Each run of other characters becomes one
// underscore, and none is left at either end: " (°" in the third row turns into a single "_", and
// the closing ")" vanishes. A name with nothing to keep gives an empty key.
TEST(BacnetProfileKey, FromObjectNames) {
  // Lowering comes before filtering, or U+0130 and the Kelvin sign would be lost. The last name is
  // split into two literals because a hex escape runs on through the letters a to f and would
  // swallow "abc".
  const std::pair<const char*, const char*> cases[] = {
      {"Room Temp", "room_temp"},
      {"pump", "pump"},
      {"  Supply Air Temp (°C) ", "supply_air_temp_c"},
      {"__AHU-1__Fan__", "ahu_1_fan"},
      {"Außentemperatur Süd", "au_entemperatur_s_d"},
      {"İstanbul", "istanbul"},     // U+0130 lowers to a plain i
      {"\u212A-Value", "k_value"},  // the Kelvin sign lowers to k
      {"ÄÖÜ", ""},
      {"", ""},
      {"\xff\xfe"
       "abc\xc3",
       "abc"},  // invalid UTF-8 is replaced like any other character
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(profileKey(name), key) << name;
}

}  // namespace
}  // namespace korvane::bacnet
