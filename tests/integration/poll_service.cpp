// korvane poll running as a service: it keeps cycling while the NATS server
// goes away and comes back and while a device stops answering, and it ends
// cleanly on SIGTERM even in the middle of a read.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>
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

// A service polling every `interval` with a NATS server at `nats` and `devices`.
std::string config(const std::string& nats, const std::string& devices,
                   const std::string& interval = "1s") {
  return "interval: " + interval + "\nnats: {url: '" + nats + "'}\ndevices:\n" + devices;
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

// The number in "... connection back to URL; N held message(s) delivered".
int heldDelivered(const std::string& err) {
  const size_t back = err.find("korvane poll: nats: connection back to ");
  if (back == std::string::npos) return -1;
  const size_t semi = err.find("; ", back);
  return std::stoi(err.substr(semi + 2));
}

// Seconds since midnight of a body's UTC "ts" ("...T12:34:56.789Z").
double tsSeconds(const std::string& body) {
  const size_t t = body.find("\"ts\":\"") + 6;
  const std::string clock = body.substr(body.find('T', t) + 1);
  return std::stoi(clock.substr(0, 2)) * 3600 + std::stoi(clock.substr(3, 2)) * 60 +
         std::stod(clock.substr(6));
}

TEST(PollService, ReadingsGoOnThroughAnOutageAndHeldMessagesArriveInOrder) {
  Scratch dir;
  NatsServer nats;
  ModbusSim sim({"--holding", "0=1"});
  Child poll = startPoll(dir, config(nats.url(), device(sim.address, "a"), "200ms"));
  {
    Subscriber sub(nats.port());
    ASSERT_TRUE(sub.waitFor("presence.a")) << poll.err();
  }
  nats.stop();
  ASSERT_TRUE(
      poll.waitErr("korvane poll: nats: connection lost; holding messages (up to 8388608 "
                   "bytes) until it is back\n"))
      << poll.err();
  // No cycle waits for the absent server: ten more at 200 ms come well within 10 s.
  const int cycles = Child::count(poll.err(), "cycle done");
  ASSERT_TRUE(poll.waitErr("cycle done", 10'000ms, cycles + 10)) << poll.err();
  EXPECT_THAT(poll.err(), Not(HasSubstr("nats flush")));

  nats.start();
  Subscriber sub(nats.port());
  ASSERT_TRUE(poll.waitErr("korvane poll: nats: connection back to " + nats.url() + "; "))
      << poll.err();
  const int held = heldDelivered(poll.err());
  EXPECT_GE(held, 20) << poll.err();  // presence and data of each cycle while away
  // The held messages arrive, each subject's in the order they were read.
  ASSERT_TRUE(eventually([&] { return static_cast<int>(sub.messages().size()) >= held; }))
      << sub.messages().size() << " of " << held;
  const std::vector<std::string> presence = sub.on("presence.a");
  for (size_t i = 1; i < presence.size(); ++i) {
    EXPECT_LE(tsSeconds(presence[i - 1]), tsSeconds(presence[i])) << presence[i];
  }
  poll.signal(SIGTERM);
  EXPECT_EQ(poll.wait(20'000ms), 0);
  EXPECT_THAT(poll.err(), Not(HasSubstr("not delivered")));
}

// The presence timestamps of `messages`, each once, in order of first arrival.
std::vector<double> firstSeen(const std::vector<std::string>& presence) {
  std::vector<double> seen;
  for (const std::string& body : presence) {
    const double ts = tsSeconds(body);
    if (std::find(seen.begin(), seen.end(), ts) == seen.end()) seen.push_back(ts);
  }
  return seen;
}

TEST(PollService, MessagesOnTheWireWhenTheServerDiesAreSentAgain) {
  Scratch dir;
  NatsServer nats;
  ModbusSim sim({"--holding", "0=1"});
  std::vector<std::string> presence;
  Child poll = startPoll(dir, config(nats.url(), device(sim.address, "a"), "300ms"));
  {
    Subscriber before(nats.port());
    ASSERT_TRUE(poll.waitErr("cycle done", 20'000ms, 3)) << poll.err();
    // Between cycles everything published so far is confirmed and passed on.
    std::this_thread::sleep_for(100ms);
    nats.freeze();
    // The next cycle writes to a server that takes it but never answers...
    const int cycles = Child::count(poll.err(), "cycle done");
    ASSERT_TRUE(eventually([&] { return before.on("presence.a").size() >= 3; })) << poll.err();
    std::this_thread::sleep_for(600ms);
    // ...and dies with it.
    nats.kill();
    ASSERT_TRUE(poll.waitErr("korvane poll: nats: connection lost;")) << poll.err();
    ASSERT_TRUE(poll.waitErr("cycle done", 10'000ms, cycles + 3)) << poll.err();
    presence = before.on("presence.a");
  }
  nats.start();
  Subscriber after(nats.port());
  ASSERT_TRUE(poll.waitErr("korvane poll: nats: connection back to ")) << poll.err();
  const int cycles = Child::count(poll.err(), "cycle done");
  ASSERT_TRUE(poll.waitErr("cycle done", 10'000ms, cycles + 2)) << poll.err();
  poll.signal(SIGTERM);
  ASSERT_EQ(poll.wait(10'000ms), 0) << poll.err();

  // Every cycle's presence arrived, none lost on the wire, in reading order.
  const std::vector<std::string> later = after.on("presence.a");
  presence.insert(presence.end(), later.begin(), later.end());
  const std::vector<double> seen = firstSeen(presence);
  EXPECT_GE(static_cast<int>(seen.size()), Child::count(poll.err(), "cycle done")) << poll.err();
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_THAT(poll.err(), Not(HasSubstr("not delivered")));
}

TEST(PollService, DropsAtTheHoldBoundAndSIGTERMDuringAnOutageAreLogged) {
  Scratch dir;
  NatsServer nats;
  ModbusSim sim({"--holding", "0=1"});
  Child poll = startPoll(dir, "interval: 100ms\nnats: {url: '" + nats.url() +
                                  "', hold_limit: 1KB}\ndevices:\n" + device(sim.address, "a"));
  ASSERT_TRUE(poll.waitErr("cycle done")) << poll.err();
  nats.stop();
  ASSERT_TRUE(
      poll.waitErr("korvane poll: nats: connection lost; holding messages (up to 1024 "
                   "bytes) until it is back\n"))
      << poll.err();
  ASSERT_TRUE(poll.waitErr(" message(s) dropped: the held messages reached their bound\n"))
      << poll.err();
  poll.signal(SIGTERM);
  // Nothing waits for the absent server on the way out.
  ASSERT_EQ(poll.wait(3'000ms), 0) << poll.err();
  EXPECT_THAT(poll.err(), HasSubstr("korvane poll: shutting down\n"));
  EXPECT_THAT(poll.err(), ::testing::ContainsRegex(
                              "korvane poll: nats: [1-9][0-9]* held message\\(s\\) not delivered: "
                              "the server is still away\n"));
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
  // b went on answering every cycle meanwhile (it is read beside a, not after it).
  EXPECT_TRUE(eventually([&] { return sub.on("presence.b").size() > bBefore; }));
  for (const std::string& p : sub.on("presence.b"))
    EXPECT_THAT(p, StartsWith(R"({"online":true,)"));
  poll.signal(SIGTERM);
  EXPECT_EQ(poll.wait(20'000ms), 0);
}

// Each bus is read on its own ticks: a frozen device costs its own group
// the time its reads take, and the healthy bus beside it keeps its rate.
TEST(PollService, AFrozenDeviceDelaysOnlyItsOwnGroup) {
  Scratch dir;
  NatsServer nats;
  Subscriber sub(nats.port());
  ModbusSim frozen({"--holding", "0=1"});
  ModbusSim healthy({"--holding", "0=2"});
  Child poll = startPoll(
      dir, config(nats.url(), device(frozen.address, "a") + device(healthy.address, "b"), "200ms"));
  ASSERT_TRUE(sub.waitFor("presence.a") && sub.waitFor("presence.b")) << poll.err();
  frozen.process().signal(SIGSTOP);
  const size_t before = sub.on("presence.b").size();
  std::this_thread::sleep_for(3s);
  const size_t during = sub.on("presence.b").size() - before;
  frozen.process().signal(SIGCONT);
  // 15 ticks in 3 s; a cycle that waited for the frozen group (two attempts
  // of 900 ms and the pause between) would have read b twice.
  EXPECT_GE(during, 8u) << poll.err();
  ASSERT_TRUE(poll.waitErr(" tick(s) missed")) << poll.err();
  poll.signal(SIGTERM);
  EXPECT_EQ(poll.wait(20'000ms), 0);
}

// A device whose connection is refused is offline every cycle, with the
// reason, so that a subscriber can tell "device down" from "poll dead".
TEST(PollService, ARefusedDevicePublishesOfflinePresence) {
  Scratch dir;
  NatsServer nats;
  Subscriber sub(nats.port());
  const std::string refused = "127.0.0.1:" + std::to_string(freePort());
  Child poll = startPoll(dir, config(nats.url(), device(refused, "a"), "200ms"));
  ASSERT_TRUE(sub.waitFor("presence.a", 3)) << poll.err();
  for (const std::string& p : sub.on("presence.a")) {
    EXPECT_THAT(p, StartsWith(R"({"online":false,"addr":0,"kind":"holding",)"));
    EXPECT_THAT(p, HasSubstr("connection refused"));
  }
  // Said once, however often it comes back.
  EXPECT_EQ(Child::count(poll.err(), "korvane poll: skip modbus+tcp://" + refused), 1)
      << poll.err();
  poll.signal(SIGTERM);
  EXPECT_EQ(poll.wait(20'000ms), 0);
}

// SIGHUP reads the file again: a bad one leaves the running configuration
// in place, a good one replaces the groups while the held messages stay.
TEST(PollService, SIGHUPReloadsAGoodFileAndKeepsRunningOnABadOne) {
  Scratch dir;
  NatsServer nats;
  ModbusSim a({"--holding", "0=1"});
  ModbusSim b({"--holding", "0=2"});
  Child poll = startPoll(dir, config(nats.url(), device(a.address, "a"), "200ms"));
  ASSERT_TRUE(poll.waitErr("cycle done")) << poll.err();

  dir.write("poll.yaml", config(nats.url(), device(b.address, "b"), "${KV_NOT_SET}"));
  poll.signal(SIGHUP);
  ASSERT_TRUE(
      poll.waitErr("korvane poll: reload failed, going on with the running "
                   "configuration: config: line 1: variable KV_NOT_SET is not set"))
      << poll.err();
  const int cycles = Child::count(poll.err(), "cycle done");
  ASSERT_TRUE(poll.waitErr("cycle done", 10'000ms, cycles + 2)) << poll.err();

  // While the server is away, a reload keeps what the old groups published.
  nats.stop();
  ASSERT_TRUE(poll.waitErr("korvane poll: nats: connection lost;")) << poll.err();
  ASSERT_TRUE(poll.waitErr("cycle done", 10'000ms, Child::count(poll.err(), "cycle done") + 2));
  dir.write("poll.yaml", config(nats.url(), device(b.address, "b"), "200ms"));
  poll.signal(SIGHUP);
  ASSERT_TRUE(poll.waitErr("korvane poll: reloaded: 1 device(s), interval 200ms\n")) << poll.err();
  nats.start();
  Subscriber sub(nats.port());
  ASSERT_TRUE(sub.waitFor("presence.a")) << poll.err();  // held from before the reload
  ASSERT_TRUE(sub.waitFor("presence.b", 3)) << poll.err();
  const size_t aNow = sub.on("presence.a").size();
  ASSERT_TRUE(sub.waitFor("presence.b", sub.on("presence.b").size() + 3)) << poll.err();
  EXPECT_EQ(sub.on("presence.a").size(), aNow);  // a is no longer read
  poll.signal(SIGTERM);
  EXPECT_EQ(poll.wait(20'000ms), 0) << poll.err();
  EXPECT_THAT(poll.err(), Not(HasSubstr("not delivered")));
}

TEST(PollService, RepeatedWarningsAreWrittenOnceAndTheRecoveryIsLogged) {
  Scratch dir;
  NatsServer nats;
  ModbusSim refusing({"--exception", "3=2"});
  ModbusSim flaky({"--holding", "0=1", "--fault", "silence", "--fault-count", "4"});
  const std::string refusingURI = "modbus+tcp://" + refusing.address + "?timeout=100ms";
  const std::string flakyURI = "modbus+tcp://" + flaky.address + "?timeout=100ms";
  Child poll =
      startPoll(dir, fill(R"(
interval: 100ms
nats: {url: 'NATS'}
devices:
  - {uri: 'REFUSING', presence_topic: p, addresses: [holding/0]}
  - {uri: 'FLAKY', presence_topic: p, addresses: [holding/0]}
)",
                          {{"NATS", nats.url()}, {"REFUSING", refusingURI}, {"FLAKY", flakyURI}}));
  ASSERT_TRUE(poll.waitErr("korvane poll: read " + flakyURI + " holding/0: ok again after "))
      << poll.err();
  ASSERT_TRUE(poll.waitErr("cycle done", 20'000ms, 8)) << poll.err();
  poll.signal(SIGTERM);
  EXPECT_EQ(poll.wait(20'000ms), 0);
  const std::string err = poll.err();
  const std::string refused = "korvane poll: read " + refusingURI +
                              " holding/0: modbus exception (FC03): code 2 (Illegal Data Address)";
  EXPECT_EQ(Child::count(err, refused + "\n"), 1) << err;
  EXPECT_EQ(Child::count(err, refused + " (retry"), 0) << err;  // it cannot succeed
}

TEST(PollService, SIGTERMDuringAConcurrentCycleEndsEveryGroup) {
  Scratch dir;
  NatsServer nats;
  std::vector<std::unique_ptr<ModbusSim>> slow;
  std::string devices;
  for (const std::string name : {"a", "b", "c"}) {
    slow.push_back(std::make_unique<ModbusSim>(
        std::vector<std::string>{"--holding", "0=1", "--delay", "30s"}));
    devices += fill(
        "  - {uri: 'modbus+tcp://ADDRESS?timeout=20s', presence_topic: NAME, "
        "addresses: [holding/0]}\n",
        {{"ADDRESS", slow.back()->address}, {"NAME", name}});
  }
  Child poll =
      startPoll(dir, "interval: 1m\nnats: {url: '" + nats.url() + "'}\ndevices:\n" + devices);
  ASSERT_TRUE(poll.waitErr("device(s), interval 1m0s, nats ")) << poll.err();
  std::this_thread::sleep_for(500ms);  // the three reads are under way
  poll.signal(SIGTERM);
  EXPECT_EQ(poll.wait(5'000ms), 0) << poll.err();
  EXPECT_EQ(Child::count(poll.err(), " holding/0: context canceled\n"), 3) << poll.err();
  EXPECT_THAT(poll.err(), HasSubstr("korvane poll: shutting down\n"));
}

TEST(PollService, SIGTERMDuringAReadEndsItAndASecondSignalDoesNotKill) {
  Scratch dir;
  NatsServer nats;
  ModbusSim slow({"--holding", "0=1", "--delay", "30s"});
  const std::string uri = "modbus+tcp://" + slow.address + "?timeout=20s";
  Child poll = startPoll(dir, fill(R"(
interval: 1m
nats: {url: 'NATS'}
devices: [{uri: 'URI', presence_topic: p, addresses: [holding/0, holding/10]}]
)",
                                   {{"NATS", nats.url()}, {"URI", uri}}));
  ASSERT_TRUE(poll.waitErr("device(s), interval 1m0s, nats ")) << poll.err();
  std::this_thread::sleep_for(500ms);  // the first read is under way
  poll.signal(SIGTERM);
  poll.signal(SIGTERM);
  EXPECT_EQ(poll.wait(30'000ms), 0) << poll.err();
  const std::string err = poll.err();
  EXPECT_THAT(err, HasSubstr("korvane poll: read " + uri + " holding/0: context canceled\n"));
  EXPECT_THAT(err, Not(HasSubstr("retry")));
  EXPECT_THAT(err, Not(HasSubstr("holding/10")));
  EXPECT_THAT(err, HasSubstr("korvane poll: cycle done: 0 ok, 2 failed, "));
  EXPECT_THAT(err, HasSubstr("korvane poll: shutting down\n"));
}

}  // namespace
}  // namespace korvane::test
