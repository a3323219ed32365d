#pragma once

// Foreign-device registration: a laptop on another subnet or a VPN asks a
// BBMD to forward it the broadcasts of the BACnet network, and sends its
// own broadcasts through it (Distribute-Broadcast-To-Network). The
// registration lasts its time to live; it is renewed before that ends, and
// let lapse when the program ends.

#include <cstdint>
#include <optional>
#include <span>

#include "base/context.hpp"
#include "base/error.hpp"
#include "platform/udp.hpp"

namespace korvane::bacnet {

class ForeignDevice {
 public:
  // Registers `sock` with the BBMD at `bbmd` for `ttl`, waiting `timeout`
  // for its BVLC-Result on each of 1 + `retries` attempts. A NAK is an
  // error naming the BBMD.
  static Result<ForeignDevice> Register(const Context& ctx, platform::UdpSocket& sock,
                                        const platform::Ipv4Addr& bbmd, Duration ttl,
                                        Duration timeout, int retries);

  // Registers again once half the time to live has passed.
  Result<> Renew(const Context& ctx);
  // Sends an NPDU to the BBMD for it to broadcast on its network.
  Result<> Broadcast(const Context& ctx, std::span<const uint8_t> npdu);

 private:
  ForeignDevice(platform::UdpSocket& sock, platform::Ipv4Addr bbmd, Duration ttl, Duration timeout,
                int retries)
      : sock_(&sock), bbmd_(bbmd), ttl_(ttl), timeout_(timeout), retries_(retries) {}
  Result<> registerOnce(const Context& ctx);

  platform::UdpSocket* sock_;
  platform::Ipv4Addr bbmd_;
  Duration ttl_, timeout_;
  int retries_;
  TimePoint registered_{};
};

}  // namespace korvane::bacnet
