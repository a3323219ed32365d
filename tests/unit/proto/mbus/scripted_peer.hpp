#pragma once

// A scripted M-Bus line at the far end of a pseudo-terminal or of a loopback
// TCP connection: it splits what the client sends into frames, records them
// and writes back whatever the test's handler answers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/fd.hpp"
#include "platform/pty.hpp"

namespace korvane::mbus::test {

using Bytes = std::vector<uint8_t>;

// What the far end does after a frame: write `bytes`, then hang up if asked.
struct Reply {
  Bytes bytes;
  bool hangUp = false;
  Reply(Bytes b = {}) : bytes(std::move(b)) {}  // NOLINT: a plain answer converts
  static Reply hangUpNow() {
    Reply r;
    r.hangUp = true;
    return r;
  }
};

using Handler = std::function<Reply(const Bytes& frame)>;

// Cuts the frames a master sends (10 C A CS 16 and 68 L L 68 ... 16) out of
// a byte stream; anything else is dropped.
class FrameSplitter {
 public:
  std::vector<Bytes> add(const uint8_t* data, size_t n) {
    buf_.insert(buf_.end(), data, data + n);
    std::vector<Bytes> frames;
    for (;;) {
      while (!buf_.empty() && buf_[0] != 0x10 && buf_[0] != 0x68) buf_.erase(buf_.begin());
      if (buf_.empty()) break;
      const size_t size = buf_[0] == 0x10 ? 5 : buf_.size() >= 2 ? size_t{buf_[1]} + 6 : 0;
      if (size == 0 || buf_.size() < size) break;
      frames.emplace_back(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(size));
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(size));
    }
    return frames;
  }

 private:
  Bytes buf_;
};

class ScriptedPeer {
 public:
  // The far end of a pty; uri() is "mbus+rtu:///dev/pts/N".
  static std::unique_ptr<ScriptedPeer> onPty(Handler handler) {
    auto pty = platform::openPty();
    if (!pty) throw std::runtime_error(pty.error().message());
    std::unique_ptr<ScriptedPeer> peer(new ScriptedPeer(std::move(handler)));
    peer->uri_ = "mbus+rtu://" + pty->slavePath;
    peer->fd_ = std::move(pty->master);
    peer->keepSlave_ = std::move(pty->slave);
    peer->start();
    return peer;
  }

  // A gateway on 127.0.0.1 that serves one connection; uri() is "mbus+tcp://127.0.0.1:PORT".
  static std::unique_ptr<ScriptedPeer> onTcp(Handler handler) {
    std::unique_ptr<ScriptedPeer> peer(new ScriptedPeer(std::move(handler)));
    peer->listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(peer->listener_.get(), reinterpret_cast<sockaddr*>(&sa), len) != 0 ||
        ::listen(peer->listener_.get(), 1) != 0 ||
        ::getsockname(peer->listener_.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      throw std::runtime_error("listen on 127.0.0.1 failed");
    }
    peer->uri_ = "mbus+tcp://127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
    peer->start();
    return peer;
  }

  ~ScriptedPeer() {
    stop_ = true;
    thread_.join();
  }

  const std::string& uri() const { return uri_; }
  // The pty master, for reading the line settings the client set.
  int fd() const { return fd_.get(); }

  // Every frame received so far.
  std::vector<Bytes> frames() const {
    std::lock_guard lock(mu_);
    return frames_;
  }
  // Waits (up to two seconds) until `n` frames have come and been answered.
  std::vector<Bytes> waitFrames(size_t n) const {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(2), [&] { return answered_ >= n; });
    return frames_;
  }

 private:
  explicit ScriptedPeer(Handler handler) : handler_(std::move(handler)) {}

  void start() {
    thread_ = std::thread([this] { run(); });
  }

  void run() {
    FrameSplitter splitter;
    while (!stop_) {
      const int fd = listener_.valid() && !fd_.valid() ? listener_.get() : fd_.get();
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      if (fd == listener_.get()) {
        fd_.reset(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
        continue;
      }
      uint8_t buf[512];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) {
        fd_.reset();
        continue;
      }
      for (const Bytes& frame : splitter.add(buf, static_cast<size_t>(n))) {
        {
          std::lock_guard lock(mu_);
          frames_.push_back(frame);
        }
        const Reply reply = handler_(frame);
        if (!reply.bytes.empty()) {
          [[maybe_unused]] auto w = ::write(fd_.get(), reply.bytes.data(), reply.bytes.size());
        }
        if (reply.hangUp) fd_.reset();
        std::lock_guard lock(mu_);
        ++answered_;
        cv_.notify_all();
        if (!fd_.valid()) break;
      }
    }
  }

  Handler handler_;
  std::string uri_;
  platform::Fd fd_;
  platform::Fd keepSlave_;
  platform::Fd listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Bytes> frames_;
  size_t answered_ = 0;
};

}  // namespace korvane::mbus::test
