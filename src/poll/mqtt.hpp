#pragma once

// The MQTT side of poll as start-up sees it: the `mqtt:` section checked and
// completed, and the topics MQTT can carry. The connection to a broker lives
// in the publisher module (links/mqtt_link.hpp), loaded when poll connects.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "poll/config.hpp"
#include "poll/env.hpp"
#include "poll/subject.hpp"

namespace korvane::poll {

// The URL when the section names none.
inline constexpr std::string_view defaultMQTTURL = "mqtt://127.0.0.1:1883";
// Home Assistant's discovery prefix when the section names none.
inline constexpr std::string_view homeAssistantDefaultPrefix = "homeassistant";

// The client pings a quiet broker after a keepalive and leaves it for the
// next when the answer has not come a keepalive later: a hung broker is
// noticed within 15 to 30 s, as a hung NATS server.
inline constexpr int defaultKeepaliveSeconds = 15;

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
  int keepaliveSeconds = defaultKeepaliveSeconds;
  std::string statusTopic;
  // Home Assistant's discovery prefix when poll announces its values there;
  // empty: it does not.
  std::string homeAssistantPrefix;
  // Topics the link subscribes to after every connect; what arrives goes to
  // LinkEvents::Received.
  std::vector<std::string> subscriptions;
};

// The section checked, with its defaults: client id
// "korvane-<host name>-<configuration file name without extension>", status
// topic "korvane/<client id>/status", password from MQTT_PASSWORD, a user and
// password in the URL taking precedence, Home Assistant's prefix
// "homeassistant" when `homeassistant` is true. Errors name the key.
Result<MqttSettings> mqttSettings(const PollMQTTConfig& section, std::string_view configPath,
                                  std::string_view hostName,
                                  const EnvLookup& env = processEnvValue);

}  // namespace korvane::poll
