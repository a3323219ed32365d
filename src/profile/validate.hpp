#pragma once

// The checks a profile passes before it is used, each failure with its own
// message, in a fixed order.

#include <map>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "profile/funcs.hpp"
#include "profile/profile.hpp"

namespace korvane::profile {

// Schema, device, points, then derived values in dependency order; the first
// failure is returned.
Result<> validate(const Profile& p);

// A point's address must parse: as an M-Bus matcher for protocol "mbus", in
// the address grammar for "modbus".
Result<> validatePoint(std::string_view protocol, const std::string& key, const Point& point);

// `units` maps every point key and every derived name checked so far to its unit.
Result<> validateDerived(const std::string& name, const std::map<std::string, std::string>& units,
                         const Derived& derived);

// The function of a derived value, when it is known and the input count is
// within its bounds.
Result<const Func*> derivedFunc(const std::string& name, const Derived& derived);

}  // namespace korvane::profile
