#pragma once

// Serving the bus over one line to one master: bytes in, frames cut out,
// the bus's answer after the meters' delay, bytes out. The same loop runs on
// the pseudo-terminal and on each gateway connection.

#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>

#include "base/context.hpp"
#include "platform/fd.hpp"
#include "platform/serial_settings.hpp"
#include "platform/tcp.hpp"
#include "sim/mbus_bus.hpp"

namespace korvane::sim::mbus {

// One side of a line to the master.
class Line {
 public:
  virtual ~Line() = default;
  virtual std::string_view name() const = 0;  // "rtu", "tcp"
  // Bytes received, or 0 when `until` passed first. A master that went away
  // is platform::errEOF.
  virtual Result<size_t> read(const Context& ctx, std::span<uint8_t> buf,
                              std::optional<TimePoint> until) = 0;
  virtual Result<> write(const Context& ctx, std::span<const uint8_t> bytes) = 0;
  // The master's line settings as the meters see them; nullopt when they
  // cannot be seen (a gateway's serial side is set up for its meters).
  virtual std::optional<platform::SerialSettings> settings() const = 0;
};

// The device end of a pseudo-terminal.
class PtyLine final : public Line {
 public:
  explicit PtyLine(int master) : master_(master) {}
  std::string_view name() const override { return "rtu"; }
  Result<size_t> read(const Context& ctx, std::span<uint8_t> buf,
                      std::optional<TimePoint> until) override;
  Result<> write(const Context& ctx, std::span<const uint8_t> bytes) override;
  std::optional<platform::SerialSettings> settings() const override;

 private:
  int master_;
};

// A gateway client.
class TcpLine final : public Line {
 public:
  explicit TcpLine(platform::TcpConn conn) : conn_(std::move(conn)) {}
  std::string_view name() const override { return "tcp"; }
  Result<size_t> read(const Context& ctx, std::span<uint8_t> buf,
                      std::optional<TimePoint> until) override;
  Result<> write(const Context& ctx, std::span<const uint8_t> bytes) override;
  std::optional<platform::SerialSettings> settings() const override { return std::nullopt; }

 private:
  platform::TcpConn conn_;
};

// Timestamped lines on stderr, one per frame or event; quiet unless enabled.
class BusLog {
 public:
  BusLog(bool enabled, std::ostream& out) : enabled_(enabled), out_(out) {}
  // "2026-01-05T10:00:00.123Z rtu rx 10 40 05 45 16"
  void frame(std::string_view line, std::string_view what, std::span<const uint8_t> bytes);
  void event(std::string_view line, std::string_view text);
  // Written whether enabled or not.
  void error(std::string_view line, const Error& err);

 private:
  void write(std::string_view line, std::string_view text);
  bool enabled_;
  std::ostream& out_;
  std::mutex mu_;
};

// How the line between the master and the meters behaves.
struct LineBehaviour {
  Duration delay;     // the meters' pause before an answer
  bool echo = false;  // the level converter sends every byte back at once
  int cutAfter = 0;   // answers after which the line is dropped, 0 for never
};

// Serves the master on `line` until it leaves or `how.cutAfter` answers are
// sent (success) or the context ends (its error). Other failures of the line end the loop with
// their error.
Result<> serve(const Context& ctx, Line& line, Bus& bus, const LineBehaviour& how, BusLog& log);

}  // namespace korvane::sim::mbus
