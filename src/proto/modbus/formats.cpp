#include "proto/modbus/formats.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "base/numbers.hpp"
#include "base/text.hpp"
#include "proto/modbus/expr.hpp"

namespace korvane::modbus {

namespace {

enum class NumType { U32, S32, F32 };

// For each byte of the value, most significant first, the index of the wire
// byte (A=0 .. D=3) it comes from. Each order is its own inverse, so the same
// table lays a value out for writing.
using ByteOrder = std::array<uint8_t, 4>;
constexpr ByteOrder bigEndian{0, 1, 2, 3};     // A B C D
constexpr ByteOrder littleEndian{3, 2, 1, 0};  // D C B A
constexpr ByteOrder byteSwap{1, 0, 3, 2};      // B A D C
constexpr ByteOrder wordSwap{2, 3, 0, 1};      // C D A B

struct Format32 {
  std::string_view name;
  NumType type;
  ByteOrder order;
};

constexpr Format32 formats32[] = {
    {"u32", NumType::U32, bigEndian},        {"s32", NumType::S32, bigEndian},
    {"f32", NumType::F32, bigEndian},        {"f32be", NumType::F32, bigEndian},
    {"f32abcd", NumType::F32, bigEndian},    {"u32le", NumType::U32, littleEndian},
    {"u32wbs", NumType::U32, littleEndian},  {"s32le", NumType::S32, littleEndian},
    {"f32le", NumType::F32, littleEndian},   {"f32wbs", NumType::F32, littleEndian},
    {"f32dcba", NumType::F32, littleEndian}, {"u32bs", NumType::U32, byteSwap},
    {"f32bs", NumType::F32, byteSwap},       {"f32badc", NumType::F32, byteSwap},
    {"u32ws", NumType::U32, wordSwap},       {"s32ws", NumType::S32, wordSwap},
    {"f32ws", NumType::F32, wordSwap},       {"f32cdab", NumType::F32, wordSwap},
};

const Format32* find32(std::string_view format) {
  for (const Format32& f : formats32) {
    if (f.name == format) return &f;
  }
  return nullptr;
}

// The nearest float; beyond the single-precision range an infinity (a plain
// conversion of such a double is undefined).
float toFloat32(double v) {
  // Halfway between the largest float and 2^128: from here on, rounding
  // to nearest gives an infinity.
  constexpr double overflow = 0x1.ffffffp127;
  if (std::fabs(v) >= overflow) return std::copysign(std::numeric_limits<float>::infinity(), v);
  return static_cast<float>(v);
}

}  // namespace

bool isMultiRegisterFormat(std::string_view format) {
  return find32(format) != nullptr;
}

Result<proto::Decoded> decodeFormat(std::span<const uint8_t> bytes, std::string_view format) {
  if (format == "u16" || format == "s16") {
    if (bytes.size() < 2) return fail(errorf("need 2 bytes"));
    const auto v = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    if (format == "u16") return proto::Decoded(uint64_t{v});
    return proto::Decoded(int64_t{static_cast<int16_t>(v)});
  }
  const Format32* f = find32(format);
  if (f == nullptr) return fail(errorf("unknown format: {}", format));
  if (bytes.size() < 4) return fail(errorf("need 4 bytes"));
  uint32_t v = 0;
  for (uint8_t from : f->order) v = v << 8 | bytes[from];
  switch (f->type) {
    case NumType::U32:
      return proto::Decoded(uint64_t{v});
    case NumType::S32:
      return proto::Decoded(int64_t{static_cast<int32_t>(v)});
    case NumType::F32:
      break;
  }
  return proto::Decoded(std::bit_cast<float>(v));
}

Result<std::vector<uint8_t>> valueBytes(std::span<const uint8_t> bytes, std::string_view format) {
  constexpr std::array<uint8_t, 2> order16{0, 1};
  std::span<const uint8_t> order;
  if (format == "u16" || format == "s16") {
    order = order16;
  } else if (const Format32* f = find32(format)) {
    order = f->order;
  } else {
    return fail(errorf("no register byte order for format {}", quote(format)));
  }
  if (bytes.size() < order.size()) {
    return fail(errorf("format {} needs {} bytes, got {}", format, order.size(), bytes.size()));
  }
  std::vector<uint8_t> out;
  out.reserve(order.size());
  for (uint8_t from : order) out.push_back(bytes[from]);
  return out;
}

Result<std::vector<uint16_t>> encodeValue(std::string_view value, std::string_view format) {
  auto number = evalNumber(value);
  if (!number) return fail(wrapf(number.error(), "invalid value {}", quote(value)));
  const double v = *number;
  if (!std::isfinite(v)) return fail(errorf("value {} is not a finite number", quote(value)));
  const auto outOfRange = [&](std::string_view range) {
    return fail(
        errorf("value {} out of range for {} ({})", value, format.empty() ? "u16" : format, range));
  };
  // Integer formats take the nearest integer, halves away from zero.
  const double r = std::round(v);
  if (format.empty() || format == "u16" || format == "s16") {
    if (format == "s16") {
      if (r < -32768 || r > 32767) return outOfRange("-32768 to 32767");
      return std::vector{static_cast<uint16_t>(static_cast<int16_t>(r))};
    }
    if (r < 0 || r > 65535) return outOfRange("0 to 65535");
    return std::vector{static_cast<uint16_t>(r)};
  }
  const Format32* f = find32(format);
  if (f == nullptr) return fail(errorf("no register format {}", quote(format)));
  uint32_t bits = 0;
  switch (f->type) {
    case NumType::U32:
      if (r < 0 || r > 4294967295.0) return outOfRange("0 to 4294967295");
      bits = static_cast<uint32_t>(r);
      break;
    case NumType::S32:
      if (r < -2147483648.0 || r > 2147483647.0) return outOfRange("-2147483648 to 2147483647");
      bits = static_cast<uint32_t>(static_cast<int32_t>(r));
      break;
    case NumType::F32: {
      const float single = toFloat32(v);
      if (!std::isfinite(single)) return outOfRange("±3.40282e+38");
      bits = std::bit_cast<uint32_t>(single);
      break;
    }
  }
  std::array<uint8_t, 4> wire{};
  for (size_t i = 0; i < 4; i++) wire[f->order[i]] = static_cast<uint8_t>(bits >> (24 - 8 * i));
  return std::vector{static_cast<uint16_t>(wire[0] << 8 | wire[1]),
                     static_cast<uint16_t>(wire[2] << 8 | wire[3])};
}

}  // namespace korvane::modbus
