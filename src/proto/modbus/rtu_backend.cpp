// Modbus RTU: frames with unit id and CRC on a byte link (a serial line, or
// a TCP connection to a converter). Each request starts on a clean line: a
// failed exchange leaves the line to settle first (after a timeout the unit
// gets the rest of a second timeout to finish a late answer, which is
// dropped with whatever else came), and the echo of an adapter that sends
// every transmitted byte back is dropped before the reply is read.

#include <array>
#include <chrono>

#include "proto/modbus/backend.hpp"
#include "proto/modbus/byte_link.hpp"
#include "proto/modbus/client.hpp"
#include "proto/modbus/crc.hpp"
#include "proto/modbus/debug.hpp"
#include "proto/modbus/frames.hpp"

namespace korvane::modbus {

namespace {

using namespace std::chrono_literals;

// After the first byte of a probed unit's answer, this much silence ends it.
constexpr Duration interFrameGap = 20ms;

// How long a slow unit may take between a request and its answer.
constexpr Duration turnaround = 20ms;

class RtuBackend final : public Backend {
 public:
  RtuBackend(std::unique_ptr<ByteLink> link, uint8_t unit, Duration timeout, Duration charTime)
      : link_(std::move(link)),
        unit_(unit),
        timeout_(effectiveTimeout(timeout)),
        frameGap_(std::chrono::duration_cast<Duration>(charTime * 7 / 2)),
        quiet_(frameGap_ + turnaround) {}

  Result<> send(const Context& ctx, std::span<const uint8_t> pdu) override {
    request_ = buildRTUFrame(unit_, pdu);
    replyLength_ = expectedRTUReplyLength(pdu);
    debugf("rtu send fc=0x{:02x} len={}", pdu.empty() ? 0 : pdu[0], pdu.size());
    if (failedAt_) settle(ctx);
    // A frame starts after 3.5 quiet characters, so the units tell it from
    // the answer before it.
    if (lastReply_) discardResult(ctx.sleepUntil(*lastReply_ + frameGap_), "the write reports");
    link_->discardInput();
    return link_->writeAll(ctx, request_);
  }

  Result<std::vector<uint8_t>> receive(const Context& ctx) override {
    size_t received = 0;
    const ReadFullFn fromLink = [&](std::span<uint8_t> b) -> Result<> {
      TRY(readFull(ctx, *link_, b, timeout_));
      received += b.size();
      return {};
    };
    auto start = skipEcho(fromLink, request_, replyLength_, lineEchoes_);
    auto reply = start ? receiveRTUReply(prefixedReader(std::move(*start), fromLink), unit_,
                                         [&] { link_->discardInput(); })
                       : fail(start.error());
    if (!reply && received == 0 && reply.error().is(errDeadlineExceeded)) {
      return fail(noAnswer(unit_, link_->where(), timeout_, reply.error()));
    }
    if (reply) lastReply_ = Clock::now();
    return reply;
  }

  void recover(const Error& why) override {
    failedAt_ = Clock::now();
    timedOut_ = why.is(errDeadlineExceeded);
  }

  void setUnit(uint8_t unit) override { unit_ = unit; }

  Result<> close() override { return link_->close(); }

  ProbeStatus probeUnit(const Context& ctx, uint8_t unit, Duration probeTimeout) override {
    if (failedAt_) settle(ctx);
    link_->discardInput();
    const uint8_t readHolding0[] = {0x03, 0x00, 0x00, 0x00, 0x01};
    const std::vector<uint8_t> request = buildRTUFrame(unit, readHolding0);
    if (!link_->writeAll(ctx, request)) return ProbeStatus::NoAnswer;

    std::array<uint8_t, 256> buf{};
    auto first = link_->read(ctx, buf, effectiveTimeout(probeTimeout));
    if (!first || *first == 0) return ProbeStatus::NoAnswer;
    size_t got = *first;
    while (got < buf.size() && !ctx.done()) {
      auto n = link_->read(ctx, std::span(buf).subspan(got), interFrameGap);
      if (!n || *n == 0) break;
      got += *n;
    }

    auto frame = std::span(buf).first(got);
    // An echoing adapter puts the request in front of the answer.
    if (frame.size() >= request.size() &&
        std::equal(request.begin(), request.end(), frame.begin())) {
      frame = frame.subspan(request.size());
      if (frame.empty()) return ProbeStatus::NoAnswer;
    }
    if (frame.size() >= 5 && frame[0] == unit && verifyCRC(frame)) return ProbeStatus::Present;
    return ProbeStatus::BadFrame;
  }

 private:
  // Drops what comes until the line has been quiet for 3.5 characters and
  // the turnaround, within one timeout of the failure. After a timeout the
  // unit may still be answering, so nothing ends the wait early but the end
  // of a late answer.
  void settle(const Context& ctx) {
    const TimePoint bound = *failedAt_ + timeout_;
    TimePoint quietSince = *failedAt_;
    bool heard = false;
    std::array<uint8_t, 256> buf{};
    for (;;) {
      const TimePoint until = timedOut_ && !heard ? bound : std::min(bound, quietSince + quiet_);
      const TimePoint now = Clock::now();
      if (now >= until) break;
      auto n = link_->read(ctx, buf, until - now);
      if (!n) break;  // the write that follows reports a gone line
      if (*n > 0) {
        debugf("rtu drop {} late bytes", *n);
        heard = true;
        quietSince = Clock::now();
      }
    }
    failedAt_.reset();
  }

  std::unique_ptr<ByteLink> link_;
  uint8_t unit_;
  Duration timeout_;
  Duration frameGap_;  // 3.5 characters
  Duration quiet_;     // and the turnaround
  std::vector<uint8_t> request_;
  size_t replyLength_ = 0;
  bool lineEchoes_ = false;
  std::optional<TimePoint> failedAt_;   // of the last failed exchange, until the line settled
  std::optional<TimePoint> lastReply_;  // when the last answer ended
  bool timedOut_ = false;               // that exchange ended in a timeout
};

}  // namespace

std::unique_ptr<Backend> rtuBackend(std::unique_ptr<ByteLink> link, uint8_t unit, Duration timeout,
                                    Duration charTime) {
  return std::make_unique<RtuBackend>(std::move(link), unit, timeout, charTime);
}

}  // namespace korvane::modbus
