/*
 * Contexts are chains of read-only nodes, each keeping its parent alive. A deadline is folded into
 * the new node when it is made, so reading it takes one look, while a cancellation is found by
 * walking up to the root. Raising a flag also writes to its eventfd, which wakes a waitFd polling
 * it; nothing here reads that fd back, so one write serves present and later waiters.
 */
#include "base/context.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace korvane {

const Error errDeadlineExceeded("context deadline exceeded");
const Error errCanceled("context canceled");

// The eventfd becomes readable, and stays so, once the flag is raised.
struct Canceler::Flag {
  std::atomic<bool> canceled{false};
  int fd;
  Flag() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Flag() {
    if (fd >= 0) ::close(fd);
  }
  Flag(const Flag&) = delete;
  Flag& operator=(const Flag&) = delete;
};

void Canceler::operator()() const {
  // The flag goes up before the write, so a waiter woken by the eventfd finds it set in err(). The
  // exchange lets only the first call write; repeats do nothing.
  if (!flag_->canceled.exchange(true) && flag_->fd >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(flag_->fd, &one, sizeof one);
  }
}

struct Context::Node {
  std::shared_ptr<const Node> parent;
  std::optional<TimePoint> deadline;  // effective: never later than the parent's
  std::shared_ptr<Canceler::Flag> flag;
};

Context Context::background() {
  static const auto root = std::make_shared<const Node>();
  return Context(root);
}

Context Context::withDeadline(TimePoint deadline) const {
  if (node_->deadline && *node_->deadline < deadline) deadline = *node_->deadline;
  return Context(std::make_shared<const Node>(Node{node_, deadline, nullptr}));
}

Context Context::withTimeout(Duration timeout) const { return withDeadline(Clock::now() + timeout); }

std::pair<Context, Canceler> Context::withCancel() const {
  auto flag = std::make_shared<Canceler::Flag>();
  Context child(std::make_shared<const Node>(Node{node_, node_->deadline, flag}));
  return {std::move(child), Canceler(std::move(flag))};
}

std::optional<TimePoint> Context::deadline() const { return node_->deadline; }

Result<> Context::err() const {
  // Cancellation is looked for first, so a context both cancelled and past its deadline reports
  // errCanceled.
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->flag && n->flag->canceled.load()) return fail(errCanceled);
  }
  if (node_->deadline && Clock::now() >= *node_->deadline) return fail(errDeadlineExceeded);
  return {};
}

Result<bool> Context::waitFd(int fd, short events, std::optional<TimePoint> until) const {
  std::vector<pollfd> fds;
  // The awaited fd must go in first: the readiness test at the end of the loop looks at fds[0].
  if (fd >= 0) fds.push_back({fd, events, 0});
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->flag && n->flag->fd >= 0) fds.push_back({n->flag->fd, POLLIN, 0});
  }
  std::optional<TimePoint> wakeAt = node_->deadline;
  if (until && (!wakeAt || *until < *wakeAt)) wakeAt = until;

  for (;;) {
    TRY(err());
    const auto now = Clock::now();
    if (until && now >= *until) return false;
    timespec timeout{};
    timespec* timeoutPtr = nullptr;
    if (wakeAt) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*wakeAt - now);
      // With 1.5 s left, tv_sec is 1 and tv_nsec 500000000.
      timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
      timeoutPtr = &timeout;
    }
    for (auto& p : fds) p.revents = 0;
    const int n = ::ppoll(fds.data(), fds.size(), timeoutPtr, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errorf("poll: {}", std::strerror(errno)));
    }
    // Checked before readiness, so an ended context wins over a ready fd. After a plain timeout
    // the loop goes round, and the check of `until` at its top yields false.
    TRY(err());
    // POLLERR/POLLHUP count as ready: the read or write that follows reports them.
    if (fd >= 0 && fds[0].revents != 0) return true;
  }
}

Result<> Context::sleepUntil(TimePoint t) const {
  TRY(waitFd(-1, 0, t));
  return {};
}

Result<> Context::sleep(Duration d) const { return sleepUntil(Clock::now() + d); }

}  // namespace korvane
