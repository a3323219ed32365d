#pragma once

// The NATS side of poll: the connection made once at start-up (client name
// "korvane-poll", one authentication method, unlimited reconnection) as a
// link for the delivery queue, and server URLs as messages show them, with
// passwords masked.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "poll/link.hpp"

struct __natsConnection;

namespace korvane::poll {

// The URL when `url` is empty and NATS_URL is unset or empty.
inline constexpr std::string_view defaultNATSURL = "nats://127.0.0.1:4222";

// What is held while the server is away, when the configuration does not say.
inline constexpr int64_t defaultHoldBytes = 8 << 20;

// Every field has an initializer, so that a caller names only what it sets.
struct NatsSettings {
  std::string url{};  // empty: NATS_URL, then the default
  std::string creds{};
  std::string nkey{};
  std::string user{};
  std::string password{};  // empty: NATS_PASSWORD
};

// An open connection: the link the delivery queue sends through. The client
// reconnects on its own without limit; what it buffers meanwhile is only a
// convenience, as the delivery queue sends again whatever the server did not
// confirm.
class NatsLink final : public Link {
 public:
  NatsLink() = default;
  ~NatsLink() override { Close(); }
  NatsLink(const NatsLink&) = delete;
  NatsLink& operator=(const NatsLink&) = delete;

  std::string_view Name() const override { return "nats"; }
  void SetEvents(LinkEvents& events) override { events_ = &events; }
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
  friend Result<std::unique_ptr<NatsLink>> connectNATS(const NatsSettings& settings);
  static void onDisconnected(__natsConnection* nc, void* self);
  static void onReconnected(__natsConnection* nc, void* self);
  static void onClosed(__natsConnection* nc, void* self);

  __natsConnection* nc_ = nullptr;
  LinkEvents* events_ = nullptr;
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
Result<std::unique_ptr<NatsLink>> connectNATS(const NatsSettings& settings);

// Each comma-separated URL trimmed and written back with its password as
// "xxxxx"; an item that does not parse as a URL shows as "(redacted)".
std::string redactNATSURL(std::string_view text);

}  // namespace korvane::poll
