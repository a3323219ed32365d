/*
 * Checks the edit count between two strings, first under each combination of case folding and
 * swaps, then with a limit that caps the result. Designated initializers set the options a case
 * needs and leave the others at their defaults.
 */
#include "base/edit_distance.hpp"

#include <gtest/gtest.h>

namespace korvane {
namespace {

// "tpoic" to "topic" takes two substitutions in plain mode, but one edit when swapping neighbours
// is allowed.
TEST(EditDistance, CountsEditsWithTheChosenOptions) {
  const EditDistanceOptions plain;
  const EditDistanceOptions folded{.ignoreCase = true};
  const EditDistanceOptions swapping{.swaps = true};
  const EditDistanceOptions slips{.ignoreCase = true, .swaps = true};
  const struct {
    std::string_view a, b;
    EditDistanceOptions options;
    size_t want;
  } cases[] = {
      {"ttyusb0", "ttyusb0", plain, 0},
      {"ttyusb0", "ttyusb9", plain, 1},
      {"ttyusb0", "ttyus0", plain, 1},
      {"kitten", "sitting", plain, 3},
      {"", "abc", plain, 3},
      {"abcdef", "", plain, 6},
      {"", "", plain, 0},
      {"Topic", "topic", plain, 1},
      {"Topic", "topic", folded, 0},
      {"TOPIC", "topic", folded, 0},
      {"\xC3\x84", "\xC3\xA4", folded, 1},  // only ASCII letters fold
      {"tpoic", "topic", plain, 2},
      {"tpoic", "topic", swapping, 1},
      {"TPoic", "topic", slips, 1},
      {"ca", "abc", swapping, 3},  // a swapped pair is not edited again
  };
  for (const auto& c : cases) {
    EXPECT_EQ(editDistance(c.a, c.b, c.options), c.want) << c.a << " / " << c.b;
  }
}

// A distance over the limit is reported as limit + 1: "abcdef" against "" is 6 apart, so limit 4
// gives 5.
TEST(EditDistance, StopsAtTheLimit) {
  const struct {
    std::string_view a, b;
    size_t limit, want;
  } cases[] = {
      {"ttyusb0", "ttyacm7", 4, 4},
      {"ttyusb0", "ttyacm7", 3, 4},
      {"abcdef", "", 4, 5},
      {"", "abc", 1, 2},
      {"", "", 2, 0},
      {"abcdefgh", "zzzzzzzz", 2, 3},
      {"abcdefgh", "bacdefgh", 1, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(editDistance(c.a, c.b, {.limit = c.limit}), c.want) << c.a << " / " << c.b;
    // With swaps on, the capped result must equal the uncapped one clipped to limit + 1. For
    // "bacdefgh" and limit 1 that is min(1, 2) = 1.
    EXPECT_EQ(editDistance(c.a, c.b, {.swaps = true, .limit = c.limit}),
              std::min(editDistance(c.a, c.b, {.swaps = true}), c.limit + 1))
        << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace korvane
