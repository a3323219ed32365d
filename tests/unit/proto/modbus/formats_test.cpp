#include "proto/modbus/formats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace korvane::modbus {
namespace {

using proto::Decoded;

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
    auto got = decodeFormat(c.bytes, c.format);
    ASSERT_TRUE(got) << c.format << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.format;
  }
  // The same bytes in another order are another number.
  EXPECT_NE(*decodeFormat(std::vector<uint8_t>{0x41, 0xA4, 0, 0}, "f32le"), Decoded(20.5f));
}

TEST(DecodeFormat, RefusesShortDataAndUnknownFormats) {
  const struct {
    std::string_view format;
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

TEST(EncodeMultiRegister, LaysValuesOutInTheFormatsOrder) {
  const struct {
    std::string_view value, format;
    std::array<uint16_t, 2> want;
  } cases[] = {
      {"20.5", "f32be", {0x41A4, 0x0000}},       {"20.5", "f32cdab", {0x0000, 0x41A4}},
      {"20.5", "f32le", {0x0000, 0xA441}},       {"20.5", "f32badc", {0xA441, 0x0000}},
      {"41/2", "f32", {0x41A4, 0x0000}},         {"-1", "s32", {0xFFFF, 0xFFFF}},
      {"0x01020304", "u32", {0x0102, 0x0304}},   {"0x01020304", "u32le", {0x0403, 0x0201}},
      {"0x01020304", "u32bs", {0x0201, 0x0403}}, {"0x01020304", "u32ws", {0x0304, 0x0102}},
      {"4294967295", "u32", {0xFFFF, 0xFFFF}},   {"-2147483648", "s32ws", {0x0000, 0x8000}},
      {"7.9", "u32", {0x0000, 0x0007}},   // truncated toward zero
      {"-7.9", "s32", {0xFFFF, 0xFFF9}},  // -7
      {"1e39", "f32", {0x7F80, 0x0000}},  // beyond single precision: +Inf
      {"-1e39", "f32", {0xFF80, 0x0000}},
  };
  for (const auto& c : cases) {
    auto got = encodeMultiRegister(c.value, c.format);
    ASSERT_TRUE(got) << c.value << "@" << c.format << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.value << "@" << c.format;
  }
}

TEST(EncodeMultiRegister, ReadsBackThroughTheDecoder) {
  for (std::string_view f :
       {"u32", "u32le", "u32ws", "u32bs", "u32wbs", "s32", "s32le", "s32ws", "f32", "f32be",
        "f32le", "f32ws", "f32bs", "f32wbs", "f32abcd", "f32cdab", "f32badc", "f32dcba"}) {
    const bool isFloat = f[0] == 'f';
    const std::string_view value = isFloat ? "-123.25" : f[0] == 's' ? "-123456" : "123456";
    auto regs = encodeMultiRegister(value, f);
    ASSERT_TRUE(regs) << f;
    const std::vector<uint8_t> bytes = {
        static_cast<uint8_t>((*regs)[0] >> 8), static_cast<uint8_t>((*regs)[0]),
        static_cast<uint8_t>((*regs)[1] >> 8), static_cast<uint8_t>((*regs)[1])};
    auto back = decodeFormat(bytes, f);
    ASSERT_TRUE(back) << f;
    EXPECT_EQ(proto::decodedText(*back), std::string(value)) << f;
  }
}

TEST(EncodeMultiRegister, RefusesValuesItCannotWrite) {
  const struct {
    std::string_view value, format, message;
  } cases[] = {
      {"-1", "u32", "value out of range for u32"},
      {"4294967296", "u32le", "value out of range for u32"},
      {"2147483648", "s32", "value out of range for s32"},
      {"-2147483649", "s32", "value out of range for s32"},
      {"2^3", "f32be", "invalid value \"2^3\": unsupported operator: ^"},
      {"abc", "f32be", "invalid value \"abc\": unsupported expression element: name"},
      {"1/0", "f32", "invalid numeric value"},
      {"nan", "f32", "invalid numeric value"},
      {"-inf", "s32", "invalid numeric value"},
      {"1", "u16", "unsupported multi-register format: u16"},
  };
  for (const auto& c : cases) {
    auto got = encodeMultiRegister(c.value, c.format);
    ASSERT_FALSE(got) << c.value << "@" << c.format;
    EXPECT_EQ(got.error().message(), c.message);
  }
}

TEST(ToU16, AcceptsHexDecimalAndRoundedExpressions) {
  const struct {
    std::string_view value;
    uint16_t want;
  } cases[] = {
      {"0", 0},          {"65535", 65535}, {"0x1F", 31},       {"0XffFF", 65535},
      {"4000*0.1", 400}, {"2.5", 3},       {"-0.4", 0},        {"1_000", 1000},
      {"0b101", 5},      {"(1+2)*3", 9},   {"65535.4", 65535},
  };
  for (const auto& c : cases) {
    auto got = toU16(c.value);
    ASSERT_TRUE(got) << c.value << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.value;
  }
}

TEST(ToU16, ReportsTheDecimalReadingWhenNothingElseWorks) {
  const struct {
    std::string_view value, message;
  } cases[] = {
      {"65536", "out of range"},
      {"-1", "out of range"},
      {"65535.5", "out of range"},
      {"1/0", "invalid numeric result"},
      {"2^3", "parsing \"2^3\": invalid syntax"},
      {"abc", "parsing \"abc\": invalid syntax"},
      {"", "parsing \"\": invalid syntax"},
      {"0x10000", "parsing \"10000\": value out of range"},
      {"0xZZ", "parsing \"ZZ\": invalid syntax"},
  };
  for (const auto& c : cases) {
    auto got = toU16(c.value);
    ASSERT_FALSE(got) << c.value;
    EXPECT_EQ(got.error().message(), c.message);
  }
}

TEST(ValueBytes, MostSignificantFirstPerFormat) {
  const std::vector<uint8_t> abcd = {0xA, 0xB, 0xC, 0xD, 0xE};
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

TEST(ValueBytes, RefusesOtherFormatsAndShortData) {
  const std::pair<std::vector<uint8_t>, std::string> cases[] = {
      {{1, 2, 3, 4}, ""}, {{1, 2, 3, 4}, "F32BE"}, {{1, 2, 3, 4}, "ud2"}, {{1, 2, 3, 4}, "raw:x"},
      {{1}, "u16"},       {{1, 2, 3}, "f32le"},    {{}, "u32"},
  };
  for (const auto& [bytes, format] : cases) EXPECT_FALSE(valueBytes(bytes, format)) << format;
}

}  // namespace
}  // namespace korvane::modbus
