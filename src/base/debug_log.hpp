#pragma once

// The protocol debug logs: one line per event on standard error, each with
// its protocol's prefix, while KORVANE_DEBUG or PC_DEBUG is set to a
// non-empty value. The environment is looked up at every line, so the log
// can be switched on for a running process's children and tests alike.

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace korvane {

class DebugLog {
 public:
  // `prefix` ("[korvane][modbus] ") starts every line; it must outlive the log.
  explicit constexpr DebugLog(std::string_view prefix) : prefix_(prefix) {}

  static bool enabled();

  template <class... Args>
  void operator()(fmt::format_string<Args...> format, Args&&... args) const {
    if (enabled()) writeLine(fmt::format(format, std::forward<Args>(args)...));
  }

  void writeLine(std::string_view text) const;

 private:
  std::string_view prefix_;
};

}  // namespace korvane
