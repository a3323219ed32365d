#pragma once

// The progress line of the M-Bus primary sweep on standard error.

#include <ostream>
#include <string>
#include <string_view>

namespace korvane::cmd {

// Rewrites one progress line in place on standard error. Shorter lines
// (the hits) first blank it out, so no tail of it stays visible.
class ProgressLine {
 public:
  explicit ProgressLine(std::ostream& err) : err_(err) {}
  // Replaces the line by `text`, which stays to be replaced in turn.
  void show(std::string_view text);
  // Replaces the line by `text` for good (it ends in '\n').
  void line(std::string_view text);

 private:
  std::ostream& err_;
  size_t width_ = 0;
};

}  // namespace korvane::cmd
