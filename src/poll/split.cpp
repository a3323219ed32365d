/*
 * Cuts lists at commas and trims the pieces; the results are views into the caller's text, which
 * must outlive them.
 */
#include "poll/split.hpp"

namespace korvane::poll {

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view space = " \t\n\v\f\r";
  const size_t first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

std::vector<std::string_view> splitTrimmed(std::string_view text) {
  std::vector<std::string_view> items;
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    // For the last item comma is npos, and the count still reaches the end of the text.
    items.push_back(trimSpace(text.substr(start, comma - start)));
    if (comma == std::string_view::npos) return items;
    start = comma + 1;
  }
}

}  // namespace korvane::poll
