#include "proto/mbus_app/dates.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace korvane::mbus {
namespace {

bool validDate(int year, int month, int day) {
  return day >= 1 && month >= 1 && month <= 12 && year <= 99;
}

bool validTime(int hour, int minute) {
  return hour <= 23 && minute <= 59;
}

std::string tooShort(std::span<const uint8_t> data) {
  return "0x" + hexUpper(data);
}

}  // namespace

std::string decodeTypeGDate(std::span<const uint8_t> data) {
  if (data.size() < 2) return tooShort(data);
  const int day = data[0] & 0x1F;
  const int month = data[1] & 0x0F;
  const int year = ((data[0] >> 5) & 0x07) | ((data[1] >> 4) << 3);
  if (validDate(year, month, day)) return fmt::format("20{:02d}-{:02d}-{:02d}", year, month, day);
  return fmt::format("invalid (0x{:02X}{:02X})", data[1], data[0]);
}

// The type F year has 7 bits: bits 5-7 of byte 2 low, bits 4-7 of byte 3 high.
std::string decodeTypeFDatetime(std::span<const uint8_t> data) {
  if (data.size() < 4) return tooShort(data);
  const int minute = data[0] & 0x3F;
  const bool invalid = (data[0] & 0x80) != 0;
  const int hour = data[1] & 0x1F;
  const int day = data[2] & 0x1F;
  const int month = data[3] & 0x0F;
  const int year = ((data[2] >> 5) & 0x07) | ((data[3] >> 4) << 3);
  if (!invalid && validTime(hour, minute) && validDate(year, month, day)) {
    return fmt::format("20{:02d}-{:02d}-{:02d}T{:02d}:{:02d}", year, month, day, hour, minute);
  }
  return fmt::format("invalid (0x{:02X}{:02X}{:02X}{:02X})", data[3], data[2], data[1], data[0]);
}

std::string decodeTypeIDatetime(std::span<const uint8_t> data) {
  if (data.size() < 6) return tooShort(data);
  const int second = data[0] & 0x3F;
  const int minute = data[1] & 0x3F;
  const bool invalid = (data[1] & 0x80) != 0;
  const int hour = data[2] & 0x1F;
  const int day = data[3] & 0x1F;
  const int month = data[4] & 0x0F;
  const int year = ((data[3] >> 5) & 0x07) | ((data[4] >> 4) << 3);
  if (!invalid && second <= 59 && validTime(hour, minute) && validDate(year, month, day)) {
    return fmt::format("20{:02d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", year, month, day, hour,
                       minute, second);
  }
  return fmt::format("invalid (0x{:02X}{:02X}{:02X}{:02X}{:02X}{:02X})", data[5], data[4], data[3],
                     data[2], data[1], data[0]);
}

}  // namespace korvane::mbus
