#pragma once

// The BACnet numbers this program prints by name: error classes and codes
// and engineering units (object types and properties: proto/objectref.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "proto/objectref.hpp"

namespace korvane::bacnet {

// "property", or "class-%d" for a class not in the table.
std::string errorClassName(uint32_t errorClass);
// "unknown-property", or "code-%d".
std::string errorCodeName(uint32_t code);
// "°C" for 62, or "unit-%d".
std::string unitName(uint32_t unit);

}  // namespace korvane::bacnet
