// korvane poll running as a service: it keeps cycling while the NATS server
// goes away and comes back and while a device stops answering, and it ends
// cleanly on SIGTERM even in the middle of a read.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "integration/poll_harness.hpp"

namespace korvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

Child startPoll(const Scratch& dir, const std::string& yaml) {
  return Child(KORVANE_BIN, {"poll", "--config", dir.write("poll.yaml", yaml)},
               {{"NATS_URL", std::nullopt}});
}

// A service polling every second with a NATS server at `nats` and `devices`.
std::string config(const std::string& nats, const std::string& devices) {
  return "interval: 1s\nnats: {url: '" + nats + "'}\ndevices:\n" + devices;
}

// A Modbus device at `address` publishing on data.NAME and presence.NAME.
std::string device(const std::string& address, const std::string& name) {
  return fill(R"(  - uri: 'modbus+tcp://ADDRESS?timeout=300ms'
    topic: 'data.NAME'
    presence_topic: 'presence.NAME'
    addresses: [holding/0]
)",
              {{"ADDRESS", address}, {"NAME", name}});
}

TEST(PollService, KeepsCyclingWhileTheServerIsAwayAndPublishesAgainAfter) {
  Scratch dir;
  NatsServer nats;
  ModbusSim sim({"--holding", "0=1"});
  Child poll = startPoll(dir, config(nats.url(), device(sim.address, "a")));
  {
    Subscriber sub(nats.port());
    ASSERT_TRUE(sub.waitFor("data.a")) << poll.err();
  }
  nats.stop();
  // Cycles go on; the flush reports the missing server.
  ASSERT_TRUE(poll.waitErr("korvane poll: nats flush: ", 30'000ms)) << poll.err();
  const int cycles = Child::count(poll.err(), "cycle done");
  ASSERT_TRUE(poll.waitErr("cycle done", 30'000ms, cycles + 1)) << poll.err();

  nats.start();
  Subscriber sub(nats.port());
  EXPECT_TRUE(sub.waitFor("data.a", 1, 60'000ms)) << poll.err();
  EXPECT_TRUE(sub.waitFor("presence.a", 1, 60'000ms));
  EXPECT_FALSE(poll.wait(0ms)) << "poll ended: " << poll.err();
  poll.signal(SIGTERM);
  EXPECT_EQ(poll.wait(20'000ms), 0);
}

TEST(PollService, AHungDeviceGoesOfflineAndBackOthersUnaffected) {
  Scratch dir;
  NatsServer nats;
  Subscriber sub(nats.port());
  ModbusSim a({"--holding", "0=1"});
  ModbusSim b({"--holding", "0=2"});
  Child poll = startPoll(dir, config(nats.url(), device(a.address, "a") + device(b.address, "b")));
  ASSERT_TRUE(sub.waitFor("presence.a")) << poll.err();

  // The device hangs: connections are still accepted, nothing answers.
  a.process().signal(SIGSTOP);
  const auto offline = [&] {
    for (const std::string& p : sub.on("presence.a")) {
      if (p.starts_with(R"({"online":false,)")) return true;
    }
    return false;
  };
  EXPECT_TRUE(eventually(offline, 30'000ms)) << poll.err();
  EXPECT_THAT(poll.err(), HasSubstr("korvane poll: read modbus+tcp://" + a.address +
                                    "?timeout=300ms holding/0: "));
  const size_t bBefore = sub.on("presence.b").size();

  a.process().signal(SIGCONT);
  const size_t aBefore = sub.on("presence.a").size();
  EXPECT_TRUE(eventually(
      [&] {
        const auto all = sub.on("presence.a");
        for (size_t i = aBefore; i < all.size(); ++i) {
          if (all[i].starts_with(R"({"online":true,)")) return true;
        }
        return false;
      },
      30'000ms))
      << poll.err();
  // b went on answering every cycle meanwhile.
  EXPECT_GT(sub.on("presence.b").size(), bBefore);
  for (const std::string& p : sub.on("presence.b"))
    EXPECT_THAT(p, StartsWith(R"({"online":true,)"));
  poll.signal(SIGTERM);
  EXPECT_EQ(poll.wait(20'000ms), 0);
}

TEST(PollService, SIGTERMDuringAReadEndsItAndASecondSignalDoesNotKill) {
  Scratch dir;
  NatsServer nats;
  ModbusSim slow({"--holding", "0=1", "--delay", "30s"});
  const std::string uri = "modbus+tcp://" + slow.address + "?timeout=20s";
  Child poll = startPoll(dir, fill(R"(
interval: 1m
nats: {url: 'NATS'}
devices: [{uri: 'URI', presence_topic: p, addresses: [holding/0, holding/1]}]
)",
                                   {{"NATS", nats.url()}, {"URI", uri}}));
  ASSERT_TRUE(poll.waitErr("device(s), interval 1m0s, nats ")) << poll.err();
  // With the server gone, the cycle's flush keeps the shutdown busy for a while.
  nats.stop();
  std::this_thread::sleep_for(500ms);  // the first read is under way
  poll.signal(SIGTERM);
  ASSERT_TRUE(poll.waitErr("context canceled")) << poll.err();
  std::this_thread::sleep_for(1s);  // the flush waits for the server
  EXPECT_THAT(poll.err(), Not(HasSubstr("shutting down")));
  poll.signal(SIGTERM);
  EXPECT_EQ(poll.wait(30'000ms), 0) << poll.err();
  const std::string err = poll.err();
  EXPECT_THAT(err, HasSubstr("korvane poll: read " + uri + " holding/0: context canceled\n"));
  EXPECT_THAT(err, Not(HasSubstr("retry")));
  EXPECT_THAT(err, Not(HasSubstr("holding/1")));
  EXPECT_THAT(err, HasSubstr("korvane poll: nats flush: "));
  EXPECT_THAT(err, HasSubstr("korvane poll: cycle done: 0 ok, 2 failed, "));
  EXPECT_THAT(err, HasSubstr("korvane poll: shutting down\n"));
}

}  // namespace
}  // namespace korvane::test
