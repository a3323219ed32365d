#include "proto/bacnet/transactor.hpp"

#include <limits>

#include "base/duration.hpp"
#include "base/text.hpp"
#include "platform/fd.hpp"
#include "proto/bacnet/apdu.hpp"
#include "proto/bacnet/bvlc.hpp"
#include "proto/bacnet/debug.hpp"
#include "proto/bacnet/npdu.hpp"

namespace korvane::bacnet {

const Error errTimeout("timeout");

namespace {

// One Ethernet payload; longer datagrams arrive cut and fail the BVLC length check.
constexpr size_t receiveBufferSize = 1500;

// t + d, or the latest representable time when that would overflow.
TimePoint later(TimePoint t, Duration d) {
  if (d > TimePoint::max() - t) return TimePoint::max();
  return t + d;
}

}  // namespace

Duration backoff(Duration pace, int attempt) {
  if (attempt >= 64) return Duration::zero();
  Duration wait = pace;
  for (int i = 0; i < attempt; i++) {
    if (wait > Duration::max() / 2) return Duration::max();
    wait *= 2;
  }
  return wait;
}

apduReceiver::apduReceiver(const Context& ctx, platform::UdpSocket& conn, Duration timeout)
    : ctx_(ctx), conn_(conn), deadline_(later(Clock::now(), timeout)), buf_(receiveBufferSize) {
  if (auto d = ctx.deadline(); d && *d < deadline_) deadline_ = *d;
}

Result<std::span<const uint8_t>> apduReceiver::next() {
  conn_.setReadDeadline(deadline_);
  for (;;) {
    auto n = conn_.receive(ctx_, buf_);
    if (!n) {
      if (n.error().is(platform::errIOTimeout)) return fail(errTimeout);
      return fail(n.error());
    }
    auto apdu = decodeFrame(std::span<const uint8_t>(buf_).first(*n));
    if (!apdu) {
      debugf("drop undecodable frame: {}", apdu.error());
      continue;
    }
    return *apdu;
  }
}

transactor::transactor(platform::UdpSocket& conn, Duration pace, Duration timeout, int retries)
    : conn(conn), pace(pace), timeout(timeout), retries(retries) {}

Result<> transactor::waitPace(const Context& ctx, Duration wait) const {
  if (!lastSend) return {};
  return ctx.sleepUntil(later(*lastSend, wait));
}

Result<> transactor::send(const Context& ctx, bool expectingReply, std::span<const uint8_t> apdu) {
  TRY(conn.send(ctx, encodeBVLC(bvlcOriginalUnicastNPDU, encodeNPDU(expectingReply, apdu))));
  // Stamped once the datagram has left, so the gap the device sees between
  // two sends is never shorter than the pace.
  lastSend = Clock::now();
  return {};
}

Result<> transactor::sendUnconfirmed(const Context& ctx, std::span<const uint8_t> apdu) {
  std::lock_guard lock(mu);
  return send(ctx, false, apdu);
}

Result<std::vector<uint8_t>> transactor::request(const Context& ctx, const Encoder& encode) {
  std::lock_guard lock(mu);
  std::optional<Error> last;
  for (int attempt = 0; attempt <= retries; attempt++) {
    TRY(waitPace(ctx, backoff(pace, attempt)));
    const uint8_t id = ++invokeID;
    const std::vector<uint8_t> apdu = encode(id);
    debugf("send invoke={} attempt={} apdu={}", id, attempt, hexCompact(apdu));
    if (auto sent = send(ctx, true, apdu); !sent) return fail(wrapf(sent.error(), "send"));
    auto reply = awaitResponse(ctx, id);
    if (reply) return reply;
    // Only silence and the device's own Error are worth another attempt.
    if (!reply.error().is(errTimeout) && reply.error().as<BACnetError>() == nullptr) return reply;
    last = reply.error();
  }
  if (last->is(errTimeout)) {
    return fail(wrapf(*last, "no response after {} attempts (timeout {}, paced)", retries + 1,
                      formatDuration(timeout)));
  }
  return fail(wrapf(*last, "after {} attempts", retries + 1));
}

Result<std::vector<uint8_t>> transactor::awaitResponse(const Context& ctx, uint8_t invokeID) {
  apduReceiver rx(ctx, conn, timeout);
  for (;;) {
    const std::span<const uint8_t> apdu = TRY(rx.next());
    if (apdu.size() < 2) continue;
    const bool ours = apdu[1] == invokeID;
    switch (pduType(apdu)) {
      case PduType::SimpleAck:
      case PduType::ComplexAck:
        if (ours) return std::vector<uint8_t>(apdu.begin(), apdu.end());
        debugf("drop stale ack invoke={} (want {})", apdu[1], invokeID);
        break;
      case PduType::Error:
        if (ours) return fail(TRY(decodeError(apdu)).toError());
        break;
      case PduType::Reject:
        if (ours) return fail(errorf("bacnet reject: reason {}", rejectReason(apdu)));
        break;
      case PduType::Abort:
        if (ours) return fail(errorf("bacnet abort: reason {}", rejectReason(apdu)));
        break;
      default:
        debugf("drop unexpected pdu type 0x{:02x}", apdu[0] & 0xF0);
        break;
    }
  }
}

}  // namespace korvane::bacnet
