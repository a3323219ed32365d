#include "cmd/diagnose/interrupt.hpp"

#include <future>

namespace korvane::cmd {

void ProgressStream::write(std::string_view text) {
  std::lock_guard lock(mu_);
  if (sealed_) return;
  out_ << text;
  out_.flush();
}

void ProgressStream::writeFinal(std::string_view text) {
  std::lock_guard lock(mu_);
  sealed_ = true;
  out_ << text;
  out_.flush();
}

Result<std::unique_ptr<InterruptWatcher>> InterruptWatcher::start(
    std::function<void()> onInterrupt) {
  auto notifier = TRY(platform::SignalNotifier::install());
  auto [ctx, stop] = Context::background().withCancel();
  std::unique_ptr<InterruptWatcher> w(new InterruptWatcher(std::move(notifier), stop));
  w->thread_ = std::thread([n = w->notifier_.get(), ctx, onInterrupt = std::move(onInterrupt)] {
    // Stopping the watcher ends the wait with an error: nothing to do then.
    if (n->wait(ctx)) onInterrupt();
  });
  return w;
}

InterruptWatcher::~InterruptWatcher() {
  stop_();
  thread_.join();
}

void awaitExit() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

bool closeWithin(std::function<void()> close, Duration limit) {
  std::promise<void> done;
  std::future<void> closed = done.get_future();
  std::thread([close = std::move(close), done = std::move(done)]() mutable {
    close();
    done.set_value();
  }).detach();
  return closed.wait_for(limit) == std::future_status::ready;
}

}  // namespace korvane::cmd
