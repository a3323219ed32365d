// The link layer of the M-Bus client: opening and closing, the pump,
// writing frames and reading answers, timing, flushing and reconfiguring.

#include <array>

#include "base/url.hpp"
#include "proto/mbus/client.hpp"
#include "proto/mbus/link_uri.hpp"

namespace korvane::mbus {
namespace {

constexpr Duration defaultGap = std::chrono::milliseconds(50);
constexpr Duration flushQuiet = std::chrono::milliseconds(10);

Error notOpen() {
  return errorf("connection not open");
}

}  // namespace

std::unique_ptr<Client> NewClient() {
  return std::make_unique<Client>();
}

Client::~Client() {
  (void)Close();
}

Result<> Client::Open(const Context& ctx, std::string_view uri) {
  const Url url = TRY(parseUrl(uri));
  std::lock_guard lock(mu_);
  closeLocked();
  timeout_ = timeoutParam(url);
  if (url.scheme == "mbus+rtu") {
    const auto settings = serialParams(url);
    netw_ = Network::Rtu;
    baud_ = settings.baud;
    auto port = platform::SerialPort::open(url.path, settings);
    if (!port) return fail(wrapf(port.error(), "open serial {}", url.path));
    if (timeout_ > Duration::zero()) port->setReadTimeout(timeout_);
    port_ = std::move(*port);
    if (auto started = startPipeReader(); !started) {
      closeLocked();
      return started;
    }
    return {};
  }
  if (url.scheme == "mbus+tcp") {
    netw_ = Network::Tcp;
    addr_ = url.host;
    auto conn = platform::TcpConn::dial(ctx, addr_, std::max(timeout_, Duration::zero()));
    if (!conn) return fail(wrapf(conn.error(), "mbus tcp dial {}", addr_));
    conn_ = std::move(*conn);
    br_ = std::make_unique<ConnReader>(*conn_);
    return {};
  }
  return fail(errorf("unsupported scheme: {}", url.scheme));
}

Result<> Client::Close() {
  std::lock_guard lock(mu_);
  closeLocked();
  return {};
}

void Client::closeLocked() {
  stopPipeReader();
  br_.reset();
  if (conn_) (void)conn_->close();
  conn_.reset();
  if (port_) (void)port_->close();
  port_.reset();
}

Result<> Client::StartPipeReader() {
  std::lock_guard lock(mu_);
  return startPipeReader();
}

Result<> Client::RestartPipeReader() {
  std::lock_guard lock(mu_);
  return startPipeReader();
}

Result<> Client::startPipeReader() {
  stopPipeReader();
  PipeReader::Source source;
  if (br_) {
    // The pump waits as long as the gateway is silent; a stop ends the wait.
    conn_->setReadDeadline(std::nullopt);
    source = [r = br_.get()](const Context& c, std::span<uint8_t> b) { return r->readSome(c, b); };
  } else if (port_) {
    source = [p = &*port_](const Context& c, std::span<uint8_t> b) { return p->read(c, b); };
  } else {
    return fail(notOpen());
  }
  pipeRd_ = TRY(PipeReader::start(std::move(source)));
  return {};
}

void Client::stopPipeReader() {
  pipeRd_.reset();
}

void Client::SetTimeout(Duration d) {
  std::lock_guard lock(mu_);
  timeout_ = d;
  if (port_) port_->setReadTimeout(d);
}

Duration Client::InterFrameGap() const {
  return netw_.load() == Network::Rtu ? serialGap(baud_.load()) : Duration::zero();
}

Duration Client::interFrameGapOrDefault() const {
  const Duration gap = InterFrameGap();
  return gap > Duration::zero() ? gap : defaultGap;
}

Result<> Client::ReconfigureSerial(int baud, int dataBits, platform::Parity parity,
                                   platform::StopBits stopBits) {
  std::lock_guard lock(mu_);
  if (netw_.load() != Network::Rtu) {
    return fail(errorf("reconfigure only supported for RTU connections"));
  }
  if (!port_) return fail(errorf("serial port not open"));
  TRY(port_->setMode({baud, dataBits, parity, stopBits}));
  baud_ = baud;
  return {};
}

Result<> Client::FlushBuffers() {
  std::lock_guard lock(mu_);
  if (netw_.load() != Network::Rtu) return {};
  if (!port_) return fail(errorf("serial port not open"));
  (void)port_->discardInput();
  (void)port_->discardOutput();
  // Read until the line has been quiet for a moment, but never for longer
  // than an exchange may take: a babbling line must not hold the client.
  const Context limit =
      Context::background().withTimeout(timeout_ > Duration::zero() ? timeout_ : defaultTimeout);
  std::array<uint8_t, 1024> buf;
  for (;;) {
    auto n = port_->read(limit, buf, flushQuiet);
    if (!n || *n == 0) return {};
  }
}

Result<> Client::SendShort(const Context& ctx, uint8_t c, uint8_t a) {
  std::lock_guard lock(mu_);
  return sendShort(ctx, c, a);
}

Result<bool> Client::ReadAck(const Context& ctx) {
  std::lock_guard lock(mu_);
  return readAck(ctx);
}

Result<> Client::sendShort(const Context& ctx, uint8_t c, uint8_t a) {
  return writeAll(ctx, shortFrame(c, a));
}

Result<> Client::sendLong(const Context& ctx, uint8_t c, uint8_t a, uint8_t ci,
                          std::span<const uint8_t> data) {
  return writeAll(ctx, longFrame(c, a, ci, data));
}

Result<> Client::writeAll(const Context& ctx, std::span<const uint8_t> frame) {
  echo_.sent(frame);
  if (conn_) {
    conn_->setWriteDeadline(ctx.deadline());
    return conn_->writeAll(ctx, frame);
  }
  if (port_) return port_->writeAll(ctx, frame);
  return fail(notOpen());
}

void Client::setDeadline(const Context& ctx) {
  std::optional<TimePoint> deadline = ctx.deadline();
  if (!deadline && timeout_ > Duration::zero()) deadline = Clock::now() + timeout_;
  conn_->setReadDeadline(deadline);
}

Result<std::pair<ByteSource*, Context>> Client::reader(const Context& ctx) {
  if (pipeRd_) {
    echo_.attach(*pipeRd_);
    // The caller's deadline limits the wait; without one, the client's
    // timeout keeps a silent line from holding it for ever.
    if (!ctx.deadline() && timeout_ > Duration::zero()) {
      return std::pair<ByteSource*, Context>(&echo_, ctx.withTimeout(timeout_));
    }
    return std::pair<ByteSource*, Context>(&echo_, ctx);
  }
  if (!br_) return fail(notOpen());
  echo_.attach(*br_);
  setDeadline(ctx);
  return std::pair<ByteSource*, Context>(&echo_, ctx);
}

Result<uint8_t> Client::readAckByte(const Context& ctx) {
  auto [src, wait] = TRY(reader(ctx));
  return src->readByte(wait);
}

Result<bool> Client::readAck(const Context& ctx) {
  return TRY(readAckByte(ctx)) == ackByte;
}

Result<std::vector<uint8_t>> Client::readLong(const Context& ctx) {
  auto [src, wait] = TRY(reader(ctx));
  return mbus::readLong(*src, wait);
}

void Client::settle(Duration d) {
  (void)Context::background().sleep(d);
  settled_ += d;
}

ProbeResult Client::sendFailure(const Context& ctx) {
  return ctx.done() ? ProbeNone : ProbeError;
}

size_t Client::drain() {
  if (pipeRd_) return pipeRd_->drain();
  if (br_) return br_->discard();
  return 0;
}

}  // namespace korvane::mbus
