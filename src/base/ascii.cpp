/*
 * Changes ASCII letter case in a copy, and trims white space by narrowing a view, so a trimmed
 * result is valid only as long as the caller's text.
 */
#include "base/ascii.hpp"

#include <algorithm>
#include <array>

namespace korvane {

namespace {

// ASCII and the Unicode white-space characters, UTF-8 encoded.
constexpr std::array<std::string_view, 25> unicodeSpaces = {
    " ",      "\t",     "\n",     "\v",     "\f",     "\r",     "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

// Cuts at most one white-space character, since any_of stops at the first match; false means that
// end has none left.
bool trimOne(std::string_view& s, bool front) {
  auto cut = [&](std::string_view sp) {
    if (front ? s.starts_with(sp) : s.ends_with(sp)) {
      front ? s.remove_prefix(sp.size()) : s.remove_suffix(sp.size());
      return true;
    }
    return false;
  };
  return std::any_of(unicodeSpaces.begin(), unicodeSpaces.end(), cut);
}

}  // namespace

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiUpper(c);
  return out;
}

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view space = " \t\n\v\f\r";
  const size_t first = s.find_first_not_of(space);
  // Blank or empty text must leave here, as substr throws when started at npos.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

std::string_view trimUnicodeSpace(std::string_view s) {
  // One pass per character, so a tab followed by U+00A0 takes two.
  while (trimOne(s, true)) {
  }
  while (trimOne(s, false)) {
  }
  return s;
}

}  // namespace korvane
