#pragma once

// The NATS connection of poll (client name "korvane-poll", one
// authentication method, the servers of the list tried in turn, pings that
// leave a hung server within half a minute), as a link for the delivery
// queue. The client reconnects on its own after a lost connection; when it
// gives up (a refused login, a protocol error), the link makes a new
// connection, with a growing pause between tries, for as long as poll runs.
//
// With JetStream, each message carries a Nats-Msg-Id made of a nonce of
// this run and the message's number, the same when it is sent again, and
// counts as delivered once the stream acknowledged it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.hpp"
#include "base/error.hpp"
#include "poll/link.hpp"
#include "poll/nats.hpp"

struct __natsConnection;
struct __jsCtx;
struct __natsOptions;
struct jsPubAckErr;

namespace korvane::links {

using poll::NatsSettings;

class NatsLink final : public poll::Link {
 public:
  explicit NatsLink(NatsSettings settings);
  ~NatsLink() override;
  NatsLink(const NatsLink&) = delete;
  NatsLink& operator=(const NatsLink&) = delete;

  std::string_view Name() const override { return "nats"; }
  void SetEvents(poll::LinkEvents& events) override { events_ = &events; }
  bool Connected() const override;
  uint64_t Session() const override;
  std::string ConnectedURL() const override;
  // The subject as poll::checkNATSSubject allows it, the payload within the
  // server's limit.
  Result<> Check(std::string_view subject, size_t payloadBytes) const override;
  Result<> Send(const poll::Outgoing& message) override;
  // Core NATS: a PING answered by a PONG, so the server has everything
  // written before it. JetStream: every message acknowledged by the stream.
  Result<> Confirm(const Context& ctx, Duration timeout) override;
  Duration AckWait() const override { return std::chrono::milliseconds(settings_.ackWaitMs); }
  void Close() override;

 private:
  struct Connection;
  friend Result<std::unique_ptr<poll::Link>> connectNATS(const NatsSettings& settings);

  Result<> prepare();
  // A new connection to the first server of the list that takes it.
  Result<std::shared_ptr<Connection>> open();
  Result<> checkStream(Connection& c) const;
  std::shared_ptr<Connection> current() const;
  // conn_ becomes `c`, with the server's payload limit; called with mu_ held.
  void adopt(std::shared_ptr<Connection> c);
  // The keeper's thread: a connection the client closed for good is made anew.
  void keep();
  Result<> confirmStored(Connection& c, const Context& ctx, Duration timeout);
  static void onDisconnected(__natsConnection* nc, void* self);
  static void onReconnected(__natsConnection* nc, void* self);
  static void onClosed(__natsConnection* nc, void* self);
  static void onAckError(__jsCtx* js, jsPubAckErr* pae, void* self);

  const NatsSettings settings_;
  std::string servers_;  // the URL list as given
  std::string nonce_;    // the first half of every message id of this run
  std::unique_ptr<__natsOptions, void (*)(__natsOptions*)> opts_;
  // Set once the delivery queue is made, after the client's and the
  // keeper's threads started.
  std::atomic<poll::LinkEvents*> events_ = nullptr;
  std::atomic<bool> closing_ = false;
  // Counts disconnections and reconnections, and every new connection in
  // its high half.
  std::atomic<uint64_t> session_ = 0;
  // The largest payload the connected server takes, learnt when a
  // connection is made or made again, so that checking a message asks no
  // lock the sender and the client's threads take for every message; 0
  // while unknown.
  std::atomic<int64_t> maxPayload_ = 0;

  mutable std::mutex mu_;
  std::condition_variable changed_;  // a connection closed, or stopping
  std::shared_ptr<Connection> conn_;
  int opened_ = 0;  // connections made; each ends with one call of onClosed
  int closed_ = 0;  // calls of onClosed
  bool stopping_ = false;
  bool closedForGood_ = false;  // the client closed conn_ on its own
  // The first refusal by the stream since the last confirmation.
  std::string ackFailure_;

  std::thread keeper_;
};

// Connects to the first server of the URL list (or NATS_URL, or the
// loopback default) that takes the connection. Authentication by
// precedence: the credentials file `creds`, else the NKey seed file `nkey`
// (read here: "nkey: ..."), else `user` with `password` or NATS_PASSWORD.
// Failure: "nats connect URLS: cause" with the URLs masked; a stream that
// is missing or keeps duplicates too briefly: "nats stream NAME: why".
Result<std::unique_ptr<poll::Link>> connectNATS(const NatsSettings& settings);

}  // namespace korvane::links
