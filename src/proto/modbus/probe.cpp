// The unit probe of the RTU scan: one fixed request to one unit on the open
// port, and a look at whatever comes back.

#include <array>
#include <chrono>

#include "proto/modbus/client.hpp"
#include "proto/modbus/crc.hpp"
#include "proto/modbus/frames.hpp"

namespace korvane::modbus {

namespace {

using namespace std::chrono_literals;

// After the first byte, this much silence ends the reply.
constexpr Duration interFrameGap = 20ms;

}  // namespace

ProbeStatus Client::ProbeUnit(const Context& ctx, uint8_t unit, Duration probeTimeout) {
  std::lock_guard lock(mu);
  if (netw != "rtu" || !port) return ProbeStatus::NoAnswer;

  port->setReadTimeout(probeTimeout);
  struct Restore {
    platform::SerialPort& p;
    Duration t;
    ~Restore() { p.setReadTimeout(t); }
  } restore{*port, serialTimeout()};

  drainInput(*port);
  const uint8_t readHolding0[] = {0x03, 0x00, 0x00, 0x00, 0x01};
  if (!port->writeAll(ctx, buildRTUFrame(unit, readHolding0))) return ProbeStatus::NoAnswer;

  std::array<uint8_t, 256> buf{};
  auto first = port->read(ctx, buf);
  if (!first || *first == 0) return ProbeStatus::NoAnswer;
  size_t got = *first;
  port->setReadTimeout(interFrameGap);
  while (got < buf.size() && !ctx.done()) {
    auto n = port->read(ctx, std::span(buf).subspan(got));
    if (!n || *n == 0) break;
    got += *n;
  }

  const auto frame = std::span(buf).first(got);
  if (got >= 5 && frame[0] == unit && verifyCRC(frame)) return ProbeStatus::Present;
  return ProbeStatus::BadFrame;
}

}  // namespace korvane::modbus
