#pragma once

// The NATS connection of poll, made once at start-up (client name
// "korvane-poll", one authentication method, unlimited reconnection), as a
// link for the delivery queue.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "poll/link.hpp"
#include "poll/nats.hpp"

struct __natsConnection;

namespace korvane::links {

using poll::NatsSettings;
using poll::Retain;

// An open connection: the link the delivery queue sends through. The client
// reconnects on its own without limit; what it buffers meanwhile is only a
// convenience, as the delivery queue sends again whatever the server did not
// confirm.
class NatsLink final : public poll::Link {
 public:
  NatsLink() = default;
  ~NatsLink() override { Close(); }
  NatsLink(const NatsLink&) = delete;
  NatsLink& operator=(const NatsLink&) = delete;

  std::string_view Name() const override { return "nats"; }
  void SetEvents(poll::LinkEvents& events) override { events_ = &events; }
  bool Connected() const override;
  uint64_t Session() const override;
  std::string ConnectedURL() const override;
  // NATS refuses only the empty subject.
  Result<> CheckSubject(std::string_view subject) const override;
  // `subject` must be followed by a NUL, as the delivery queue keeps it.
  Result<> Send(std::string_view subject, std::string_view payload, Retain retain) override;
  // A PING answered by a PONG: the server has everything written before it.
  Result<> Confirm(const Context& ctx, Duration timeout) override;
  void Close() override;

 private:
  friend Result<std::unique_ptr<poll::Link>> connectNATS(const NatsSettings& settings);
  static void onDisconnected(__natsConnection* nc, void* self);
  static void onReconnected(__natsConnection* nc, void* self);
  static void onClosed(__natsConnection* nc, void* self);

  __natsConnection* nc_ = nullptr;
  poll::LinkEvents* events_ = nullptr;
  std::atomic<bool> closing_ = false;
  std::atomic<uint64_t> session_ = 0;
  // The client calls back from its own thread, even after Close returned:
  // the object lives until the last call, the one saying it is closed.
  std::mutex closedMu_;
  std::condition_variable closedCv_;
  bool closed_ = false;
};

// Connects to the URL (or NATS_URL, or the loopback default). Authentication
// by precedence: the credentials file `creds`, else the NKey seed file `nkey`
// (read here: "nkey: ..."), else `user` with `password` or NATS_PASSWORD.
// Failure: "nats connect URL: cause" with the URL masked.
Result<std::unique_ptr<poll::Link>> connectNATS(const NatsSettings& settings);

}  // namespace korvane::links
