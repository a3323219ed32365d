/*
 * Cuts text at its commas into trimmed views, so the caller's text must outlive the result.
 */
#include "poll/split.hpp"

#include "base/ascii.hpp"

namespace korvane::poll {

std::vector<std::string_view> splitTrimmed(std::string_view text) {
  std::vector<std::string_view> items;
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    // With no comma left, npos - start still reaches past the end, and substr clamps it.
    items.push_back(trimSpace(text.substr(start, comma - start)));
    if (comma == std::string_view::npos) return items;
    start = comma + 1;
  }
}

}  // namespace korvane::poll
