#pragma once

// The link under the Modbus client, one backend per transport as libmodbus
// has them: it sends a request PDU, receives the whole reply PDU and brings
// the link back in step after a failed exchange. The client above knows
// nothing of sockets, serial ports or framing.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/duration.hpp"
#include "base/error.hpp"

namespace korvane::modbus {

// What one unit probe saw.
enum class ProbeStatus : int {
  NoAnswer = 0,  // nothing came back, the write failed, or no serial port is open
  Present = 1,   // a CRC-valid frame from the probed unit (an exception reply counts)
  BadFrame = 2,  // bytes came back, but not such a frame
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Puts one request PDU (function code first) on the wire.
  virtual Result<> send(const Context& ctx, std::span<const uint8_t> pdu) = 0;
  // The reply PDU to the request just sent, the exception bit possibly set.
  virtual Result<std::vector<uint8_t>> receive(const Context& ctx) = 0;
  // Called after a failed send or receive (`why`), so that the next exchange
  // starts in step.
  virtual void recover(const Error& why) = 0;
  virtual Result<> close() = 0;
  // The unit the requests after this go to.
  virtual void setUnit(uint8_t unit) = 0;

  // Sends "read holding register 0" to `unit` and classifies what comes back
  // within `timeout`; only a serial line can do that.
  virtual ProbeStatus probeUnit(const Context& ctx, uint8_t unit, Duration timeout) = 0;
};

// Modbus TCP to "host:port", connected before it returns.
Result<std::unique_ptr<Backend>> dialTCP(const Context& ctx, std::string_view address, uint8_t unit,
                                         Duration timeout);

class ByteLink;

// Modbus RTU on a byte link whose characters take `charTime` each on the line.
std::unique_ptr<Backend> rtuBackend(std::unique_ptr<ByteLink> link, uint8_t unit, Duration timeout,
                                    Duration charTime);

// What a zero or negative timeout stands for.
Duration effectiveTimeout(Duration timeout);

}  // namespace korvane::modbus
