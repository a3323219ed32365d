#pragma once

// The progress of a scan on standard error, for people and for logs alike:
// on a terminal one line rewritten in place, anywhere else (a journal, a
// file, a pipe) plain lines, at most one every few seconds.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/context.hpp"

namespace korvane::cmd {

class ProgressLine {
 public:
  // `terminal`: standard error is one, so the line may be rewritten.
  ProgressLine(std::ostream& err, bool terminal) : err_(err), terminal_(terminal) {}
  // Shows `text` as the state of things: in place on a terminal (it stays
  // to be replaced in turn), else as a line of its own unless one was
  // written a moment ago.
  void show(std::string_view text);
  // Writes `text` for good (it ends in '\n'), replacing the progress line.
  void line(std::string_view text);

 private:
  std::ostream& err_;
  bool terminal_;
  size_t width_ = 0;
  std::optional<TimePoint> lastPlain_;
};

}  // namespace korvane::cmd
