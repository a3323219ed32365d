#pragma once

// BACnet object references as addresses carry them, TYPEINSTANCE[.PROPERTY[[N]]]
// or TYPE:INSTANCE[.PROPERTY[[N]]] ("av53", "ai1.units", "msv4", "61:1.name",
// "av3.77", "ao1.priority-array[8]"), with the short names of object types
// and the standard names of properties. The address grammar checks
// references with it and the BACnet client reads them with it, so both
// agree on every spelling.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace korvane::bacnet {

// The highest instance an address may name (4194303 means "none" on the wire).
inline constexpr uint32_t maxInstance = 4194302;
// Object types are 10 bits on the wire, property identifiers 22.
inline constexpr uint32_t maxObjectType = 1023;
inline constexpr uint32_t maxProperty = 4194303;

// Properties this program names.
inline constexpr uint32_t propDescription = 28;
inline constexpr uint32_t propModelName = 70;
inline constexpr uint32_t propObjectIdentifier = 75;
inline constexpr uint32_t propObjectList = 76;
inline constexpr uint32_t propObjectName = 77;
inline constexpr uint32_t propPresentValue = 85;
inline constexpr uint32_t propPriorityArray = 87;
inline constexpr uint32_t propStatusFlags = 111;
inline constexpr uint32_t propUnits = 117;
inline constexpr uint32_t propVendorName = 121;

struct ObjectRef {
  uint16_t type = 0;
  uint32_t instance = 0;
  uint32_t property = 0;    // present-value when the reference names none
  int64_t arrayIndex = -1;  // -1: the whole property
};

// Exact, lower-case names only.
Result<ObjectRef> ParseObjectRef(std::string_view text);

// "av" for 2, or "type%d" for a type without a short code.
std::string shortCodeOrType(uint16_t objectType);
// 2 for "av"; exact, lower-case short codes only.
std::optional<uint16_t> objectTypeByShortCode(std::string_view code);
// 85 for "pv" and "present-value"; nullopt for names the standard does not give.
std::optional<uint32_t> propertyByName(std::string_view name);
// "present-value" for 85; nullopt for a number the standard does not name.
std::optional<std::string_view> propertyName(uint32_t property);

// An object as references write it: "av53", or "61:1" for a type without
// a short code.
std::string objectText(uint16_t objectType, uint32_t instance);

}  // namespace korvane::bacnet
