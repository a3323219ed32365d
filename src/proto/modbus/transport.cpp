// The connection layer of the Modbus client: Open and Close, and one
// request/reply exchange over TCP or RTU.

#include <chrono>

#include "base/duration.hpp"
#include "proto/addr.hpp"
#include "proto/modbus/client.hpp"
#include "proto/modbus/debug.hpp"
#include "proto/modbus/frames.hpp"
#include "proto/modbus/serial_open.hpp"

namespace korvane::modbus {

namespace {

using namespace std::chrono_literals;

// What a zero or negative timeout stands for.
constexpr Duration defaultTimeout = 3s;

Duration effective(Duration timeout) {
  return timeout > Duration::zero() ? timeout : defaultTimeout;
}

}  // namespace

Client::Client(PortLister lister) : listPorts(std::move(lister)) {}

Client::~Client() {
  std::lock_guard lock(mu);
  (void)closeLocked();
}

std::unique_ptr<Client> NewClient() {
  return std::make_unique<Client>();
}

Result<> Client::Open(const Context& ctx, std::string_view uri) {
  const addr::ModbusURI u = TRY(addr::ParseURI(uri));
  std::lock_guard lock(mu);
  (void)closeLocked();
  netw = u.Network;
  addr = u.Address;
  unitID = u.Unit;
  timeout = u.Timeout;
  transID = static_cast<uint16_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count() &
                                  0xFFFF);

  if (netw == "tcp") {
    debugf("open tcp addr={} unit={} timeout={}", addr, unitID, formatDuration(timeout));
    auto c = platform::TcpConn::dial(ctx, addr);
    if (!c) return fail(wrapf(c.error(), "modbus tcp dial {}", addr));
    conn = std::move(*c);
    return {};
  }
  return openRTU();
}

Result<> Client::openRTU() {
  const SerialTarget target = TRY(parseSerialAddress(addr));
  const auto& s = target.settings;
  debugf("open rtu dev={} baud={} data={} parity={} stop={} unit={} timeout={}", target.path,
         s.baud, s.dataBits, parityNumber(s.parity), stopNumber(s.stopBits), unitID,
         formatDuration(timeout));
  auto p = platform::SerialPort::open(target.path, s);
  if (!p) return fail(serialOpenError(target, p.error(), listPorts()));
  p->setReadTimeout(serialTimeout());
  port = std::move(*p);
  return {};
}

Result<> Client::Close() {
  std::lock_guard lock(mu);
  return closeLocked();
}

Result<> Client::closeLocked() {
  Result<> r;
  if (conn) r = conn->close();
  if (port) r = port->close();
  conn.reset();
  port.reset();
  return r;
}

Duration Client::serialTimeout() const {
  return effective(timeout);
}

Result<std::vector<uint8_t>> Client::exchange(const Context& ctx, std::span<const uint8_t> pdu) {
  std::lock_guard lock(mu);
  if (netw == "tcp") return exchangeTCP(ctx, pdu);
  if (netw == "rtu") return exchangeRTU(ctx, pdu);
  if (netw.empty()) return fail(errorf("not open"));
  return fail(errorf("unsupported network: {}", netw));
}

Result<std::vector<uint8_t>> Client::exchangeTCP(const Context& ctx, std::span<const uint8_t> pdu) {
  debugf("tcp send fc=0x{:02x} len={}", pdu.empty() ? 0 : pdu[0], pdu.size());
  if (!conn) return fail(errorf("not open"));
  const uint16_t id = ++transID;
  // A zero timeout would fail every exchange at once; it means the default, as on serial lines.
  conn->setDeadline(Clock::now() + effective(timeout));
  TRY(conn->writeAll(ctx, buildTCPRequest(id, unitID, pdu)));
  return receiveTCPReply([&](std::span<uint8_t> b) { return readFullWithCtx(ctx, *conn, b); }, id,
                         unitID);
}

Result<std::vector<uint8_t>> Client::exchangeRTU(const Context& ctx, std::span<const uint8_t> pdu) {
  if (!port) return fail(errorf("not open"));
  const std::vector<uint8_t> frame = buildRTUFrame(unitID, pdu);
  debugf("rtu send fc=0x{:02x} len={}", pdu.empty() ? 0 : pdu[0], pdu.size());
  // A reply that arrived after an earlier exchange gave up must not be taken
  // for the answer to this request.
  drainInput(*port);
  if (auto w = port->writeAll(ctx, frame); !w) return fail(wrapf(w.error(), "serial write"));
  const Duration t = serialTimeout();
  return receiveRTUReply([&](std::span<uint8_t> b) { return readFullFromPort(ctx, *port, b, t); },
                         unitID, [&] { drainInput(*port); });
}

Result<> readFullFromPort(const Context& ctx, platform::SerialPort& port, std::span<uint8_t> buffer,
                          Duration timeout) {
  const TimePoint deadline = Clock::now() + effective(timeout);
  size_t got = 0;
  while (got < buffer.size()) {
    const TimePoint now = Clock::now();
    if (now >= deadline) return fail(errDeadlineExceeded);
    TRY(ctx.err());
    const size_t n = TRY(port.read(ctx, buffer.subspan(got), deadline - now));
    if (n == 0) return fail(errDeadlineExceeded);
    got += n;
  }
  return {};
}

Result<> readFullWithCtx(const Context& ctx, platform::TcpConn& conn, std::span<uint8_t> buffer) {
  auto r = conn.readFull(ctx, buffer);
  if (!r && (r.error().is(platform::errEOF) || r.error().is(platform::errUnexpectedEOF))) {
    return fail(
        wrapf(r.error(), "modbus tcp {}: connection closed by the device", conn.remoteAddr()));
  }
  return r;
}

void drainInput(platform::SerialPort& port) {
  // Best effort: a port that cannot discard still works, it only risks stale bytes.
  (void)port.discardInput();
}

}  // namespace korvane::modbus
