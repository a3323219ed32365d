#pragma once

// Serial ports over termios2: any baud rate, raw mode, a read timeout after
// which a read yields no bytes and no error, and a close that another thread
// may call while a read or write waits (it ends that wait at once).

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "platform/fd.hpp"
#include "platform/parity_marks.hpp"
#include "platform/serial_settings.hpp"

namespace korvane::platform {

// Why a port could not be opened, as far as a user can act on it.
enum class OpenFailure {
  NotFound,          // no such device (ENOENT, ENODEV, ENXIO)
  PermissionDenied,  // EACCES, EPERM
  Other,
};

OpenFailure classifyOpenErrno(int code);
// Looks for the errno anywhere in the chain; Other when there is none.
OpenFailure classifyOpenError(const Error& err);

class SerialPort {
 public:
  // Opens `path` non-blocking, locks it for this process (PortLock) and
  // makes it exclusive (TIOCEXCL), and applies `settings`.
  // Errors: "open /dev/ttyUSB0: no such file or directory" (classify them
  // with classifyOpenError), "port /dev/ttyUSB0 is in use by PID 1234
  // (korvane)", or the error of setMode.
  static Result<SerialPort> open(std::string_view path, const SerialSettings& settings);

  SerialPort(SerialPort&&) noexcept;
  SerialPort& operator=(SerialPort&&) noexcept;
  ~SerialPort();

  const std::string& path() const;

  // Changes the line settings of the open port in place. With parity odd or
  // even the port checks it (INPCK), and read() fails with errParity where
  // a damaged byte arrived.
  Result<> setMode(const SerialSettings& settings);

  // The timeout read() applies when given none; zero or less waits for the
  // context only. Safe to call while another thread reads.
  void setReadTimeout(Duration timeout);
  Duration readTimeout() const;

  // Waits until bytes arrive and yields how many it stored (at most
  // buf.size()), or 0 when `timeout` (or the port's read timeout) passed
  // first. Fails with the context's own error when it ends first, and with
  // "read <path>: ..." when the line is gone (a hung-up adapter never looks
  // like silence). A byte received with a parity or framing error ends the
  // bytes in front of it and then fails one read with errParity; the bytes
  // after it follow on the next reads.
  Result<size_t> read(const Context& ctx, std::span<uint8_t> buf);
  Result<size_t> read(const Context& ctx, std::span<uint8_t> buf, Duration timeout);

  // Writes every byte, waiting under `ctx` while the driver's buffer is full.
  Result<> writeAll(const Context& ctx, std::span<const uint8_t> data);

  // Drops bytes received but not yet read, or written but not yet sent.
  Result<> discardInput();
  Result<> discardOutput();

  // Releases the device. A read or write waiting in another thread ends
  // with "... file already closed". A second close fails the same way.
  Result<> close();

 private:
  struct Impl;
  explicit SerialPort(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The system's serial ports, sorted: /dev/ttyS* that the kernel reports as
// real UARTs, /dev/ttyUSB*, /dev/ttyACM*, /dev/ttyAMA*, /dev/rfcomm* and the
// links in /dev/serial/by-id.
std::vector<std::string> listSerialPorts();
// The same over other directories, for tests: `dev` stands for /dev and
// `sysClassTty` for /sys/class/tty.
std::vector<std::string> listSerialPortsIn(const std::string& dev, const std::string& sysClassTty);

}  // namespace korvane::platform
