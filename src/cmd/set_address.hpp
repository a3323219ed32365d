#pragma once

// The --secondary value of set-address.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace korvane::cmd {

// "12345678" → "12345678.FFFF.FF.FF" (any manufacturer, version and medium);
// a four-part dotted form unchanged. Characters are left to ParseSecondary.
Result<std::string> normalizeSecondaryFlag(std::string_view text);

}  // namespace korvane::cmd
