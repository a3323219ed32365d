#pragma once

// IPv4 UDP sockets: connected to one peer (the BACnet client, which then
// hears only that peer) or bound to a local address (the simulator).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "platform/fd.hpp"
#include "platform/netaddr.hpp"

namespace korvane::platform {

class UdpSocket {
 public:
  // A socket connected to `remote`, local address and port chosen by the
  // system. Error: "dial udp 10.0.0.5:47808: connect: network is unreachable".
  static Result<UdpSocket> dial(const Ipv4Addr& remote);
  // A socket bound to "ip:port" (port 0: the system picks; see port()).
  static Result<UdpSocket> bind(std::string_view address = "127.0.0.1:0");
  // A socket bound to "ip:port" with SO_REUSEADDR, for a well-known port
  // that other programs on this host listen on as well (BACnet's 47808).
  static Result<UdpSocket> bindShared(std::string_view address);

  UdpSocket(UdpSocket&&) noexcept = default;
  UdpSocket& operator=(UdpSocket&&) noexcept = default;

  uint16_t port() const { return local_.port; }
  const Ipv4Addr& localAddr() const { return local_; }

  // Stays in force for every later receive until changed; nullopt removes it.
  void setReadDeadline(std::optional<TimePoint> t) { readDeadline_ = t; }

  // Lets sendTo reach broadcast addresses (SO_BROADCAST).
  Result<> allowBroadcast();
  // Room for `bytes` of datagrams that arrive faster than they are read
  // (SO_RCVBUF; the kernel may grant less).
  Result<> setReceiveBuffer(int bytes);

  // Sends one datagram to the connected peer, or to `to`.
  Result<> send(const Context& ctx, std::span<const uint8_t> datagram);
  Result<> sendTo(const Context& ctx, const Ipv4Addr& to, std::span<const uint8_t> datagram);

  // Receives one datagram into `buf` (a longer one arrives cut to buf.size()).
  // Fails with the context's own error when it ends first, and with
  // "read udp <local>-><remote>: i/o timeout" (errIOTimeout) past the deadline.
  Result<size_t> receive(const Context& ctx, std::span<uint8_t> buf);
  struct Datagram {
    size_t size = 0;
    Ipv4Addr from;
  };
  Result<Datagram> receiveFrom(const Context& ctx, std::span<uint8_t> buf);

  Result<> close();
  // For waiting on several sockets at once; reads go through the methods above.
  int fd() const { return fd_.get(); }

 private:
  UdpSocket() = default;
  static Result<UdpSocket> bindWith(std::string_view address, bool shared);
  std::string op(std::string_view verb) const;

  Fd fd_;
  Ipv4Addr local_;
  std::optional<Ipv4Addr> remote_;
  std::optional<TimePoint> readDeadline_;
};

}  // namespace korvane::platform
