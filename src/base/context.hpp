#pragma once

// Context: a cheap handle carrying an optional deadline and a cancellation
// signal, derivable into children. Every blocking wait in the program goes
// through `waitFd`/`sleep`, which poll(2) the awaited fd together with the
// wake-up fds of the context chain, so a deadline or SIGINT ends it promptly.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.hpp"

namespace korvane {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = std::chrono::nanoseconds;

// The two ways a context ends.
extern const Error errDeadlineExceeded;  // "context deadline exceeded"
extern const Error errCanceled;          // "context canceled"

// Cancels the context it was made with (and every context derived from it).
// Calling it is async-signal-safe, so a signal handler may call it.
class Canceler {
 public:
  struct Flag;
  explicit Canceler(std::shared_ptr<Flag> flag) : flag_(std::move(flag)) {}
  void operator()() const;

 private:
  std::shared_ptr<Flag> flag_;
};

class Context {
 public:
  // The root: no deadline, never cancelled.
  static Context background();

  // A child whose deadline is the earlier of `deadline` and this context's.
  Context withDeadline(TimePoint deadline) const;
  Context withTimeout(Duration timeout) const;
  // A child that ends when the returned Canceler is called.
  std::pair<Context, Canceler> withCancel() const;

  // The effective deadline (the earliest along the chain), if any.
  std::optional<TimePoint> deadline() const;
  // Nothing while the context is live; errCanceled or errDeadlineExceeded once it ended.
  Result<> err() const;
  bool done() const { return !err().has_value(); }

  // Waits until `fd` is ready for `events` (POLLIN, POLLOUT), the context
  // ends, or `until` passes. Yields true when the fd is ready, false when
  // `until` passed first, and the context's error when it ended first.
  // A negative fd waits for the context or `until` only.
  Result<bool> waitFd(int fd, short events, std::optional<TimePoint> until = std::nullopt) const;

  // Sleeps for `d` (or until `t`); fails with the context's error if it ends first.
  Result<> sleep(Duration d) const;
  Result<> sleepUntil(TimePoint t) const;

 private:
  struct Node;
  explicit Context(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

}  // namespace korvane
