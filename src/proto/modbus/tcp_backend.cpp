// Modbus TCP: MBAP framing on one connection. After a failed exchange the
// connection may still hold part of a reply or a late one; closing it is
// the only way to be sure, so the next request dials again.

#include "base/duration.hpp"
#include "platform/fd.hpp"
#include "platform/tcp.hpp"
#include "proto/modbus/backend.hpp"
#include "proto/modbus/client.hpp"
#include "proto/modbus/debug.hpp"
#include "proto/modbus/exception.hpp"
#include "proto/modbus/frames.hpp"

namespace korvane::modbus {

namespace {

class TcpBackend final : public Backend {
 public:
  TcpBackend(std::string address, uint8_t unit, Duration timeout, uint16_t firstID)
      : address_(std::move(address)), unit_(unit), timeout_(timeout), transID_(firstID) {}

  Result<> dial(const Context& ctx) {
    auto c = platform::TcpConn::dial(ctx, address_);
    if (!c) return fail(wrapf(c.error(), "modbus tcp dial {}", address_));
    conn_ = std::move(*c);
    return {};
  }

  Result<> send(const Context& ctx, std::span<const uint8_t> pdu) override {
    debugf("tcp send fc=0x{:02x} len={}", pdu.empty() ? 0 : pdu[0], pdu.size());
    if (!conn_) {
      debugf("tcp redial {}", address_);
      TRY(dial(ctx));
    }
    awaited_ = ++transID_;
    // A zero timeout would fail every exchange at once; it means the default, as on serial lines.
    conn_->setDeadline(Clock::now() + effectiveTimeout(timeout_));
    return conn_->writeAll(ctx, buildTCPRequest(awaited_, unit_, pdu));
  }

  Result<std::vector<uint8_t>> receive(const Context& ctx) override {
    if (!conn_) return fail(errorf("not open"));
    size_t received = 0;
    auto reply = receiveTCPReply(
        [&](std::span<uint8_t> b) -> Result<> {
          TRY(readFullWithCtx(ctx, *conn_, b));
          received += b.size();
          return {};
        },
        awaited_, unit_);
    if (!reply && received == 0 && reply.error().is(platform::errIOTimeout)) {
      return fail(noAnswer(unit_, address_, timeout_, reply.error()));
    }
    return reply;
  }

  void recover(const Error&) override {
    if (!conn_) return;
    debugf("tcp close {} after a failed exchange", address_);
    discardResult(conn_->close(), "the connection is dropped either way; the next exchange dials");
    conn_.reset();
  }

  void setUnit(uint8_t unit) override { unit_ = unit; }

  Result<> close() override {
    if (!conn_) return {};
    auto r = conn_->close();
    conn_.reset();
    return r;
  }

  // A unit behind a gateway answers (an exception counts), the gateway says
  // it cannot reach it (exceptions 10 and 11: no unit), or nothing comes.
  ProbeStatus probeUnit(const Context& ctx, uint8_t unit, Duration probeTimeout) override {
    if (!conn_ && !dial(ctx)) return ProbeStatus::NoAnswer;
    awaited_ = ++transID_;
    conn_->setDeadline(Clock::now() + effectiveTimeout(probeTimeout));
    const uint8_t readHolding0[] = {0x03, 0x00, 0x00, 0x00, 0x01};
    if (!conn_->writeAll(ctx, buildTCPRequest(awaited_, unit, readHolding0))) {
      recover(errDeadlineExceeded);
      return ProbeStatus::NoAnswer;
    }
    auto reply = receiveTCPReply(
        [&](std::span<uint8_t> b) { return readFullWithCtx(ctx, *conn_, b); }, awaited_, unit);
    if (!reply) {
      // A late answer carries an older id and is skipped; anything else
      // leaves the connection out of step.
      if (reply.error().is(platform::errIOTimeout)) return ProbeStatus::NoAnswer;
      recover(reply.error());
      return platform::isConnectionLost(reply.error()) ? ProbeStatus::NoAnswer
                                                       : ProbeStatus::BadFrame;
    }
    const std::vector<uint8_t>& pdu = *reply;
    if (pdu.size() >= 2 && (pdu[0] & 0x80) != 0 && isUnitSilent(exceptionError(0x03, pdu[1]))) {
      return ProbeStatus::NoAnswer;
    }
    return ProbeStatus::Present;
  }

 private:
  std::string address_;
  uint8_t unit_;
  Duration timeout_;
  uint16_t transID_;
  uint16_t awaited_ = 0;
  std::optional<platform::TcpConn> conn_;
};

}  // namespace

Result<std::unique_ptr<Backend>> dialTCP(const Context& ctx, std::string_view address, uint8_t unit,
                                         Duration timeout) {
  debugf("open tcp addr={} unit={} timeout={}", address, unit, formatDuration(timeout));
  // The first transaction id follows from the clock, so that a restarted
  // client does not repeat the ids of its previous run.
  const auto seed = static_cast<uint16_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count() &
                                          0xFFFF);
  auto backend = std::make_unique<TcpBackend>(std::string(address), unit, timeout, seed);
  TRY(backend->dial(ctx));
  return std::unique_ptr<Backend>(std::move(backend));
}

}  // namespace korvane::modbus
