/*
 * Checks the conversion between register contents and numbers for each named format, in both
 * directions. Most tests walk a table of cases and put the format name in the failure output, so a
 * broken row can be found without a debugger. Decoding and byte reordering start from bytes in
 * wire order, while encoding starts from text and yields 16-bit registers. One test joins the two
 * directions by splitting encoded registers into bytes and decoding them again.
 */
#include "proto/modbus/formats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace korvane::modbus {
namespace {

using proto::Decoded;

// The inputs use bytes that differ from each other, so a wrong swap gives a wrong number. For 1,
// 2, 3, 4, "bs" swaps the bytes inside each register (0x02010403), "ws" swaps the two registers
// (0x03040102), and "le" and "wbs" both reverse all four bytes (0x04030201).
TEST(DecodeFormat, EveryFormatReadsItsByteOrder) {
  const struct {
    std::string_view format;
    std::vector<uint8_t> bytes;
    Decoded want;
  } cases[] = {
      {"u16", {0xFF, 0xFE}, uint64_t{65534}},
      {"s16", {0xFF, 0xFE}, int64_t{-2}},
      {"u32", {1, 2, 3, 4}, uint64_t{0x01020304}},
      {"u32le", {1, 2, 3, 4}, uint64_t{0x04030201}},
      {"u32wbs", {1, 2, 3, 4}, uint64_t{0x04030201}},
      {"u32bs", {1, 2, 3, 4}, uint64_t{0x02010403}},
      {"u32ws", {1, 2, 3, 4}, uint64_t{0x03040102}},
      {"s32", {0xFF, 0xFF, 0xFF, 0xFE}, int64_t{-2}},
      {"s32le", {0xFE, 0xFF, 0xFF, 0xFF}, int64_t{-2}},
      {"s32ws", {0xFF, 0xFE, 0xFF, 0xFF}, int64_t{-2}},
      {"f32", {0x41, 0xA4, 0, 0}, 20.5f},
      {"f32be", {0x41, 0xA4, 0, 0}, 20.5f},
      {"f32abcd", {0x41, 0xA4, 0, 0}, 20.5f},
      {"f32le", {0, 0, 0xA4, 0x41}, 20.5f},
      {"f32wbs", {0, 0, 0xA4, 0x41}, 20.5f},
      {"f32dcba", {0, 0, 0xA4, 0x41}, 20.5f},
      {"f32bs", {0xA4, 0x41, 0, 0}, 20.5f},
      {"f32badc", {0xA4, 0x41, 0, 0}, 20.5f},
      {"f32ws", {0, 0, 0x41, 0xA4}, 20.5f},
      {"f32cdab", {0, 0, 0x41, 0xA4}, 20.5f},
      // Only the first bytes count, however many registers were read.
      {"f32be", {0x41, 0xA4, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF}, 20.5f},
  };
  for (const auto& c : cases) {
    // The result must be asserted before it is dereferenced, since a refused format holds an error
    // instead of a value.
    auto got = decodeFormat(c.bytes, c.format);
    ASSERT_TRUE(got) << c.format << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.format;
  }
  // The same bytes in another order are another number.
  EXPECT_NE(*decodeFormat(std::vector<uint8_t>{0x41, 0xA4, 0, 0}, "f32le"), Decoded(20.5f));
}

// Rows with a known format are one or two bytes short, and rows with an unknown name get four
// bytes, so each row has a single reason to fail.
TEST(DecodeFormat, RefusesShortDataAndUnknownFormats) {
  const struct {
    std::string_view format;
    // A count of zero bytes to pass in; the contents don't matter because decoding must fail
    // before a value is produced.
    size_t bytes;
    std::string_view message;
  } cases[] = {
      {"u16", 1, "need 2 bytes"},
      {"s32", 3, "need 4 bytes"},
      {"f32cdab", 2, "need 4 bytes"},
      {"F32BE", 4, "unknown format: F32BE"},  // formats are lower case only
      {"raw:x", 4, "unknown format: raw:x"},
      {"ud2", 4, "unknown format: ud2"},
  };
  for (const auto& c : cases) {
    auto got = decodeFormat(std::vector<uint8_t>(c.bytes, 0), c.format);
    ASSERT_FALSE(got) << c.format;
    EXPECT_EQ(got.error().message(), c.message);
  }
}

// Of the 23 names listed, the one-register u16 and s16, the upper-case F32, ud2 and the empty name
// must not count, which leaves 18. A new two-register format needs both an entry here and a higher
// total.
TEST(MultiRegisterFormat, CountsTheEighteenTwoRegisterFormats) {
  int n = 0;
  for (std::string_view f :
       {"u16",     "s16",     "u32",     "u32le",   "u32ws", "u32bs", "u32wbs", "s32",
        "s32le",   "s32ws",   "f32",     "f32be",   "f32le", "f32ws", "f32bs",  "f32wbs",
        "f32abcd", "f32cdab", "f32badc", "f32dcba", "F32",   "ud2",   ""}) {
    n += isMultiRegisterFormat(f) ? 1 : 0;
  }
  EXPECT_EQ(n, 18);
}

// Registers are compared as whole 16-bit numbers, high byte first. 20.5 is 0x41A40000 as a float,
// so f32le reverses its bytes to 00 00 A4 41 and expects 0x0000, 0xA441. Values may be arithmetic,
// such as 41/2, and an empty format encodes one register as u16 does.
TEST(EncodeValue, LaysValuesOutInTheFormatsOrder) {
  const struct {
    std::string_view value, format;
    std::vector<uint16_t> want;
  } cases[] = {
      {"20.5", "f32be", {0x41A4, 0x0000}},
      {"20.5", "f32cdab", {0x0000, 0x41A4}},
      {"20.5", "f32le", {0x0000, 0xA441}},
      {"20.5", "f32badc", {0xA441, 0x0000}},
      {"41/2", "f32", {0x41A4, 0x0000}},
      {"-1", "s32", {0xFFFF, 0xFFFF}},
      {"0x01020304", "u32", {0x0102, 0x0304}},
      {"0x01020304", "u32le", {0x0403, 0x0201}},
      {"0x01020304", "u32bs", {0x0201, 0x0403}},
      {"0x01020304", "u32ws", {0x0304, 0x0102}},
      {"4294967295", "u32", {0xFFFF, 0xFFFF}},
      {"-2147483648", "s32ws", {0x0000, 0x8000}},
      // Every integer format rounds halves away from zero.
      {"1.7", "u32", {0x0000, 0x0002}},
      {"-7.5", "s32", {0xFFFF, 0xFFF8}},
      {"21.5", "", {22}},
      {"2.5", "u16", {3}},
      {"-0.4", "u16", {0}},
      {"65535.4", "", {65535}},
      {"-5", "s16", {0xFFFB}},
      {"-32768", "s16", {0x8000}},
      {"32767", "s16", {0x7FFF}},
      {"-2.5", "s16", {0xFFFD}},
      {"0x1F", "", {31}},
      {"4000*0.1", "u16", {400}},
      {"1_000", "", {1000}},
      {"0b101", "", {5}},
      {"3.4e38", "f32", {0x7F7F, 0xC99E}},
  };
  for (const auto& c : cases) {
    auto got = encodeValue(c.value, c.format);
    ASSERT_TRUE(got) << c.value << "@" << c.format << ": " << got.error().message();
    // Comparing the whole vector also pins the register count: one for the 16-bit formats, two for
    // the others.
    EXPECT_EQ(*got, c.want) << c.value << "@" << c.format;
  }
}

// Encoder and decoder must agree on the order for all two-register formats, so the text that went
// in has to come out again.
TEST(EncodeValue, ReadsBackThroughTheDecoder) {
  for (std::string_view f :
       {"u32", "u32le", "u32ws", "u32bs", "u32wbs", "s32", "s32le", "s32ws", "f32", "f32be",
        "f32le", "f32ws", "f32bs", "f32wbs", "f32abcd", "f32cdab", "f32badc", "f32dcba"}) {
    const bool isFloat = f[0] == 'f';
    // Each value has four bytes whose reordering changes the number: 123456 is 00 01 E2 40. The
    // unsigned formats need a value that isn't negative, and -123.25 is exact in binary, so its
    // text survives the trip.
    const std::string_view value = isFloat ? "-123.25" : f[0] == 's' ? "-123456" : "123456";
    auto regs = encodeValue(value, f);
    ASSERT_TRUE(regs) << f;
    // The decoder takes bytes as they travel, high byte of each register first. The second cast of
    // each pair keeps only the low eight bits: 0x40E2 becomes 0x40, 0xE2.
    const std::vector<uint8_t> bytes = {
        static_cast<uint8_t>((*regs)[0] >> 8), static_cast<uint8_t>((*regs)[0]),
        static_cast<uint8_t>((*regs)[1] >> 8), static_cast<uint8_t>((*regs)[1])};
    auto back = decodeFormat(bytes, f);
    ASSERT_TRUE(back) << f;
    EXPECT_EQ(proto::decodedText(*back), std::string(value)) << f;
  }
}

TEST(EncodeValue, RefusesWhatTheFormatCannotHold) {
  const struct {
    std::string_view value, format, message;
  } cases[] = {
      {"-1", "u32", "value -1 out of range for u32 (0 to 4294967295)"},
      {"4294967295.5", "u32le", "value 4294967295.5 out of range for u32le (0 to 4294967295)"},
      {"2147483648", "s32", "value 2147483648 out of range for s32 (-2147483648 to 2147483647)"},
      {"65536", "", "value 65536 out of range for u16 (0 to 65535)"},
      {"65535.5", "u16", "value 65535.5 out of range for u16 (0 to 65535)"},
      {"-1", "u16", "value -1 out of range for u16 (0 to 65535)"},
      {"32768", "s16", "value 32768 out of range for s16 (-32768 to 32767)"},
      {"0x10000", "", "value 0x10000 out of range for u16 (0 to 65535)"},
      {"1e39", "f32be", "value 1e39 out of range for f32be (±3.40282e+38)"},
      {"-1e39", "f32", "value -1e39 out of range for f32 (±3.40282e+38)"},
      {"1/0", "f32", "value \"1/0\" is not a finite number"},
      {"nan", "u16", "value \"nan\" is not a finite number"},
      {"-inf", "s32", "value \"-inf\" is not a finite number"},
      {"2^3", "f32be", "invalid value \"2^3\": unsupported operator: ^"},
      {"abc", "", "invalid value \"abc\": unsupported expression element: name"},
  };
  for (const auto& c : cases) {
    auto got = encodeValue(c.value, c.format);
    ASSERT_FALSE(got) << c.value << "@" << c.format;
    // The full text is compared, so rewording an error in the encoder means changing this table
    // too.
    EXPECT_EQ(got.error().message(), c.message);
  }
}

TEST(ValueBytes, MostSignificantFirstPerFormat) {
  // The fifth byte appears in no expected result, which shows that bytes after the value are
  // ignored.
  const std::vector<uint8_t> abcd = {0xA, 0xB, 0xC, 0xD, 0xE};
  // Formats that share a byte order share a row. With the input read as ABCD, the rows expect AB,
  // ABCD, DCBA, BADC and CDAB.
  const std::pair<std::vector<std::string>, std::vector<uint8_t>> cases[] = {
      {{"u16", "s16"}, {0xA, 0xB}},
      {{"u32", "s32", "f32", "f32be", "f32abcd"}, {0xA, 0xB, 0xC, 0xD}},
      {{"u32le", "s32le", "f32le", "u32wbs", "f32wbs", "f32dcba"}, {0xD, 0xC, 0xB, 0xA}},
      {{"u32bs", "f32bs", "f32badc"}, {0xB, 0xA, 0xD, 0xC}},
      {{"u32ws", "s32ws", "f32ws", "f32cdab"}, {0xC, 0xD, 0xA, 0xB}},
  };
  for (const auto& [formats, want] : cases) {
    for (const std::string& f : formats) {
      auto got = valueBytes(abcd, f);
      ASSERT_TRUE(got) << f << ": " << got.error().message();
      EXPECT_EQ(*got, want) << f;
    }
  }
}

// An empty format is refused here, although encodeValue accepts it as u16. The first four rows
// have enough bytes and fail on the name; the last three have a known name and too few bytes.
TEST(ValueBytes, RefusesOtherFormatsAndShortData) {
  const std::pair<std::vector<uint8_t>, std::string> cases[] = {
      {{1, 2, 3, 4}, ""}, {{1, 2, 3, 4}, "F32BE"}, {{1, 2, 3, 4}, "ud2"}, {{1, 2, 3, 4}, "raw:x"},
      {{1}, "u16"},       {{1, 2, 3}, "f32le"},    {{}, "u32"},
  };
  for (const auto& [bytes, format] : cases) EXPECT_FALSE(valueBytes(bytes, format)) << format;
}

}  // namespace
}  // namespace korvane::modbus
