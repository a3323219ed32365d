#pragma once

// A connection to a message server (NATS, an MQTT broker) as the delivery
// queue drives it: send, ask the server to confirm what it has, and say when
// the connection is lost and back. The library's own threads call the
// events; everything else comes from the delivery queue's sender.
//
// A link never gives up: whatever closed it (the network, a refused login,
// a protocol error, a server shutting down), it connects again with a
// growing pause between tries, and says so through its events.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "poll/publisher.hpp"

namespace korvane::poll {

class LinkEvents {
 public:
  virtual ~LinkEvents() = default;
  virtual void LinkLost() = 0;
  virtual void LinkBack() = 0;
  // The link could not connect again, or the server closed it for good:
  // `why`. It tries again after a pause; called for every failed try.
  virtual void LinkFailed(const Error& why) = 0;
  // A message on a topic the link subscribes to (MQTT's subscriptions).
  virtual void Received(std::string_view /*topic*/, std::string_view /*payload*/) {}
};

// One message as the link sends it. `seq` numbers the messages of a run in
// publishing order, from 0; a message sent again keeps its number, so a
// server that removes duplicates (JetStream) can tell a copy from a new one.
struct Outgoing {
  std::string_view subject;  // followed by a NUL (C clients want one)
  std::string_view payload;
  Retain retain;
  uint64_t seq;
};

class Link {
 public:
  virtual ~Link() = default;
  // "nats" or "mqtt": the word after "korvane poll: " in the log lines.
  virtual std::string_view Name() const = 0;
  // Called once, before the first message is sent.
  virtual void SetEvents(LinkEvents& events) = 0;
  virtual bool Connected() const = 0;
  // Changes whenever the connection is lost or made anew: what was sent
  // before may never have reached the server.
  virtual uint64_t Session() const = 0;
  // The server connected to, its password masked.
  virtual std::string ConnectedURL() const = 0;
  // Refuses at once a message the server can never carry (its subject, its
  // size), so that no publish can cost the connection.
  virtual Result<> Check(std::string_view subject, size_t payloadBytes) const = 0;
  // Hands the message to the connection. A failure is the connection's
  // (lost, or full for now): the message is sent again later.
  virtual Result<> Send(const Outgoing& message) = 0;
  // How long a confirmation may take before what it waits for is sent again.
  virtual Duration AckWait() const = 0;
  // Returns once the server has everything sent in this session; fails when
  // the connection is lost, the server does not answer within `timeout`,
  // refuses to store a message, or `ctx` ends.
  virtual Result<> Confirm(const Context& ctx, Duration timeout) = 0;
  // Says goodbye to the server (an MQTT status "offline") and disconnects;
  // no event comes after it.
  virtual void Close() = 0;
};

}  // namespace korvane::poll
