#pragma once

// Engineering units: the code a device sends in a `units` property, its
// standard name ("cubic-meters-per-hour") and the symbol shown ("m³/h").

#include <cstdint>
#include <span>
#include <string_view>

namespace korvane::bacnet {

struct Unit {
  uint32_t code = 0;
  std::string_view name;    // the standard's name
  std::string_view symbol;  // empty for units shown by their name

  std::string_view shown() const { return symbol.empty() ? name : symbol; }
};

// The unit with this code, or nullptr for a code the standard does not name
// (a proprietary or reserved one).
const Unit* findUnit(uint32_t code);
// Every unit, by code.
std::span<const Unit> allUnits();

}  // namespace korvane::bacnet
