#include "base/edit_distance.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

#include "base/ascii.hpp"

namespace korvane {

size_t editDistance(std::string_view a, std::string_view b, const EditDistanceOptions& options) {
  const size_t beyond = options.limit ? *options.limit + 1 : SIZE_MAX;
  const auto capped = [beyond](size_t d) { return std::min(d, beyond); };
  if (a.empty()) return capped(b.size());
  if (b.empty()) return capped(a.size());
  const auto same = [&options](char x, char y) {
    return options.ignoreCase ? asciiLower(x) == asciiLower(y) : x == y;
  };
  // Three rows of the table: the one before the previous serves the swaps.
  std::vector<size_t> before(b.size() + 1), prev(b.size() + 1), cur(b.size() + 1);
  std::iota(prev.begin(), prev.end(), size_t{0});
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    size_t rowMin = cur[0];
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t substitute = prev[j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, substitute});
      if (options.swaps && i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1])) {
        cur[j] = std::min(cur[j], before[j - 2] + 1);
      }
      rowMin = std::min(rowMin, cur[j]);
    }
    // No later row comes back under the limit: a cell is at least the
    // smallest of the row above, and a swap reaches back two rows at the
    // cost of one edit.
    if (rowMin >= beyond) return beyond;
    std::swap(before, prev);
    std::swap(prev, cur);
  }
  return capped(prev[b.size()]);
}

}  // namespace korvane
