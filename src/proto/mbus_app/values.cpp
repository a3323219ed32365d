#include "proto/mbus_app/values.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <vector>

#include "proto/mbus_app/dates.hpp"

namespace korvane::mbus {
namespace {

constexpr std::array<DataField, 16> kFixedFields = {{
    {DataCoding::None, 0},
    {DataCoding::Integer, 1},
    {DataCoding::Integer, 2},
    {DataCoding::Integer, 3},
    {DataCoding::Integer, 4},
    {DataCoding::Real, 4},
    {DataCoding::Integer, 6},
    {DataCoding::Integer, 8},
    {DataCoding::None, 0},
    {DataCoding::BCD, 1},
    {DataCoding::BCD, 2},
    {DataCoding::BCD, 3},
    {DataCoding::BCD, 4},
    {DataCoding::None, 0},  // variable length: see variableDataField
    {DataCoding::BCD, 6},
    {DataCoding::None, 0},
}};

// Six-byte date and time under VIF 0x6D.
constexpr uint8_t kSixByteField = 0x06;

// The length of the valid UTF-8 sequence at the end of the reversed bytes
// `s` (s[n-1] is the first byte of the text), or 0.
size_t utf8SequenceLength(std::span<const uint8_t> reversed) {
  const auto s = [&reversed](size_t i) { return reversed[reversed.size() - 1 - i]; };
  const uint8_t b = s(0);
  if (b < 0x80) return 1;
  size_t n = 0;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;  // overlong
    if (b == 0xED) hi = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;  // overlong
    if (b == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  if (reversed.size() < n || s(1) < lo || s(1) > hi) return 0;
  for (size_t i = 2; i < n; ++i) {
    if ((s(i) & 0xC0) != 0x80) return 0;
  }
  return n;
}

// A value scaled past the range of a double (a record with hundreds of
// correction extensions) is no reading: an error, never an infinity.
Result<RecordValue> finite(double scaled, double value, double multiplier) {
  if (std::isfinite(scaled)) return scaled;
  return fail(errorf("{} scaled by {} is out of range", value, multiplier));
}

// Meters count in decimal steps: 12349 at 0.01 is the reading 123.49. Dividing
// by the exact power of ten gives the double nearest that reading, where
// multiplying by the inexact 0.01 would publish 123.49000000000001.
Result<RecordValue> scaleInteger(int64_t v, double multiplier) {
  if (multiplier == 1) return v;
  const auto value = static_cast<double>(v);
  if (multiplier < 1) {
    const double divisor = std::round(1 / multiplier);
    if (divisor <= 1e15 && 1 / divisor == multiplier) return value / divisor;
  }
  return finite(value * multiplier, value, multiplier);
}

Result<RecordValue> decodeReal(std::span<const uint8_t> data, double multiplier) {
  if (data.size() < 4) return fail(errorf("need 4 bytes for float32, got {}", data.size()));
  const uint32_t bits = uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
                        uint32_t{data[3]} << 24;
  const float f = std::bit_cast<float>(bits);
  if (!std::isfinite(f)) return fail(errorf("non-finite float32: {:08X}", bits));
  return finite(static_cast<double>(f) * multiplier, f, multiplier);
}

}  // namespace

void writeRecordValue(json::Writer& w, const RecordValue& v) {
  std::visit(
      [&w](const auto& x) {
        if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::monostate>) {
          w.value(nullptr);
        } else {
          w.value(x);
        }
      },
      v);
}

DataField fixedDataField(uint8_t field) {
  return kFixedFields[field & 0x0F];
}

std::optional<DataField> variableDataField(uint8_t lvar) {
  if (lvar <= 0xBF) return DataField{DataCoding::Text, lvar};
  if (lvar >= 0xC0 && lvar <= 0xC9) return DataField{DataCoding::BCD, size_t{lvar} - 0xC0u};
  if (lvar >= 0xD0 && lvar <= 0xD9) return DataField{DataCoding::NegativeBCD, size_t{lvar} - 0xD0u};
  if (lvar >= 0xE0 && lvar <= 0xEF) return DataField{DataCoding::Integer, size_t{lvar} - 0xE0u};
  if (lvar >= 0xF0 && lvar <= 0xF4)
    return DataField{DataCoding::Integer, 4 * (size_t{lvar} - 0xECu)};
  if (lvar == 0xF5) return DataField{DataCoding::Integer, 48};
  if (lvar == 0xF6) return DataField{DataCoding::Integer, 64};
  return std::nullopt;
}

Result<int64_t> decodeSigned(std::span<const uint8_t> data) {
  const size_t n = data.size();
  if (n == 0 || n == 5 || n == 7 || n > 8) {
    return fail(errorf("unsupported integer length {}", n));
  }
  uint64_t u = 0;
  for (size_t i = 0; i < n; ++i) u |= uint64_t{data[i]} << (8 * i);
  if (n < 8 && (data[n - 1] & 0x80) != 0) u |= ~uint64_t{0} << (8 * n);  // sign-extend
  return static_cast<int64_t>(u);
}

Result<int64_t> decodeBCD(std::span<const uint8_t> data) {
  int64_t v = 0;
  int64_t weight = 1;
  bool negative = false;
  for (size_t i = 0; i < data.size(); ++i) {
    uint8_t b = data[i];
    // An F in the most significant nibble is the minus sign.
    if (i + 1 == data.size() && (b >> 4) == 0x0F) {
      negative = true;
      b &= 0x0F;
    }
    if ((b >> 4) > 9 || (b & 0x0F) > 9) {
      return fail(errorf("non-decimal BCD nibble in byte 0x{:02X}", data[i]));
    }
    v += ((b >> 4) * 10 + (b & 0x0F)) * weight;
    weight *= 100;
  }
  return negative ? -v : v;
}

std::string decodeText(std::span<const uint8_t> data) {
  size_t zeros = 0;  // leading on the wire, so trailing in the text
  while (zeros < data.size() && data[zeros] == 0) ++zeros;

  // Read from the last byte on the wire down, straight into the text.
  std::string text;
  text.reserve(data.size() - zeros);
  for (std::span<const uint8_t> rest = data.subspan(zeros); !rest.empty();) {
    const size_t len = utf8SequenceLength(rest);
    if (len == 0) {
      text += "\uFFFD";
      rest = rest.first(rest.size() - 1);
      continue;
    }
    for (size_t i = 0; i < len; ++i) text += static_cast<char>(rest[rest.size() - 1 - i]);
    rest = rest.first(rest.size() - len);
  }
  return text;
}

Result<RecordValue> decodeValue(std::span<const uint8_t> data, uint8_t field, DataCoding coding,
                                const VIFInfo& vif) {
  if (data.empty()) return RecordValue{};
  switch (vif.Kind) {
    case ValueKind::Date:
      return RecordValue{decodeTypeGDate(data)};
    case ValueKind::DateTime:
      if (field == kSixByteField) return RecordValue{decodeTypeIDatetime(data)};
      return RecordValue{decodeTypeFDatetime(data)};
    case ValueKind::Text:  // text only when LVAR says so, as for numbers
    case ValueKind::Number:
      break;
  }
  switch (coding) {
    case DataCoding::None:
      return RecordValue{};
    case DataCoding::Text:
      return RecordValue{decodeText(data)};
    case DataCoding::Real:
      return decodeReal(data, vif.Multiplier);
    case DataCoding::BCD:
      return scaleInteger(TRY(decodeBCD(data)), vif.Multiplier);
    case DataCoding::NegativeBCD:
      return scaleInteger(-TRY(decodeBCD(data)), vif.Multiplier);
    case DataCoding::Integer:
      return scaleInteger(TRY(decodeSigned(data)), vif.Multiplier);
  }
  return RecordValue{};
}

}  // namespace korvane::mbus
