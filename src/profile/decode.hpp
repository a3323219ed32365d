#pragma once

// The JSON form of a profile file, read strictly into a Profile.

#include <string_view>

#include "base/error.hpp"
#include "profile/profile.hpp"

namespace korvane::profile {

// Fills Schema, Device, Meta, Points and Derived; checks nothing beyond the
// JSON shape.
Result<Profile> decodeProfile(std::string_view data);

}  // namespace korvane::profile
