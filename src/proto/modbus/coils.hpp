#pragma once

// Coil values as users write them: one boolean (1/0, on/off, true/false,
// yes/no) for a single coil, a bit string ("101", leftmost = first coil) or a
// comma-separated list of booleans for several.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace korvane::modbus {

// `count` 0 or 1: one boolean; 2 or more: a bit list of exactly `count` bits.
Result<std::vector<bool>> parseCoilValues(std::string_view value, uint16_t count);

// "101" or "1, off, true".
Result<std::vector<bool>> parseBitList(std::string_view text);

// "1", "on", "yes", "true" / "0", "off", "no", "false", any letter case.
Result<bool> parseBool(std::string_view text);

}  // namespace korvane::modbus
