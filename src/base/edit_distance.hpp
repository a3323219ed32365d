#pragma once

// How many single-character edits (insertions, deletions, substitutions)
// turn one word into another: the measure behind "did you mean ...?".

#include <cstddef>
#include <optional>
#include <string_view>

namespace korvane {

// What counts as an edit: editDistance(a, b, {.ignoreCase = true, .swaps = true}).
struct EditDistanceOptions {
  // ASCII letters match whatever their case.
  bool ignoreCase = false;
  // A swap of two neighbours ("tpoic" for "topic") is one edit, not two.
  bool swaps = false;
  // Past this many edits the exact count does not matter: the answer is
  // limit + 1, found without finishing the table.
  std::optional<size_t> limit{};
};

size_t editDistance(std::string_view a, std::string_view b,
                    const EditDistanceOptions& options = {});

}  // namespace korvane
