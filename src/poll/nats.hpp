#pragma once

// The NATS side of poll: the connection made once at start-up (client name
// "korvane-poll", one authentication method, unlimited reconnection), the
// publisher that sends on it, and server URLs as messages show them, with
// passwords masked.
//
// While the server is away the client holds what is published, up to a
// bound, and sends it in order once it is back; the log says when the
// connection is lost and back, how many messages were held and delivered,
// how many were dropped at the bound, and how many were never delivered when
// the service stops during an outage.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "poll/log.hpp"
#include "poll/publisher.hpp"

struct __natsConnection;

namespace korvane::poll {

// The URL when `url` is empty and NATS_URL is unset or empty.
inline constexpr std::string_view defaultNATSURL = "nats://127.0.0.1:4222";

// What the client holds while the server is away, when the configuration
// does not say.
inline constexpr int64_t defaultHoldBytes = 8 << 20;

// Every field has an initializer, so that a caller names only what it sets.
struct NatsSettings {
  std::string url{};  // empty: NATS_URL, then the default
  std::string creds{};
  std::string nkey{};
  std::string user{};
  std::string password{};  // empty: NATS_PASSWORD
  int64_t holdBytes = defaultHoldBytes;
};

// An open connection and what became of the messages held while it was away.
class NatsConnection {
 public:
  NatsConnection(Log& log, int64_t holdBytes) : log_(log), holdBytes_(holdBytes) {}
  // Closes the connection; during an outage, logs the held messages lost.
  ~NatsConnection();
  NatsConnection(const NatsConnection&) = delete;
  NatsConnection& operator=(const NatsConnection&) = delete;

  // The server connected to, its password masked; empty while not connected.
  std::string ConnectedURL() const;
  bool Connected() const;

  // Hands a message to the client: sent, or held while the server is away,
  // or dropped (and counted) when the held messages reach the bound.
  Result<> Publish(std::string_view subject, std::string_view payload);
  // The messages dropped since the last call.
  int64_t TakeDropped() { return dropped_.exchange(0); }
  __natsConnection* get() const { return nc_; }

 private:
  friend Result<std::unique_ptr<NatsConnection>> connectNATS(const NatsSettings& settings,
                                                             Log& log);
  static void onDisconnected(__natsConnection* nc, void* self);
  static void onReconnected(__natsConnection* nc, void* self);
  static void onClosed(__natsConnection* nc, void* self);

  __natsConnection* nc_ = nullptr;
  Log& log_;
  int64_t holdBytes_;
  std::atomic<bool> closing_ = false;
  std::atomic<int64_t> held_ = 0;  // published while away, not yet delivered
  std::atomic<int64_t> dropped_ = 0;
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
Result<std::unique_ptr<NatsConnection>> connectNATS(const NatsSettings& settings, Log& log);

// Each comma-separated URL trimmed and written back with its password as
// "xxxxx"; an item that does not parse as a URL shows as "(redacted)".
std::string redactNATSURL(std::string_view text);

class natsPublisher final : public publisher {
 public:
  // Flush errors and drops are written to `log`.
  natsPublisher(NatsConnection& nc, Log& log) : nc_(nc), log_(log) {}

  // A message dropped at the hold bound is not an error of this message: the
  // drops are counted and logged once per cycle by Flush.
  Result<> Publish(std::string_view subject, std::string_view payload) override;
  // Logs the drops of the cycle, then waits up to 10 s for the server to
  // acknowledge everything sent; not at all while the server is away, so
  // that an outage never holds up the cycles.
  void Flush() override;

 private:
  NatsConnection& nc_;
  Log& log_;
};

}  // namespace korvane::poll
