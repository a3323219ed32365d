/*
 * Carries datagrams over non-blocking IPv4 sockets, with the waiting done here under the caller's
 * context. Connecting to a peer and binding a local address both start from newSocket and end by
 * asking the kernel for the local address, so a port it picked is known before the socket is
 * handed out. Sending and receiving share one loop: check the context, try the system call, wait
 * for readiness on EAGAIN, go round again. Whether remote_ is set decides the address given to the
 * kernel and the wording of errors.
 */
#include "platform/udp.hpp"

#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/sockets.hpp"

namespace korvane::platform {

namespace {

// The four address bytes are copied as they stand, already in network order; the port alone is
// swapped.
sockaddr_in toSockAddr(const Ipv4Addr& a) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(a.port);
  std::memcpy(&in.sin_addr, a.ip.data(), 4);
  return in;
}

Ipv4Addr fromSockAddr(const sockaddr_in& in) {
  Ipv4Addr a;
  std::memcpy(a.ip.data(), &in.sin_addr, 4);
  a.port = ntohs(in.sin_port);
  return a;
}

// The loops in sendTo and receiveFrom rest on SOCK_NONBLOCK: without it the system call itself
// would block, and neither a cancelled context nor a deadline could end it.
Result<Fd> newSocket(const std::string& what) {
  Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail(systemError(errno, what + ": socket"));
  return fd;
}

Result<Ipv4Addr> localOf(int fd, const std::string& what) {
  sockaddr_in in{};
  socklen_t len = sizeof in;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len) != 0) {
    return fail(systemError(errno, what + ": getsockname"));
  }
  return fromSockAddr(in);
}

}  // namespace

Result<UdpSocket> UdpSocket::dial(const Ipv4Addr& remote) {
  const std::string what = "dial udp " + remote.toString();
  UdpSocket s;
  s.fd_ = TRY(newSocket(what));
  const sockaddr_in in = toSockAddr(remote);
  // Connecting a UDP socket sends nothing. It fixes the peer and lets the kernel choose the local
  // address, which is why localOf comes after it.
  if (::connect(s.fd_.get(), reinterpret_cast<const sockaddr*>(&in), sizeof in) != 0) {
    return fail(systemError(errno, what + ": connect"));
  }
  s.local_ = TRY(localOf(s.fd_.get(), what));
  s.remote_ = remote;
  return s;
}

Result<UdpSocket> UdpSocket::bind(std::string_view address) {
  return bindWith(address, false);
}

Result<UdpSocket> UdpSocket::bindShared(std::string_view address) {
  return bindWith(address, true);
}

Result<UdpSocket> UdpSocket::bindWith(std::string_view address, bool shared) {
  const std::string what = fmt::format("listen udp {}", address);
  auto at = resolveIPv4(Context::background(), address);
  if (!at) return fail(wrapf(at.error(), "{}", what));
  UdpSocket s;
  s.fd_ = TRY(newSocket(what));
  const int on = 1;
  // The option has to be set before bind, which is where the kernel checks the port for conflicts.
  if (shared && ::setsockopt(s.fd_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return fail(systemError(errno, what + ": setsockopt"));
  }
  const sockaddr_in in = toSockAddr(*at);
  if (::bind(s.fd_.get(), reinterpret_cast<const sockaddr*>(&in), sizeof in) != 0) {
    return fail(systemError(errno, what + ": bind"));
  }
  s.local_ = TRY(localOf(s.fd_.get(), what));
  return s;
}

Result<> UdpSocket::allowBroadcast() {
  const int on = 1;
  if (::setsockopt(fd_.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    return fail(systemError(errno, op("broadcast") + ": setsockopt"));
  }
  return {};
}

Result<> UdpSocket::setReceiveBuffer(int bytes) {
  if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) {
    return fail(systemError(errno, op("listen") + ": setsockopt"));
  }
  return {};
}

std::string UdpSocket::op(std::string_view verb) const {
  if (remote_) return fmt::format("{} udp {}->{}", verb, local_.toString(), remote_->toString());
  return fmt::format("{} udp {}", verb, local_.toString());
}

Result<> UdpSocket::send(const Context& ctx, std::span<const uint8_t> datagram) {
  if (!remote_) return fail(errorf("{}: socket is not connected", op("write")));
  return sendTo(ctx, *remote_, datagram);
}

Result<> UdpSocket::sendTo(const Context& ctx, const Ipv4Addr& to,
                           std::span<const uint8_t> datagram) {
  if (!fd_.valid()) return fail(wrapf(errClosed, "{}", op("write")));
  // A connected socket takes no address: the kernel would refuse EISCONN.
  const sockaddr_in in = toSockAddr(to);
  const auto* dest = remote_ ? nullptr : reinterpret_cast<const sockaddr*>(&in);
  const socklen_t destLen = remote_ ? 0 : sizeof in;
  for (;;) {
    TRY(ctx.err());
    // A datagram goes out whole or not at all, so there is no remainder to send; an empty one
    // returns 0 and is a success too.
    if (::sendto(fd_.get(), datagram.data(), datagram.size(), 0, dest, destLen) >= 0) return {};
    // EAGAIN means no room in the send buffer yet. EINTR takes neither branch and simply retries,
    // after another look at the context.
    if (errno == EAGAIN) {
      TRY(ctx.waitFd(fd_.get(), POLLOUT));
    } else if (errno != EINTR) {
      return fail(systemError(errno, op("write")));
    }
  }
}

Result<UdpSocket::Datagram> UdpSocket::receiveFrom(const Context& ctx, std::span<uint8_t> buf) {
  if (!fd_.valid()) return fail(wrapf(errClosed, "{}", op("read")));
  for (;;) {
    TRY(ctx.err());
    // Checked before the read, so past the deadline even a datagram already queued is left unread.
    if (readDeadline_ && Clock::now() >= *readDeadline_) {
      return fail(wrapf(errIOTimeout, "{}", op("read")));
    }
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n =
        ::recvfrom(fd_.get(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    // Zero is an empty datagram here, not an end of stream as it would be with TCP.
    if (n >= 0) return Datagram{static_cast<size_t>(n), fromSockAddr(from)};
    if (errno == EAGAIN) {
      TRY(detail::awaitReady(ctx, fd_.get(), POLLIN, readDeadline_, op("read")));
    } else if (errno != EINTR) {
      return fail(systemError(errno, op("read")));
    }
  }
}

Result<size_t> UdpSocket::receive(const Context& ctx, std::span<uint8_t> buf) {
  return TRY(receiveFrom(ctx, buf)).size;
}

Result<> UdpSocket::close() {
  // A second close reports errClosed; the message still names the addresses, as op takes them from
  // stored fields and not from the descriptor.
  if (!fd_.valid()) return fail(wrapf(errClosed, "{}", op("close")));
  if (const int err = fd_.close(); err != 0) return fail(systemError(err, op("close")));
  return {};
}

}  // namespace korvane::platform
