/*
 * Follows BACnet values on their way out: normalizeDecoded maps one value, toDecoded maps a whole
 * reply, and the result is then written as JSON or as plain text. The other tests cover the names
 * of the value types, what a client answers before it is opened, and the keys made from object
 * names.
 */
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

// The shape depends on the number of values: none becomes null, one stands by itself without a
// list around it, and several become a list in their original order.
TEST(BacnetDecoded, OneValueNoneOrAList) {
  const std::vector<AppValue> none;
  EXPECT_TRUE(std::holds_alternative<std::monostate>(toDecoded(none)));

  const std::vector<AppValue> one = {ObjectID{8, 1234}};
  EXPECT_EQ(std::get<std::string>(toDecoded(one)), "dev1234");

  const std::vector<AppValue> three = {ObjectID{8, 1}, 21.5, std::monostate{}};
  const proto::Decoded list = toDecoded(three);
  EXPECT_EQ(jsonOf(list), R"(["dev1",21.5,null])");
  EXPECT_EQ(proto::decodedText(list), "[dev1 21.5 <nil>]");

  // Octets left undecoded appear as base64 in JSON, where 1, 2, 3 is "AQID", and as decimal
  // numbers in text.
  const std::vector<AppValue> raw = {RawValue{6, {1, 2, 3}}};
  EXPECT_EQ(jsonOf(toDecoded(raw)), R"({"tag":6,"bytes":"AQID"})");
  EXPECT_EQ(proto::decodedText(toDecoded(raw)), "{6 [1 2 3]}");

  // Each application type keeps its own JSON form; a REAL its shortest
  // single-precision form, a DOUBLE all of its 64 bits.
  const std::vector<AppValue> mixed = {
      true,         uint64_t{7},   int64_t{-3},          std::string("x<y"),
      float{21.7f}, double{21.7f}, uint64_t{0x100000002}};
  // The same 21.7f prints as 21.7 when held as a float, but shows its rounding error once widened
  // to double. The last number exceeds 32 bits and must not be cut to 2. JSON escapes "<", and the
  // text form below does not.
  EXPECT_EQ(jsonOf(toDecoded(mixed)),
            R"([true,7,-3,"x\u003cy",21.7,21.700000762939453,4294967298])");
  EXPECT_EQ(proto::decodedText(toDecoded(mixed)),
            "[true 7 -3 x<y 21.7 21.700000762939453 4294967298]");
}

// float and double need separate names, so the suffix on 1.5f matters here.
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
  };
  for (const auto& [value, name] : cases) EXPECT_EQ(typeName(value), name);
}

// Read and Discover need an open client and say so. Write gives its own message instead, as it is
// refused whether or not the client is open.
TEST(BacnetClient, WithoutOpen) {
  auto client = NewClient();
  const proto::ReadSpec spec{.Kind = "bacnet", .Object = "av1"};
  auto read = client->Read(Context::background(), std::span(&spec, 1));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "client not open");
  EXPECT_EQ(client->Discover(Context::background()).second->message(), "client not open");
  auto write = client->Write(Context::background(), spec, "1");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().message(),
            "write not implemented for bacnet (phase 2 — WriteProperty with priority array)");
  // Closing succeeds on a client that was never opened, and again when repeated.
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
