/*
 * Writes log lines and thins out repeated warnings, keeping one entry per subject from its first
 * Warn until Ok or Forget erases it. Warn decides from that entry whether a line is written or
 * only counted. Write, Warn and Ok hold mu_ while they call write, which must not lock it again.
 */
#include "poll/log.hpp"

#include <fmt/format.h>

#include <chrono>

namespace korvane::poll {

namespace {

using namespace std::chrono_literals;

constexpr Duration repeatEvery = 1h;

}  // namespace

void Log::Write(std::string_view line) {
  const std::lock_guard lock(mu_);
  write(line);
}

void Log::write(std::string_view line) {
  out_ << line;
  out_.flush();
}

void Log::Warn(const std::string& subject, std::string_view line) {
  const std::lock_guard lock(mu_);
  const TimePoint now = now_();
  Warning& w = warnings_[subject];
  outstanding_.store(warnings_.size(), std::memory_order_release);
  ++w.failures;
  // A new entry holds an empty line, so a first warning lands here too. Changed text restarts the
  // hour and the repeat count, but failures keeps counting until Ok.
  if (w.line != line) {
    w.line = line;
    w.unwritten = 0;
    w.written = now;
    write(line);
    return;
  }
  ++w.unwritten;
  if (now - w.written < repeatEvery) return;
  std::string_view text = line;
  if (text.ends_with('\n')) text.remove_suffix(1);
  write(fmt::format("{} (repeated {} times in the last hour)\n", text, w.unwritten));
  w.unwritten = 0;
  w.written = now;
}

void Log::Ok(const std::string& subject) {
  const std::lock_guard lock(mu_);
  const auto it = warnings_.find(subject);
  if (it == warnings_.end()) return;
  write(
      fmt::format("korvane poll: {}: ok again after {} failures\n", subject, it->second.failures));
  warnings_.erase(it);
  outstanding_.store(warnings_.size(), std::memory_order_release);
}

void Log::Forget(const std::string& subject) {
  const std::lock_guard lock(mu_);
  warnings_.erase(subject);
  outstanding_.store(warnings_.size(), std::memory_order_release);
}

}  // namespace korvane::poll
