#pragma once

// The transport under the M-Bus link, one backend per transport as
// libmodbus has them: a serial line that a byte pump reads all the time, or
// a transparent TCP gateway. A backend puts frames on the wire, hands over
// the bytes that come back within the time it allows, and drops what
// arrived late; the link above it (link.hpp) knows nothing of ports, pumps
// or sockets.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "platform/serial_settings.hpp"
#include "proto/mbus/frames.hpp"

namespace korvane::mbus {

// Releases its port or connection when destroyed.
class Backend : public ByteSource {
 public:
  // Puts one frame on the wire.
  virtual Result<> send(const Context& ctx, std::span<const uint8_t> frame) = 0;
  // Arms the wait for one answer and yields the context its reads
  // (readByte) run under: the caller's deadline, or without one the
  // timeout, so a silent meter never holds the caller for ever.
  virtual Context answerWait(const Context& ctx) = 0;
  virtual void setTimeout(Duration timeout) = 0;
  // Drops the bytes received and not read (late or colliding answers);
  // yields how many.
  virtual size_t drain() = 0;
  // The pause to keep between exchanges: 99 bit times on a serial line, 0
  // through a gateway, which paces its line itself.
  virtual Duration interFrameGap() const = 0;
  // Starts reading afresh: nothing received before reaches a later read.
  virtual Result<> restart() = 0;
  // Changes the line settings in place: a serial line only.
  virtual Result<> reconfigure(const platform::SerialSettings& settings) = 0;
  // Discards what waits in the port's buffers and on the line; nothing on a gateway.
  virtual Result<> flush() = 0;
};

// What a closed client has: every exchange fails with "connection not
// open"; the serial controls say "serial port not open" after a serial line
// was closed, else that a gateway has none.
std::unique_ptr<Backend> closedBackend(bool serialLine);

// The serial line `path` with `settings`, its pump started. Errors: "open
// serial /dev/ttyUSB0: ..." with the port's own reason (a lock held by
// another process among them).
Result<std::unique_ptr<Backend>> openSerialBackend(std::string_view path,
                                                   const platform::SerialSettings& settings,
                                                   Duration timeout);

// The gateway at "host:port", connected within `ctx` and `timeout` (when
// above 0). Errors: "mbus tcp dial host:port: ...".
Result<std::unique_ptr<Backend>> dialGatewayBackend(const Context& ctx, std::string_view address,
                                                    Duration timeout);

}  // namespace korvane::mbus
