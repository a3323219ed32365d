// The backend of a client that is not open: it refuses every exchange.

#include "proto/mbus/backend.hpp"

namespace korvane::mbus {
namespace {

Error notOpen() {
  return errorf("connection not open");
}

// Stands in for a null pointer, so the link can call its backend without a check. `serialLine_`
// only selects the answers of reconfigure and flush; the exchanges fail alike either way.
class ClosedBackend final : public Backend {
 public:
  explicit ClosedBackend(bool serialLine) : serialLine_(serialLine) {}

  Result<> send(const Context&, std::span<const uint8_t>) override { return fail(notOpen()); }
  // No timeout is armed, because readByte fails at once and never waits.
  Context answerWait(const Context& ctx) override { return ctx; }
  Result<uint8_t> readByte(const Context&) override { return fail(notOpen()); }
  void setTimeout(Duration) override {}
  size_t drain() override { return 0; }
  Duration interFrameGap() const override { return Duration::zero(); }
  Result<> restart() override { return fail(notOpen()); }

  Result<> reconfigure(const platform::SerialSettings&) override {
    if (serialLine_) return fail(errorf("serial port not open"));
    return fail(errorf("reconfigure only supported for RTU connections"));
  }

  Result<> flush() override {
    if (serialLine_) return fail(errorf("serial port not open"));
    // Succeeds, as there are no port buffers to empty; reconfigure, by contrast, fails in both
    // cases.
    return {};
  }

 private:
  bool serialLine_;
};

}  // namespace

std::unique_ptr<Backend> closedBackend(bool serialLine) {
  return std::make_unique<ClosedBackend>(serialLine);
}

}  // namespace korvane::mbus
