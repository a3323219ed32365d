#include "cmd/scan/progress.hpp"

#include <chrono>

namespace korvane::cmd {

namespace {

// A log gets a line of progress this often at most.
constexpr Duration plainEvery = std::chrono::seconds(10);

}  // namespace

void ProgressLine::show(std::string_view text) {
  if (!terminal_) {
    const TimePoint now = Clock::now();
    if (lastPlain_ && now - *lastPlain_ < plainEvery) return;
    lastPlain_ = now;
    // Trimmed of the padding that only aligns it in place.
    const size_t first = text.find_first_not_of(' ');
    err_ << text.substr(first == std::string_view::npos ? text.size() : first) << '\n'
         << std::flush;
    return;
  }
  err_ << '\r' << text << std::flush;
  width_ = text.size();
}

void ProgressLine::line(std::string_view text) {
  if (terminal_) err_ << '\r' << std::string(width_, ' ') << '\r';
  err_ << text << std::flush;
  width_ = 0;
}

}  // namespace korvane::cmd
