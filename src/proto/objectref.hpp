#pragma once

// BACnet object references as addresses carry them, TYPEINSTANCE[.PROPERTY]
// or TYPE:INSTANCE[.PROPERTY] ("av53", "ai1.units", "msv4", "61:1.name",
// "av3.77"), with the short names of object types and properties. The
// address grammar checks references with it and the BACnet client reads
// them with it, so both agree on every spelling.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace korvane::bacnet {

// The highest instance an address may name (4194303 means "none" on the wire).
inline constexpr uint32_t maxInstance = 4194302;
// Object types are 10 bits on the wire.
inline constexpr uint32_t maxObjectType = 1023;

// Properties this program names.
inline constexpr uint32_t propDescription = 28;
inline constexpr uint32_t propObjectIdentifier = 75;
inline constexpr uint32_t propObjectList = 76;
inline constexpr uint32_t propObjectName = 77;
inline constexpr uint32_t propPresentValue = 85;
inline constexpr uint32_t propUnits = 117;

struct ObjectRef {
  uint16_t type = 0;
  uint32_t instance = 0;
  uint32_t property = 0;  // present-value when the reference names none
};

// Exact, lower-case short names only.
Result<ObjectRef> ParseObjectRef(std::string_view text);

// "av" for 2, or "type%d" for a type without a short code.
std::string shortCodeOrType(uint16_t objectType);
// 2 for "av"; exact, lower-case short codes only.
std::optional<uint16_t> objectTypeByShortCode(std::string_view code);
// 85 for "pv" and "present-value"; nullopt for names not in the table.
std::optional<uint32_t> propertyByName(std::string_view name);

// An object as references write it: "av53", or "61:1" for a type without
// a short code.
std::string objectText(uint16_t objectType, uint32_t instance);

}  // namespace korvane::bacnet
