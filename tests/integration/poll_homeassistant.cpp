// Home Assistant's MQTT discovery from korvane poll, against mosquitto: the
// configuration messages of an M-Bus heat meter through the shipped
// profile, a water meter through extract rules, Modbus units with and
// without device identification and a BACnet device, each checked key by
// key against Home Assistant's discovery
// schema for sensors; a sensor removed from the configuration; and the
// configurations sent again when Home Assistant comes online.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "integration/bacnet_sim.hpp"
#include "integration/mbus_sim_process.hpp"
#include "integration/mqtt_harness.hpp"
#include "integration/poll_harness.hpp"

namespace korvane::test {
namespace {

using Json = nlohmann::json;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;
using ::testing::Not;

// Home Assistant's MQTT sensor, as its documentation gives it: the keys a
// discovery message may hold, and per device class the units and state
// classes it accepts.
const std::set<std::string> sensorKeys = {
    "availability",  "availability_mode", "device",      "device_class", "name",
    "origin",        "state_class",       "state_topic", "unique_id",    "unit_of_measurement",
    "value_template"};
// Keys allowed inside a configuration's nested device object. checkSchema holds each key there
// against this set, so a new device field in poll's output fails the tests until it is listed
// here.
const std::set<std::string> deviceKeys = {"identifiers", "manufacturer",  "model",
                                          "name",        "serial_number", "sw_version",
                                          "hw_version",  "suggested_area"};
// What one device class accepts. checkSchema reads a missing unit or state class as an empty
// string, which no set below holds, so a sensor with a device class has to carry both.
struct ClassRule {
  std::set<std::string> units;
  std::set<std::string> stateClasses;
};
// Units are compared as exact text, so "m³" matches and "m3" does not. A unit that a class does
// not list, such as "L/h" for volume_flow_rate, may be announced only without that device class.
const std::map<std::string, ClassRule> deviceClasses = {
    {"energy",
     {{"J", "kJ", "MJ", "GJ", "Wh", "kWh", "MWh", "GWh", "TWh", "cal", "kcal", "Mcal", "Gcal"},
      {"total", "total_increasing"}}},
    {"power", {{"W", "kW", "MW", "GW", "TW", "BTU/h"}, {"measurement"}}},
    {"temperature", {{"°C", "°F", "K"}, {"measurement"}}},
    {"volume", {{"L", "mL", "gal", "fl. oz.", "m³", "ft³", "CCF"}, {"total", "total_increasing"}}},
    {"water", {{"L", "gal", "m³", "ft³", "CCF"}, {"total", "total_increasing"}}},
    {"gas", {{"m³", "ft³", "CCF"}, {"total", "total_increasing"}}},
    {"volume_flow_rate", {{"m³/h", "ft³/min", "L/min", "gal/min"}, {"measurement"}}},
    {"voltage", {{"V", "mV"}, {"measurement"}}},
    {"current", {{"A", "mA"}, {"measurement"}}},
    {"humidity", {{"%"}, {"measurement"}}},
};
// Checked apart from the device classes, because a sensor may have a state class and no device
// class, as the water meter's flow does with "measurement".
const std::set<std::string> stateClasses = {"measurement", "total", "total_increasing"};
// Used with regex_match, so the whole id has to fit and an empty one fails. The hyphen stands last
// in the brackets to be taken literally.
const std::regex objectID("[A-Za-z0-9_-]+");

// An address as a piece of a unique_id: "127.0.0.1:4000" gives "127_0_0_1_4000".
std::string homeAssistantPart(const std::string& text) {
  // Replaces one character at a time, without joining runs: "a::b" gives "a__b". Different texts
  // can therefore give the same part, for example "a.b" and "a:b".
  return std::regex_replace(text, std::regex("[^A-Za-z0-9_-]"), "_");
}

// Writes the configuration into the scratch directory and starts poll on it with the profiles of
// the source tree. A second call with the same name overwrites the first file. `extra` goes last
// on the command line; without "--once" there the process keeps running, and the Child's
// destructor kills it.
Child startPoll(const Scratch& dir, const std::string& name, const std::string& yaml,
                const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"poll", "--config", dir.write(name, yaml), "--profile-dir",
                                   std::string(KORVANE_SOURCE_DIR) + "/profiles"};
  args.insert(args.end(), extra.begin(), extra.end());
  // The nullopt removes MQTT_PASSWORD from the inherited environment, so a password set in the
  // shell that runs the tests cannot reach poll. The Child is returned as an unnamed temporary
  // because it can be neither copied nor moved; a named local would not compile here.
  return Child(KORVANE_BIN, args, {{"MQTT_PASSWORD", std::nullopt}});
}

// The last non-empty configuration on each discovery topic, by unique_id.
std::map<std::string, Json> configs(const MqttSubscriber& sub) {
  std::map<std::string, Json> out;
  for (const Message& m : sub.messages()) {
    // An empty payload is how a sensor is removed. Skipping it means that a removed sensor stays
    // in this map with its last configuration, so removals have to be checked on the topic itself,
    // with waitLatest(topic, "").
    if (!m.subject.starts_with("homeassistant/sensor/") || m.payload.empty()) continue;
    Json config = Json::parse(m.payload);
    // Ties the topic to the id inside the message. A message without unique_id counts as "" and
    // fails here, unless its topic has an empty segment in that place too.
    EXPECT_EQ(m.subject, "homeassistant/sensor/" + config.value("unique_id", "") + "/config");
    out[config.value("unique_id", "")] = config;
  }
  return out;
}

// One configuration against the schema, and its state topic against what
// poll published there: the template's field is in the state message.
void checkSchema(const Json& config, const std::string& status, const MqttSubscriber& sub) {
  // The ASSERT lines leave only this function, so the caller's loop goes on with the next sensor.
  // The trace adds the sensor's id to each failure reported from here on.
  const std::string id = config.value("unique_id", "");
  SCOPED_TRACE(id);
  for (const auto& [key, _] : config.items()) EXPECT_TRUE(sensorKeys.contains(key)) << key;
  EXPECT_TRUE(std::regex_match(id, objectID));
  ASSERT_TRUE(config.contains("state_topic"));
  // Any template other than the plain value one is taken for "decoded" here, and the next check
  // then compares the full text. A template reading value_json.raw would thus set the field to
  // "decoded" and fail below.
  const std::string field =
      config["value_template"] == "{{ value_json.value }}" ? "value" : "decoded";
  EXPECT_TRUE(config["value_template"] == "{{ value_json." + field + " }}");
  const std::vector<std::string> states = sub.on(config["state_topic"]);
  ASSERT_FALSE(states.empty()) << config["state_topic"];
  // Looks at the latest state message only. The check above that there is one has to come first,
  // since back() on an empty vector is undefined.
  EXPECT_TRUE(Json::parse(states.back()).contains(field)) << states.back();
  if (config.contains("device_class")) {
    const auto rule = deviceClasses.find(config["device_class"]);
    ASSERT_NE(rule, deviceClasses.end()) << config["device_class"];
    EXPECT_TRUE(rule->second.units.contains(config.value("unit_of_measurement", "")));
    EXPECT_TRUE(rule->second.stateClasses.contains(config.value("state_class", "")));
  }
  if (config.contains("state_class")) {
    EXPECT_TRUE(stateClasses.contains(config["state_class"]));
  }
  ASSERT_TRUE(config["availability"].is_array());
  // The first entry is the service's own status topic and holds nothing but the topic. A device's
  // presence topic, where it has one, comes after it.
  EXPECT_EQ(config["availability"][0], Json({{"topic", status}}));
  // With "all", Home Assistant shows the sensor as available only while both the service and the
  // device are. With a single topic the mode makes no difference, so it is not asked for.
  if (config["availability"].size() > 1) {
    EXPECT_EQ(config["availability_mode"], "all");
  }
  const Json& device = config["device"];
  for (const auto& [key, _] : device.items()) EXPECT_TRUE(deviceKeys.contains(key)) << key;
  // Home Assistant groups sensors into one device by this identifier, so the sensors of one meter
  // have to share it. The tests below compare its exact value.
  ASSERT_EQ(device["identifiers"].size(), 1u);
  EXPECT_TRUE(std::regex_match(device["identifiers"][0].get<std::string>(), objectID));
  EXPECT_FALSE(device.value("name", "").empty());
  EXPECT_EQ(config["origin"]["name"], "korvane");
}

// The keys of a configuration that say what the value is.
Json what(const Json& config) {
  // Starts as an empty object, so a configuration with none of the keys gives {} and not null.
  // Keys that are missing stay missing, which lets a comparison also prove absence: {"name":
  // "holding 0"} says that there is no unit, device class or state class.
  Json out = Json::object();
  for (const char* key : {"name", "unit_of_measurement", "device_class", "state_class"}) {
    if (config.contains(key)) out[key] = config[key];
  }
  return out;
}

// One list item for the "devices:" section, indented to follow that line directly. Only GW is
// filled in here; the words in double braces are left for poll to expand. fill() searches again
// after each replacement, so a value must not contain its own placeholder.
std::string heatMeter(const std::string& gateway) {
  return fill(R"(  - uri: 'mbus+tcp://GW?timeout=1s'
    topic: 'heat/{{.Address}}/{{.Key}}'
    presence_topic: 'heat/{{.Address}}/presence'
    addresses: [mbus/1]
    profile: heat-meter
)",
              {{"GW", gateway}});
}

// Puts the water meter behind the same gateway as the heat meter, at another address. It has no
// presence_topic, so its sensors depend on the service's status alone. The rules are inserted as
// they are and must bring their own indentation and final line break.
std::string meters(const std::string& gateway, const std::string& waterRules) {
  return heatMeter(gateway) + fill(R"(  - uri: 'mbus+tcp://GW?timeout=1s'
    topic: 'water/{{.Address}}/{{.Key}}'
    addresses: [mbus/2]
    extract:
RULES)",
                                   {{"GW", gateway}, {"RULES", waterRules}});
}

// Each rule covers one case: a volume whose unit is respelled from m3 to m³, a flow in a unit
// without a matching device class, and a key whose space cannot stand in an id. The first and the
// last name the same vif, so two keys come from one.
constexpr std::string_view waterRules =
    "      - {key: volume, vif: '13', output_unit: m3, dimensions: volume}\n"
    "      - {key: flow, vif: '3b', output_unit: 'l/h', dimensions: volume_flow}\n"
    "      - {key: 'odd key', vif: '13', output_unit: C, dimensions: temperature}\n";

TEST(PollHomeAssistant, EveryValueAnnouncedAsASensorHomeAssistantAccepts) {
  // Declared first so that it is destroyed last: the processes started below are ended before
  // their directory is removed.
  Scratch dir;
  MosquittoBroker broker(dir);
  MBusSim gateway({"--tcp", "0"});
  // Registers 0 and 1 together are 0x41A40000, which is 20.5 as a big-endian 32-bit float. The
  // second simulator holds the same registers and differs only in its identification, so a
  // difference between the two announced devices comes from that.
  ModbusSim modbus({"--holding", "0=0x41A4,1=0"});
  ModbusSim identified({"--holding", "0=0x41A4,1=0", "--ident", "Korvane Labs,KV-PUMP,1.4"});
  BACnetSim bacnet({"--file", std::string(KORVANE_TEST_DATA) + "/sim/bacnet-plant.objects"});
  // Subscribed before poll starts, so it sees each message as it is published and not just what
  // the broker kept.
  MqttSubscriber sub(broker.port());
  const std::string yaml =
      "mqtt: {url: '" + broker.url() + "', client_id: site, homeassistant: true}\ndevices:\n" +
      meters(gateway.tcp, std::string(waterRules)) +
      fill(R"(  - uri: 'modbus+tcp://SIM?unit=1'
    topic: 'pump/{{.Kind}}/{{.Addr}}'
    addresses: [holding/0@f32be, holding/2]
  - uri: 'bacnet+ip://BAC?device=1234'
    topic: 'ahu/{{.Addr}}'
    addresses: [bacnet/av1, bacnet/ai2, bacnet/ai3, bacnet/av10, bacnet/bi1, bacnet/av1.name]
  - uri: 'modbus+tcp://SIM?unit=1'
    topic: 'batch/{{.Host}}'
    addresses: [holding/0@f32be]
  - uri: 'modbus+tcp://IDENT?unit=1'
    topic: 'drive/{{.Kind}}/{{.Addr}}'
    addresses: [holding/0@f32be]
)",
           {{"SIM", modbus.address}, {"BAC", bacnet.address}, {"IDENT", identified.address}});
  Child poll = startPoll(dir, "site.yaml", yaml, {"--once"});
  // wait() returns an exit status only after both output pipes were read to their end, so the
  // checks on poll.err() below need no waiting of their own.
  ASSERT_EQ(poll.wait(20'000ms), 0) << poll.err();
  const std::string status = "korvane/site/status";
  // "offline" is the status left behind when the run is over. Waiting for it gives the subscriber
  // time to receive what was published before, so that configs(sub) is not read too early.
  ASSERT_TRUE(sub.waitLatest(status, "offline"));

  const std::map<std::string, Json> all = configs(sub);
  for (const auto& [id, config] : all) checkSchema(config, status, sub);
  // Kept by the broker for Home Assistant, whenever it starts.
  MqttSubscriber late(broker.port());
  ASSERT_TRUE(eventually([&] { return configs(late) == all; }));
  // A broker sets the retain flag on stored messages it hands to a new subscription. As poll has
  // ended by now, everything that reaches this late subscriber has to come from the store.
  for (const Message& m : late.messages()) EXPECT_TRUE(m.retained) << m.subject;

  const std::string heat = "korvane_mbus_tcp_" + homeAssistantPart(gateway.tcp) + "_mbus_1_";
  const std::string water = "korvane_mbus_tcp_" + homeAssistantPart(gateway.tcp) + "_mbus_2_";
  const std::string pump = "korvane_modbus_tcp_" + homeAssistantPart(modbus.address) + "_unit1_";
  const std::string ahu =
      "korvane_bacnet_ip_" + homeAssistantPart(bacnet.address) + "_device1234_bacnet_";
  // Exact expectations for the sensors worth naming. A space in a key becomes an underscore ("odd
  // key" gives "odd_key"), while the dot in bacnet/av1.name becomes a hyphen in both the id and
  // the name.
  const std::map<std::string, Json> want = {
      {heat + "energy",
       {{"name", "energy"},
        {"unit_of_measurement", "kWh"},
        {"device_class", "energy"},
        {"state_class", "total_increasing"}}},
      {heat + "volume",
       {{"name", "volume"},
        {"unit_of_measurement", "m³"},
        {"device_class", "volume"},
        {"state_class", "total_increasing"}}},
      {heat + "power",
       {{"name", "power"},
        {"unit_of_measurement", "W"},
        {"device_class", "power"},
        {"state_class", "measurement"}}},
      {heat + "flow_temp",
       {{"name", "flow_temp"},
        {"unit_of_measurement", "°C"},
        {"device_class", "temperature"},
        {"state_class", "measurement"}}},
      {heat + "temp_difference",
       {{"name", "temp_difference"}, {"unit_of_measurement", "K"}, {"state_class", "measurement"}}},
      // The water meter's volume is water; litres per hour are no flow
      // rate Home Assistant knows, nor "C" a temperature unit.
      {water + "volume",
       {{"name", "volume"},
        {"unit_of_measurement", "m³"},
        {"device_class", "water"},
        {"state_class", "total_increasing"}}},
      {water + "flow",
       {{"name", "flow"}, {"unit_of_measurement", "L/h"}, {"state_class", "measurement"}}},
      {water + "odd_key",
       {{"name", "odd key"}, {"unit_of_measurement", "C"}, {"state_class", "measurement"}}},
      {pump + "holding_0_f32be", {{"name", "holding 0"}}},
      // BACnet objects in the units the device gives them.
      {ahu + "av1",
       {{"name", "av1"},
        {"unit_of_measurement", "°C"},
        {"device_class", "temperature"},
        {"state_class", "measurement"}}},
      {ahu + "ai2",
       {{"name", "ai2"},
        {"unit_of_measurement", "%"},
        {"device_class", "humidity"},
        {"state_class", "measurement"}}},
      {ahu + "ai3",
       {{"name", "ai3"},
        {"unit_of_measurement", "m³/h"},
        {"device_class", "volume_flow_rate"},
        {"state_class", "measurement"}}},
      {ahu + "av10",
       {{"name", "av10"},
        {"unit_of_measurement", "kWh"},
        {"device_class", "energy"},
        {"state_class", "total_increasing"}}},
      {ahu + "bi1", {{"name", "bi1"}}},
      {ahu + "av1-name", {{"name", "av1-name"}}},
  };
  std::map<std::string, Json> got;
  for (const auto& [id, config] : all) got[id] = what(config);
  // A superset check, because more sensors are announced than are listed. Of the 23 counted below,
  // 15 are in the list and one belongs to the identified Modbus unit; the other seven are covered
  // by checkSchema and by the count.
  EXPECT_THAT(got, IsSupersetOf(want));
  // The raw register carries no single value, a batch no message per value.
  EXPECT_EQ(all.size(), 23u) << poll.err();
  EXPECT_THAT(poll.err(), HasSubstr("holding/2: no sensor, as its message carries no single"));
  EXPECT_THAT(poll.err(), HasSubstr("no sensors, as it publishes its addresses in one batch"));
  EXPECT_THAT(poll.err(), HasSubstr("key \"odd key\": \"odd_key\" in its unique_id and topic"));

  // Devices from what they told: the meter's header, the profile's model.
  const Json& meter = all.at(heat + "energy")["device"];
  EXPECT_EQ(meter["manufacturer"], "KRV");
  EXPECT_EQ(meter["serial_number"], "10000001");
  EXPECT_EQ(meter["model"], "M-Bus heat meter (EN 1434)");
  // The device's identifier is the sensors' common prefix without its trailing underscore.
  EXPECT_EQ(meter["identifiers"][0], heat.substr(0, heat.size() - 1));
  EXPECT_EQ(all.at(water + "volume")["device"]["serial_number"], "10000002");
  // A Modbus unit without device identification is named by where it is.
  const Json& unnamed = all.at(pump + "holding_0_f32be")["device"];
  // Compares the whole object, so a manufacturer or model key with an empty or made-up value would
  // fail as well.
  EXPECT_EQ(unnamed, Json({{"identifiers", Json::array({pump.substr(0, pump.size() - 1)})},
                           {"name", "Modbus unit 1 at " + modbus.address}}));
  // A unit without identification is an ordinary case: poll must not mention it on standard error.
  EXPECT_THAT(poll.err(), Not(HasSubstr("identification")));
  const std::string drive =
      "korvane_modbus_tcp_" + homeAssistantPart(identified.address) + "_unit1";
  // The three comma-separated parts given to the simulator come back as manufacturer, model and
  // sw_version. The name still tells where the unit is, as for the unnamed one.
  EXPECT_EQ(all.at(drive + "_holding_0_f32be")["device"],
            Json({{"identifiers", Json::array({drive})},
                  {"manufacturer", "Korvane Labs"},
                  {"model", "KV-PUMP"},
                  {"sw_version", "1.4"},
                  {"name", "Modbus unit 1 at " + identified.address}}));
  const Json& controller = all.at(ahu + "av1")["device"];
  EXPECT_EQ(controller["manufacturer"], "Korvane Labs");
  EXPECT_EQ(controller["model"], "SIM-PLANT 2");
  EXPECT_EQ(controller["name"], "BACnet device 1234 at " + bacnet.address);
  // Availability: the service, and the meter's own presence where it has one.
  EXPECT_EQ(all.at(heat + "energy")["availability"][1]["topic"], "heat/1/presence");
  // One entry, the service's status, since the water meter has no presence topic. The heat meter's
  // second entry is its presence_topic with the address filled in: mbus/1 gives heat/1/presence.
  EXPECT_EQ(all.at(water + "volume")["availability"].size(), 1u);
}

// A BACnet profile's points are objects of their own: each is announced
// once, on its object's topic, and a derived value once, as the device
// object's.
TEST(PollHomeAssistant, ABACnetProfileAnnouncesEachPointOnceOnItsObjectsTopic) {
  Scratch dir;
  MosquittoBroker broker(dir);
  BACnetSim bacnet({"--file", std::string(KORVANE_TEST_DATA) + "/sim/bacnet-plant.objects"});
  MqttSubscriber sub(broker.port());
  // Has to exist before the profile is written, as Scratch::write opens the file and creates no
  // directories.
  std::filesystem::create_directory(dir.path() + "/profiles");
  // The configuration refers to this profile by its file name without the extension, "plant". The
  // derived value takes one point twice, so a single reading is enough to compute it.
  dir.write("profiles/plant.json", R"({"schema": "korvane.profile/v1",
    "device": {"manufacturer": "Korvane Labs", "model": "SIM-PLANT 2", "protocol": "bacnet"},
    "meta": {"version": "1.0.0"},
    "points": {"energy": {"addr": "bacnet/av10", "unit": "kWh", "dimensions": "energy"},
               "outside_air": {"addr": "bacnet/ai1", "unit": "°C", "dimensions": "temperature"}},
    "derived": {"outside_max": {"function": "max", "inputs": ["outside_air", "outside_air"], "unit": "°C",
                                "dimensions": "temperature"}}})");
  const std::string yaml = "mqtt: {url: '" + broker.url() +
                           "', client_id: site, homeassistant: true}\ndevices:\n"
                           "  - uri: 'bacnet+ip://" +
                           bacnet.address +
                           "?device=1234'\n"
                           "    topic: 'plant/{{.Address}}/{{.Key}}'\n"
                           "    profile: plant\n";
  // Started directly and not through startPoll, which would pass the source tree's profile
  // directory instead of the scratch one.
  Child poll(KORVANE_BIN,
             {"poll", "--config", dir.write("site.yaml", yaml), "--profile-dir",
              dir.path() + "/profiles", "--once"},
             {{"MQTT_PASSWORD", std::nullopt}});
  ASSERT_EQ(poll.wait(20'000ms), 0) << poll.err();
  ASSERT_TRUE(sub.waitLatest("korvane/site/status", "offline"));

  const std::string device =
      "korvane_bacnet_ip_" + homeAssistantPart(bacnet.address) + "_device1234_bacnet_";
  std::map<std::string, std::string> stateTopics;
  for (const auto& [id, config] : configs(sub)) stateTopics[id] = config["state_topic"];
  // Equality of the whole maps, so an extra sensor fails as much as a missing one. The point
  // "energy" at bacnet/av10 has both address and key in its id, "av10_energy", and in its topic,
  // plant/av10/energy; the derived value has dev1234 in the address's place.
  EXPECT_EQ(stateTopics, (std::map<std::string, std::string>{
                             {device + "av10_energy", "plant/av10/energy"},
                             {device + "ai1_outside_air", "plant/ai1/outside_air"},
                             {device + "dev1234_outside_max", "plant/dev1234/outside_max"},
                         }))
      << poll.err();
  // And each topic is one the service published on.
  for (const auto& [id, topic] : stateTopics) EXPECT_FALSE(sub.on(topic).empty()) << topic;
}

TEST(PollHomeAssistant, ARemovedValueLosesItsSensorAndHomeAssistantOnlineGetsThemAgain) {
  Scratch dir;
  MosquittoBroker broker(dir);
  MBusSim gateway({"--tcp", "0"});
  MqttSubscriber sub(broker.port());
  // Shared by each configuration in this test, so the runs differ only in their interval and
  // devices. The prefix is written out here with the value that the other tests get without naming
  // one.
  const std::string mqtt = "mqtt: {url: '" + broker.url() + "', client_id: site, " +
                           "homeassistant: true, homeassistant_prefix: homeassistant}\n";
  // Another service's sensor on the same broker is none of ours.
  Child other(
      "mosquitto_pub",
      {"-p", std::to_string(broker.port()), "-r", "-t", "homeassistant/sensor/theirs/config", "-m",
       R"({"unique_id":"theirs","state_topic":"x","availability":[{"topic":"them"}]})"});
  // Waits for the publisher to finish, so the foreign sensor is already retained on the broker
  // when poll first connects.
  ASSERT_EQ(other.wait(10'000ms), 0) << other.err();
  const std::string water = "korvane_mbus_tcp_" + homeAssistantPart(gateway.tcp) + "_mbus_2_";
  const std::string flowTopic = "homeassistant/sensor/" + water + "flow/config";
  {
    Child poll =
        startPoll(dir, "site.yaml",
                  mqtt + "devices:\n" + meters(gateway.tcp, std::string(waterRules)), {"--once"});
    ASSERT_EQ(poll.wait(20'000ms), 0) << poll.err();
    ASSERT_TRUE(sub.waitFor(flowTopic));
  }
  const std::string volumeTopic = "homeassistant/sensor/" + water + "volume/config";
  // Counted before the second run, so that the wait further down asks for a newly published
  // configuration and is not met by one from the first run.
  const size_t volumeBefore = sub.on(volumeTopic).size();
  Child poll = startPoll(
      dir, "site.yaml",
      "interval: 1h\n" + mqtt + "devices:\n" +
          meters(gateway.tcp,
                 "      - {key: volume, vif: '13', output_unit: m3, dimensions: volume}\n"),
      {});
  // Needs a real message with an empty payload: waitLatest stays false on a topic that has none.
  // An empty retained message also clears the stored configuration on the broker.
  ASSERT_TRUE(sub.waitLatest(flowTopic, "")) << poll.err();
  EXPECT_THAT(poll.err(), HasSubstr("sensor " + water + "flow is configured no more: removed"));
  ASSERT_TRUE(sub.waitFor(volumeTopic, volumeBefore + 1)) << poll.err();
  // One presence message from each run. Waiting for the second makes sure that the reading at
  // start-up has got this far before "online" is sent; with an interval of an hour no further
  // reading is due, so the count can serve as a baseline.
  ASSERT_TRUE(sub.waitFor("heat/1/presence", 2)) << poll.err();

  // Home Assistant restarted: everything again, with no reading in between.
  const size_t volumeSeen = sub.on(volumeTopic).size();
  // Sent without -r, so it acts as a one-time event and is not kept for later subscribers.
  Child online("mosquitto_pub",
               {"-p", std::to_string(broker.port()), "-t", "homeassistant/status", "-m", "online"});
  ASSERT_EQ(online.wait(10'000ms), 0) << online.err();
  ASSERT_TRUE(sub.waitFor(volumeTopic, volumeSeen + 1)) << poll.err();
  EXPECT_EQ(sub.on("heat/1/presence").size(), 2u) << "read again";
  // Still just the one message published at the start: neither an empty payload to remove it nor a
  // second copy has arrived.
  EXPECT_EQ(sub.on("homeassistant/sensor/theirs/config").size(), 1u) << "not removed";
  // The first came from the earlier process and the last from the repeat, so the configuration has
  // to stay the same across a restart and a repeat.
  EXPECT_EQ(sub.on(volumeTopic).back(), sub.on(volumeTopic).front());

  // A reload that drops the water meter takes its sensor away at once.
  dir.write("site.yaml", "interval: 1h\n" + mqtt + "devices:\n" + heatMeter(gateway.tcp));
  // The file is complete by now, as Scratch::write closes its stream before returning. Signalled
  // any earlier, poll could read the old configuration again.
  poll.signal(SIGHUP);
  ASSERT_TRUE(sub.waitLatest(volumeTopic, "")) << poll.err();
  EXPECT_THAT(poll.err(), HasSubstr("sensor " + water + "volume is configured no more: removed"));
  const std::string energyTopic = "homeassistant/sensor/korvane_mbus_tcp_" +
                                  homeAssistantPart(gateway.tcp) + "_mbus_1_energy/config";
  // The heat meter is in all three configurations, so its sensor must never have received an empty
  // payload, neither at the second start nor at the reload.
  EXPECT_THAT(sub.on(energyTopic), Each(Not(IsEmpty())));
}

}  // namespace
}  // namespace korvane::test
