// A transparent TCP gateway: the bytes of the meters' line arrive on the
// connection. They are read when an exchange waits for them, through a
// buffer that lives as long as the connection, so bytes read ahead reach
// the next read; what arrived late is dropped before the next request. A
// connection the gateway cut stays cut: every later exchange fails at once
// with why, as on a serial line that is gone, so a scan never takes the
// rest of the bus for silent.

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
    if (cut_) return fail(*cut_);
    conn_.setWriteDeadline(ctx.deadline());
    auto sent = conn_.writeAll(ctx, frame);
    if (!sent) return fail(noteCut(sent.error()));
    return {};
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
      if (cut_) return fail(*cut_);
      pos_ = end_ = 0;
      auto n = conn_.read(ctx, buf_);
      if (!n) return fail(noteCut(n.error()));
      end_ = *n;
    }
    return buf_[pos_++];
  }

  void setTimeout(Duration timeout) override { timeout_ = timeout; }

  size_t drain() override {
    size_t n = end_ - pos_;
    pos_ = end_ = 0;
    if (cut_) return n;
    // A short deadline reads what has arrived without waiting for more.
    conn_.setReadDeadline(Clock::now() + std::chrono::milliseconds(1));
    for (;;) {
      auto got = conn_.read(Context::background(), buf_);
      if (!got) {
        (void)noteCut(got.error());
        return n;
      }
      n += *got;
    }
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
  // Remembers a failure that ends the connection (not a wait that ran out)
  // and yields the error to report.
  Error noteCut(const Error& err) {
    if (err.is(platform::errIOTimeout) || err.is(errDeadlineExceeded) || err.is(errCanceled)) {
      return err;
    }
    cut_ = err.is(platform::errEOF)
               ? wrapf(err, "gateway {} closed the connection", conn_.remoteAddr())
               : err;
    return *cut_;
  }

  platform::TcpConn conn_;
  Duration timeout_;
  std::array<uint8_t, 4096> buf_{};
  size_t pos_ = 0;
  size_t end_ = 0;
  std::optional<Error> cut_;
};

}  // namespace

Result<std::unique_ptr<Backend>> dialGatewayBackend(const Context& ctx, std::string_view address,
                                                    Duration timeout) {
  auto conn = platform::TcpConn::dial(ctx, address, std::max(timeout, Duration::zero()));
  if (!conn) return fail(wrapf(conn.error(), "mbus tcp dial {}", address));
  return std::make_unique<GatewayBackend>(std::move(*conn), timeout);
}

}  // namespace korvane::mbus
