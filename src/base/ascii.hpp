#pragma once

// ASCII letter case, hexadecimal digits and white space, as the words of
// URIs, addresses, options and configuration files use them. Letter case changes only for
// ASCII: every keyword is ASCII, and a non-ASCII byte must never turn into
// one.

#include <string>
#include <string_view>

namespace korvane {

constexpr char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char asciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The value of a hexadecimal digit (either case), or -1 for any other byte.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool isHexDigit(char c) {
  return hexDigitValue(c) >= 0;
}

std::string asciiLower(std::string_view s);
std::string asciiUpper(std::string_view s);

// Without leading and trailing ASCII white space (" \t\n\v\f\r").
std::string_view trimSpace(std::string_view s);

// Without leading and trailing white space, ASCII and Unicode (U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000)
// in UTF-8, as a user may paste it around a value.
std::string_view trimUnicodeSpace(std::string_view s);

}  // namespace korvane
