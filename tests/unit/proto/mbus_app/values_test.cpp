/*
 * Checks how the raw bytes of M-Bus records become dates, integers, BCD numbers, text, data
 * lengths and medium names. Multi-byte values arrive least significant byte first, and text
 * arrives reversed. The decoders differ in how they fail: dates turn bad input into a readable
 * string, integers and BCD return an error, a reserved length byte gives an empty optional, and an
 * unknown medium name gives 0. Most tests run a table of inputs through one decoder, and none
 * depends on another.
 */
#include "proto/mbus_app/values.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "base/text.hpp"
#include "proto/mbus_app/dates.hpp"
#include "proto/mbus_app/medium.hpp"
#include "unit/proto/mbus/frames.hpp"

namespace korvane::mbus {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Dates, TypesGFAndI) {
  const std::tuple<std::string (*)(std::span<const uint8_t>), Bytes, std::string> cases[] = {
      {decodeTypeGDate, {0x3F, 0x2C}, "2017-12-31"},
      {decodeTypeGDate, {0x3F, 0x2C, 0xFF, 0xFF}, "2017-12-31"},  // further bytes ignored
      {decodeTypeGDate, {0x00, 0x00}, "invalid (0x0000)"},
      {decodeTypeGDate, {0x21, 0x0D}, "invalid (0x0D21)"},  // month 13
      {decodeTypeGDate, {0xE1, 0xF1}, "invalid (0xF1E1)"},  // year 127
      {decodeTypeGDate, {0x05}, "0x05"},
      {decodeTypeFDatetime, {0x1E, 0x0B, 0x7F, 0x2C}, "2019-12-31T11:30"},
      {decodeTypeFDatetime, {0x9E, 0x0B, 0x7F, 0x2C}, "invalid (0x2C7F0B9E)"},
      // Byte 1 bits 5-7 and byte 0 bit 6 are not part of any field.
      {decodeTypeFDatetime, {0x5E, 0xEB, 0x7F, 0x2C}, "2019-12-31T11:30"},
      // The year has 7 bits: byte 3 bit 7 counts; above 99 it is invalid.
      {decodeTypeFDatetime, {0x1E, 0x0B, 0x7F, 0x8C}, "2067-12-31T11:30"},
      {decodeTypeFDatetime, {0x1E, 0x0B, 0x7F, 0xCC}, "2099-12-31T11:30"},
      {decodeTypeFDatetime, {0x1E, 0x0B, 0xBF, 0xCC}, "invalid (0xCCBF0B1E)"},  // year 101
      {decodeTypeFDatetime, {0x3C, 0x0B, 0x7F, 0x2C}, "invalid (0x2C7F0B3C)"},  // minute 60
      {decodeTypeFDatetime, {0x1E, 0x18, 0x7F, 0x2C}, "invalid (0x2C7F181E)"},  // hour 24
      {decodeTypeFDatetime, {0x1E, 0x0B, 0x7F}, "0x1E0B7F"},
      {decodeTypeIDatetime, {0x05, 0x1E, 0x0B, 0x7F, 0x2C, 0x00}, "2019-12-31T11:30:05"},
      {decodeTypeIDatetime, {0x05, 0x9E, 0x0B, 0x7F, 0x2C, 0x00}, "invalid (0x002C7F0B9E05)"},
      {decodeTypeIDatetime, {0x3C, 0x1E, 0x0B, 0x7F, 0x2C, 0x00}, "invalid (0x002C7F0B1E3C)"},
      {decodeTypeIDatetime, {0x05, 0x1E, 0x0B, 0x7F, 0xFC, 0x00}, "invalid (0x00FC7F0B1E05)"},
      {decodeTypeIDatetime, {0x05, 0x1E, 0x0B, 0x60, 0x2C, 0x00}, "invalid (0x002C600B1E05)"},
  };
  for (const auto& [decode, bytes, text] : cases) {
    // Names the input bytes when a check fails, as several cases expect the same text.
    SCOPED_TRACE(hexSpaced(bytes));
    EXPECT_EQ(decode(test::ExactBytes(bytes)), text);
  }
}

TEST(Values, SignedIntegers) {
  // Two's complement, least significant byte first: 39 30 is 0x3039 = 12345. The sign is taken
  // from the top bit of the last byte at whatever width, so 00 00 80 is -2^23 and not 8388608.
  const std::pair<Bytes, int64_t> cases[] = {
      {{0x05}, 5},
      {{0xFF}, -1},
      {{0xFE, 0xFF}, -2},
      {{0x39, 0x30}, 12345},
      {{0x00, 0x00, 0x80}, -8388608},
      {{0xFF, 0xFF, 0xFF, 0x7F}, 2147483647},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -1},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x80}, -140737488355328},
      {{0, 0, 0, 0, 0, 0, 0, 0x80}, std::numeric_limits<int64_t>::min()},
  };
  for (const auto& [bytes, value] : cases) {
    SCOPED_TRACE(hexSpaced(bytes));
    auto v = decodeSigned(test::ExactBytes(bytes));
    ASSERT_TRUE(v.has_value()) << v.error().message();
    EXPECT_EQ(*v, value);
  }
  // Lengths 1, 2, 3, 4, 6 and 8 decode above; these are refused even though five or seven bytes
  // would fit into an int64_t.
  for (size_t n : {size_t{5}, size_t{7}, size_t{9}, size_t{16}}) {
    auto v = decodeSigned(test::ExactBytes(Bytes(n, 0x01)));
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().message(), "unsupported integer length " + std::to_string(n));
  }
}

TEST(Values, BCD) {
  // Each byte holds two digits, the lower pair first: 45 23 01 reads 012345. Nine bytes make 18
  // digits, which still fit into an int64_t. A minus sign takes the place of the top digit, so F2
  // as the last byte leaves seven digits of eight.
  const std::pair<Bytes, int64_t> good[] = {
      {{0x45, 0x23, 0x01}, 12345},
      {{0x99}, 99},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x90}, 900000000000000000},
      // An F in the most significant nibble is the minus sign.
      {{0x78, 0x56, 0x34, 0xF2}, -2345678},
      {{0x12, 0xF0}, -12},
      {{0xF9}, -9},
  };
  for (const auto& [bytes, value] : good) {
    auto v = decodeBCD(test::ExactBytes(bytes));
    ASSERT_TRUE(v.has_value()) << v.error().message();
    EXPECT_EQ(*v, value);
  }
  // Any other hexadecimal nibble, and an F anywhere else, is an error.
  const std::pair<Bytes, std::string> bad[] = {
      {{0xA0, 0x00, 0x00}, "non-decimal BCD nibble in byte 0xA0"},
      {{0xF2, 0x12}, "non-decimal BCD nibble in byte 0xF2"},
      {{0x1F}, "non-decimal BCD nibble in byte 0x1F"},
      {{0x12, 0xFA}, "non-decimal BCD nibble in byte 0xFA"},
      {{0x1B}, "non-decimal BCD nibble in byte 0x1B"},
  };
  // In F2 12 the last byte is 12, so the F is in the middle of the number and is no sign. In 12 FA
  // the F is a valid sign but the A beside it is not a digit; the message shows the whole byte.
  for (const auto& [bytes, message] : bad) {
    auto v = decodeBCD(test::ExactBytes(bytes));
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().message(), message);
  }
}

TEST(Values, TextIsReversedTrimmedAndValidUTF8) {
  // The bytes are reversed before anything else, so leading zero bytes end up at the end and are
  // trimmed, while one in the middle stays. UTF-8 is checked after the reversal too: B0 C2 becomes
  // C2 B0, a valid degree sign. Bytes that form no valid sequence are replaced one by one, which
  // is why the overlong and surrogate forms give three marks each.
  const std::pair<Bytes, std::string> cases[] = {
      {{0x43, 0x42, 0x41}, "ABC"},
      {{0x00, 0x00, 0x43, 0x42, 0x41}, "ABC"},  // zero bytes end the text
      {{0x43, 0x00, 0x41}, std::string("A\0C", 3)},
      {{0x00, 0x00}, ""},
      {{0xB0, 0xC2}, "°"},                         // valid UTF-8 survives the reversal
      {{0x41, 0xFF}, "\uFFFDA"},                   // invalid byte
      {{0xC2, 0x41}, "A\uFFFD"},                   // sequence cut short
      {{0x80, 0x80, 0xE0}, "\uFFFD\uFFFD\uFFFD"},  // overlong form
      {{0x80, 0xA0, 0xED}, "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {{0x9F, 0x8C, 0x9F, 0xF0}, "\U0001F31F"},
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(hexSpaced(bytes));
    EXPECT_EQ(decodeText(test::ExactBytes(bytes)), text);
  }
}

TEST(Values, LengthByteOfVariableData) {
  struct Case {
    uint8_t lvar;
    std::optional<DataField> field;
  };
  // The cases sit on the edges of each range, where an off-by-one would show. Up to BF the byte
  // itself is the text length, and C0, D0 and E0 start ranges whose low nibble is the length. From
  // F0 the lengths grow faster: F0 is 16 and F4 is 32, then F5 is 48 and F6 is 64.
  const Case cases[] = {
      {0x00, DataField{DataCoding::Text, 0}},
      {0xBF, DataField{DataCoding::Text, 0xBF}},
      {0xC0, DataField{DataCoding::BCD, 0}},
      {0xC9, DataField{DataCoding::BCD, 9}},
      {0xCA, std::nullopt},
      {0xD0, DataField{DataCoding::NegativeBCD, 0}},
      {0xD9, DataField{DataCoding::NegativeBCD, 9}},
      {0xDA, std::nullopt},
      {0xE0, DataField{DataCoding::Integer, 0}},
      {0xEF, DataField{DataCoding::Integer, 15}},
      {0xF0, DataField{DataCoding::Integer, 16}},
      {0xF4, DataField{DataCoding::Integer, 32}},
      {0xF5, DataField{DataCoding::Integer, 48}},
      {0xF6, DataField{DataCoding::Integer, 64}},
      {0xF7, std::nullopt},
      {0xFF, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.lvar));
    const auto field = variableDataField(c.lvar);
    // Must be fatal: once both agree on having a value, c.field can be dereferenced below.
    ASSERT_EQ(field.has_value(), c.field.has_value());
    if (field) {
      EXPECT_EQ(field->Coding, c.field->Coding);
      EXPECT_EQ(field->Length, c.field->Length);
    }
  }
}

TEST(Medium, NamesAndCodes) {
  EXPECT_EQ(decodeMedium(0x07), "water");
  EXPECT_EQ(decodeMedium(0x0F), "unknown_medium");
  EXPECT_EQ(decodeMedium(0x19), "ad_converter");
  EXPECT_EQ(decodeMedium(0x20), "0x20");
  EXPECT_EQ(decodeMedium(0x10), "0x10");
  // Each code must survive the round trip, which also requires that no two codes share a name.
  // Codes without a name print as hex and are parsed back. The counter is an int because a uint8_t
  // would wrap from 255 to 0 and never end the loop.
  for (int code = 0; code <= 0xFF; ++code) {
    EXPECT_EQ(mediumCodeFromName(decodeMedium(static_cast<uint8_t>(code))), code);
  }
  EXPECT_EQ(mediumCodeFromName("0xab"), 0xAB);
  // Zero is the result for a number above one byte, for missing digits and for a name in the wrong
  // case. It is also the code that the name of medium 0 maps to, so callers can't tell these apart
  // by the result.
  EXPECT_EQ(mediumCodeFromName("0x100"), 0);
  EXPECT_EQ(mediumCodeFromName("0x"), 0);
  EXPECT_EQ(mediumCodeFromName("Water"), 0);
}

}  // namespace
}  // namespace korvane::mbus
