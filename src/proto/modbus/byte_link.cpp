#include "proto/modbus/byte_link.hpp"

#include <array>

#include "proto/modbus/backend.hpp"

namespace korvane::modbus {

namespace {

class SerialLink final : public ByteLink {
 public:
  explicit SerialLink(platform::SerialPort port) : port_(std::move(port)) {}

  Result<size_t> read(const Context& ctx, std::span<uint8_t> buf, Duration timeout) override {
    // The port waits for ever on a zero timeout; this link does not wait.
    return port_.read(ctx, buf, std::max(timeout, Duration(1)));
  }
  Result<> writeAll(const Context& ctx, std::span<const uint8_t> data) override {
    if (auto w = port_.writeAll(ctx, data); !w) return fail(wrapf(w.error(), "serial write"));
    return {};
  }
  void discardInput() override {
    discardResult(port_.discardInput(),
                  "best effort: a port that cannot discard still works, it only risks stale bytes");
  }
  Result<> close() override { return port_.close(); }
  const std::string& where() const override { return port_.path(); }

 private:
  platform::SerialPort port_;
};

class TcpLink final : public ByteLink {
 public:
  explicit TcpLink(platform::TcpConn conn) : conn_(std::move(conn)), where_(conn_.remoteAddr()) {}

  Result<size_t> read(const Context& ctx, std::span<uint8_t> buf, Duration timeout) override {
    conn_.setReadDeadline(Clock::now() + std::max(timeout, Duration::zero()));
    auto n = conn_.read(ctx, buf);
    if (!n && n.error().is(platform::errIOTimeout)) return size_t{0};
    if (!n && platform::isConnectionLost(n.error())) {
      return fail(
          wrapf(n.error(), "modbus rtu over tcp {}: connection closed by the converter", where_));
    }
    return n;
  }
  Result<> writeAll(const Context& ctx, std::span<const uint8_t> data) override {
    conn_.setWriteDeadline(std::nullopt);
    return conn_.writeAll(ctx, data);
  }
  // What the socket holds already, read without waiting.
  void discardInput() override {
    std::array<uint8_t, 256> buf{};
    const Context ctx = Context::background();
    for (auto n = read(ctx, buf, Duration::zero()); n && *n > 0;)
      n = read(ctx, buf, Duration::zero());
  }
  Result<> close() override { return conn_.close(); }
  const std::string& where() const override { return where_; }

 private:
  platform::TcpConn conn_;
  std::string where_;
};

}  // namespace

std::unique_ptr<ByteLink> serialLink(platform::SerialPort port) {
  return std::make_unique<SerialLink>(std::move(port));
}

Result<std::unique_ptr<ByteLink>> dialByteLink(const Context& ctx, std::string_view address,
                                               Duration timeout) {
  auto c = platform::TcpConn::dial(ctx, address, effectiveTimeout(timeout));
  if (!c) return fail(wrapf(c.error(), "modbus rtu over tcp dial {}", address));
  return std::unique_ptr<ByteLink>(std::make_unique<TcpLink>(std::move(*c)));
}

Result<> readFull(const Context& ctx, ByteLink& link, std::span<uint8_t> buffer, Duration timeout) {
  const TimePoint deadline = Clock::now() + effectiveTimeout(timeout);
  size_t got = 0;
  while (got < buffer.size()) {
    const TimePoint now = Clock::now();
    if (now >= deadline) return fail(errDeadlineExceeded);
    TRY(ctx.err());
    const size_t n = TRY(link.read(ctx, buffer.subspan(got), deadline - now));
    if (n == 0) return fail(errDeadlineExceeded);
    got += n;
  }
  return {};
}

}  // namespace korvane::modbus
