/*
 * Translates between text such as "ai3.units" or "8:100" and BACnet object and property numbers.
 * ParseObjectRef cuts the text at the first dot, then splits the object part into type and
 * instance and looks up the property. The two constant tables are searched from the front; the
 * object table serves parsing and printing alike, so a short name added there works in both
 * directions.
 */
#include "proto/objectref.hpp"

#include <fmt/format.h>

#include <utility>

#include "base/numbers.hpp"
#include "base/text.hpp"

namespace korvane::bacnet {

namespace {

// Each type and each short name appears once, so the order does not affect a lookup.
constexpr std::pair<uint16_t, std::string_view> objectTypes[] = {
    {0, "ai"}, {1, "ao"},  {2, "av"},   {3, "bi"},   {4, "bo"},
    {5, "bv"}, {8, "dev"}, {13, "msi"}, {14, "mso"}, {19, "msv"},
};

// Two names may share a property, because this table is only searched by name.
constexpr std::pair<uint32_t, std::string_view> propertyNames[] = {
    {propPresentValue, "pv"},
    {propPresentValue, "present-value"},
    {propObjectName, "name"},
    {propObjectName, "object-name"},
    {propUnits, "units"},
    {propDescription, "description"},
    {propObjectList, "object-list"},
};

// Written by hand: a change to objectTypes must be repeated here.
constexpr std::string_view typeHint =
    "(ai, ao, av, bi, bo, bv, msi, mso, msv, dev, or TYPE:INSTANCE)";

Result<uint32_t> parseInstance(std::string_view text) {
  const auto instance = parseUint(text, 10, 32);
  if (!instance || *instance > maxInstance) {
    return fail(errorf("instance must be 0-{} (got {})", maxInstance, quote(text)));
  }
  return static_cast<uint32_t>(*instance);
}

// `end` is where the type text stops. A colon there demands a number, so "ai:3" is refused
// although "ai3" is valid; without one the text must be a short name.
Result<uint16_t> parseType(std::string_view object, size_t end) {
  const std::string_view text = object.substr(0, end);
  if (end < object.size() && object[end] == ':') {
    const auto number = parseUint(text, 10, 16);
    if (!number || *number > maxObjectType) {
      return fail(errorf("object type must be 0-{} (got {})", maxObjectType, quote(text)));
    }
    return static_cast<uint16_t>(*number);
  }
  const auto type = objectTypeByShortCode(text);
  if (!type) return fail(errorf("unknown object type {} {}", quote(text), typeHint));
  return *type;
}

}  // namespace

Result<ObjectRef> ParseObjectRef(std::string_view text) {
  const size_t dot = text.find('.');
  const std::string_view object = text.substr(0, dot);
  const std::string_view property = dot == std::string_view::npos ? "" : text.substr(dot + 1);

  // TYPE:INSTANCE, or a short name followed by the instance's first digit.
  const size_t colon = object.find(':');
  const size_t typeEnd =
      colon != std::string_view::npos ? colon : object.find_first_of("0123456789");
  // With neither colon nor digit typeEnd is npos, and the whole object counts as type text.
  const size_t end = std::min(typeEnd, object.size());
  // Braced initializers run in order, so a bad type is reported before a bad instance. "ai3" has
  // end = 2 and its instance starts there; "8:100" has end = 1 and skips the colon to start at 2.
  ObjectRef ref{.type = TRY(parseType(object, end)),
                .instance = TRY(parseInstance(object.substr(
                    std::min(end + (colon != std::string_view::npos ? 1 : 0), object.size()))))};
  if (property.empty()) {
    // Reached without a dot and also with nothing after it, so "ai3." means the same as "ai3".
    ref.property = propPresentValue;
  } else if (const auto named = propertyByName(property)) {
    ref.property = *named;
  } else if (const auto number = parseUint(property, 10, 32)) {
    // Names are tried first; any other 32-bit decimal number is taken without checking that the
    // property is known.
    ref.property = static_cast<uint32_t>(*number);
  } else {
    return fail(
        errorf("unknown property {} (pv, name, units, description, object-list, or numeric id)",
               quote(property)));
  }
  return ref;
}

// Type 5 gives "bv", and type 20, which is not in the table, gives "type20". That fallback is for
// display: ParseObjectRef does not accept it.
std::string shortCodeOrType(uint16_t objectType) {
  for (const auto& [type, name] : objectTypes) {
    if (type == objectType) return std::string(name);
  }
  return fmt::format("type{}", objectType);
}

// The match is exact, case included: "AI" finds nothing.
std::optional<uint16_t> objectTypeByShortCode(std::string_view code) {
  for (const auto& [type, name] : objectTypes) {
    if (name == code) return type;
  }
  return std::nullopt;
}

std::optional<uint32_t> propertyByName(std::string_view name) {
  for (const auto& [property, n] : propertyNames) {
    if (n == name) return property;
  }
  return std::nullopt;
}

// Writes the object part in the form ParseObjectRef reads: type 0 with instance 3 gives "ai3",
// type 20 with instance 7 gives "20:7".
std::string objectText(uint16_t objectType, uint32_t instance) {
  for (const auto& [type, name] : objectTypes) {
    if (type == objectType) return fmt::format("{}{}", name, instance);
  }
  return fmt::format("{}:{}", objectType, instance);
}

}  // namespace korvane::bacnet
