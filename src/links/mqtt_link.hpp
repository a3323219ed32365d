#pragma once

// The connection to an MQTT broker as a link for the delivery queue.
//
// The service announces itself on its status topic: "online", retained,
// after every connect; "offline", retained, as its last will (the broker
// publishes it when the connection dies without a goodbye) and when it stops
// cleanly. Several broker URLs are tried in turn, at start-up and after a
// lost connection, with a growing pause between rounds. A broker that does
// not answer within the keepalive is left for the next. Acknowledgements confirm messages at QoS 1;
// at QoS 0 a message counts as delivered once it is written to the connection.
// The settings' subscriptions are made after every connect.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.hpp"
#include "base/error.hpp"
#include "poll/link.hpp"
#include "poll/mqtt.hpp"

struct mosquitto;
struct mosquitto_message;

namespace korvane::links {

using poll::MqttBroker;
using poll::MqttSettings;
using poll::Retain;

class MqttLink final : public poll::Link {
 public:
  explicit MqttLink(MqttSettings settings);
  ~MqttLink() override;
  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;

  std::string_view Name() const override { return "mqtt"; }
  // Subscribes once the events have somewhere to go.
  void SetEvents(poll::LinkEvents& events) override;
  bool Connected() const override { return connected_; }
  uint64_t Session() const override { return session_; }
  std::string ConnectedURL() const override;
  // The topic as poll::checkMQTTTopic allows it, the payload within MQTT's limit.
  Result<> Check(std::string_view subject, size_t payloadBytes) const override;
  Result<> Send(const poll::Outgoing& message) override;
  Result<> Confirm(const Context& ctx, Duration timeout) override;
  Duration AckWait() const override { return std::chrono::seconds(10); }
  // Publishes "offline" on the status topic, waits briefly for the broker
  // to take it, and disconnects cleanly (so the last will is not sent).
  void Close() override;

 private:
  friend Result<std::unique_ptr<poll::Link>> connectMQTT(const MqttSettings& settings);
  Result<> setUp();
  // Connects to the brokers in turn until one accepts; the error of the last.
  Result<> connectFirst(const Context& ctx);
  // Waits for the broker's answer to a connect; the library's or the broker's error.
  Result<> awaitConnack(const Context& ctx);
  void run();  // the network thread: traffic, keepalive, reconnection
  // Connects again, a round of the brokers after every pause, until one
  // accepts or the link stops; false when it stopped.
  bool reconnect(const Context& ctx);
  void nextBroker() { current_ = (current_ + 1) % settings_.brokers.size(); }
  void publishStatus(std::string_view status);
  void subscribe();
  static void onConnect(mosquitto* m, void* self, int rc);
  static void onDisconnect(mosquitto* m, void* self, int rc);
  static void onPublish(mosquitto* m, void* self, int mid);
  static void onMessage(mosquitto* m, void* self, const struct mosquitto_message* message);

  MqttSettings settings_;
  mosquitto* mosq_ = nullptr;
  std::atomic<poll::LinkEvents*> events_ = nullptr;
  std::atomic<size_t> current_ = 0;  // the broker in use or tried next
  std::atomic<bool> connected_ = false;
  std::atomic<uint64_t> session_ = 0;
  std::atomic<bool> closing_ = false;

  std::mutex mu_;
  std::condition_variable changed_;  // acknowledgements, connects, disconnects
  std::set<int> waiting_;            // sent in this session, not yet acknowledged
  std::set<int> early_;              // acknowledged before Send saw its id
  int connack_ = -1;                 // the broker's answer to the last connect; -1: none yet

  const std::pair<Context, Canceler> stop_ = Context::background().withCancel();
  std::thread network_;
};

// Connects to the first broker that accepts, within a few seconds each.
// Failure: "mqtt connect URLS: cause" with the URLs masked.
Result<std::unique_ptr<poll::Link>> connectMQTT(const MqttSettings& settings);

}  // namespace korvane::links
