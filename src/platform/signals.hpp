#pragma once

// SIGINT and SIGTERM as events: the first cancels a context (poll shuts down
// cleanly and a second Ctrl+C does not kill it half-way), and every one can
// be awaited under a context (diagnose's watcher releases the port). A
// service may take SIGHUP too, as an event only (poll reloads its
// configuration); without it SIGHUP keeps its default.

#include <memory>
#include <optional>

#include "base/context.hpp"

namespace korvane::platform {

class SignalNotifier {
 public:
  // Catches SIGINT and SIGTERM until destroyed, then restores what was there
  // before. `cancelOnFirst` is called, from the handler, on the first signal
  // only; later ones are counted and queued for wait(). With `hangup`,
  // SIGHUP is caught as well and only queued: it neither cancels nor counts.
  // One notifier at a time: a second install fails with "signal handling
  // already installed".
  static Result<std::unique_ptr<SignalNotifier>> install(
      std::optional<Canceler> cancelOnFirst = std::nullopt, bool hangup = false);

  ~SignalNotifier();
  SignalNotifier(const SignalNotifier&) = delete;
  SignalNotifier& operator=(const SignalNotifier&) = delete;

  // SIGINT and SIGTERM caught since install.
  int count() const;

  // Waits for the next signal not yet waited for and yields its number;
  // fails with the context's error when it ends first.
  Result<int> wait(const Context& ctx);

 private:
  SignalNotifier() = default;
};

}  // namespace korvane::platform
