#pragma once

// ASCII case and white space, as the URI parameters and coil values use them.

#include <string>
#include <string_view>

namespace korvane::modbus {

inline std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

inline std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

inline std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view space = " \t\n\r\v\f";
  const size_t start = s.find_first_not_of(space);
  if (start == std::string_view::npos) return {};
  return s.substr(start, s.find_last_not_of(space) - start + 1);
}

}  // namespace korvane::modbus
