// The connection layer of the Modbus client: Open and Close, and one
// request/reply exchange over the open backend.

#include "base/duration.hpp"
#include "proto/addr.hpp"
#include "proto/modbus/client.hpp"
#include "proto/modbus/debug.hpp"
#include "proto/modbus/serial_open.hpp"

namespace korvane::modbus {

namespace {

using namespace std::chrono_literals;

constexpr Duration defaultTimeout = 3s;

}  // namespace

Duration effectiveTimeout(Duration timeout) {
  return timeout > Duration::zero() ? timeout : defaultTimeout;
}

Client::Client(PortLister lister) : listPorts(std::move(lister)) {}

Client::~Client() {
  std::lock_guard lock(mu);
  discardResult(closeLocked(), "a destructor has nobody to tell; Close() first to see the error");
}

std::unique_ptr<Client> NewClient() {
  return std::make_unique<Client>();
}

Result<> Client::Open(const Context& ctx, const proto::DeviceURI& uri) {
  const addr::ModbusURI u = TRY(addr::ParseURI(uri));
  std::lock_guard lock(mu);
  discardResult(closeLocked(), "the old link goes either way; the open reports on the new one");
  mergeGap = u.MergeGap;
  silent.reset();
  link = TRY(u.Network == "tcp" ? dialTCP(ctx, u.Address, u.Unit, u.Timeout)
                                : openRTU(uri, u.Unit, u.Timeout));
  return {};
}

Result<std::unique_ptr<Backend>> Client::openRTU(const proto::DeviceURI& uri, uint8_t unit,
                                                 Duration timeout) {
  const SerialTarget target = serialTarget(uri);
  const auto& s = target.settings;
  debugf("open rtu dev={} baud={} data={} parity={} stop={} unit={} timeout={}", target.path,
         s.baud, s.dataBits, parityNumber(s.parity), stopNumber(s.stopBits), unit,
         formatDuration(timeout));
  auto p = platform::SerialPort::open(target.path, s);
  if (!p) return fail(serialOpenError(target, p.error(), listPorts()));
  return rtuBackend(std::move(*p), unit, timeout);
}

Result<> Client::Close() {
  std::lock_guard lock(mu);
  return closeLocked();
}

Result<> Client::closeLocked() {
  if (!link) return {};
  auto r = link->close();
  link.reset();
  return r;
}

Result<std::vector<uint8_t>> Client::exchange(const Context& ctx, std::span<const uint8_t> pdu) {
  std::lock_guard lock(mu);
  if (!link) return fail(errorf("not open"));
  auto sent = link->send(ctx, pdu);
  auto reply = sent ? link->receive(ctx) : fail(sent.error());
  if (!reply) link->recover();
  return reply;
}

ProbeStatus Client::ProbeUnit(const Context& ctx, uint8_t unit, Duration probeTimeout) {
  std::lock_guard lock(mu);
  if (!link) return ProbeStatus::NoAnswer;
  return link->probeUnit(ctx, unit, probeTimeout);
}

Result<> readFullFromPort(const Context& ctx, platform::SerialPort& port, std::span<uint8_t> buffer,
                          Duration timeout) {
  const TimePoint deadline = Clock::now() + effectiveTimeout(timeout);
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
  discardResult(port.discardInput(),
                "best effort: a port that cannot discard still works, it only risks stale bytes");
}

}  // namespace korvane::modbus
