/*
 * Provides TCP connections and a listener on non-blocking sockets. Reads, writes and accepts try
 * the system call first and wait for readiness only on EAGAIN, then try again. Dialling resolves
 * the name and tries the addresses in turn under one shared deadline, while reads and writes use
 * the connection's own absolute deadlines. Errors carry the operation and the addresses, except
 * for the end of the stream, which is returned as bare errEOF or errUnexpectedEOF.
 */
#include "platform/tcp.hpp"

#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sockets.hpp"

namespace korvane::platform {

namespace {

// Connects one address; the caller's deadline and context bound the wait.
Result<Fd> connectOne(const Context& ctx, const detail::SockAddr& addr,
                      std::optional<TimePoint> until, const std::string& what) {
  Fd fd(::socket(addr.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail(systemError(errno, what + ": socket"));
  if (::connect(fd.get(), addr.get(), addr.len) != 0) {
    // EINPROGRESS is the normal answer of a non-blocking connect; the outcome comes later.
    if (errno != EINPROGRESS) return fail(systemError(errno, what + ": connect"));
    auto ready = detail::awaitReady(ctx, fd.get(), POLLOUT, until, what);
    if (!ready) {
      // awaitReady has already put `what` in front of a timeout, so wrapping it again would repeat
      // the text.
      if (ready.error().is(errIOTimeout)) return fail(ready.error());
      return fail(wrapf(ready.error(), "{}", what));
    }
    // Writability only says that the attempt has ended; SO_ERROR tells whether it succeeded.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return fail(systemError(err, what + ": connect"));
  }
  // Modbus and M-Bus send small frames and wait for the answer: no Nagle delay.
  const int one = 1;
  (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

// The addresses are read once and kept, so op() can still name both ends after the descriptor is
// closed. fd_ has to be initialised before them.
TcpConn::TcpConn(Fd fd)
    : fd_(std::move(fd)),
      local_(detail::localAddrText(fd_.get())),
      remote_(detail::peerAddrText(fd_.get())) {}

std::string TcpConn::op(std::string_view verb) const {
  return fmt::format("{} tcp {}->{}", verb, local_, remote_);
}

Result<TcpConn> TcpConn::dial(const Context& ctx, std::string_view address, Duration timeout) {
  std::optional<TimePoint> until;
  // One point in time covers the lookup and all attempts: with a 5 s timeout and a 2 s lookup, 3 s
  // remain for all addresses together. Zero or less sets no deadline.
  if (timeout > Duration::zero()) until = Clock::now() + timeout;
  auto addrs = detail::resolve(ctx, address, AF_UNSPEC, SOCK_STREAM, "tcp", until);
  if (!addrs) return fail(wrapf(addrs.error(), "dial tcp"));

  std::optional<Error> first;
  for (const auto& addr : *addrs) {
    auto fd = connectOne(ctx, addr, until, "dial tcp " + detail::sockAddrText(addr));
    if (fd) return TcpConn(std::move(*fd));
    // Out of time or cancelled: the other addresses would fail the same way.
    if (fd.error().is(errIOTimeout) || ctx.done()) return fail(fd.error());
    // The first address's error is the one reported when all of them fail. The dereference after
    // the loop needs at least one address from resolve.
    if (!first) first = fd.error();
  }
  return fail(*first);
}

Result<size_t> TcpConn::read(const Context& ctx, std::span<uint8_t> buf) {
  if (!fd_.valid()) return fail(wrapf(errClosed, "{}", op("read")));
  for (;;) {
    // Context and deadline are checked on every round, so they end the read even when data is
    // already waiting.
    TRY(ctx.err());
    if (readDeadline_ && Clock::now() >= *readDeadline_) {
      return fail(wrapf(errIOTimeout, "{}", op("read")));
    }
    const ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), 0);
    // Zero bytes means the peer has finished sending, unless the buffer had no room to begin with.
    if (n > 0 || (n == 0 && buf.empty())) return static_cast<size_t>(n);
    if (n == 0) return fail(errEOF);
    if (errno == EAGAIN) {
      TRY(detail::awaitReady(ctx, fd_.get(), POLLIN, readDeadline_, op("read")));
    } else if (errno != EINTR) {
      return fail(systemError(errno, op("read")));
    }
  }
}

Result<> TcpConn::readFull(const Context& ctx, std::span<uint8_t> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    auto n = read(ctx, buf.subspan(got));
    // The end of the stream is a clean errEOF only before the first byte. If 8 bytes are wanted
    // and the peer closes after 3, the result is errUnexpectedEOF.
    if (!n) return fail(got > 0 && n.error().is(errEOF) ? errUnexpectedEOF : n.error());
    got += *n;
  }
  return {};
}

// After a failure part of the data may already have been sent, and the error does not say how
// much.
Result<> TcpConn::writeAll(const Context& ctx, std::span<const uint8_t> data) {
  if (!fd_.valid()) return fail(wrapf(errClosed, "{}", op("write")));
  while (!data.empty()) {
    TRY(ctx.err());
    if (writeDeadline_ && Clock::now() >= *writeDeadline_) {
      return fail(wrapf(errIOTimeout, "{}", op("write")));
    }
    // MSG_NOSIGNAL: a peer that went away is an error here, not a SIGPIPE.
    const ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      // send() may take only part of the data; the rest goes out in later rounds.
      data = data.subspan(static_cast<size_t>(n));
    } else if (errno == EAGAIN) {
      TRY(detail::awaitReady(ctx, fd_.get(), POLLOUT, writeDeadline_, op("write")));
    } else if (errno != EINTR) {
      return fail(systemError(errno, op("write")));
    }
  }
  return {};
}

Result<> TcpConn::close() {
  if (!fd_.valid()) return fail(wrapf(errClosed, "{}", op("close")));
  if (const int err = fd_.close(); err != 0) return fail(systemError(err, op("close")));
  return {};
}

Result<TcpListener> TcpListener::listen(std::string_view address) {
  const std::string what = fmt::format("listen tcp {}", address);
  // The background context and the missing deadline leave this lookup without a time limit from
  // here.
  auto addrs = detail::resolve(Context::background(), address, AF_UNSPEC, SOCK_STREAM, "tcp");
  if (!addrs) return fail(wrapf(addrs.error(), "{}", what));
  // Only the first resolved address is bound; the others are not tried.
  const auto& addr = addrs->front();
  TcpListener l;
  l.fd_.reset(::socket(addr.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!l.fd_.valid()) return fail(systemError(errno, what + ": socket"));
  const int one = 1;
  (void)::setsockopt(l.fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(l.fd_.get(), addr.get(), addr.len) != 0) {
    return fail(systemError(errno, what + ": bind"));
  }
  if (::listen(l.fd_.get(), SOMAXCONN) != 0) return fail(systemError(errno, what + ": listen"));
  // The kernel is asked for the bound address because port 0 makes it choose one; address_ and
  // port_ then hold the real port.
  detail::SockAddr bound;
  bound.len = sizeof bound.storage;
  if (::getsockname(l.fd_.get(), bound.get(), &bound.len) != 0) {
    return fail(systemError(errno, what + ": getsockname"));
  }
  l.address_ = detail::sockAddrText(bound);
  l.port_ = ntohs(bound.family() == AF_INET
                      ? reinterpret_cast<const sockaddr_in*>(bound.get())->sin_port
                      : reinterpret_cast<const sockaddr_in6*>(bound.get())->sin6_port);
  return l;
}

Result<TcpConn> TcpListener::accept(const Context& ctx) {
  const std::string what = "accept tcp " + address_;
  if (!fd_.valid()) return fail(wrapf(errClosed, "{}", what));
  for (;;) {
    const int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return TcpConn(Fd(fd));
    // ECONNABORTED means a client left before it was accepted, which is no fault of the listener,
    // so the wait goes on.
    if (errno == EAGAIN || errno == ECONNABORTED) {
      // No deadline is passed, so apart from a new connection only the context or an error ends
      // this wait.
      TRY(ctx.waitFd(fd_.get(), POLLIN));
    } else if (errno != EINTR) {
      return fail(systemError(errno, what));
    }
  }
}

Result<> TcpListener::close() {
  if (!fd_.valid()) return fail(wrapf(errClosed, "close tcp {}", address_));
  if (const int err = fd_.close(); err != 0) {
    return fail(systemError(err, "close tcp " + address_));
  }
  return {};
}

}  // namespace korvane::platform
