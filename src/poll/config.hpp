#pragma once

// The poll configuration file (YAML): the interval, the NATS connection and
// the devices with their addresses, topics, extract rules and profiles.
// Every scalar is read as text except an extract rule's scale. A key the
// program does not know is read past with a warning, so that a misspelt key
// is noticed at start-up rather than by a device that reads nothing.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "poll/env.hpp"

namespace korvane::poll {

// A value to pick out of a decoded M-Bus frame by its DIF, DIFE, VIF and
// VIFE texts (two hexadecimal digits each).
struct ExtractConf {
  std::string key;
  std::string dif;                // empty: any DIF
  std::vector<std::string> dife;  // empty: any DIFEs
  std::string vif;
  std::vector<std::string> vife;  // empty: any VIFEs
  double scale = 0;               // 0: unscaled
  std::string outputUnit;
  std::string dimensions;
};

struct PollDeviceConf {
  std::string uri;
  std::string topic;
  std::string presenceTopic;
  std::vector<std::string> addresses;
  std::vector<ExtractConf> extract;
  std::string profile;
  // BACnet: "true" subscribes to changes of the objects read, for
  // cov_lifetime at a time (checked with the job).
  std::string cov{};
  std::string covLifetime{};
};

// Every field has an initializer, so that a caller names only what it sets.
struct PollNATSConfig {
  std::string url{};
  std::string creds{};
  std::string nkey{};
  std::string user{};
  std::string password{};
  std::string holdLimit{};     // what the client holds while the server is away, e.g. "8MB"
  std::string pingInterval{};  // checked by natsSettings (poll/nats.hpp), as the next three
  std::string ackWait{};
  std::string jetstream{};
  std::string stream{};
  bool operator==(const PollNATSConfig&) const = default;
};

// Texts as written; their checks and defaults are the MQTT link's. Every
// field has an initializer, so that a caller names only what it sets.
struct PollMQTTConfig {
  std::string url{};
  std::string clientID{};
  std::string user{};
  std::string password{};  // empty: MQTT_PASSWORD
  std::string caFile{};
  std::string certFile{};
  std::string keyFile{};
  std::string qos{};
  std::string keepalive{};
  std::string statusTopic{};
  std::string holdLimit{};
  std::string homeAssistant{};        // "true": announce the values to Home Assistant
  std::string homeAssistantPrefix{};  // its discovery prefix
  bool operator==(const PollMQTTConfig&) const = default;
};

// Served for Prometheus when the section is present.
struct PollMetricsConfig {
  std::string listen;  // "127.0.0.1:9464"
  bool operator==(const PollMetricsConfig&) const = default;
};

struct PollConfig {
  std::string interval;
  std::string delay;
  std::string concurrency;  // port groups read at the same time
  // Which servers to publish to: those whose section is present, NATS when
  // neither is.
  bool hasNATS = false;
  bool hasMQTT = false;
  bool hasMetrics = false;
  PollNATSConfig nats;
  PollMQTTConfig mqtt;
  PollMetricsConfig metrics;
  std::vector<PollDeviceConf> devices;
  // One per unknown key: `unknown key "adresses" in device[0] (did you mean "addresses"?)`.
  std::vector<std::string> warnings;
};

// Parses YAML text that has already been expanded. Errors are the YAML
// reader's or name the line and key: `line 4: addresses: expected a list of texts`.
Result<PollConfig> parsePollConfig(std::string_view text);

// Reads the file, expands environment references, parses it and checks that
// it names devices; an empty interval becomes "5m".
Result<PollConfig> loadPollConfig(const std::string& path, const EnvLookup& env = processEnvValue);

}  // namespace korvane::poll
