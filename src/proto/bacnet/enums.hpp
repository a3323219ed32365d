#pragma once

// What the standard calls the numbers and bits of a property's value: the
// states of an Enumerated (units, a binary present value, the event state,
// the object type) and the flags of a bit string (status-flags), chosen by
// the property and, for binary states, the object type.

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane::bacnet {

// Where a value was read: which property of which kind of object.
struct PropertyOf {
  uint16_t objectType = 0;
  uint32_t property = 0;
};

// The standard name of `value` of an Enumerated property ("active",
// "degrees-celsius", "analog-value"), or nullopt where the standard names
// none (a proprietary value, a property whose states this table lacks).
std::optional<std::string_view> enumName(PropertyOf where, uint64_t value);
// The name of bit `bit` of a bit-string property ("in-alarm" for bit 0 of
// status-flags, "device" for bit 8 of protocol-object-types-supported), or
// nullopt.
std::optional<std::string_view> bitName(PropertyOf where, size_t bit);
// "analog-value" for 2, or nullopt for a type the standard does not name.
std::optional<std::string_view> objectTypeName(uint32_t type);

}  // namespace korvane::bacnet
