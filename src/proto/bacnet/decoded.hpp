#pragma once

// BACnet application values as the rest of the program sees them: object
// identifiers as their short text ("av53"), raw values and lists as decoded
// objects with a JSON form and a "%v" text.

#include <span>
#include <string>

#include "proto/bacnet/tags.hpp"
#include "proto/client.hpp"

namespace korvane::bacnet {

// An ObjectID becomes its short code and instance ("av53", "dev1234",
// "type17" followed by the instance); any other value stays as it is.
AppValue normalizeDecoded(const AppValue& value);

// One value normalised; Null decodes to nothing.
proto::Decoded toDecoded(const AppValue& value);
// What a property's values decode to: nothing for none, the value for one,
// and the list of normalised values for several.
proto::Decoded toDecoded(std::span<const AppValue> values);

// The kind of a decoded value, for messages: "float64", "string", "<nil>", ...
std::string typeName(const AppValue& value);

}  // namespace korvane::bacnet
