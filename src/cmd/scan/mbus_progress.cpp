#include "cmd/scan/mbus_progress.hpp"

namespace korvane::cmd {

void ProgressLine::show(std::string_view text) {
  err_ << '\r' << text << std::flush;
  width_ = text.size();
}

void ProgressLine::line(std::string_view text) {
  err_ << '\r' << std::string(width_, ' ') << '\r' << text << std::flush;
  width_ = 0;
}

}  // namespace korvane::cmd
