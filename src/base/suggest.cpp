#include "base/suggest.hpp"

#include "base/ascii.hpp"
#include "base/edit_distance.hpp"

namespace korvane {

namespace {

// A start this short says nothing: "b" begins "baud" and "bacnet+ip" alike.
constexpr size_t minPrefix = 3;

bool startsWithIgnoringCase(std::string_view text, std::string_view start) {
  return start.size() <= text.size() &&
         asciiLower(text.substr(0, start.size())) == asciiLower(start);
}

}  // namespace

std::optional<std::string_view> closestWord(std::string_view word,
                                            std::span<const std::string_view> candidates) {
  // Two slips in a short word leave little of it.
  const size_t maxSlips = word.size() <= 4 ? 1 : 2;
  std::optional<std::string_view> best;
  size_t bestDistance = maxSlips + 1;
  for (std::string_view known : candidates) {
    size_t d = editDistance(word, known, {.ignoreCase = true, .swaps = true, .limit = maxSlips});
    if (d >= known.size()) continue;
    const bool prefix =
        std::min(word.size(), known.size()) >= minPrefix &&
        (startsWithIgnoringCase(word, known) || startsWithIgnoringCase(known, word));
    if (prefix) d = std::min(d, maxSlips);
    if (d < bestDistance) {
      best = known;
      bestDistance = d;
    }
  }
  return best;
}

}  // namespace korvane
