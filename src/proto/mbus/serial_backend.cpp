// The serial line: a byte pump reads the port all the time, so an exchange
// sees late answers and the bytes of colliding answers too. A line that is
// gone ends the pump, and every later read gets the port's error at once.

#include <array>

#include "platform/serial.hpp"
#include "platform/serial_open_error.hpp"
#include "proto/mbus/backend.hpp"
#include "proto/mbus/link_uri.hpp"
#include "proto/mbus/pump.hpp"

namespace korvane::mbus {
namespace {

constexpr Duration flushQuiet = std::chrono::milliseconds(10);

class SerialBackend final : public Backend {
 public:
  SerialBackend(platform::SerialPort port, int baud, Duration timeout)
      : port_(std::move(port)), baud_(baud), timeout_(timeout) {}

  Result<> send(const Context& ctx, std::span<const uint8_t> frame) override {
    return port_.writeAll(ctx, frame);
  }

  Context answerWait(const Context& ctx) override {
    if (ctx.deadline() || timeout_ <= Duration::zero()) return ctx;
    return ctx.withTimeout(timeout_);
  }

  Result<uint8_t> readByte(const Context& ctx) override { return pump_->readByte(ctx); }

  void setTimeout(Duration timeout) override {
    timeout_ = timeout;
    port_.setReadTimeout(timeout);
  }

  size_t drain() override { return pump_->drain(); }

  Duration interFrameGap() const override { return serialGap(baud_); }

  // A new pump with an empty queue; the old one stops once the new one runs.
  Result<> restart() override {
    pump_ = TRY(PipeReader::start(
        [p = &port_](const Context& c, std::span<uint8_t> b) { return p->read(c, b); }));
    return {};
  }

  // The pump keeps running over the same port.
  Result<> reconfigure(const platform::SerialSettings& settings) override {
    TRY(port_.setMode(settings));
    baud_ = settings.baud;
    return {};
  }

  Result<> flush() override {
    discardResult(port_.discardInput(), "best effort: the read below drains what is left");
    discardResult(port_.discardOutput(), "best effort: the read below drains what is left");
    // Read until the line has been quiet for a moment, but never for longer
    // than an exchange may take: a babbling line must not hold the client.
    const Context limit =
        Context::background().withTimeout(timeout_ > Duration::zero() ? timeout_ : defaultTimeout);
    std::array<uint8_t, 1024> buf;
    for (;;) {
      auto n = port_.read(limit, buf, flushQuiet);
      if (!n || *n == 0) return {};
    }
  }

 private:
  platform::SerialPort port_;
  int baud_;
  Duration timeout_;
  // Reads port_: declared after it, so it stops before the port closes.
  std::unique_ptr<PipeReader> pump_;
};

}  // namespace

Result<std::unique_ptr<Backend>> openSerialBackend(std::string_view path,
                                                   const platform::SerialSettings& settings,
                                                   Duration timeout) {
  auto port = platform::SerialPort::open(path, settings);
  if (!port) {
    return fail(platform::serialOpenError(path, platform::formatSettings(settings), port.error(),
                                          platform::listSerialPorts()));
  }
  if (timeout > Duration::zero()) port->setReadTimeout(timeout);
  auto line = std::make_unique<SerialBackend>(std::move(*port), settings.baud, timeout);
  TRY(line->restart());
  return line;
}

}  // namespace korvane::mbus
