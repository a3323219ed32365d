#pragma once

// What both discovery paths (one property per request, or several with
// ReadPropertyMultiple) make of the values they read.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "proto/bacnet/tags.hpp"

namespace korvane::bacnet {

// The object identifier of object-list element `index`, or nullopt with a
// note in `skipped` when the element holds something else.
std::optional<ObjectID> elementID(uint64_t index, std::span<const AppValue> values,
                                  std::vector<std::string>& skipped);
// Exactly one character string, or why not.
Result<std::string> textOf(std::span<const AppValue> values);
// The unit's name when the values are one unsigned number, else empty.
std::string unitsOf(std::span<const AppValue> values);
// A device's refusal of the read of `what` ("av7 object-name") becomes the
// note "what: err" in `skipped`; silence or a refused socket is returned,
// wrapped with `what`: it ends the walk.
Result<> noteRefusal(std::vector<std::string>& skipped, const Error& err, const std::string& what);
// Name, and present value and units where the type has them.
std::vector<uint32_t> describedProperties(uint16_t type);

}  // namespace korvane::bacnet
