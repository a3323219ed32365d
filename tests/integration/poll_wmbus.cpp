// korvane poll with a wireless M-Bus receiver (korvane-sim wmbus on a pty):
// a dry run reads each meter's next telegram; the service publishes every
// telegram when it arrives, whatever the interval, one that repeats its
// access number once, and a meter not heard for silent_after goes offline.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "integration/mbus_sim_process.hpp"
#include "integration/poll_harness.hpp"

namespace korvane::test {
namespace {

using ::testing::HasSubstr;

constexpr std::string_view kKey = "0102030405060708090A0B0C0D0E0F11";

std::string keyFile(const Scratch& dir) {
  std::string path = dir.write("keys", "22222222 " + std::string(kKey) + "\n");
  ::chmod(path.c_str(), 0600);
  return path;
}

std::string devices(const std::string& uri) {
  return fill(R"(devices:
  - uri: 'URI'
    addresses: [wmbus/22222222, wmbus/44444444, wmbus/99999999]
    topic: 'meters.{{.Addr}}'
    presence_topic: 'presence.{{.Address}}'
  - uri: 'URI'
    addresses: [wmbus/44444444]
    topic: 'water.{{.Address}}.{{.Key}}'
    extract:
      - {key: volume, vif: "13", output_unit: m3}
)",
              {{"URI", uri}});
}

TEST(PollWMBus, ADryRunReadsEachMetersNextTelegram) {
  Scratch dir;
  MBusSim sim({"--interval", "50ms", "--meter", "id=22222222,security=5,key=" + std::string(kKey),
               "--meter", "id=44444444"},
              "wmbus");
  const std::string uri = "wmbus+rtu://" + sim.rtu + "?keys=" + keyFile(dir) + "&timeout=300ms";
  Child poll(
      KORVANE_BIN,
      {"poll", "--dry-run", "--config", dir.write("poll.yaml", "interval: 1m\n" + devices(uri))},
      {{"NATS_URL", std::nullopt}});
  ASSERT_TRUE(poll.wait(30s)) << poll.err();
  EXPECT_THAT(poll.out(), HasSubstr("meters.22222222 {\"spec\":{\"kind\":\"wmbus\""));
  EXPECT_THAT(poll.out(), HasSubstr("\"quantity\":\"volume\""));
  EXPECT_THAT(poll.out(), HasSubstr("meters.44444444 {"));
  EXPECT_THAT(poll.out(), HasSubstr("presence.99999999 {\"online\":false"));
  // Extract rules pick records out of a telegram as out of a wired frame.
  EXPECT_THAT(poll.out(), HasSubstr("| volume | "));
  EXPECT_THAT(poll.err(), HasSubstr("cycle done: 3 ok, 1 failed"));
}

TEST(PollWMBus, TheServicePublishesEachTelegramWhenItArrivesAndOnceOnly) {
  Scratch dir;
  NatsServer nats;
  // Each reading sent twice, as meters do: its access number tells.
  MBusSim sim(
      {"--interval", "50ms", "--meter", "id=22222222,security=5,repeat=2,key=" + std::string(kKey),
       "--meter", "id=44444444"},
      "wmbus");
  const std::string uri = "wmbus+rtu://" + sim.rtu + "?keys=" + keyFile(dir) + "&silent_after=1s";
  Subscriber sub(nats.port());
  Child poll(
      KORVANE_BIN,
      {"poll", "--config",
       dir.write("poll.yaml", "interval: 1m\nnats: {url: '" + nats.url() + "'}\n" + devices(uri))},
      {{"NATS_URL", std::nullopt}});
  // An interval of a minute, yet the readings come as the meters send them.
  ASSERT_TRUE(sub.waitFor("meters.22222222", 5, 10s)) << poll.err();
  ASSERT_TRUE(sub.waitFor("meters.44444444", 5, 10s)) << poll.err();
  ASSERT_TRUE(sub.waitFor("water.44444444.volume", 5, 10s)) << poll.err();
  ASSERT_TRUE(sub.waitFor("presence.99999999", 1, 10s)) << poll.err();
  EXPECT_THAT(sub.on("presence.99999999").front(), HasSubstr("\"error\":\"not heard for 1s\""));
  std::set<std::string> seen;
  for (const std::string& body : sub.on("meters.22222222")) {
    const size_t at = body.find("\"access_no\":");
    ASSERT_NE(at, std::string::npos) << body;
    const std::string access = body.substr(at, body.find(',', at) - at);
    EXPECT_TRUE(seen.insert(access).second) << "published twice: " << access;
  }
  EXPECT_THAT(sub.on("presence.22222222").front(), HasSubstr("\"online\":true"));
}

}  // namespace
}  // namespace korvane::test
