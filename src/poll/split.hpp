#pragma once

// Comma-separated lists as users write them in options and URLs.

#include <string_view>
#include <vector>

namespace korvane::poll {

// The items between commas, each trimmed; empty items are kept.
std::vector<std::string_view> splitTrimmed(std::string_view text);

}  // namespace korvane::poll
