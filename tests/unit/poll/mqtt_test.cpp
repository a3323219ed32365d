#include "poll/mqtt.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvane::poll {
namespace {

std::string noEnv(std::string_view) {
  return "";
}

TEST(MqttSettings, DefaultsFromTheHostAndTheConfigurationFile) {
  auto s = mqttSettings({}, "/etc/korvane/mysite.yaml", "gw1",
                        [](std::string_view name) { return name == "MQTT_PASSWORD" ? "pw" : ""; });
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->clientID, "korvane-gw1-mysite");
  EXPECT_EQ(s->statusTopic, "korvane/korvane-gw1-mysite/status");
  EXPECT_EQ(s->qos, 1);
  EXPECT_EQ(s->keepaliveSeconds, 15);
  EXPECT_EQ(s->password, "pw");
  ASSERT_EQ(s->brokers.size(), 1u);
  EXPECT_EQ(s->brokers[0].host, "127.0.0.1");
  EXPECT_EQ(s->brokers[0].port, 1883);
  EXPECT_FALSE(s->tls);
}

TEST(MqttSettings, SeveralBrokersTheirPortsAndAPasswordInTheURL) {
  PollMQTTConfig c;
  c.url = "mqtts://u:secret@a, mqtts://b:9000";
  c.password = "from-file";
  c.qos = "0";
  c.keepalive = "1m";
  auto s = mqttSettings(c, "x.yaml", "h", noEnv);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(s->tls);
  ASSERT_EQ(s->brokers.size(), 2u);
  EXPECT_EQ(s->brokers[0].port, 8883);
  EXPECT_EQ(s->brokers[1].port, 9000);
  EXPECT_EQ(s->user, "u");
  EXPECT_EQ(s->password, "secret");
  EXPECT_EQ(s->shownURLs, "mqtts://u:xxxxx@a,mqtts://b:9000");
  EXPECT_EQ(s->qos, 0);
  EXPECT_EQ(s->keepaliveSeconds, 60);
}

TEST(MqttSettings, HomeAssistantsPrefixAndWhatToSubscribeTo) {
  auto off = mqttSettings({.homeAssistant = "false"}, "x.yaml", "h", noEnv);
  ASSERT_TRUE(off) << off.error().message();
  EXPECT_EQ(off->homeAssistantPrefix, "");
  EXPECT_TRUE(off->subscriptions.empty());
  auto on = mqttSettings({.homeAssistant = "true"}, "x.yaml", "h", noEnv);
  ASSERT_TRUE(on) << on.error().message();
  EXPECT_EQ(on->homeAssistantPrefix, "homeassistant");
  EXPECT_EQ(on->subscriptions,
            (std::vector<std::string>{"homeassistant/status", "homeassistant/sensor/+/config"}));
  auto own = mqttSettings({.homeAssistant = "true", .homeAssistantPrefix = "site/ha"}, "x.yaml",
                          "h", noEnv);
  ASSERT_TRUE(own) << own.error().message();
  EXPECT_EQ(own->subscriptions,
            (std::vector<std::string>{"site/ha/status", "site/ha/sensor/+/config"}));
}

TEST(MqttSettings, BadValuesNameTheirKey) {
  const struct {
    PollMQTTConfig c;
    std::string want;
  } cases[] = {
      {{.url = "nats://h:1"},
       R"(mqtt url "nats://h:1": want mqtt://host[:port] or mqtts://host[:port])"},
      {{.url = "mqtt://u:pw@h:0"}, R"(mqtt url "mqtt://u:xxxxx@h:0": want a port from 1 to 65535)"},
      {{.url = "mqtt://a,mqtts://b"},
       R"(mqtt url "mqtts://b": mqtt:// and mqtts:// URLs cannot be mixed)"},
      {{.url = " , "}, R"(mqtt url "": want mqtt://host[:port] or mqtts://host[:port])"},
      {{.caFile = "ca.pem"}, R"(mqtt ca_file "ca.pem": needs mqtts:// URLs)"},
      {{.url = "mqtts://h", .certFile = "c.pem"},
       "mqtt cert_file and key_file: give both or neither"},
      {{.qos = "2"}, R"(invalid mqtt qos "2": want 0 or 1)"},
      {{.keepalive = "2s"},
       R"(invalid mqtt keepalive "2s": want whole seconds from 5s to 18h12m15s)"},
      {{.keepalive = "10.5s"},
       R"(invalid mqtt keepalive "10.5s": want whole seconds from 5s to 18h12m15s)"},
      {{.keepalive = "30"},
       R"(invalid mqtt keepalive "30": want whole seconds from 5s to 18h12m15s)"},
      {{.statusTopic = "svc/#"},
       R"(mqtt status_topic "svc/#": mqtt cannot carry topic "svc/#": it holds the wildcard "#")"},
      {{.homeAssistant = "yes"}, R"(invalid mqtt homeassistant "yes": want true or false)"},
      {{.homeAssistantPrefix = "ha"},
       R"(mqtt homeassistant_prefix "ha": needs homeassistant: true)"},
      {{.homeAssistant = "true", .homeAssistantPrefix = "ha/+"},
       R"(mqtt homeassistant_prefix "ha/+": mqtt cannot carry topic "ha/+": it holds the wildcard "+")"},
      {{.homeAssistant = "true", .homeAssistantPrefix = "ha/"},
       R"(mqtt homeassistant_prefix "ha/": no "/" at its start or end)"},
  };
  for (const auto& c : cases) {
    auto s = mqttSettings(c.c, "x.yaml", "h", noEnv);
    ASSERT_FALSE(s) << c.want;
    EXPECT_EQ(s.error().message(), c.want);
  }
}

}  // namespace
}  // namespace korvane::poll
