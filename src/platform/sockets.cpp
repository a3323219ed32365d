/*
 * Formats socket addresses as text and waits for a descriptor under a context and an optional
 * deadline.
 */
#include "platform/sockets.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include "platform/fd.hpp"

namespace korvane::platform::detail {

std::string sockAddrText(const SockAddr& addr) {
  char ip[INET6_ADDRSTRLEN] = {};
  if (addr.family() == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr.get());
    ::inet_ntop(AF_INET, &in->sin_addr, ip, sizeof ip);
    return fmt::format("{}:{}", ip, ntohs(in->sin_port));
  }
  if (addr.family() == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr.get());
    ::inet_ntop(AF_INET6, &in6->sin6_addr, ip, sizeof ip);
    // The brackets keep the port apart from the colons of the IPv6 address.
    return fmt::format("[{}]:{}", ip, ntohs(in6->sin6_port));
  }
  return {};
}

namespace {

template <class F>
std::string nameOf(int fd, F&& get) {
  SockAddr a;
  // On entry the length must state the buffer's capacity; the call replaces it with the address's
  // real size.
  a.len = sizeof a.storage;
  if (get(fd, a.get(), &a.len) != 0) return {};
  return sockAddrText(a);
}

}  // namespace

std::string localAddrText(int fd) {
  return nameOf(fd, ::getsockname);
}
std::string peerAddrText(int fd) {
  return nameOf(fd, ::getpeername);
}

Result<> awaitReady(const Context& ctx, int fd, short events, std::optional<TimePoint> deadline,
                    std::string_view op) {
  // Checked before waiting, so an expired deadline fails even when the descriptor is ready.
  if (deadline && Clock::now() >= *deadline) return fail(wrapf(errIOTimeout, "{}", op));
  if (!TRY(ctx.waitFd(fd, events, deadline))) return fail(wrapf(errIOTimeout, "{}", op));
  return {};
}

}  // namespace korvane::platform::detail
