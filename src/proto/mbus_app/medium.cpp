#include "proto/mbus_app/medium.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>

namespace korvane::mbus {
namespace {

struct MediumName {
  uint8_t code;
  std::string_view name;
};

constexpr std::array<MediumName, 21> kMedia = {{
    {0x00, "other"},
    {0x01, "oil"},
    {0x02, "electricity"},
    {0x03, "gas"},
    {0x04, "heat_outlet"},
    {0x05, "steam"},
    {0x06, "hot_water"},
    {0x07, "water"},
    {0x08, "hca"},
    {0x09, "compressed_air"},
    {0x0A, "cooling_load_outlet"},
    {0x0B, "cooling_load_inlet"},
    {0x0C, "heat_inlet"},
    {0x0D, "heat_cooling_load"},
    {0x0E, "bus_system"},
    {0x0F, "unknown_medium"},
    {0x15, "warm_water"},
    {0x16, "cold_water"},
    {0x17, "dual_water"},
    {0x18, "pressure"},
    {0x19, "ad_converter"},
}};

}  // namespace

std::string decodeMedium(uint8_t code) {
  for (const MediumName& m : kMedia) {
    if (m.code == code) return std::string(m.name);
  }
  return fmt::format("0x{:02X}", code);
}

uint8_t mediumCodeFromName(std::string_view name) {
  for (const MediumName& m : kMedia) {
    if (m.name == name) return m.code;
  }
  if (name.size() > 2 && name.substr(0, 2) == "0x") {
    unsigned value = 0;
    const char* end = name.data() + name.size();
    auto [ptr, ec] = std::from_chars(name.data() + 2, end, value, 16);
    if (ec == std::errc() && ptr == end && value <= 0xFF) return static_cast<uint8_t>(value);
  }
  return 0;
}

}  // namespace korvane::mbus
