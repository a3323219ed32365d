#pragma once

// The service manager's notification protocol, spoken directly: one
// datagram per message to the socket $NOTIFY_SOCKET names ("READY=1",
// "WATCHDOG=1", ...), so that systemd knows when poll is ready and restarts
// it when it stops making progress. Outside systemd (no $NOTIFY_SOCKET)
// nothing is sent.

#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "platform/fd.hpp"

namespace korvane::poll {

class ServiceNotifier {
 public:
  // From $NOTIFY_SOCKET (a path, or "@name" for an abstract socket) and
  // $WATCHDOG_USEC (honoured when $WATCHDOG_PID is unset or names this
  // process). Fails for a socket name that cannot be one; nullopt when
  // poll runs without a service manager.
  static Result<std::optional<ServiceNotifier>> FromEnvironment();

  // One datagram of newline-separated assignments.
  Result<> Send(std::string_view state) const;

  // How often the watchdog wants to hear from poll, when it watches.
  std::optional<Duration> Watchdog() const { return watchdog_; }
  const std::string& Socket() const { return socket_; }

 private:
  ServiceNotifier(platform::Fd fd, std::string socket, std::optional<Duration> watchdog)
      : fd_(std::move(fd)), socket_(std::move(socket)), watchdog_(watchdog) {}

  platform::Fd fd_;
  std::string socket_;
  std::optional<Duration> watchdog_;
};

}  // namespace korvane::poll
