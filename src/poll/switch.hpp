#pragma once

// A setting that is on or off, as written in the configuration. Its own
// file: the link modules check their settings with it, without the YAML
// reader.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace korvane::poll {

// "true", or "false" and nothing for false; anything else is
// "invalid SETTING "x": want true or false".
Result<bool> parseSwitch(std::string_view setting, const std::string& text);

}  // namespace korvane::poll
