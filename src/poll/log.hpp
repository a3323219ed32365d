#pragma once

// The service's log on standard error. Port groups, the NATS client's own
// threads and the main thread all write to it, so each event goes out as one
// whole line, never interleaved with another.
//
// A service runs for months: a warning that comes back unchanged every
// cycle (a device that stays offline, a value a meter does not have) is
// written when it first appears, then at most once an hour with the number
// of times it came, and once more when it clears.

#include <atomic>
#include <concepts>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "base/context.hpp"

namespace korvane::poll {

class Log {
 public:
  explicit Log(std::ostream& out, std::function<TimePoint()> now = Clock::now)
      : out_(out), now_(std::move(now)) {}
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // `line` ends in "\n" and is written and flushed at once.
  void Write(std::string_view line);

  // A warning about `subject` ("read URI holding/0"): written when it is new
  // or its text changed; the same text again is counted and written at most
  // once an hour, with "(repeated N times in the last hour)".
  void Warn(const std::string& subject, std::string_view line);
  // `subject` is well again: after a warning, "korvane poll: SUBJECT: ok
  // again after N failures" (N counting every warning about it).
  void Ok(const std::string& subject);
  // The same with the subject built by `subject()` only while some warning
  // is outstanding: all well, the common case, costs no text.
  template <std::invocable Subject>
  void Ok(const Subject& subject) {
    if (outstanding_.load(std::memory_order_acquire) != 0) Ok(subject());
  }
  // As Ok, without a line: for warnings whose clearing says nothing new.
  void Forget(const std::string& subject);

 private:
  struct Warning {
    std::string line;
    int64_t failures = 0;   // warnings about the subject since it was last well
    int64_t unwritten = 0;  // repeats of `line` since it was last written
    TimePoint written{};
  };

  void write(std::string_view line);  // with mu_ held

  std::mutex mu_;
  std::ostream& out_;
  std::function<TimePoint()> now_;
  std::map<std::string, Warning, std::less<>> warnings_;
  std::atomic<size_t> outstanding_ = 0;  // warnings_.size(), read without mu_
};

}  // namespace korvane::poll
