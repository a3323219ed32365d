#pragma once

// Where poll's messages go: a message server (NATS, MQTT, or both), or the
// dry run's table.

#include <string_view>

#include "base/error.hpp"
#include "poll/log.hpp"

namespace korvane::poll {

// Whether the server keeps the message for subscribers that come later
// (MQTT's retained messages: a dashboard sees each address's last state).
// A server without such a thing (NATS) ignores it.
enum class Retain : bool { no, yes };

// Publish may be called from several bus groups at once. Flush comes at the
// end of a single cycle, once its groups are done, and in the running
// service once per interval while the groups go on publishing.
class Publisher {
 public:
  virtual ~Publisher() = default;
  // Reports its own trouble (what was dropped since the last call). It
  // never waits for a server: a server's confirmations are awaited by its
  // sender, and only stopping waits for them.
  virtual void Flush() = 0;
  virtual Result<> Publish(std::string_view subject, std::string_view payload, Retain retain) = 0;
};

// What the message layer writes through: the publisher, and the log for
// what goes wrong on the way. `origin`, the device's URI, tells the repeated
// warnings of devices with the same addresses apart.
struct Sink {
  Publisher& pub;
  Log& log;
  std::string_view origin{};
};

}  // namespace korvane::poll
