#pragma once

// The protocol debug log: one line per event on standard error, prefixed
// "[korvane][modbus] ", while KORVANE_DEBUG or PC_DEBUG is set to a non-empty
// value. The environment is looked up at every line, so the log can be
// switched on for a running process's children and tests alike.

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace korvane::modbus {

bool debugEnabled();
void writeDebugLine(std::string_view text);

template <class... Args>
void debugf(fmt::format_string<Args...> format, Args&&... args) {
  if (debugEnabled()) writeDebugLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace korvane::modbus
