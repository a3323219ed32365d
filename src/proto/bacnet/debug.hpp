#pragma once

// The BACnet debug log: one line per event on standard error, prefixed
// "[bacnet] ", while KORVANE_DEBUG or PC_DEBUG is set to a non-empty value.
// The environment is looked up at every line.

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace korvane::bacnet {

bool debugEnabled();
void writeDebugLine(std::string_view text);

template <class... Args>
void debugf(fmt::format_string<Args...> format, Args&&... args) {
  if (debugEnabled()) writeDebugLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace korvane::bacnet
