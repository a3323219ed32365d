// The connection layer of the Modbus client: Open and Close, and one
// request/reply exchange over the open backend.

#include "base/duration.hpp"
#include "proto/addr.hpp"
#include "proto/modbus/byte_link.hpp"
#include "proto/modbus/client.hpp"
#include "proto/modbus/debug.hpp"
#include "proto/modbus/serial_open.hpp"

namespace korvane::modbus {

namespace {

using namespace std::chrono_literals;

constexpr Duration defaultTimeout = 3s;

}  // namespace

// Zero and negative durations both mean the default. The backends and readFullFromPort pass their
// timeouts through here, so an unset timeout does not expire at once.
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
  unit = u.Unit;
  silent.reset();
  link = TRY(u.Network == "tcp"       ? dialTCP(ctx, u.Address, u.Unit, u.Timeout)
             : u.Network == "rtu+tcp" ? openRTUOverTCP(ctx, u)
                                      : openRTU(uri, u.Unit, u.Timeout));
  return {};
}

Result<std::unique_ptr<Backend>> Client::openRTU(const proto::DeviceURI& uri, uint8_t unit,
                                                 Duration timeout) {
  const SerialTarget target = serialTarget(uri);
  const auto& s = target.settings;
  debugf("open rtu dev={} {} unit={} timeout={}", target.path, platform::formatSettings(s), unit,
         formatDuration(timeout));
  auto p = platform::SerialPort::open(target.path, s);
  if (!p) return fail(serialOpenError(target, p.error(), listPorts()));
  const int bits = 1 + s.dataBits + (s.parity == platform::Parity::None ? 0 : 1) +
                   (s.stopBits == platform::StopBits::Two ? 2 : 1);
  return rtuBackend(serialLink(std::move(*p)), unit, timeout,
                    std::chrono::duration_cast<Duration>(std::chrono::seconds(bits)) / s.baud);
}

Result<std::unique_ptr<Backend>> Client::openRTUOverTCP(const Context& ctx,
                                                        const addr::ModbusURI& u) {
  debugf("open rtu over tcp addr={} unit={} timeout={}", u.Address, u.Unit,
         formatDuration(u.Timeout));
  // The converter's line rate is its own setting; timing assumes 9600 baud
  // at 11 bits a character, the slow end of what such lines run.
  return rtuBackend(TRY(dialByteLink(ctx, u.Address, u.Timeout)), u.Unit, u.Timeout,
                    std::chrono::duration_cast<Duration>(std::chrono::seconds(11)) / 9600);
}

Result<> Client::Close() {
  std::lock_guard lock(mu);
  return closeLocked();
}

// The caller must hold mu. The link is dropped even when its close fails, and closing again is a
// success without effect.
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
  if (!reply) link->recover(reply.error());
  return reply;
}

Result<> Client::broadcast(const Context& ctx, std::span<const uint8_t> pdu) {
  std::lock_guard lock(mu);
  if (!link) return fail(errorf("not open"));
  TRY(link->send(ctx, pdu));
  // The units act on it without a word; the line gets its quiet time before
  // the next request, as after an exchange that failed.
  link->recover(Error("broadcast sent"));
  return {};
}

ProbeStatus Client::ProbeUnit(const Context& ctx, uint8_t unit, Duration probeTimeout) {
  std::lock_guard lock(mu);
  if (!link) return ProbeStatus::NoAnswer;
  return link->probeUnit(ctx, unit, probeTimeout);
}

Error noAnswer(uint8_t unit, std::string_view where, Duration timeout, const Error& cause) {
  return Error::wrapping(fmt::format("no answer from unit {} at {} within {} (check the unit id, "
                                     "the wiring and the line settings; korvane scan finds the "
                                     "units)",
                                     unit, where, formatDuration(effectiveTimeout(timeout))),
                         cause);
}

Result<> readFullWithCtx(const Context& ctx, platform::TcpConn& conn, std::span<uint8_t> buffer) {
  auto r = conn.readFull(ctx, buffer);
  // Only an end of stream is reworded; other errors go back unchanged.
  if (!r && (r.error().is(platform::errEOF) || r.error().is(platform::errUnexpectedEOF))) {
    return fail(
        wrapf(r.error(), "modbus tcp {}: connection closed by the device", conn.remoteAddr()));
  }
  return r;
}

}  // namespace korvane::modbus
