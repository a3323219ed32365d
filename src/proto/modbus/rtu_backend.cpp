// Modbus RTU: frames with unit id and CRC on a serial line. Each request
// starts on a clean line (a reply that came after an earlier exchange gave
// up is dropped), and the echo of an adapter that sends every transmitted
// byte back is dropped before the reply is read.

#include <array>
#include <chrono>

#include "platform/serial.hpp"
#include "proto/modbus/backend.hpp"
#include "proto/modbus/client.hpp"
#include "proto/modbus/crc.hpp"
#include "proto/modbus/debug.hpp"
#include "proto/modbus/frames.hpp"

namespace korvane::modbus {

namespace {

using namespace std::chrono_literals;

// After the first byte of a probed unit's answer, this much silence ends it.
constexpr Duration interFrameGap = 20ms;

class RtuBackend final : public Backend {
 public:
  RtuBackend(platform::SerialPort port, uint8_t unit, Duration timeout)
      : port_(std::move(port)), unit_(unit), timeout_(effectiveTimeout(timeout)) {
    port_.setReadTimeout(timeout_);
  }

  Result<> send(const Context& ctx, std::span<const uint8_t> pdu) override {
    request_ = buildRTUFrame(unit_, pdu);
    replyLength_ = expectedRTUReplyLength(pdu);
    debugf("rtu send fc=0x{:02x} len={}", pdu.empty() ? 0 : pdu[0], pdu.size());
    drainInput(port_);
    if (auto w = port_.writeAll(ctx, request_); !w) return fail(wrapf(w.error(), "serial write"));
    return {};
  }

  Result<std::vector<uint8_t>> receive(const Context& ctx) override {
    const ReadFullFn fromPort = [&](std::span<uint8_t> b) {
      return readFullFromPort(ctx, port_, b, timeout_);
    };
    std::vector<uint8_t> start = TRY(skipEcho(fromPort, request_, replyLength_, lineEchoes_));
    return receiveRTUReply(prefixedReader(std::move(start), fromPort), unit_,
                           [&] { drainInput(port_); });
  }

  // Every request drains the line before it goes out; nothing more to do.
  void recover() override {}

  Result<> close() override { return port_.close(); }

  ProbeStatus probeUnit(const Context& ctx, uint8_t unit, Duration probeTimeout) override {
    port_.setReadTimeout(probeTimeout);
    struct Restore {
      platform::SerialPort& p;
      Duration t;
      ~Restore() { p.setReadTimeout(t); }
    } restore{port_, timeout_};

    drainInput(port_);
    const uint8_t readHolding0[] = {0x03, 0x00, 0x00, 0x00, 0x01};
    const std::vector<uint8_t> request = buildRTUFrame(unit, readHolding0);
    if (!port_.writeAll(ctx, request)) return ProbeStatus::NoAnswer;

    std::array<uint8_t, 256> buf{};
    auto first = port_.read(ctx, buf);
    if (!first || *first == 0) return ProbeStatus::NoAnswer;
    size_t got = *first;
    port_.setReadTimeout(interFrameGap);
    while (got < buf.size() && !ctx.done()) {
      auto n = port_.read(ctx, std::span(buf).subspan(got));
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
  platform::SerialPort port_;
  uint8_t unit_;
  Duration timeout_;
  std::vector<uint8_t> request_;
  size_t replyLength_ = 0;
  bool lineEchoes_ = false;
};

}  // namespace

std::unique_ptr<Backend> rtuBackend(platform::SerialPort port, uint8_t unit, Duration timeout) {
  return std::make_unique<RtuBackend>(std::move(port), unit, timeout);
}

}  // namespace korvane::modbus
