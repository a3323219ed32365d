#pragma once

// The BACnet numbers this program prints and accepts by name: error classes
// and codes, object-type short codes, property names and engineering units.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::bacnet {

// Properties this program reads by number.
inline constexpr uint32_t propDescription = 28;
inline constexpr uint32_t propObjectList = 76;
inline constexpr uint32_t propObjectName = 77;
inline constexpr uint32_t propPresentValue = 85;
inline constexpr uint32_t propUnits = 117;

// "property", or "class-%d" for a class not in the table.
std::string errorClassName(uint32_t errorClass);
// "unknown-property", or "code-%d".
std::string errorCodeName(uint32_t code);
// "av" for 2, or "type%d" for a type without a short code.
std::string shortCodeOrType(uint16_t objectType);
// 2 for "av"; exact, lower-case short codes only.
std::optional<uint16_t> objectTypeByShortCode(std::string_view code);
// 85 for "pv" and "present-value"; nullopt for names not in the table.
std::optional<uint32_t> propertyByName(std::string_view name);
// "°C" for 62, or "unit-%d".
std::string unitName(uint32_t unit);

}  // namespace korvane::bacnet
