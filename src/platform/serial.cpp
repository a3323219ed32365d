#include "platform/serial.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <shared_mutex>

#include "platform/parity_marks.hpp"
#include "platform/serial_lock.hpp"

namespace korvane::platform {

OpenFailure classifyOpenErrno(int code) {
  switch (code) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return OpenFailure::NotFound;
    case EACCES:
    case EPERM:
      return OpenFailure::PermissionDenied;
    default:
      return OpenFailure::Other;
  }
}

OpenFailure classifyOpenError(const Error& err) {
  const auto code = errnoOf(err);
  return code ? classifyOpenErrno(*code) : OpenFailure::Other;
}

// Waits go through epoll sets that hold the tty and `wake`, an eventfd that
// close() raises, so a waiting read or write ends as soon as the port closes.
// Each system call on the tty holds `mu` shared; close() takes it exclusively,
// so the descriptor number is never reused under a running call.
struct SerialPort::Impl {
  std::string path;
  Fd tty;
  Fd wake;
  Fd waitIn;
  Fd waitOut;
  std::shared_mutex mu;
  std::atomic<bool> closed{false};
  std::atomic<int64_t> readTimeoutNs{0};
  PortLock lock;
  // With parity checked the driver marks a byte received with a parity or
  // framing error (PARMRK); `marked` holds what was read but not yet
  // unmarked, guarded by `readMu`.
  std::atomic<bool> marksErrors{false};
  std::mutex readMu;
  std::vector<uint8_t> marked;

  // Runs `call(fd)` with the tty held open, or fails when it is closed.
  template <class F>
  auto withTty(std::string_view op, F&& call) -> Result<decltype(call(0))> {
    std::shared_lock lock(mu);
    if (closed.load()) return fail(wrapf(errClosed, "{} {}", op, path));
    return call(tty.get());
  }

  // One read without waiting: bytes, or nullopt when none are there yet.
  // Two threads may read at once (a flush beside the pump), so the marked
  // bytes are only touched under `readMu`.
  Result<std::optional<size_t>> readNow(std::span<uint8_t> buf) {
    std::lock_guard lock(readMu);
    for (;;) {
      if (!marked.empty()) {
        const MarkedRun run = unmarkBytes(marked, buf);
        marked.erase(marked.begin(), marked.begin() + static_cast<ptrdiff_t>(run.consumed));
        if (run.bad) return fail(wrapf(errParity, "read {}", path));
        if (run.produced > 0) return std::optional<size_t>(run.produced);
      }
      // Marked input is read behind what waits unmarked: a mark may span reads.
      const bool marks = marksErrors.load() || !marked.empty();
      const size_t have = marked.size();
      if (marks) marked.resize(have + buf.size() + 2);
      uint8_t* into = marks ? marked.data() + have : buf.data();
      const size_t room = marks ? buf.size() + 2 : buf.size();
      const auto [n, err] = TRY(withTty("read", [&](int fd) {
        const ssize_t got = ::read(fd, into, room);
        return std::pair<ssize_t, int>(got, got < 0 ? errno : 0);
      }));
      if (marks) marked.resize(have + static_cast<size_t>(std::max<ssize_t>(n, 0)));
      if (n > 0 && marks) continue;
      if (n > 0) return std::optional<size_t>(static_cast<size_t>(n));
      // A non-blocking tty reads 0 bytes only after a hang-up.
      if (n == 0) return fail(wrapf(errEOF, "read {}", path));
      if (err == EAGAIN) return std::optional<size_t>();
      if (err != EINTR) return fail(systemError(err, "read " + path));
    }
  }

  Result<> flush(int queue, std::string_view what) {
    const int err =
        TRY(withTty(what, [&](int fd) { return ::tcflush(fd, queue) == 0 ? 0 : errno; }));
    if (err != 0) return fail(systemError(err, fmt::format("{} {}", what, path)));
    return {};
  }
};

namespace {

Result<Fd> waitSet(int tty, uint32_t ttyEvents, int wake, const std::string& path) {
  Fd ep(::epoll_create1(EPOLL_CLOEXEC));
  if (!ep.valid()) return fail(systemError(errno, "epoll for " + path));
  epoll_event ev{};
  ev.events = ttyEvents;
  ev.data.fd = tty;
  if (::epoll_ctl(ep.get(), EPOLL_CTL_ADD, tty, &ev) != 0) {
    return fail(systemError(errno, "epoll for " + path));
  }
  ev.events = EPOLLIN;
  ev.data.fd = wake;
  if (::epoll_ctl(ep.get(), EPOLL_CTL_ADD, wake, &ev) != 0) {
    return fail(systemError(errno, "epoll for " + path));
  }
  return ep;
}

}  // namespace

SerialPort::SerialPort(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SerialPort::SerialPort(SerialPort&&) noexcept = default;
SerialPort& SerialPort::operator=(SerialPort&&) noexcept = default;

SerialPort::~SerialPort() {
  if (impl_ && !impl_->closed.load()) {
    discardResult(close(), "a destructor has nobody to tell; close() first to see the error");
  }
}

Result<SerialPort> SerialPort::open(std::string_view path, const SerialSettings& settings) {
  auto impl = std::make_unique<Impl>();
  impl->path = std::string(path);
  // Non-blocking, so a port without carrier does not hold the open.
  impl->tty.reset(::open(impl->path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!impl->tty.valid()) {
    const int err = errno;
    // A port that another process opened exclusively: name that process.
    if (err == EBUSY) {
      if (auto holder = portHolder(impl->path)) return fail(portInUse(impl->path, *holder));
    }
    return fail(systemError(err, "open " + impl->path));
  }
  // One process per port: a second one would garble our exchanges.
  impl->lock = TRY(PortLock::acquire(impl->tty.get(), impl->path));
  // Exclusive where the driver allows it; programs that take no lock then
  // get EBUSY instead of stealing bytes from our exchanges.
  (void)::ioctl(impl->tty.get(), TIOCEXCL);

  SerialPort port(std::move(impl));
  TRY(port.setMode(settings));  // first, so a file that is no tty is named as such

  Impl& p = *port.impl_;
  p.wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!p.wake.valid()) return fail(systemError(errno, "eventfd for " + p.path));
  p.waitIn = TRY(waitSet(p.tty.get(), EPOLLIN, p.wake.get(), p.path));
  p.waitOut = TRY(waitSet(p.tty.get(), EPOLLOUT, p.wake.get(), p.path));
  return port;
}

const std::string& SerialPort::path() const {
  return impl_->path;
}

Result<> SerialPort::setMode(const SerialSettings& s) {
  const auto what = fmt::format("configure {} for {}", impl_->path, formatSettings(s));
  if (s.baud <= 0) return fail(errorf("{}: invalid baud rate {}", what, s.baud));
  if (s.dataBits < 5 || s.dataBits > 8) {
    return fail(errorf("{}: invalid data bits {} (want 5 to 8)", what, s.dataBits));
  }
  const int err =
      TRY(impl_->withTty("configure", [&](int fd) { return detail::applyLineSettings(fd, s); }));
  if (err != 0) return fail(systemError(err, what));
  impl_->marksErrors = s.parity != Parity::None;
  return {};
}

void SerialPort::setReadTimeout(Duration timeout) {
  impl_->readTimeoutNs.store(timeout.count());
}

Duration SerialPort::readTimeout() const {
  return Duration(impl_->readTimeoutNs.load());
}

Result<size_t> SerialPort::read(const Context& ctx, std::span<uint8_t> buf) {
  return read(ctx, buf, readTimeout());
}

Result<size_t> SerialPort::read(const Context& ctx, std::span<uint8_t> buf, Duration timeout) {
  TRY(ctx.err());
  if (buf.empty()) return size_t{0};
  std::optional<TimePoint> until;
  if (timeout > Duration::zero()) until = Clock::now() + timeout;
  for (;;) {
    // nullopt: nothing to read yet.
    const std::optional<size_t> got = TRY(impl_->readNow(buf));
    if (got) return *got;
    if (!TRY(ctx.waitFd(impl_->waitIn.get(), POLLIN, until))) return size_t{0};
  }
}

Result<> SerialPort::writeAll(const Context& ctx, std::span<const uint8_t> data) {
  while (!data.empty()) {
    TRY(ctx.err());
    const auto [n, err] = TRY(impl_->withTty("write", [&](int fd) {
      const ssize_t put = ::write(fd, data.data(), data.size());
      return std::pair<ssize_t, int>(put, put < 0 ? errno : 0);
    }));
    if (n > 0) {
      data = data.subspan(static_cast<size_t>(n));
    } else if (err == EAGAIN) {
      TRY(ctx.waitFd(impl_->waitOut.get(), POLLOUT));
    } else if (err != EINTR) {
      return fail(systemError(err, "write " + impl_->path));
    }
  }
  return {};
}

Result<> SerialPort::discardInput() {
  return impl_->flush(TCIFLUSH, "discard input of");
}

Result<> SerialPort::discardOutput() {
  return impl_->flush(TCOFLUSH, "discard output of");
}

Result<> SerialPort::close() {
  if (impl_->closed.exchange(true)) return fail(wrapf(errClosed, "close {}", impl_->path));
  if (impl_->wake.valid()) {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(impl_->wake.get(), &one, sizeof one);
  }
  std::unique_lock lock(impl_->mu);
  // The exclusive flag lives on the tty, not on our descriptor: it outlasts
  // this close while another process holds the port, and would then lock
  // ourselves out of the next open.
  (void)::ioctl(impl_->tty.get(), TIOCNXCL);
  const int err = impl_->tty.close();
  impl_->lock.release();
  if (err != 0) return fail(systemError(err, "close " + impl_->path));
  return {};
}

}  // namespace korvane::platform
