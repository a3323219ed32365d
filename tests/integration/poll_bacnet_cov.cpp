// korvane poll with change-of-value subscriptions, against korvane-sim
// bacnet: a value is published when it changes, whatever the interval; the
// subscriptions are renewed before their lifetime ends and cancelled when
// poll stops; an object the device will not subscribe is read at the
// interval; notifications poll did not ask for publish nothing, and none
// is lost while a read waits for its answer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/bacnet_sim.hpp"
#include "integration/poll_harness.hpp"

namespace korvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The one device poll reads, with cov: true.
struct COVDevice {
  std::string interval;
  std::string uri;
  std::string addresses;  // "bacnet/av1, bacnet/av2"
  std::string topic = "cov.{{.Addr}}";
  std::string lifetime{};  // cov_lifetime, when set
};

Child startPoll(const Scratch& dir, const NatsServer& nats, const COVDevice& d) {
  std::string yaml = "interval: " + d.interval + "\nnats: {url: '" + nats.url() +
                     "'}\ndevices:\n  - uri: '" + d.uri + "'\n    topic: '" + d.topic +
                     "'\n    cov: true\n";
  if (!d.lifetime.empty()) yaml += "    cov_lifetime: " + d.lifetime + "\n";
  yaml += "    addresses: [" + d.addresses + "]\n";
  return Child(KORVANE_BIN, {"poll", "--config", dir.write("poll.yaml", yaml)},
               {{"NATS_URL", std::nullopt}});
}

// `korvane set URI ADDR=VALUE --priority 8`, which must succeed.
void set(const std::string& uri, const std::string& assignment) {
  Child set(KORVANE_BIN, {"set", uri, assignment, "--priority", "8"});
  ASSERT_EQ(set.wait(20s), 0) << set.err();
}

bool published(const Subscriber& sub, const std::string& subject, const std::string& decoded) {
  return eventually([&] {
    for (const std::string& payload : sub.on(subject)) {
      if (payload.find("\"decoded\":" + decoded + ",") != std::string::npos) return true;
    }
    return false;
  });
}

// The requests of `kind` the simulator logged for `object`.
std::vector<SimRequest> logged(BACnetSim& sim, const std::string& kind, const std::string& object) {
  std::vector<SimRequest> found;
  for (const SimRequest& r : sim.requests()) {
    if (r.kind == kind && r.fields.count("object") && r.fields.at("object") == object) {
      found.push_back(r);
    }
  }
  return found;
}

TEST(PollBACnetCOV, ChangesArePublishedAsTheyComeAndSubscriptionsRenewedAndCancelled) {
  Scratch dir;
  NatsServer nats;
  Subscriber sub(nats.port());
  BACnetSim sim({"--device", "7", "--objects", "3", "--no-cov", "av3", "--log"});
  const std::string uri = sim.uri(7);
  Child poll = startPoll(dir, nats,
                         {.interval = "1m",
                          .uri = uri,
                          .addresses = "bacnet/av1, bacnet/av2, bacnet/av3, bacnet/av1.name",
                          .lifetime = "2s"});
  // The subscriptions' first notifications, and the first pass's reads of
  // what they do not cover: the refused object and another property.
  for (const char* subject : {"cov.av1", "cov.av2", "cov.av3", "cov.av1-name"}) {
    ASSERT_TRUE(sub.waitFor(subject, 1, 10s)) << subject << "\n" << poll.err();
  }
  ASSERT_TRUE(poll.waitErr("korvane poll: cov " + uri + " bacnet/av3: ", 10s)) << poll.err();
  EXPECT_THAT(poll.err(), HasSubstr("cov-subscription-failed (read at the interval until a "
                                    "subscription takes)"));

  // An interval of a minute, and yet a change is published at once.
  set(uri, "bacnet/av1=42");
  EXPECT_TRUE(published(sub, "cov.av1", "42")) << poll.err();

  // Four subscriptions of av2 make three renewals, each before the one
  // before it ended: a change now still reaches poll.
  ASSERT_TRUE(eventually([&] { return logged(sim, "subscribe-cov", "av2").size() >= 4; }, 10s));
  const std::vector<SimRequest> renewals = logged(sim, "subscribe-cov", "av2");
  for (size_t i = 1; i < renewals.size(); ++i) {
    EXPECT_LT(renewals[i].t - renewals[i - 1].t, 2s) << "renewal " << i;
    EXPECT_EQ(renewals[i].reply(), "ack");
  }
  set(uri, "bacnet/av2=7");
  EXPECT_TRUE(published(sub, "cov.av2", "7")) << poll.err();
  // Only the one pass of the minute read at the interval.
  EXPECT_EQ(sub.on("cov.av1-name").size(), 1u);

  // Stopping cancels the subscriptions the device took.
  poll.signal(SIGTERM);
  ASSERT_EQ(poll.wait(20s), 0) << poll.err();
  for (const char* object : {"av1", "av2"}) {
    const auto subscriptions = logged(sim, "subscribe-cov", object);
    ASSERT_FALSE(subscriptions.empty()) << object;
    EXPECT_EQ(subscriptions.back().fields.at("lifetime"), "none") << object;
  }
}

// Notifications come every 50 ms while poll reads another property every
// 200 ms, and the device leaves every third request unanswered for the
// 300 ms the client waits: each notification is published, those that came
// while a request waited for its answer too, in order; the strays the device sends beside them (for
// an object nobody subscribed to, to another process, from another port)
// publish nothing.
TEST(PollBACnetCOV, NoNotificationIsLostAndNoStrayOneIsTaken) {
  Scratch dir;
  NatsServer nats;
  Subscriber sub(nats.port());
  BACnetSim sim(
      {"--device", "7", "--objects", "2", "--cov-drift", "50", "--cov-stray", "--drop-every", "3"});
  Child poll = startPoll(dir, nats,
                         {.interval = "200ms",
                          .uri = sim.uri(7, "&timeout=300ms"),
                          .addresses = "bacnet/av1, bacnet/av2.name"});
  ASSERT_TRUE(sub.waitFor("cov.av1", 40, 20s)) << poll.err();
  EXPECT_TRUE(sub.waitFor("cov.av2-name", 5, 10s)) << poll.err();
  std::vector<double> values;
  for (const std::string& payload : sub.on("cov.av1")) {
    const size_t at = payload.find("\"decoded\":");
    ASSERT_NE(at, std::string::npos) << payload;
    values.push_back(std::stod(payload.substr(at + 10)));
  }
  for (size_t i = 1; i < values.size(); ++i) {
    ASSERT_EQ(values[i], values[i - 1] + 1) << "after " << values[i - 1];
  }
  EXPECT_THAT(poll.err(), HasSubstr("a notification for an object poll did not subscribe to "
                                    "(ignored)"));
  EXPECT_THAT(poll.err(), Not(HasSubstr("999")));
}

// A device that takes subscriptions and never notifies is read at the
// interval, as if it had refused them, and the log says why.
TEST(PollBACnetCOV, ADeviceThatNeverNotifiesIsReadAtTheInterval) {
  Scratch dir;
  NatsServer nats;
  Subscriber sub(nats.port());
  BACnetSim sim({"--device", "7", "--objects", "1", "--cov-mute"});
  const std::string uri = sim.uri(7);
  Child poll = startPoll(dir, nats, {.interval = "300ms", .uri = uri, .addresses = "bacnet/av1"});
  ASSERT_TRUE(sub.waitFor("cov.av1", 3, 10s)) << poll.err();
  EXPECT_THAT(poll.err(), HasSubstr("korvane poll: cov " + uri +
                                    " bacnet/av1: the device took the subscription but sends no "
                                    "notifications (read at the interval instead)"));
}

// A device behind a router: its subscription goes through the router, and
// its notifications carry its network and MAC.
TEST(PollBACnetCOV, ARoutedDeviceNotifiesThroughItsRouter) {
  Scratch dir;
  NatsServer nats;
  Subscriber sub(nats.port());
  BACnetSim sim({"--device", "7", "--objects", "1", "--routed", "2"});
  const std::string uri = sim.uri(9);
  Child poll = startPoll(dir, nats,
                         {.interval = "1m",
                          .uri = uri,
                          .addresses = "bacnet/av1",
                          .topic = "cov.{{.Device}}.{{.Addr}}"});
  ASSERT_TRUE(sub.waitFor("cov.9.av1", 1, 10s)) << poll.err();
  set(uri, "bacnet/av1=5");
  EXPECT_TRUE(published(sub, "cov.9.av1", "5")) << poll.err();
}

}  // namespace
}  // namespace korvane::test
