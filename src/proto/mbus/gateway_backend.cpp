// A transparent TCP gateway: the bytes of the meters' line arrive on the
// connection. They are read when an exchange waits for them, through a
// buffer that lives as long as the connection, so bytes read ahead reach
// the next read; what arrived late is dropped before the next request.

#include <algorithm>
#include <array>

#include "platform/tcp.hpp"
#include "proto/mbus/backend.hpp"

namespace korvane::mbus {
namespace {

class GatewayBackend final : public Backend {
 public:
  GatewayBackend(platform::TcpConn conn, Duration timeout)
      : conn_(std::move(conn)), timeout_(timeout) {}

  Result<> send(const Context& ctx, std::span<const uint8_t> frame) override {
    conn_.setWriteDeadline(ctx.deadline());
    return conn_.writeAll(ctx, frame);
  }

  // One deadline for the whole answer, so a gateway that keeps sending
  // noise cannot hold a caller without a deadline of its own.
  Context answerWait(const Context& ctx) override {
    std::optional<TimePoint> deadline = ctx.deadline();
    if (!deadline && timeout_ > Duration::zero()) deadline = Clock::now() + timeout_;
    conn_.setReadDeadline(deadline);
    return ctx;
  }

  Result<uint8_t> readByte(const Context& ctx) override {
    if (pos_ == end_) {
      pos_ = 0;
      end_ = 0;
      end_ = TRY(conn_.read(ctx, buf_));
    }
    return buf_[pos_++];
  }

  void setTimeout(Duration timeout) override { timeout_ = timeout; }

  size_t drain() override {
    size_t n = end_ - pos_;
    pos_ = end_ = 0;
    // A short deadline reads what has arrived without waiting for more.
    conn_.setReadDeadline(Clock::now() + std::chrono::milliseconds(1));
    while (auto got = conn_.read(Context::background(), buf_)) n += *got;
    return n;
  }

  Duration interFrameGap() const override { return Duration::zero(); }

  Result<> restart() override {
    drain();
    return {};
  }

  Result<> reconfigure(const platform::SerialSettings&) override {
    return fail(errorf("reconfigure only supported for RTU connections"));
  }

  Result<> flush() override { return {}; }

 private:
  platform::TcpConn conn_;
  Duration timeout_;
  std::array<uint8_t, 4096> buf_{};
  size_t pos_ = 0;
  size_t end_ = 0;
};

}  // namespace

Result<std::unique_ptr<Backend>> dialGatewayBackend(const Context& ctx, std::string_view address,
                                                    Duration timeout) {
  auto conn = platform::TcpConn::dial(ctx, address, std::max(timeout, Duration::zero()));
  if (!conn) return fail(wrapf(conn.error(), "mbus tcp dial {}", address));
  return std::make_unique<GatewayBackend>(std::move(*conn), timeout);
}

}  // namespace korvane::mbus
