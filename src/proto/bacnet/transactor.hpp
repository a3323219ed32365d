#pragma once

// The request engine: at most one confirmed request outstanding per client,
// consecutive sends at least `pace` apart, exponential back-off on retries,
// a fresh 8-bit invoke ID for every attempt, and replies to earlier attempts
// dropped so they never satisfy a later one. Only silence is retried: an
// Error, Reject or Abort is the device's answer and ends the request.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "platform/fd.hpp"
#include "platform/udp.hpp"
#include "proto/bacnet/npdu.hpp"

namespace korvane::bacnet {

// A receive wait ran out of time ("timeout"); tested by identity.
extern const Error errTimeout;

// A device's Abort PDU, carried as an error payload: find it with
// err.as<AbortReason>() (segmentation-not-supported asks for shorter requests).
struct AbortReason {
  uint8_t Reason = 0;
};

// A device's Reject PDU, carried as an error payload.
struct RejectReason {
  uint8_t Reason = 0;
};

// Whether a request failed for want of any answer: it ran out of time, the
// socket failed (a host that refuses the port, by ICMP), or the context
// ended. Every other failure is something the device did answer.
bool lostDevice(const Error& err);

// pace × 2^attempt, saturating instead of overflowing.
Duration backoff(Duration pace, int attempt);

// Hands out the APDUs of the datagrams that arrive on `conn` until `timeout`
// (or the context's earlier deadline) passes; undecodable datagrams are
// dropped. Each wait gets its own receive buffer of one Ethernet payload.
class ApduReceiver {
 public:
  ApduReceiver(const Context& ctx, platform::UdpSocket& conn, Duration timeout);
  // Also hands out what `listener` receives from the host `peer` (the
  // broadcasts of the device), or from any host, besides what arrives on `conn`.
  Result<> alsoListen(platform::UdpSocket& listener,
                      std::optional<std::array<uint8_t, 4>> peer = std::nullopt);
  // One datagram's APDU (valid until the next call), where it came from
  // (the device's own address in a broadcast a BBMD forwarded), and the
  // source a router put on it.
  struct Received {
    std::span<const uint8_t> apdu;
    platform::Ipv4Addr from;
    std::optional<NetAddress> source;
  };
  // The next one, or errTimeout, or the socket's or context's error.
  Result<Received> next();

 private:
  // The socket a datagram waits on; errTimeout when none came in time.
  Result<platform::UdpSocket*> readable();

  const Context& ctx_;
  platform::UdpSocket& conn_;
  TimePoint deadline_;
  std::vector<uint8_t> buf_;
  platform::UdpSocket* listener_ = nullptr;
  std::optional<std::array<uint8_t, 4>> peer_{};
  platform::Fd both_;  // an epoll set of conn_ and listener_
};

class Transactor {
 public:
  // Builds the APDU of one attempt for the invoke ID it is given.
  using Encoder = std::function<std::vector<uint8_t>(uint8_t invokeID)>;

  Transactor(platform::UdpSocket& conn, Duration pace, Duration timeout, int retries);

  // One confirmed request: the reply APDU (a Simple- or Complex-ACK for the
  // current attempt's invoke ID), or an error. `retries` overrides the
  // client's number of retries.
  Result<std::vector<uint8_t>> request(const Context& ctx, const Encoder& encode,
                                       std::optional<int> retries = std::nullopt);

  // Sends an unconfirmed APDU unpaced, but counts it as a send, so the next
  // request keeps its distance from it; `destination` overrides the route.
  Result<> sendUnconfirmed(const Context& ctx, std::span<const uint8_t> apdu,
                           const std::optional<NetAddress>& destination = std::nullopt);

  // Told of every unconfirmed request that arrives while a request waits
  // for its answer (a notification of the device, say), which the engine
  // itself has no use for.
  using Unsolicited = std::function<void(const ApduReceiver::Received&)>;
  void setUnsolicited(Unsolicited hear) { unsolicited_ = std::move(hear); }

  // A device behind a router: requests carry it as their destination, and
  // only answers with it as their source count.
  void setRoute(std::optional<NetAddress> route) { route_ = std::move(route); }
  const std::optional<NetAddress>& route() const { return route_; }

 private:
  Result<std::vector<uint8_t>> awaitResponse(const Context& ctx, uint8_t invokeID);
  // Sleeps until `wait` has passed since the last send.
  Result<> waitPace(const Context& ctx, Duration wait) const;
  Result<> send(const Context& ctx, bool expectingReply, std::span<const uint8_t> apdu,
                const std::optional<NetAddress>& destination);

  std::mutex mu;
  platform::UdpSocket& conn;
  const Duration pace;
  const Duration timeout;
  const int retries;
  uint8_t invokeID = 0;
  std::optional<TimePoint> lastSend;
  std::optional<NetAddress> route_;
  Unsolicited unsolicited_;
};

}  // namespace korvane::bacnet
