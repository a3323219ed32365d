/*
 * Sends a confirmed request and waits for its answer, retrying while the device stays silent.
 * request() holds the mutex throughout: for each attempt it waits out the pace, encodes the APDU
 * with a new invoke ID, sends it and calls awaitResponse(). That builds an ApduReceiver, which
 * reads datagrams until one deadline, and sorts them by PDU type, source and invoke ID. lastSend
 * is shared by both kinds of send, so an unconfirmed message also delays the request after it.
 */
#include "proto/bacnet/transactor.hpp"

#include <poll.h>
#include <sys/epoll.h>

#include <cerrno>
#include <limits>

#include "base/duration.hpp"
#include "base/text.hpp"
#include "platform/fd.hpp"
#include "proto/bacnet/apdu.hpp"
#include "proto/bacnet/bvlc.hpp"
#include "proto/bacnet/debug.hpp"
#include "proto/bacnet/npdu.hpp"
#include "proto/bacnet/tables.hpp"

namespace korvane::bacnet {

const Error errTimeout("timeout");

namespace {

// One Ethernet payload; longer datagrams arrive cut and fail the BVLC length check.
constexpr size_t receiveBufferSize = 1500;

// t + d, or the latest representable time when that would overflow.
TimePoint later(TimePoint t, Duration d) {
  // Compares with the room left, since t + d could itself overflow when backoff() has returned its
  // maximum.
  if (d > TimePoint::max() - t) return TimePoint::max();
  return t + d;
}

// "reason 9 (unrecognized-service)", or "reason 200" for a reason the standard does not name.
std::string reasonText(uint8_t reason, std::optional<std::string_view> name) {
  if (!name) return fmt::format("reason {}", reason);
  return fmt::format("reason {} ({})", reason, *name);
}

// "network 5 mac 3", or "the local network".
std::string sourceText(const std::optional<NetAddress>& a) {
  if (!a) return "the local network";
  return fmt::format("network {} mac {}", a->net, macText(a->mac));
}

}  // namespace

bool lostDevice(const Error& err) {
  return err.is(errTimeout) || platform::errnoOf(err).has_value() || err.is(errDeadlineExceeded) ||
         err.is(errCanceled);
}

Duration backoff(Duration pace, int attempt) {
  if (attempt >= 64) return Duration::zero();
  Duration wait = pace;
  for (int i = 0; i < attempt; i++) {
    // Tested before doubling, as the product might not fit. A pace of 100ms gives 100ms, 200ms and
    // 400ms for attempts 0, 1 and 2.
    if (wait > Duration::max() / 2) return Duration::max();
    wait *= 2;
  }
  return wait;
}

ApduReceiver::ApduReceiver(const Context& ctx, platform::UdpSocket& conn, Duration timeout)
    : ctx_(ctx), conn_(conn), deadline_(later(Clock::now(), timeout)), buf_(receiveBufferSize) {
  if (auto d = ctx.deadline(); d && *d < deadline_) deadline_ = *d;
}

// Keeps a pointer to `listener`, which must therefore outlive the receiver.
Result<> ApduReceiver::alsoListen(platform::UdpSocket& listener,
                                  std::optional<std::array<uint8_t, 4>> peer) {
  platform::Fd set(::epoll_create1(EPOLL_CLOEXEC));
  if (!set.valid()) return fail(platform::systemError(errno, "epoll_create1"));
  for (const int fd : {conn_.fd(), listener.fd()}) {
    epoll_event ev{.events = EPOLLIN, .data = {.fd = fd}};
    if (::epoll_ctl(set.get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
      return fail(platform::systemError(errno, "epoll_ctl"));
    }
  }
  // Stored only after both sockets are registered, so a failure above leaves the receiver as it
  // was.
  both_ = std::move(set);
  listener_ = &listener;
  peer_ = peer;
  return {};
}

Result<platform::UdpSocket*> ApduReceiver::readable() {
  // With a single socket there is nothing to choose; next() waits in receiveFrom under the read
  // deadline.
  if (listener_ == nullptr) return &conn_;
  for (;;) {
    if (!TRY(ctx_.waitFd(both_.get(), POLLIN, deadline_))) return fail(errTimeout);
    epoll_event ev{};
    // This call picks the socket and does not block. If it reports nothing, the loop waits again
    // for what is left of the deadline.
    if (::epoll_wait(both_.get(), &ev, 1, 0) == 1) {
      return ev.data.fd == conn_.fd() ? &conn_ : listener_;
    }
  }
}

Result<ApduReceiver::Received> ApduReceiver::next() {
  for (;;) {
    platform::UdpSocket* sock = TRY(readable());
    // The deadline was fixed when the receiver was built, so dropped datagrams do not prolong the
    // wait.
    sock->setReadDeadline(deadline_);
    auto got = sock->receiveFrom(ctx_, buf_);
    if (!got) {
      if (got.error().is(platform::errIOTimeout)) return fail(errTimeout);
      return fail(got.error());
    }
    auto npdu = decodeFrameWithSource(std::span<const uint8_t>(buf_).first(got->size));
    if (!npdu) {
      debugf("drop undecodable frame: {}", npdu.error());
      continue;
    }
    // For a forwarded broadcast the peer check must see the device's address, not the forwarder's.
    const platform::Ipv4Addr from = npdu->origin.value_or(got->from);
    // Other devices broadcast too; only the one we talk to counts.
    if (sock == listener_ && peer_ && from.ip != *peer_) continue;
    return Received{npdu->apdu, from, std::move(npdu->source)};
  }
}

Transactor::Transactor(platform::UdpSocket& conn, Duration pace, Duration timeout, int retries)
    : conn(conn), pace(pace), timeout(timeout), retries(retries) {}

Result<> Transactor::waitPace(const Context& ctx, Duration wait) const {
  if (!lastSend) return {};
  return ctx.sleepUntil(later(*lastSend, wait));
}

Result<> Transactor::send(const Context& ctx, bool expectingReply, std::span<const uint8_t> apdu,
                          const std::optional<NetAddress>& destination) {
  TRY(conn.send(
      ctx, encodeBVLC(bvlcOriginalUnicastNPDU, encodeNPDU(expectingReply, apdu, destination))));
  // Stamped once the datagram has left, so the gap the device sees between
  // two sends is never shorter than the pace.
  lastSend = Clock::now();
  return {};
}

Result<> Transactor::sendUnconfirmed(const Context& ctx, std::span<const uint8_t> apdu,
                                     const std::optional<NetAddress>& destination) {
  std::lock_guard lock(mu);
  return send(ctx, false, apdu, destination ? destination : route_);
}

Result<std::vector<uint8_t>> Transactor::request(const Context& ctx, const Encoder& encode,
                                                 std::optional<int> retriesOverride) {
  // Held through the waits as well, so one request is outstanding at a time. The unsolicited
  // callback runs under this lock and must not call request() or sendUnconfirmed() on the same
  // object, which would lock it again.
  std::lock_guard lock(mu);
  const int retries = retriesOverride.value_or(this->retries);
  for (int attempt = 0; attempt <= retries; attempt++) {
    // Measured from the last send, so time spent waiting for an answer counts: with a 100ms pace
    // and a 3s timeout, attempt 1 needs a 200ms gap and goes out at once.
    TRY(waitPace(ctx, backoff(pace, attempt)));
    // Wraps from 255 to 0. The ID is part of the APDU, so each attempt is encoded anew.
    const uint8_t id = ++invokeID;
    const std::vector<uint8_t> apdu = encode(id);
    debugf("send invoke={} attempt={} apdu={}", id, attempt, hexCompact(apdu));
    if (auto sent = send(ctx, true, apdu, route_); !sent) return fail(wrapf(sent.error(), "send"));
    auto reply = awaitResponse(ctx, id);
    // Only silence is worth another attempt.
    if (reply || !reply.error().is(errTimeout)) return reply;
  }
  return fail(wrapf(errTimeout, "no response after {} attempts (timeout {}, paced)", retries + 1,
                    formatDuration(timeout)));
}

Result<std::vector<uint8_t>> Transactor::awaitResponse(const Context& ctx, uint8_t invokeID) {
  // Built per attempt, which gives each the full timeout unless the context's deadline comes
  // sooner.
  ApduReceiver rx(ctx, conn, timeout);
  for (;;) {
    const ApduReceiver::Received got = TRY(rx.next());
    const std::span<const uint8_t> apdu = got.apdu;
    if (apdu.size() < 2) continue;
    // Handled before the source check, so the callback also hears devices other than the one on
    // the route.
    if (pduType(apdu) == PduType::UnconfirmedRequest) {
      if (unsolicited_) unsolicited_(got);
      continue;
    }
    // Behind a router every device answers from the router's address: only
    // the one asked counts.
    if (got.source != route_) {
      debugf("drop answer from {} (want {})", sourceText(got.source), sourceText(route_));
      continue;
    }
    // If ID 7 timed out and ID 8 is awaited, a late answer with 7 is dropped and the wait goes on.
    const bool ours = apdu[1] == invokeID;
    switch (pduType(apdu)) {
      case PduType::SimpleAck:
      case PduType::ComplexAck:
        if (ours) return std::vector<uint8_t>(apdu.begin(), apdu.end());
        debugf("drop stale ack invoke={} (want {})", apdu[1], invokeID);
        break;
      case PduType::Error:
        // An Error PDU that cannot be decoded ends the request too, with the decoding error.
        if (ours) return fail(TRY(decodeError(apdu)).toError());
        break;
      case PduType::Reject:
        if (ours) {
          const uint8_t reason = rejectReason(apdu);
          return fail(Error::withPayload(
              fmt::format("bacnet reject: {}", reasonText(reason, rejectReasonName(reason))),
              RejectReason{reason}));
        }
        break;
      case PduType::Abort:
        if (ours) {
          const uint8_t reason = rejectReason(apdu);
          return fail(Error::withPayload(
              fmt::format("bacnet abort: {}", reasonText(reason, abortReasonName(reason))),
              AbortReason{reason}));
        }
        break;
      default:
        debugf("drop unexpected pdu type 0x{:02x}", apdu[0] & 0xF0);
        break;
    }
  }
}

}  // namespace korvane::bacnet
