#pragma once

// What diagnose needs around a sweep that holds a port: progress lines that
// two threads may write, a watcher that acts on SIGINT and SIGTERM, and a
// close that cannot hang on a test that never returned.

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string_view>
#include <thread>

#include "base/context.hpp"
#include "platform/signals.hpp"

namespace korvane::cmd {

// Serialises writes to the progress stream; each write is flushed.
class ProgressStream {
 public:
  explicit ProgressStream(std::ostream& out) : out_(out) {}
  // Dropped once the stream is sealed.
  void write(std::string_view text);
  // Writes even when sealed, and seals: the interrupt's lines come last.
  void writeFinal(std::string_view text);

 private:
  std::mutex mu_;
  std::ostream& out_;
  bool sealed_ = false;
};

// Catches SIGINT and SIGTERM while it lives and calls `onInterrupt` on the
// first one from a background thread. Destroying it stops the watcher and
// restores the previous signal handling.
class InterruptWatcher {
 public:
  static Result<std::unique_ptr<InterruptWatcher>> start(std::function<void()> onInterrupt);
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  InterruptWatcher(std::unique_ptr<platform::SignalNotifier> notifier, Canceler stop)
      : notifier_(std::move(notifier)), stop_(std::move(stop)) {}

  std::unique_ptr<platform::SignalNotifier> notifier_;
  Canceler stop_;
  std::thread thread_;
};

// Blocks the calling thread for good: an interrupt watcher is ending the
// process, and nothing may be reported or returned before it does.
[[noreturn]] void awaitExit();

// Runs `close` on a thread of its own and waits at most `limit` for it; true
// when it finished. A close that waits for a hung operation is left behind
// (`close` must own what it uses) so the caller can still report and exit.
bool closeWithin(std::function<void()> close, Duration limit);

}  // namespace korvane::cmd
