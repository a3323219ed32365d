#pragma once

// The MQTT side of poll: the `mqtt:` section checked and completed at
// start-up, and the connection to a broker as a link for the delivery queue.
//
// The service announces itself on its status topic: "online", retained,
// after every connect; "offline", retained, as its last will (the broker
// publishes it when the connection dies without a goodbye) and when it stops
// cleanly. Several broker URLs are tried in turn, at start-up and after a
// lost connection. Acknowledgements confirm messages at QoS 1; at QoS 0 a
// message counts as delivered once it is written to the connection.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "poll/config.hpp"
#include "poll/env.hpp"
#include "poll/link.hpp"

struct mosquitto;

namespace korvane::poll {

// The URL when the section names none.
inline constexpr std::string_view defaultMQTTURL = "mqtt://127.0.0.1:1883";

struct MqttBroker {
  std::string host;
  int port = 0;
  std::string shown;  // its URL, password masked
};

struct MqttSettings {
  std::vector<MqttBroker> brokers;  // tried in turn
  bool tls = false;                 // mqtts://
  std::string shownURLs;            // the URLs as messages show them, passwords masked
  std::string clientID;
  std::string user;
  std::string password;
  std::string caFile, certFile, keyFile;
  int qos = 1;
  int keepaliveSeconds = 30;
  std::string statusTopic;
};

// The section checked, with its defaults: client id
// "korvane-<host name>-<configuration file name without extension>", status
// topic "korvane/<client id>/status", password from MQTT_PASSWORD, a user and
// password in the URL taking precedence. Errors name the key.
Result<MqttSettings> mqttSettings(const PollMQTTConfig& section, std::string_view configPath,
                                  std::string_view hostName, const EnvLookup& env = processEnv);

// MQTT carries no empty topic, none with the wildcards "+" or "#", none
// longer than 65535 bytes, and only UTF-8.
Result<> checkMQTTTopic(std::string_view topic);

class MqttLink final : public Link {
 public:
  explicit MqttLink(MqttSettings settings);
  ~MqttLink() override;
  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;

  std::string_view Name() const override { return "mqtt"; }
  void SetEvents(LinkEvents& events) override { events_ = &events; }
  bool Connected() const override { return connected_; }
  uint64_t Session() const override { return session_; }
  std::string ConnectedURL() const override;
  Result<> CheckSubject(std::string_view subject) const override { return checkMQTTTopic(subject); }
  // `subject` must be followed by a NUL, as the delivery queue keeps it.
  Result<> Send(std::string_view subject, std::string_view payload, Retain retain) override;
  Result<> Confirm(const Context& ctx, Duration timeout) override;
  // Publishes "offline" on the status topic, waits briefly for the broker
  // to take it, and disconnects cleanly (so the last will is not sent).
  void Close() override;

 private:
  friend Result<std::unique_ptr<MqttLink>> connectMQTT(const MqttSettings& settings);
  Result<> setUp();
  // Connects to the brokers in turn until one accepts; the error of the last.
  Result<> connectFirst(const Context& ctx);
  // Waits for the broker's answer to a connect; the library's or the broker's error.
  Result<> awaitConnack(const Context& ctx);
  void run();  // the network thread: traffic, keepalive, reconnection
  void nextBroker() { current_ = (current_ + 1) % settings_.brokers.size(); }
  void publishStatus(std::string_view status);
  static void onConnect(mosquitto* m, void* self, int rc);
  static void onDisconnect(mosquitto* m, void* self, int rc);
  static void onPublish(mosquitto* m, void* self, int mid);

  MqttSettings settings_;
  mosquitto* mosq_ = nullptr;
  LinkEvents* events_ = nullptr;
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
Result<std::unique_ptr<MqttLink>> connectMQTT(const MqttSettings& settings);

}  // namespace korvane::poll
