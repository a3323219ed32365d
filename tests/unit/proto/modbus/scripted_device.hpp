#pragma once

// Devices the client tests script byte by byte: each request the client
// sends gets the bytes a handler returns (none: the device stays silent).
// One over TCP on 127.0.0.1, one on the master side of a pseudo-terminal.

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "platform/pty.hpp"
#include "platform/tcp.hpp"

namespace korvane::modbus::testing {

using Bytes = std::vector<uint8_t>;
using Handler = std::function<Bytes(const Bytes& request)>;

inline uint16_t be16(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

// Serves one connection at a time; `hangUp` makes it close the connection
// instead of answering.
class TcpDevice {
 public:
  explicit TcpDevice(Handler handler) : handler_(std::move(handler)) {
    auto l = platform::TcpListener::listen("127.0.0.1:0");
    if (!l) throw std::runtime_error(l.error().message());
    listener_.emplace(std::move(*l));
    auto [ctx, cancel] = Context::background().withCancel();
    ctx_ = ctx;
    cancel_.emplace(cancel);
    thread_ = std::thread([this] { serve(); });
  }
  ~TcpDevice() {
    (*cancel_)();
    thread_.join();
  }

  std::string uri(std::string_view query = "") const {
    std::string u = "modbus+tcp://" + listener_->address();
    if (!query.empty()) u += "?" + std::string(query);
    return u;
  }
  std::atomic<bool> hangUp{false};

 private:
  void serve() {
    while (auto conn = listener_->accept(ctx_)) {
      for (;;) {
        Bytes req(7);
        if (!conn->readFull(ctx_, req)) break;
        req.resize(6 + be16(req, 4));
        if (!conn->readFull(ctx_, std::span(req).subspan(7))) break;
        if (hangUp) break;
        const Bytes reply = handler_(req);
        if (!reply.empty() && !conn->writeAll(ctx_, reply)) break;
      }
    }
  }

  Handler handler_;
  std::optional<platform::TcpListener> listener_;
  Context ctx_ = Context::background();
  std::optional<Canceler> cancel_;
  std::thread thread_;
};

// Answers frames written to the slave side; a frame ends after 10 ms of silence.
class PtyDevice {
 public:
  explicit PtyDevice(Handler handler) : handler_(std::move(handler)) {
    auto p = platform::openPty();
    if (!p) throw std::runtime_error(p.error().message());
    pty = std::move(*p);
    thread_ = std::thread([this] { serve(); });
  }
  ~PtyDevice() {
    stop_ = true;
    thread_.join();
  }

  std::string uri(std::string_view query = "") const {
    std::string u = "modbus+rtu://" + pty.slavePath;
    if (!query.empty()) u += "?" + std::string(query);
    return u;
  }
  // Puts bytes on the line as if a device had sent them unasked.
  void inject(const Bytes& b) const { (void)!::write(pty.master.get(), b.data(), b.size()); }
  // The device vanishes: its end of the line closes.
  void unplug() {
    unplug_ = true;
    while (!unplugged_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  platform::PtyPair pty;

 private:
  bool readable(int ms) const {
    pollfd p{pty.master.get(), POLLIN, 0};
    return pty.master.valid() && ::poll(&p, 1, ms) > 0 && (p.revents & POLLIN);
  }

  void serve() {
    while (!stop_) {
      if (unplug_ && !unplugged_) {
        pty.master.reset();
        pty.slave.reset();
        unplugged_ = true;
      }
      if (!readable(20)) continue;
      Bytes frame;
      do {
        uint8_t buf[512];
        const ssize_t n = ::read(pty.master.get(), buf, sizeof buf);
        if (n <= 0) break;
        frame.insert(frame.end(), buf, buf + n);
      } while (readable(10));
      const Bytes reply = handler_(frame);
      if (!reply.empty()) inject(reply);
    }
  }

  Handler handler_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> unplug_{false};
  std::atomic<bool> unplugged_{false};
  std::thread thread_;
};

}  // namespace korvane::modbus::testing
