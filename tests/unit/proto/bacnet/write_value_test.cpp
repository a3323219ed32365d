/*
 * Checks the bytes that a textual value turns into when written to a BACnet property, and the
 * request built around such bytes. writeValueFor picks the datatype from the object reference or
 * from a prefix in the text, and appendAppValue encodes the result. encodeWriteProperty is tested
 * separately with ready-made value bytes.
 */
#include "proto/bacnet/write_value.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "proto/bacnet/apdu.hpp"

namespace korvane::bacnet {
namespace {

// The encoded value `text` becomes when written to `object`, or its error.
std::string encodedFor(const char* object, const char* text) {
  // The reference has to be valid, as value() is taken unchecked; only an error from the value
  // itself is returned as text, so one table can hold both encodings and refusals.
  auto v = writeValueFor(ParseObjectRef(object).value(), text);
  if (!v) return v.error().message();
  std::vector<uint8_t> out;
  appendAppValue(out, *v);
  return hexSpaced(out);
}

// The first byte holds the datatype in its high four bits and usually the length in its low three:
// 44 is a real of 4 bytes, and 21.5 is 41 ac 00 00. A low part of 5 puts the length in the next
// byte, so Zone 1 has 07, a character set byte plus six letters. A prefix ends at the first colon,
// hence string:a:b writes a:b, but av1.name has a known datatype and keeps zone:1 whole.
TEST(BacnetWriteValue, EncodedByThePropertysDatatype) {
  const struct {
    const char* object;
    const char* text;
    const char* want;
  } cases[] = {
      {"ao1", "21.5", "44 41 ac 00 00"},
      {"av1.relinquish-default", "-3", "44 c0 40 00 00"},
      {"ao1.priority-array[8]", "null", "00"},
      {"ao1", "null", "00"},
      {"bo1", "active", "91 01"},
      {"bv1", "OFF", "91 00"},
      {"bi1.pv", "1", "91 01"},
      {"msv4", "3", "21 03"},
      {"mso1", "300", "22 01 2c"},
      {"av1.name", "Zone 1", "75 07 00 5a 6f 6e 65 20 31"},
      {"av1.description", "null", "00"},  // Null is Null everywhere
      {"av1.out-of-service", "true", "11"},
      {"av1.out-of-service", "off", "10"},
      {"av1.units", "62", "91 3e"},
      {"av1.units", "degrees-fahrenheit", "91 40"},
      {"av1.units", "m\u00B3/h", "91 87"},
      {"bo1.polarity", "reverse", "91 01"},
      {"av1.cov-increment", "0.5", "44 3f 00 00 00"},
      // The datatype said with the value.
      {"61:1", "real:1", "44 3f 80 00 00"},
      {"61:1", "double:1", "55 08 3f f0 00 00 00 00 00 00"},
      {"61:1", "unsigned:70000", "23 01 11 70"},
      {"61:1", "signed:-129", "32 ff 7f"},
      {"61:1", "enum:7", "91 07"},
      {"61:1", "bool:false", "10"},
      {"61:1", "string:a:b", "74 00 61 3a 62"},
      {"av1.name", "zone:1", "75 07 00 7a 6f 6e 65 3a 31"},
      {"av1.name", "Ratio 1:2", "75 0a 00 52 61 74 69 6f 20 31 3a 32"},
      // Refused before anything is sent.
      {"ao1", "warm", "invalid value \"warm\" (a number, e.g. 21.5)"},
      {"ao1", "1e39", "invalid value \"1e39\" (a number, e.g. 21.5)"},
      {"bo1", "2", "invalid value \"2\" (active or inactive)"},
      {"msv4", "-1", "invalid value \"-1\" (a whole number 0-4294967295)"},
      {"av1.units", "furlongs",
       "invalid value \"furlongs\" (a unit's number, name or symbol, e.g. 62, degrees-celsius or "
       "\u00B0C)"},
      {"61:1", "real:", "invalid value \"\" (a number, e.g. 21.5)"},
      {"61:1", "float:1",
       "the datatype of this property is not known here: give it with the value (real:21.5, "
       "double:21.5, unsigned:3, signed:-1, enum:1, bool:true, string:text or null)"},
      {"61:1", "3",
       "the datatype of this property is not known here: give it with the value (real:21.5, "
       "double:21.5, unsigned:3, signed:-1, enum:1, bool:true, string:text or null)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodedFor(c.object, c.text), c.want) << c.object << "=" << c.text;
  }
}

// The object is type 1 shifted left by 22 bits plus instance 1, giving 00 40 00 01. Between 3e and
// 3f stands the value. An index of -1 and a priority of nullopt are left out entirely; otherwise
// they appear as 29 08 before the value and 49 08 after it.
TEST(BacnetWriteValue, RequestCarriesIndexAndPriority) {
  const std::vector<uint8_t> value{0x44, 0x41, 0xac, 0x00, 0x00};
  EXPECT_EQ(hexSpaced(encodeWriteProperty(3, {1, 1}, 85, -1, value, 8)),
            "00 05 03 0f 0c 00 40 00 01 19 55 3e 44 41 ac 00 00 3f 49 08");
  EXPECT_EQ(
      hexSpaced(encodeWriteProperty(4, {1, 1}, 87, 8, std::vector<uint8_t>{0x00}, std::nullopt)),
      "00 05 04 0f 0c 00 40 00 01 19 57 29 08 3e 00 3f");
}

}  // namespace
}  // namespace korvane::bacnet
