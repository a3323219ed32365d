// korvane poll publishing to a mosquitto broker: the same messages as over
// NATS, presence and the service's status retained, the last will, a
// password, an outage, and topics MQTT cannot carry.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "integration/mbus_sim_process.hpp"
#include "integration/mqtt_harness.hpp"
#include "integration/poll_harness.hpp"

namespace korvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

Child startPoll(const Scratch& dir, const std::string& yaml, const std::vector<std::string>& extra,
                std::map<std::string, std::optional<std::string>> env = {}) {
  std::vector<std::string> args = {"poll", "--config", dir.write("poll.yaml", yaml)};
  args.insert(args.end(), extra.begin(), extra.end());
  env.emplace("NATS_URL", std::nullopt);
  env.emplace("MQTT_PASSWORD", std::nullopt);
  return Child(KORVANE_BIN, args, env);
}

// Two Modbus addresses published one by one, as a batch, and as presence.
std::string devices(const std::string& sim) {
  return fill(R"(devices:
  - uri: 'modbus+tcp://SIM'
    topic: 'site/{{.Kind}}/{{.Addr}}'
    presence_topic: 'presence/{{.Address}}'
    addresses: [holding/0, holding/1]
  - uri: 'modbus+tcp://SIM'
    topic: 'batch/{{.Host}}'
    addresses: [holding/0, holding/1]
)",
              {{"SIM", sim}});
}

// "subject payload" of each message, but those on `skip`.
std::vector<std::string> asText(const std::vector<Message>& messages,
                                const std::string& skip = "") {
  std::vector<std::string> out;
  for (const Message& m : messages) {
    if (m.subject != skip) out.push_back(m.subject + " " + m.payload);
  }
  return out;
}

// A heat meter behind an M-Bus gateway, read through extract rules and
// through the shipped profile.
std::string meterDevices(const std::string& gateway) {
  return fill(R"(  - uri: 'mbus+tcp://GW?timeout=1s'
    topic: 'rule/{{.Address}}/{{.Key}}'
    addresses: [mbus/1]
    extract: [{key: flow, vif: '59', output_unit: C}]
  - uri: 'mbus+tcp://GW?timeout=1s'
    topic: 'heat/{{.Address}}/{{.Key}}'
    addresses: [mbus/1]
    profile: heat-meter
)",
              {{"GW", gateway}});
}

TEST(PollMQTT, TheSameMessagesAsOverNATSAndPresenceKeptForLateSubscribers) {
  Scratch dir;
  NatsServer nats;
  MosquittoBroker broker(dir);
  ModbusSim sim({"--holding", "0=1", "--holding", "1=2"});
  MBusSim gateway({"--tcp", "0"});
  Subscriber natsSub(nats.port());
  MqttSubscriber mqttSub(broker.port());
  Child poll =
      startPoll(dir,
                "nats: {url: '" + nats.url() + "'}\nmqtt: {url: '" + broker.url() +
                    "', client_id: both}\n" + devices(sim.address) + meterDevices(gateway.tcp),
                {"--once", "--profile-dir", std::string(KORVANE_SOURCE_DIR) + "/profiles"});
  ASSERT_EQ(poll.wait(20'000ms), 0) << poll.err();
  EXPECT_THAT(poll.err(),
              HasSubstr("single cycle, nats " + nats.url() + ", mqtt " + broker.url() + "\n"));
  const std::string status = "korvane/both/status";
  ASSERT_TRUE(mqttSub.waitLatest(status, "offline")) << poll.err();
  ASSERT_TRUE(natsSub.waitFor("heat/1/delta_t"));
  ASSERT_TRUE(natsSub.waitFor("rule/1/flow"));
  ASSERT_TRUE(eventually([&] { return natsSub.messages().size() >= 5; }));
  const std::vector<std::string> overNATS = asText(natsSub.messages());
  // Two presence, two per address, one batch, one extracted value and the
  // profile's values.
  EXPECT_GT(overNATS.size(), 7u);
  EXPECT_THAT(asText(mqttSub.messages(), status), UnorderedElementsAreArray(overNATS));

  // A dashboard that subscribes afterwards sees each address's last state.
  MqttSubscriber late(broker.port());
  ASSERT_TRUE(late.waitFor("presence/1"));
  ASSERT_TRUE(late.waitFor(status));
  for (const Message& m : late.messages()) {
    EXPECT_TRUE(m.retained) << m.subject;
    EXPECT_THAT(m.subject, Not(HasSubstr("site/"))) << "data is not retained";
  }
  EXPECT_EQ(late.on("presence/0"), natsSub.on("presence/0"));
  EXPECT_EQ(late.on(status), std::vector<std::string>{"offline"});
}

TEST(PollMQTT, TheLastWillOnAKillAndOfflineOnSIGTERM) {
  Scratch dir;
  MosquittoBroker broker(dir);
  ModbusSim sim({"--holding", "0=1", "--holding", "1=2"});
  MqttSubscriber sub(broker.port());
  const std::string yaml =
      "interval: 1s\nmqtt: {url: '" + broker.url() + "', client_id: svc}\n" + devices(sim.address);
  const std::string status = "korvane/svc/status";
  {
    Child poll = startPoll(dir, yaml, {});
    ASSERT_TRUE(sub.waitLatest(status, "online")) << poll.err();
    poll.signal(SIGKILL);
    ASSERT_TRUE(sub.waitLatest(status, "offline")) << "no last will";
  }
  Child poll = startPoll(dir, yaml, {});
  ASSERT_TRUE(sub.waitLatest(status, "online")) << poll.err();
  ASSERT_TRUE(poll.waitErr("cycle done")) << poll.err();
  poll.signal(SIGTERM);
  ASSERT_EQ(poll.wait(10'000ms), 0) << poll.err();
  EXPECT_TRUE(sub.waitLatest(status, "offline"));
  EXPECT_THAT(poll.err(), Not(HasSubstr("not delivered")));
}

TEST(PollMQTT, UserAndPasswordAcceptedAndRefused) {
  Scratch dir;
  const std::string passwords = dir.write("passwords", "");
  Child made("mosquitto_passwd", {"-b", passwords, "meter", "s3cret"});
  ASSERT_EQ(made.wait(10'000ms), 0) << made.err();
  MosquittoBroker broker(dir, "allow_anonymous false\npassword_file " + passwords + "\n");
  ModbusSim sim({"--holding", "0=1", "--holding", "1=2"});
  MqttSubscriber sub(broker.port(), "meter", "s3cret");
  const std::string port = std::to_string(broker.port());

  Child good =
      startPoll(dir, "mqtt: {url: '" + broker.url() + "', user: meter}\n" + devices(sim.address),
                {"--once"}, {{"MQTT_PASSWORD", "s3cret"}});
  ASSERT_EQ(good.wait(20'000ms), 0) << good.err();
  EXPECT_TRUE(sub.waitFor("presence/1"));

  Child refused = startPoll(
      dir, "mqtt: {url: 'mqtt://meter:wrong@127.0.0.1:" + port + "'}\n" + devices(sim.address),
      {"--once"});
  ASSERT_EQ(refused.wait(20'000ms), 1) << refused.err();
  EXPECT_EQ(refused.err(), "korvane: poll: mqtt connect mqtt://meter:xxxxx@127.0.0.1:" + port +
                               ": Connection Refused: not authorised.\n");
}

TEST(PollMQTT, HeldMessagesArriveAfterTheBrokerIsBack) {
  Scratch dir;
  MosquittoBroker broker(dir);
  ModbusSim sim({"--holding", "0=1", "--holding", "1=2"});
  Child poll = startPoll(
      dir, "interval: 200ms\nmqtt: {url: '" + broker.url() + "'}\n" + devices(sim.address), {});
  ASSERT_TRUE(poll.waitErr("cycle done")) << poll.err();
  broker.stop();
  ASSERT_TRUE(
      poll.waitErr("korvane poll: mqtt: connection lost; holding messages (up to 8388608 "
                   "bytes) until it is back\n"))
      << poll.err();
  const int cycles = Child::count(poll.err(), "cycle done");
  ASSERT_TRUE(poll.waitErr("cycle done", 10'000ms, cycles + 5)) << poll.err();

  broker.start();
  MqttSubscriber sub(broker.port());
  const std::string back = "korvane poll: mqtt: connection back to " + broker.url() + "; ";
  ASSERT_TRUE(poll.waitErr(back)) << poll.err();
  const std::string err = poll.err();
  const int held = std::stoi(err.substr(err.find(back) + back.size()));
  EXPECT_GE(held, 5 * 5) << err;  // five messages a cycle
  // Every held message arrives (presence/0 once a cycle), in reading order.
  ASSERT_TRUE(sub.waitFor("presence/0", static_cast<size_t>(held / 5))) << err;
  const std::vector<std::string> presence = sub.on("presence/0");
  EXPECT_TRUE(std::is_sorted(presence.begin(), presence.end()));  // same-length UTC stamps

  // Stopped while the broker is away again, the service ends at once and
  // says what it could not deliver.
  broker.stop();
  ASSERT_TRUE(poll.waitErr("korvane poll: mqtt: connection lost", 10'000ms, 2)) << poll.err();
  // Two cycles: the first may have published before the loss was noticed.
  ASSERT_TRUE(poll.waitErr("cycle done", 10'000ms, Child::count(poll.err(), "cycle done") + 2));
  poll.signal(SIGTERM);
  EXPECT_EQ(poll.wait(3'000ms), 0) << poll.err();
  EXPECT_THAT(poll.err(), HasSubstr(" held message(s) not delivered: the server is still away\n"));
}

TEST(PollMQTT, AHungBrokerOfTheListIsLeftForTheNext) {
  Scratch dir;
  MosquittoBroker a(dir), b(dir);
  MqttSubscriber subB(b.port());
  ModbusSim sim({"--holding", "0=1", "--holding", "1=2"});
  Child poll = startPoll(dir,
                         "interval: 200ms\nmqtt: {url: '" + a.url() + ", " + b.url() +
                             "', keepalive: 5s}\n" + devices(sim.address),
                         {});
  ASSERT_TRUE(poll.waitErr("cycle done")) << poll.err();
  ASSERT_THAT(poll.err(), HasSubstr(", mqtt " + a.url() + "\n"));
  // The broker hangs with the connection open: the keepalive finds it out.
  a.proc().signal(SIGSTOP);
  const int cycles = Child::count(poll.err(), "cycle done");
  ASSERT_TRUE(poll.waitErr("korvane poll: mqtt: connection back to " + b.url() + "; ", 20'000ms))
      << poll.err();
  EXPECT_GE(Child::count(poll.err(), "cycle done"), cycles + 10) << poll.err();
  EXPECT_TRUE(subB.waitFor("presence/0", 3)) << poll.err();
  a.proc().signal(SIGCONT);
  poll.signal(SIGTERM);
  EXPECT_EQ(poll.wait(20'000ms), 0) << poll.err();
}

TEST(PollMQTT, ALoginRefusedForAWhileIsTriedAgainUntilTheBrokerTakesIt) {
  Scratch dir;
  const std::string passwords = dir.write("passwords", "");
  const auto setPassword = [&](const std::string& password) {
    Child made("mosquitto_passwd", {"-b", passwords, "meter", password});
    ASSERT_EQ(made.wait(10'000ms), 0) << made.err();
  };
  setPassword("s3cret");
  MosquittoBroker broker(dir, "allow_anonymous false\npassword_file " + passwords + "\n");
  ModbusSim sim({"--holding", "0=1", "--holding", "1=2"});
  Child poll = startPoll(
      dir,
      "interval: 200ms\nmqtt: {url: '" + broker.url() + "', user: meter}\n" + devices(sim.address),
      {}, {{"MQTT_PASSWORD", "s3cret"}});
  ASSERT_TRUE(poll.waitErr("cycle done")) << poll.err();

  broker.stop();
  setPassword("other");
  broker.start();
  const std::string refused = "korvane poll: mqtt: cannot connect again to " + broker.url() +
                              ": Connection Refused: not authorised.; trying again\n";
  ASSERT_TRUE(poll.waitErr(refused)) << poll.err();
  std::this_thread::sleep_for(3s);  // refused again, quietly

  broker.stop();
  setPassword("s3cret");
  broker.start();
  MqttSubscriber sub(broker.port(), "meter", "s3cret");
  ASSERT_TRUE(
      poll.waitErr("korvane poll: mqtt: connection back to " + broker.url() + "; ", 40'000ms))
      << poll.err();
  EXPECT_TRUE(sub.waitFor("presence/0", 3)) << poll.err();
  poll.signal(SIGTERM);
  EXPECT_EQ(poll.wait(20'000ms), 0) << poll.err();
  EXPECT_EQ(Child::count(poll.err(), refused), 1) << poll.err();
  EXPECT_THAT(poll.err(), Not(HasSubstr("not delivered")));
}

// A topic MQTT could carry for no reading is refused at start-up, naming
// the device and the template.
TEST(PollMQTT, ATopicMQTTCannotCarryForAnyReadingIsRefusedAtStartUp) {
  Scratch dir;
  Child poll = startPoll(dir,
                         "mqtt: {url: 'mqtt://127.0.0.1:1'}\ndevices:\n"
                         "  - {uri: 'modbus+tcp://127.0.0.1:1', topic: 'site/+/{{.Addr}}', "
                         "addresses: [holding/0]}\n",
                         {});
  ASSERT_EQ(poll.wait(10'000ms), 1) << poll.err();
  EXPECT_EQ(poll.err(),
            "korvane: poll: device[0] topic \"site/+/{{.Addr}}\" for \"modbus+tcp://127.0.0.1:1\": "
            "mqtt cannot carry topic \"site/+/<Addr>\": it holds the wildcard \"+\"\n");
}

// Runs openssl with `args`; false when it fails.
bool openssl(std::vector<std::string> args) {
  Child c("openssl", std::move(args));
  return c.wait(30'000ms) == 0;
}

TEST(PollMQTT, TLSWithTheBrokersCertificateAuthority) {
  Scratch dir;
  const std::string d = dir.path() + "/";
  // A certificate authority, and the broker's certificate for 127.0.0.1 signed by it.
  ASSERT_TRUE(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                       "/CN=test ca", "-keyout", d + "ca.key", "-out", d + "ca.pem"}));
  ASSERT_TRUE(openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
                       d + "server.key", "-out", d + "server.csr"}));
  dir.write("san.ext", "subjectAltName=IP:127.0.0.1\n");
  ASSERT_TRUE(openssl({"x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey",
                       d + "ca.key", "-CAcreateserial", "-days", "2", "-extfile", d + "san.ext",
                       "-out", d + "server.pem"}));
  const int tlsPort = freePort();
  // The subscriber reads on the plain listener, poll publishes on the TLS one.
  MosquittoBroker broker(dir, fill(R"(allow_anonymous true
listener PORT 127.0.0.1
cafile DIRca.pem
certfile DIRserver.pem
keyfile DIRserver.key
)",
                                   {{"PORT", std::to_string(tlsPort)}, {"DIR", d}}));
  ModbusSim sim({"--holding", "0=1", "--holding", "1=2"});
  MqttSubscriber sub(broker.port());
  const std::string url = "mqtts://127.0.0.1:" + std::to_string(tlsPort);

  Child trusted = startPoll(
      dir, "mqtt: {url: '" + url + "', ca_file: '" + d + "ca.pem'}\n" + devices(sim.address),
      {"--once"});
  ASSERT_EQ(trusted.wait(20'000ms), 0) << trusted.err();
  EXPECT_THAT(trusted.err(), HasSubstr("single cycle, mqtt " + url + "\n"));
  EXPECT_TRUE(sub.waitFor("presence/1"));

  // Without the authority the broker's certificate is not trusted.
  Child untrusted =
      startPoll(dir, "mqtt: {url: '" + url + "'}\n" + devices(sim.address), {"--once"});
  ASSERT_EQ(untrusted.wait(20'000ms), 1) << untrusted.err();
  EXPECT_THAT(untrusted.err(), ::testing::StartsWith("korvane: poll: mqtt connect " + url + ": "));
}

}  // namespace
}  // namespace korvane::test
