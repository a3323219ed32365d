/*
 * Checks the lowest layer of the encoding: object identifiers, tag headers and the values behind
 * them. Encoders are compared with fixed octets. On the reading side parseTag splits off one tag
 * with its content, and decodeAppValue turns that tag into a typed value, keeping as raw octets
 * what it has no type for. Malformed input must produce an exact message from one of those two
 * steps.
 */
#include "proto/bacnet/tags.hpp"

#include <gtest/gtest.h>

#include "hex.hpp"

namespace korvane::bacnet {
namespace {

using test::hex;

// The type takes the upper ten bits and the instance the lower 22: 2 shifted left by 22 is
// 0x00800000, and adding 53 gives 0x00800035.
TEST(BacnetObjectID, WireFormKeepsTypeAndLow22BitsOfInstance) {
  EXPECT_EQ((ObjectID{2, 53}).encode(), 0x00800035u);
  EXPECT_EQ((ObjectID{8, 0x3FFFFF}).encode(), 0x023FFFFFu);
  EXPECT_EQ((ObjectID{2, 0x400035}).encode(), 0x00800035u);  // bit 22 does not leak into the type
  EXPECT_EQ(decodeObjectID(0x00800035u), (ObjectID{2, 53}));
  // All bits set splits into the largest value of each part, 1023 and 0x3FFFFF.
  EXPECT_EQ(decodeObjectID(0xFFFFFFFFu), (ObjectID{1023, 0x3FFFFF}));
}

// The first octet is the tag number in the high four bits, 8 for a context tag and the content
// length: tag 1 with one octet is 0x19. The rows sit on both sides of each size step, such as 255
// and 256, and zero still takes one octet.
TEST(BacnetEncode, ContextUnsignedUsesShortestContent) {
  struct Case {
    uint8_t tag;
    uint32_t value;
    const char* want;
  } cases[] = {
      {1, 85, "19 55"},
      {0, 1234, "0a 04 d2"},
      {2, 0, "29 00"},
      {2, 255, "29 ff"},
      {2, 256, "2a 01 00"},
      {2, 0xFFFF, "2a ff ff"},
      {2, 0x10000, "2b 01 00 00"},
      {2, 0x1000000, "2c 01 00 00 00"},
      {3, 0xFFFFFFFF, "3c ff ff ff ff"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> buf;
    appendContextUint(buf, c.tag, c.value);
    EXPECT_EQ(buf, hex(c.want)) << "tag " << int(c.tag) << " value " << c.value;
  }
  std::vector<uint8_t> buf;
  appendContextObjectID(buf, 0, ObjectID{8, 1234});
  // An object identifier keeps its full four octets, leading zeros or not, hence 0c.
  EXPECT_EQ(buf, hex("0c 02 00 04 d2"));
}

// The high four bits hold the number, with f meaning that it follows in the next octet. The low
// three bits hold the length, where 5 moves it to the next octet and fe there announces 16 bits; 6
// and 7 mark opening and closing tags, which have no content.
TEST(BacnetParseTag, HeaderForms) {
  struct Case {
    const char* name;
    const char* in;
    uint8_t number;
    // boolean carries the value of an application boolean, which sits in the length bits. So 11 44
    // is true with no content, and 44 already belongs to the next tag.
    bool context, opening, closing, boolean;
    const char* content;
    // Header and content together, which is how far a caller moves to reach the next tag: 65 fe 00
    // 02 aa bb is 4 + 2 = 6, and the cc after it is left alone.
    size_t consumed;
  } cases[] = {
      {"application unsigned", "21 05 ff", 2, false, false, false, false, "05", 2},
      {"context tag 1", "19 55", 1, true, false, false, false, "55", 2},
      {"extended tag number", "f9 20 07", 32, true, false, false, false, "07", 3},
      {"extended 8-bit length", "75 06 00 68 65 6c 6c 6f", 7, false, false, false, false,
       "00 68 65 6c 6c 6f", 8},
      {"extended 16-bit length", "65 fe 00 02 aa bb cc", 6, false, false, false, false, "aa bb", 6},
      {"opening context 3", "3e 44", 3, true, true, false, false, "", 1},
      {"closing context 3", "3f", 3, true, false, true, false, "", 1},
      // The standard never tags application items this way; they still read as opening/closing.
      {"application L=6", "26", 2, false, true, false, false, "", 1},
      {"application L=7", "77", 7, false, false, true, false, "", 1},
      {"extended opening", "fe 21", 33, true, true, false, false, "", 2},
      {"boolean true", "11 44", 1, false, false, false, true, "", 1},
      {"boolean false", "10", 1, false, false, false, false, "", 1},
      {"context 1 is not a boolean", "19 01", 1, true, false, false, false, "01", 2},
      {"empty content", "20", 2, false, false, false, false, "", 1},
  };
  for (const auto& c : cases) {
    // Adds the row's name to each failure below, as the checks do not print it themselves.
    SCOPED_TRACE(c.name);
    auto in = hex(c.in);
    auto tag = parseTag(in);
    ASSERT_TRUE(tag) << tag.error().message();
    EXPECT_EQ(tag->number, c.number);
    EXPECT_EQ(tag->context, c.context);
    EXPECT_EQ(tag->opening, c.opening);
    EXPECT_EQ(tag->closing, c.closing);
    EXPECT_EQ(tag->boolean, c.boolean);
    EXPECT_EQ(std::vector<uint8_t>(tag->content.begin(), tag->content.end()), hex(c.content));
    EXPECT_EQ(tag->consumed, c.consumed);
  }
}

// Longer content loses its leading octets without an error: 01 00 00 00 02 gives 2. No content
// gives 0.
TEST(BacnetContentUint, KeepsTheLastFourOctets) {
  EXPECT_EQ(contentUint({}), 0u);
  auto five = hex("01 00 00 00 02");
  EXPECT_EQ(contentUint(five), 2u);
  auto three = hex("01 02 03");
  EXPECT_EQ(contentUint(three), 0x010203u);
}

// Parses the first tag of `in` and decodes its value.
Result<AppValue> decodeHex(const char* in) {
  auto bytes = hex(in);
  // TRY returns a parseTag error at once, so the tests below see the messages of both steps
  // through one result.
  return decodeAppValue(TRY(parseTag(bytes)));
}

// Integers that are too long are treated by kind. Nine unsigned octets decode if the first is zero
// and otherwise stay raw, so that no counter is cut short, while a signed value keeps its last
// eight octets: ff and then 00 to 05 gives 5. For strings the first octet is the character set; 00
// is decoded as text and 04 stays raw.
TEST(BacnetAppValue, DecodesEachApplicationType) {
  struct Case {
    const char* name;
    const char* in;
    // The literals are typed because the kind counts as well as the number: a REAL of 20.5 must
    // arrive as float, not double.
    AppValue want;
  } cases[] = {
      {"null", "00", std::monostate{}},
      {"boolean true", "11", true},
      {"boolean false", "10", false},
      {"unsigned", "22 01 00", uint64_t{256}},
      // Energy counters and bit-mask enumerations outgrow 32 bits.
      {"unsigned of five octets", "25 05 01 00 00 00 02", uint64_t{0x100000002}},
      {"unsigned of eight octets", "25 08 ff 00 00 00 00 00 00 01", uint64_t{0xff00000000000001}},
      {"unsigned with leading zero octets", "25 09 00 80 00 00 00 00 00 00 01",
       uint64_t{0x8000000000000001}},
      {"unsigned beyond 64 bits stays raw", "25 09 01 00 00 00 00 00 00 00 02",
       RawValue{2, {1, 0, 0, 0, 0, 0, 0, 0, 2}}},
      {"enumerated", "91 3e", Enumerated{62}},
      {"enumerated of six octets", "95 06 01 00 00 00 00 07", Enumerated{0x10000000007}},
      {"signed -1", "31 ff", int64_t{-1}},
      {"signed empty", "30", int64_t{0}},
      {"signed -32768", "32 80 00", int64_t{-32768}},
      {"signed positive", "32 7f ff", int64_t{32767}},
      {"signed nine octets", "35 09 ff 00 00 00 00 00 00 00 05", int64_t{5}},
      {"real", "44 41 a4 00 00", float{20.5}},
      {"real stays single", "44 41 ad 99 9a", float{21.7f}},
      {"double", "55 08 40 34 80 00 00 00 00 00", double{20.5}},
      {"character string", "75 06 00 68 65 6c 6c 6f", std::string("hello")},
      {"character string UTF-8", "74 00 c2 b0 43", std::string("\u00B0C")},
      {"empty character string", "70", std::string()},
      {"character set 4", "73 04 00 41", RawValue{7, {4, 0, 0x41}}},
      {"object identifier", "c4 02 00 04 d2", ObjectID{8, 1234}},
      {"octet string", "63 01 02 03", RawValue{6, {1, 2, 3}}},
      {"bit string", "82 05 e0", RawValue{8, {5, 0xe0}}},
      {"date", "a4 7b 03 01 06", RawValue{10, {0x7b, 3, 1, 6}}},
      {"time", "b4 08 0f 00 00", RawValue{11, {8, 15, 0, 0}}},
      {"extended application tag", "f2 0d aa bb", RawValue{13, {0xaa, 0xbb}}},
      {"context tag", "1a 01 02", RawValue{1, {1, 2}, true}},
      {"context opening", "5e", Opening{5}},
      {"context closing", "5f", Closing{5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = decodeHex(c.in);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(*v, c.want);
  }
}

// Malformed tags and values of the wrong fixed size.
TEST(BacnetAppValue, Errors) {
  // Messages with "tag:" come from parseTag, which compares the announced length with the octets
  // left. Those naming a type come from decodeAppValue, where the content is complete but has the
  // wrong size for that type.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "tag: empty input"},
      {"f8", "tag: truncated extended tag number"},
      {"25", "tag: truncated extended length"},
      {"f5 10", "tag: truncated extended length"},
      {"25 fe", "tag: truncated 16-bit length"},
      {"25 fe 01", "tag: truncated 16-bit length"},
      {"25 ff 00 00 00 01 00", "tag: 32-bit lengths not supported"},
      {"24 01 02", "tag: content truncated (want 4, have 2)"},
      {"25 fe ff ff 00", "tag: content truncated (want 65535, have 1)"},
      {"75 06 00 68", "tag: content truncated (want 6, have 2)"},
      {"43 41 a4 00", "real: want 4 bytes, got 3"},
      {"40", "real: want 4 bytes, got 0"},
      {"55 07 40 34 80 00 00 00 00", "double: want 8 bytes, got 7"},
      {"c3 02 00 04", "objectid: want 4 bytes, got 3"},
      {"c5 05 02 00 04 d2 00", "objectid: want 4 bytes, got 5"},
  };
  for (const auto& c : cases) {
    auto v = decodeHex(c.in);
    ASSERT_FALSE(v) << c.in;
    EXPECT_EQ(v.error().message(), c.want) << c.in;
  }
}

// A value of another kind reads as 0, even a signed 5 that would fit, so a caller cannot tell a
// real zero from a wrong type. Larger numbers keep their low 32 bits: 0x100000007 gives 7.
TEST(BacnetAppValue, AsUint32OnlyReadsUnsigned) {
  EXPECT_EQ(asUint32(uint64_t{1476}), 1476u);
  EXPECT_EQ(asUint32(uint64_t{0x1'0000'0007}), 7u);
  EXPECT_EQ(asUint32(int64_t{5}), 0u);
  EXPECT_EQ(asUint32(std::string("5")), 0u);
  EXPECT_EQ(asUint32(std::monostate{}), 0u);
}

}  // namespace
}  // namespace korvane::bacnet
