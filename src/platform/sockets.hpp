#pragma once

// Socket plumbing shared by the TCP and UDP code; not for use outside platform.

#include <netdb.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"

namespace korvane::platform::detail {

struct SockAddr {
  sockaddr_storage storage{};
  socklen_t len = 0;

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
  int family() const { return storage.ss_family; }
};

// "1.2.3.4:502" or "[::1]:502".
std::string sockAddrText(const SockAddr& addr);
// The local or peer address of a socket; empty text when unknown.
std::string localAddrText(int fd);
std::string peerAddrText(int fd);

// The addresses of "host:port" for `family` (AF_UNSPEC for any) and
// `socktype`, in the resolver's order. `network` ("tcp", "udp") names the
// lookup of a service name. A name lookup runs on a helper thread, so `ctx`
// and `until` end the wait even while the resolver hangs: `until` with
// errIOTimeout, the context with its own error.
Result<std::vector<SockAddr>> resolve(const Context& ctx, std::string_view address, int family,
                                      int socktype, std::string_view network,
                                      std::optional<TimePoint> until = std::nullopt);

// Waits until `fd` is ready for `events`. Fails with the context's own error
// when it ends first, and with "<op>: i/o timeout" (errIOTimeout) when
// `deadline` passes first, also when it has passed already.
Result<> awaitReady(const Context& ctx, int fd, short events, std::optional<TimePoint> deadline,
                    std::string_view op);

}  // namespace korvane::platform::detail
