#pragma once

// The NATS side of poll: the connection made once at start-up (client name
// "korvane-poll", one authentication method, unlimited reconnection), the
// publisher that sends on it, and server URLs as messages show them, with
// passwords masked.

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "poll/publisher.hpp"

struct __natsConnection;

namespace korvane::poll {

// The URL when `url` is empty and NATS_URL is unset or empty.
inline constexpr std::string_view defaultNATSURL = "nats://127.0.0.1:4222";

// An open connection; closed when destroyed.
class NatsConnection {
 public:
  explicit NatsConnection(__natsConnection* nc) : nc_(nc) {}
  ~NatsConnection();
  NatsConnection(const NatsConnection&) = delete;
  NatsConnection& operator=(const NatsConnection&) = delete;

  __natsConnection* get() const { return nc_; }
  // The server connected to, its password masked; empty while not connected.
  std::string ConnectedURL() const;

 private:
  __natsConnection* nc_;
};

// Connects to `url` (or NATS_URL, or the loopback default). Authentication by
// precedence: the credentials file `creds`, else the NKey seed file `nkey`
// (read here: "nkey: ..."), else `user` with `password` or NATS_PASSWORD.
// Failure: "nats connect URL: cause" with the URL masked.
Result<std::unique_ptr<NatsConnection>> connectNATS(std::string_view url, const std::string& creds,
                                                    const std::string& nkey,
                                                    const std::string& user,
                                                    const std::string& password);

// Each comma-separated URL trimmed and written back with its password as
// "xxxxx"; an item that does not parse as a URL shows as "(redacted)".
std::string redactNATSURL(std::string_view text);

class natsPublisher final : public publisher {
 public:
  // Flush errors are written to `log`.
  natsPublisher(const NatsConnection& nc, std::ostream& log) : nc_(nc), log_(log) {}

  Result<> Publish(std::string_view subject, std::string_view payload) override;
  // Waits up to 10 s for the server to acknowledge everything sent.
  void Flush() override;

 private:
  const NatsConnection& nc_;
  std::ostream& log_;
};

}  // namespace korvane::poll
