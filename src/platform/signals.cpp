#include "platform/signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/fd.hpp"

namespace korvane::platform {

namespace {

constexpr std::array<int, 3> caught = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t stopSignals = 2;  // the first of `caught`; SIGHUP only when asked

// What the handler reads. Only lock-free atomics: the handler may run on any
// thread at any moment.
std::atomic<bool> installed{false};
std::atomic<int> signalCount{0};
std::atomic<int> inHandler{0};
std::atomic<int> queueWriteFd{-1};
std::atomic<const Canceler*> cancelFirst{nullptr};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<const Canceler*>::is_always_lock_free);

// Owned by the installed notifier.
Fd queueRead;
Fd queueWrite;
std::array<struct sigaction, caught.size()> previous{};
size_t caughtNow = 0;  // how many of `caught` the installed notifier took

void onSignal(int sig) {
  const int savedErrno = errno;
  inHandler.fetch_add(1);
  if (sig != SIGHUP && signalCount.fetch_add(1) == 0) {
    if (const Canceler* cancel = cancelFirst.load()) (*cancel)();
  }
  if (const int fd = queueWriteFd.load(); fd >= 0) {
    const auto byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] auto n = ::write(fd, &byte, 1);  // a full queue drops it; the count stays
  }
  inHandler.fetch_sub(1);
  errno = savedErrno;
}

}  // namespace

Result<std::unique_ptr<SignalNotifier>> SignalNotifier::install(
    std::optional<Canceler> cancelOnFirst, bool hangup) {
  if (installed.exchange(true)) return fail(Error("signal handling already installed"));
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    installed.store(false);
    return fail(systemError(errno, "signal queue"));
  }
  queueRead.reset(fds[0]);
  queueWrite.reset(fds[1]);
  queueWriteFd.store(fds[1]);
  signalCount.store(0);
  if (cancelOnFirst) cancelFirst.store(new Canceler(std::move(*cancelOnFirst)));

  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  caughtNow = hangup ? caught.size() : stopSignals;
  for (size_t i = 0; i < caughtNow; ++i) ::sigaction(caught[i], &sa, &previous[i]);
  return std::unique_ptr<SignalNotifier>(new SignalNotifier());
}

SignalNotifier::~SignalNotifier() {
  for (size_t i = 0; i < caughtNow; ++i) ::sigaction(caught[i], &previous[i], nullptr);
  const Canceler* cancel = cancelFirst.exchange(nullptr);
  queueWriteFd.store(-1);
  // A handler that started before the dispositions were restored may still
  // use the canceler or the queue; let it finish first.
  while (inHandler.load() != 0) std::this_thread::yield();
  delete cancel;
  queueWrite.reset();
  queueRead.reset();
  installed.store(false);
}

int SignalNotifier::count() const {
  return signalCount.load();
}

Result<int> SignalNotifier::wait(const Context& ctx) {
  for (;;) {
    unsigned char sig = 0;
    const ssize_t n = ::read(queueRead.get(), &sig, 1);
    // One byte is one signal: SIGINT is written as 2 and returned as 2.
    if (n == 1) return static_cast<int>(sig);
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return fail(systemError(errno, "signal queue"));
    }
    TRY(ctx.waitFd(queueRead.get(), POLLIN));
  }
}

}  // namespace korvane::platform
