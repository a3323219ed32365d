/*
 * Checks the mqtt section of the configuration and fills its gaps, giving complete settings or the
 * first error met. mqttSettings passes one MqttSettings through the helpers, and their order
 * matters: the section's credentials go in before readURLs, which may replace them, and readURLs
 * decides on TLS before readTLSFiles asks for it. The default status topic is built from the
 * client ID, so it comes after that.
 */
#include "poll/mqtt.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "base/duration.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "poll/split.hpp"
#include "poll/switch.hpp"

namespace korvane::poll {

namespace {

constexpr int minKeepalive = 5;  // what the client library accepts
constexpr int maxKeepalive = 65535;

Result<int> parseQoS(const std::string& text) {
  if (text.empty()) return 1;
  if (text == "0" || text == "1") return text == "1" ? 1 : 0;
  return fail(errorf("invalid mqtt qos {}: want 0 or 1", quote(text)));
}

Result<int> parseKeepalive(const std::string& text) {
  if (text.empty()) return defaultKeepaliveSeconds;
  auto d = parseDuration(text);
  const auto invalid = [&text] {
    return errorf("invalid mqtt keepalive {}: want whole seconds from 5s to 18h12m15s",
                  quote(text));
  };
  // The remainder test refuses parts of a second, so 7500ms fails though it is within the range.
  if (!d || *d % std::chrono::seconds(1) != Duration::zero()) return fail(invalid());
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*d).count();
  // Checked before the cast to int. The upper bound is the message's 18h12m15s: 64800 + 720 + 15 =
  // 65535.
  if (seconds < minKeepalive || seconds > maxKeepalive) return fail(invalid());
  return static_cast<int>(seconds);
}

// The brokers of the comma-separated URLs, all mqtt:// or all mqtts://.
Result<> readURLs(std::string_view text, MqttSettings& s) {
  const std::vector<std::string_view> items = splitTrimmed(text);
  for (size_t i = 0; i < items.size(); ++i) {
    auto url = parseUrl(items[i]);
    // A URL that cannot be parsed cannot be masked either, so errors show a fixed text instead of
    // what may hold a password.
    const std::string shown = url ? url->redacted() : "(redacted)";
    const auto bad = [&shown](std::string_view why) {
      return errorf("mqtt url {}: {}", quote(shown), why);
    };
    if (!url || (url->scheme != "mqtt" && url->scheme != "mqtts") || url->hostname().empty()) {
      return fail(bad("want mqtt://host[:port] or mqtts://host[:port]"));
    }
    const bool tls = url->scheme == "mqtts";
    // The first URL sets the mode for all, since the settings hold one tls flag; each later one
    // must agree.
    if (i > 0 && tls != s.tls) return fail(bad("mqtt:// and mqtts:// URLs cannot be mixed"));
    s.tls = tls;
    int port = tls ? 8883 : 1883;
    if (!url->port().empty()) {
      auto n = parseInt(url->port(), 10, 32);
      if (!n || *n < 1 || *n > 65535) return fail(bad("want a port from 1 to 65535"));
      port = static_cast<int>(*n);
    }
    // The settings hold one login for all brokers, so the last URL that names a user or a password
    // wins, each on its own.
    if (!url->user.empty()) s.user = url->user;
    if (url->password) s.password = *url->password;
    s.brokers.push_back({url->hostname(), port, shown});
    s.shownURLs += (i > 0 ? "," : "") + shown;
  }
  return {};
}

Result<> readTLSFiles(const PollMQTTConfig& c, MqttSettings& s) {
  const std::pair<std::string_view, const std::string*> files[] = {
      {"ca_file", &c.caFile}, {"cert_file", &c.certFile}, {"key_file", &c.keyFile}};
  for (const auto& [key, value] : files) {
    if (!value->empty() && !s.tls) {
      return fail(errorf("mqtt {} {}: needs mqtts:// URLs", key, quote(*value)));
    }
  }
  // True when just one of the two is set; a ca_file alone passes.
  if (c.certFile.empty() != c.keyFile.empty()) {
    return fail(Error("mqtt cert_file and key_file: give both or neither"));
  }
  s.caFile = c.caFile;
  s.certFile = c.certFile;
  s.keyFile = c.keyFile;
  return {};
}

Result<> readHomeAssistant(const PollMQTTConfig& c, MqttSettings& s) {
  if (!TRY(parseSwitch("mqtt homeassistant", c.homeAssistant))) {
    if (!c.homeAssistantPrefix.empty()) {
      return fail(errorf("mqtt homeassistant_prefix {}: needs homeassistant: true",
                         quote(c.homeAssistantPrefix)));
    }
    return {};
  }
  s.homeAssistantPrefix = c.homeAssistantPrefix.empty() ? std::string(homeAssistantDefaultPrefix)
                                                        : c.homeAssistantPrefix;
  const std::string& prefix = s.homeAssistantPrefix;
  if (auto ok = checkMQTTTopic(prefix); !ok) {
    return fail(wrapf(ok.error(), "mqtt homeassistant_prefix {}", quote(prefix)));
  }
  // front and back need a non-empty prefix, which the default above ensures. A prefix "ha/" would
  // make "ha//status", a topic with an empty level.
  if (prefix.front() == '/' || prefix.back() == '/') {
    return fail(
        errorf("mqtt homeassistant_prefix {}: no \"/\" at its start or end", quote(prefix)));
  }
  // Home Assistant says "online" here when it starts; the retained
  // configurations tell which sensors were announced before.
  s.subscriptions = {prefix + "/status", prefix + "/sensor/+/config"};
  return {};
}

}  // namespace

Result<MqttSettings> mqttSettings(const PollMQTTConfig& c, std::string_view configPath,
                                  std::string_view hostName, const EnvLookup& env) {
  MqttSettings s;
  s.user = c.user;
  s.password = c.password.empty() ? env("MQTT_PASSWORD").value_or("") : c.password;
  TRY(readURLs(c.url.empty() ? defaultMQTTURL : std::string_view(c.url), s));
  TRY(readTLSFiles(c, s));
  s.qos = TRY(parseQoS(c.qos));
  s.keepaliveSeconds = TRY(parseKeepalive(c.keepalive));
  s.clientID = c.clientID;
  if (s.clientID.empty()) {
    // With host gw1 and plant.yaml this gives korvane-gw1-plant, and the default status topic
    // below becomes korvane/korvane-gw1-plant/status.
    s.clientID =
        fmt::format("korvane-{}-{}", hostName, std::filesystem::path(configPath).stem().string());
  }
  s.statusTopic =
      c.statusTopic.empty() ? fmt::format("korvane/{}/status", s.clientID) : c.statusTopic;
  if (auto ok = checkMQTTTopic(s.statusTopic); !ok) {
    return fail(wrapf(ok.error(), "mqtt status_topic {}", quote(s.statusTopic)));
  }
  TRY(readHomeAssistant(c, s));
  return s;
}

}  // namespace korvane::poll
