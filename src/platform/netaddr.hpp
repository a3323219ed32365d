#pragma once

// Network addresses as users write them ("10.0.0.1:502", "[::1]:502",
// "meter-gw:10001") and name resolution that a context can end.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.hpp"

namespace korvane::platform {

struct HostPort {
  std::string host;  // brackets of an IPv6 literal removed
  std::string port;
};

// Errors: "address 10.0.0.1: missing port in address",
// "address ::1:502: too many colons in address", "address [::1: missing ']' in address".
Result<HostPort> splitHostPort(std::string_view address);
// "host:port", with brackets around a host that holds a colon.
std::string joinHostPort(std::string_view host, std::string_view port);

struct Ipv4Addr {
  std::array<uint8_t, 4> ip{};
  uint16_t port = 0;

  std::string toString() const;  // "192.168.1.10:47808"
  bool operator==(const Ipv4Addr&) const = default;
};

// The first IPv4 address of `host` (a literal or a name).
// Errors: "lookup meter-gw: no such host", "address ::1: no suitable address found",
// or the context's error.
Result<std::array<uint8_t, 4>> lookupIPv4(const Context& ctx, std::string_view host);

// "host:port" to an IPv4 address and port; a port may be a number or a service name.
Result<Ipv4Addr> resolveIPv4(const Context& ctx, std::string_view address);

}  // namespace korvane::platform
