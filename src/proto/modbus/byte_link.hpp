#pragma once

// The byte stream under the RTU framing: a serial line, or a TCP connection
// to an Ethernet-to-RS-485 converter that passes RTU frames through as they
// are. The RTU backend's rules (a quiet line before each request, the echo
// dropped, a late answer never taken) are written once over it.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/duration.hpp"
#include "base/error.hpp"
#include "platform/serial.hpp"
#include "platform/tcp.hpp"

namespace korvane::modbus {

class ByteLink {
 public:
  virtual ~ByteLink() = default;
  // Waits for bytes and yields how many it stored, or 0 when `timeout`
  // passed first. Fails with the context's error, or when the line or
  // connection is gone.
  virtual Result<size_t> read(const Context& ctx, std::span<uint8_t> buf, Duration timeout) = 0;
  virtual Result<> writeAll(const Context& ctx, std::span<const uint8_t> data) = 0;
  // Drops what arrived and was not read.
  virtual void discardInput() = 0;
  virtual Result<> close() = 0;
  // "/dev/ttyUSB0" or "10.0.0.5:4001", for messages.
  virtual const std::string& where() const = 0;
};

// The serial line, at its own settings.
std::unique_ptr<ByteLink> serialLink(platform::SerialPort port);

// A TCP connection to "host:port", dialled before it returns.
Result<std::unique_ptr<ByteLink>> dialByteLink(const Context& ctx, std::string_view address,
                                               Duration timeout);

// Fills `buffer` or fails: "context deadline exceeded" once `timeout` (3 s
// when zero or less) has passed, or the link's or the context's own error.
Result<> readFull(const Context& ctx, ByteLink& link, std::span<uint8_t> buffer, Duration timeout);

}  // namespace korvane::modbus
