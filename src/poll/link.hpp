#pragma once

// A connection to a message server (NATS, an MQTT broker) as the delivery
// queue drives it: send, ask the server to confirm what it has, and say when
// the connection is lost and back. The library's own threads call the
// events; everything else comes from the delivery queue's sender.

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
  // Refuses at once a subject the server can never carry.
  virtual Result<> CheckSubject(std::string_view subject) const = 0;
  virtual Result<> Send(std::string_view subject, std::string_view payload, Retain retain) = 0;
  // Returns once the server has everything sent in this session; fails when
  // the connection is lost, the server does not answer within `timeout`, or
  // `ctx` ends.
  virtual Result<> Confirm(const Context& ctx, Duration timeout) = 0;
  // Says goodbye to the server (an MQTT status "offline") and disconnects;
  // no event comes after it.
  virtual void Close() = 0;
};

}  // namespace korvane::poll
