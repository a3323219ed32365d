#pragma once

// The publisher in front of a message server: messages wait in an outbox,
// in order and up to a bound, until the server confirms them, so a
// connection that dies with messages on the wire loses none (they are sent
// again once it is back; a subscriber may see one twice, a JetStream stream
// drops the copy by its message id). Publish never waits for the server,
// and neither does the end of a cycle: the readings go on at their interval
// whatever the server does. One sender thread per server writes and waits
// for the confirmations.
//
// The log says when the connection is lost and back, why it could not be
// made again (by the quiet-log rule), how many held messages were
// delivered, how many were dropped at the bound, and how many were never
// delivered when the service stops.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "base/context.hpp"
#include "poll/link.hpp"
#include "poll/log.hpp"
#include "poll/outbox.hpp"
#include "poll/publisher.hpp"

namespace korvane::poll {

// How long stopping waits for the last messages while connected.
inline constexpr Duration confirmWait = std::chrono::seconds(10);

// What a publisher and the sender write apart stays apart by this much (the
// size of a cache line on the machines we run on), so that neither makes the
// other read its memory again.
inline constexpr size_t cacheLine = 64;

// How a delivery is doing, for the metrics: counts since the start.
struct DeliveryStats {
  std::string link;             // "nats" or "mqtt"
  std::string server;           // the server connected to, password masked; empty while away
  bool up = false;              // connected
  uint64_t published = 0;       // taken into the outbox
  uint64_t confirmed = 0;       // confirmed by the server, and so out of the outbox
  uint64_t resent = 0;          // sent again after a lost connection or a failed confirmation
  uint64_t droppedBound = 0;    // not taken: the held messages reached their bound
  uint64_t droppedRefused = 0;  // not taken: the server can never carry them
  uint64_t reconnects = 0;      // connections made again
  int64_t outboxBytes = 0;      // subjects and payloads held
};

class Delivery final : public Publisher, private LinkEvents {
 public:
  Delivery(std::unique_ptr<Link> link, Log& log, int64_t holdBytes);
  // Delivers what it can within confirmWait while connected, closes the link
  // and logs what was never delivered.
  ~Delivery() override;
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  // Queues the message; fails only for a message the server can never carry.
  Result<> Publish(std::string_view subject, std::string_view payload, Retain retain) override;
  // Logs the drops since the last call; never waits for the server.
  void Flush() override;
  // Waits until the server confirmed everything published so far, the
  // connection is away, or `limit` passes; true when all is confirmed.
  bool Settle(Duration limit);
  DeliveryStats Stats() const;

  const Link& link() const { return *link_; }

 private:
  void LinkLost() override;
  void LinkBack() override;
  void LinkFailed(const Error& why) override;
  void run();
  // Sends the batch; the error when the connection did not take it all.
  Result<> send(std::span<const Outbox::Page* const> batch, uint64_t session);
  // Whether the server has everything sent in `session`.
  Result<> confirm(uint64_t session);
  // After a batch that did not get through: logs why (while connected; a
  // lost connection says so itself) and pauses, longer with every failure
  // in a row. With mu_ held.
  void retryLater(std::unique_lock<std::mutex>& lock, const Error& why);
  // Whether there are messages to send before the sent ones are confirmed,
  // after a short wait for them when there are none yet and nobody waits for
  // the confirmation. With mu_ held.
  bool moreToSend(std::unique_lock<std::mutex>& lock);
  // Settle with mu_ held.
  bool waitConfirmed(std::unique_lock<std::mutex>& lock, TimePoint until);
  void write(std::string_view what);
  // The quiet-log subjects of the link's trouble.
  std::string lostSubject() const;
  std::string connectSubject() const;
  std::string deliverSubject() const;

  std::unique_ptr<Link> link_;
  Log& log_;
  int64_t holdBytes_;
  // Ends when the sender must stop.
  const std::pair<Context, Canceler> stop_ = Context::background().withCancel();

  // What the lock guards starts a cache line of its own: publishers write it
  // with every message, and the sender reads the fields above with every
  // message it sends.
  alignas(cacheLine) mutable std::mutex mu_;
  std::condition_variable work_;       // the sender waits for messages or the link
  std::condition_variable confirmed_;  // Settle waits for the sender
  Outbox box_;
  bool stopping_ = false;
  bool back_ = false;  // the link is back: the sender looks at the outbox
  bool lost_ = false;  // the link was lost and nothing delivered since
  bool idle_ = false;  // the sender waits for work
  int waiting_ = 0;    // Settle calls (and stopping) waiting for confirmations
  int failures_ = 0;   // batches in a row that did not get through while connected
  uint64_t resent_ = 0;
  uint64_t droppedBound_ = 0;
  uint64_t refused_ = 0;
  uint64_t reconnects_ = 0;
  mutable std::string lastServer_;  // the server Stats last saw connected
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
