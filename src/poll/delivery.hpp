#pragma once

// The publisher in front of a message server: messages wait in an outbox,
// in order and up to a bound, until the server confirms them, so a
// connection that dies with messages on the wire loses none (they are sent
// again once it is back; a subscriber may see one twice). Publish never
// waits for the server: the readings go on at their interval whatever the
// server does. One sender thread per server writes and confirms.
//
// The log says when the connection is lost and back, how many held messages
// were delivered, how many were dropped at the bound, and how many were
// never delivered when the service stops.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "base/context.hpp"
#include "poll/link.hpp"
#include "poll/log.hpp"
#include "poll/outbox.hpp"
#include "poll/publisher.hpp"

namespace korvane::poll {

// How long a flush waits for the server while connected, and how long the
// sender waits for one confirmation.
inline constexpr Duration confirmWait = std::chrono::seconds(10);
// How long stopping waits for the last messages while connected.
inline constexpr Duration stopWait = std::chrono::seconds(1);

// What a publisher and the sender write apart stays apart by this much (the
// size of a cache line on the machines we run on), so that neither makes the
// other read its memory again.
inline constexpr size_t cacheLine = 64;

class Delivery final : public Publisher, private LinkEvents {
 public:
  Delivery(std::unique_ptr<Link> link, Log& log, int64_t holdBytes);
  // Delivers what it can within stopWait, closes the link and logs what was
  // never delivered.
  ~Delivery() override;
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  // Queues the message; fails only for a subject the server cannot carry.
  Result<> Publish(std::string_view subject, std::string_view payload, Retain retain) override;
  // Logs the drops since the last flush, then waits until the server has
  // confirmed everything published before it, up to confirmWait; at once
  // while the connection is away.
  void Flush() override;

  const Link& link() const { return *link_; }

 private:
  void LinkLost() override;
  void LinkBack() override;
  void run();
  // Sends the batch; false when the connection was lost on the way (or
  // made anew since `session`), so everything unconfirmed must go again.
  bool send(std::span<const Outbox::Page* const> batch, uint64_t session);
  // Whether the server has everything sent in `session`.
  bool confirm(uint64_t session);
  // Whether there are messages to send before the sent ones are confirmed,
  // after a short wait for them when there are none yet and nobody waits for
  // the confirmation. With mu_ held.
  bool moreToSend(std::unique_lock<std::mutex>& lock);
  // Waits until everything published so far is confirmed, the connection is
  // away, or `until` passes; true when all is confirmed. With mu_ held.
  bool waitConfirmed(std::unique_lock<std::mutex>& lock, TimePoint until);
  void write(std::string_view what);

  std::unique_ptr<Link> link_;
  Log& log_;
  int64_t holdBytes_;
  // Ends when the sender must stop.
  const std::pair<Context, Canceler> stop_ = Context::background().withCancel();

  // What the lock guards starts a cache line of its own: publishers write it
  // with every message, and the sender reads the fields above with every
  // message it sends.
  alignas(cacheLine) std::mutex mu_;
  std::condition_variable work_;       // the sender waits for messages or the link
  std::condition_variable confirmed_;  // flushes wait for the sender
  Outbox box_;
  bool stopping_ = false;
  bool back_ = false;  // the link is back and the held messages not yet delivered
  bool idle_ = false;  // the sender waits for work
  int waiting_ = 0;    // flushes (and stopping) waiting for confirmations
  std::thread sender_;
};

// Hands every message to each of several publishers (NATS and MQTT at once).
class Fanout final : public Publisher {
 public:
  explicit Fanout(std::span<Publisher* const> to) : to_(to.begin(), to.end()) {}
  // Fails with the first failure, after trying every publisher.
  Result<> Publish(std::string_view subject, std::string_view payload, Retain retain) override;
  void Flush() override;

 private:
  std::vector<Publisher*> to_;
};

}  // namespace korvane::poll
