#pragma once

// BACnet values as the rest of the program sees them, in forms a person
// reads: object identifiers as their short text ("av53"), enumerations with
// their standard name beside the number ({"value":62,"name":"degrees-celsius"}),
// bit strings as the list of the flags that are set, dates and times in ISO
// form, constructed values as nested lists, Null as null.

#include <span>
#include <string>

#include "proto/bacnet/enums.hpp"
#include "proto/bacnet/tags.hpp"
#include "proto/client.hpp"

namespace korvane::bacnet {

// An ObjectID becomes its short code and instance ("av53", "dev1234",
// "type17" followed by the instance); any other value stays as it is.
AppValue normalizeDecoded(const AppValue& value);

// One value of property `where`.
proto::Decoded toDecoded(const AppValue& value, PropertyOf where);
// What the values of property `where` decode to: the value for one, and
// the list for none or several; opening and closing tags nest lists.
proto::Decoded toDecoded(std::span<const AppValue> values, PropertyOf where);

// The kind of a decoded value, for messages: "float64", "string", "<nil>", ...
std::string typeName(const AppValue& value);

}  // namespace korvane::bacnet
