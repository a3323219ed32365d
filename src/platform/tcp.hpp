#pragma once

// TCP connections whose every wait is bounded: by the caller's context, and
// by read and write deadlines as Modbus TCP and M-Bus gateways need them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "platform/fd.hpp"

namespace korvane::platform {

class TcpConn {
 public:
  // Connects to "host:port" (IPv4 or IPv6 literal, or a name), trying each
  // address in turn. `timeout` > 0 bounds the whole dial as well as `ctx`.
  // Errors: "dial tcp 127.0.0.1:1502: connect: connection refused",
  // "dial tcp 10.0.0.1:502: i/o timeout" (errIOTimeout),
  // "dial tcp 10.0.0.1:502: context canceled", "dial tcp: lookup gw: no such host",
  // "dial tcp: address 10.0.0.1: missing port in address".
  static Result<TcpConn> dial(const Context& ctx, std::string_view address,
                              Duration timeout = Duration::zero());

  TcpConn(TcpConn&&) noexcept = default;
  TcpConn& operator=(TcpConn&&) noexcept = default;

  // Deadlines stay in force for every later read or write until changed;
  // nullopt removes them.
  void setDeadline(std::optional<TimePoint> t) { readDeadline_ = writeDeadline_ = t; }
  void setReadDeadline(std::optional<TimePoint> t) { readDeadline_ = t; }
  void setWriteDeadline(std::optional<TimePoint> t) { writeDeadline_ = t; }

  // At least one byte, or an error: the context's own error when it ends
  // first, "read tcp <local>-><remote>: i/o timeout" (errIOTimeout) past the
  // read deadline, errEOF when the peer closed.
  Result<size_t> read(const Context& ctx, std::span<uint8_t> buf);
  // Fills `buf` completely; a peer that closes mid-way gives errUnexpectedEOF.
  Result<> readFull(const Context& ctx, std::span<uint8_t> buf);
  Result<> writeAll(const Context& ctx, std::span<const uint8_t> data);

  Result<> close();
  bool isOpen() const { return fd_.valid(); }
  const std::string& localAddr() const { return local_; }
  const std::string& remoteAddr() const { return remote_; }

 private:
  friend class TcpListener;
  explicit TcpConn(Fd fd);
  std::string op(std::string_view verb) const;

  Fd fd_;
  std::string local_;
  std::string remote_;
  std::optional<TimePoint> readDeadline_;
  std::optional<TimePoint> writeDeadline_;
};

// A listening socket for the simulator and tests.
class TcpListener {
 public:
  // "127.0.0.1:0" lets the system pick a free port; port() tells which.
  static Result<TcpListener> listen(std::string_view address = "127.0.0.1:0");

  uint16_t port() const { return port_; }
  const std::string& address() const { return address_; }  // "127.0.0.1:40123"

  // Waits for the next connection under `ctx`.
  Result<TcpConn> accept(const Context& ctx);
  Result<> close();

 private:
  Fd fd_;
  uint16_t port_ = 0;
  std::string address_;
};

}  // namespace korvane::platform
