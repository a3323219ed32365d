/*
 * Reads the service manager's settings from the environment once and then sends each state as a
 * datagram of its own over one unconnected socket. FromEnvironment checks the socket name before
 * it opens the descriptor. Send builds the address again from the kept name, so the object stores
 * no sockaddr.
 */
#include "poll/notify.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/numbers.hpp"
#include "base/text.hpp"
#include "poll/env.hpp"

namespace korvane::poll {

namespace {

// The address $NOTIFY_SOCKET names; its length for sendto.
struct SocketAddress {
  sockaddr_un addr{};
  socklen_t size = 0;
};

Result<SocketAddress> socketAddress(std::string_view name) {
  SocketAddress a;
  a.addr.sun_family = AF_UNIX;
  // The name must be shorter than sun_path, so at least one zero byte from the initializer follows
  // a path and terminates it.
  if (name.empty() || (name[0] != '/' && name[0] != '@') ||
      name.size() >= sizeof(a.addr.sun_path)) {
    return fail(errorf("NOTIFY_SOCKET {}: want the path of a socket or @ and an abstract name",
                       quote(name)));
  }
  std::memcpy(a.addr.sun_path, name.data(), name.size());
  if (name[0] == '@') a.addr.sun_path[0] = '\0';
  // The length ends with the name, since in an abstract address trailing zero bytes would count as
  // part of it. On Linux "@poll" gives 2 + 5 = 7.
  a.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  return a;
}

std::optional<Duration> watchdogInterval() {
  const std::optional<std::string> usec = processEnvValue("WATCHDOG_USEC");
  if (!usec) return std::nullopt;
  if (const auto pid = processEnvValue("WATCHDOG_PID"); pid && !pid->empty()) {
    auto n = parseInt(*pid, 10, 64);
    if (!n || *n != ::getpid()) return std::nullopt;  // meant for another process
  }
  auto n = parseInt(*usec, 10, 64);
  // A time that does not parse or is not positive means no watchdog, not a failed start.
  if (!n || *n <= 0) return std::nullopt;
  return std::chrono::microseconds(*n);
}

}  // namespace

Result<std::optional<ServiceNotifier>> ServiceNotifier::FromEnvironment() {
  const std::optional<std::string> name = processEnvValue("NOTIFY_SOCKET");
  if (!name || name->empty()) return std::optional<ServiceNotifier>();
  // Called for its check alone: a bad name fails here, at start-up, instead of at the first Send.
  TRY(socketAddress(*name));
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(platform::systemError(errno, "notify socket"));
  return std::optional<ServiceNotifier>(
      ServiceNotifier(platform::Fd(fd), *name, watchdogInterval()));
}

Result<> ServiceNotifier::Send(std::string_view state) const {
  const SocketAddress a = TRY(socketAddress(socket_));
  const ssize_t n = ::sendto(fd_.get(), state.data(), state.size(), MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&a.addr), a.size);
  if (n < 0) return fail(platform::systemError(errno, "notify " + socket_));
  return {};
}

}  // namespace korvane::poll
