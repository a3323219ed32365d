// korvane poll's NATS link against real nats-servers: the server list with
// failover from a hung server, a login the server refuses for a while, and a
// server that closes the connection for a protocol error. Whatever closed
// it, the link is made again and the held messages arrive.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "integration/poll_harness.hpp"

namespace korvane::test {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

Child startPoll(const Scratch& dir, const std::string& nats, const std::string& device,
                const std::string& interval = "200ms") {
  return Child(KORVANE_BIN,
               {"poll", "--config",
                dir.write("poll.yaml",
                          "interval: " + interval + "\nnats: " + nats + "\ndevices:\n" + device)},
               {{"NATS_URL", std::nullopt}, {"NATS_PASSWORD", std::nullopt}});
}

// A Modbus device publishing its presence on `subject`.
std::string device(const ModbusSim& sim, const std::string& subject) {
  return "  - {uri: 'modbus+tcp://" + sim.address + "?timeout=300ms', presence_topic: '" + subject +
         "', addresses: [holding/0]}\n";
}

int cycles(const Child& poll) {
  return Child::count(poll.err(), "cycle done");
}

TEST(PollNATSLinks, AHungServerOfTheListIsLeftForTheNextAndNoCycleWaitsForIt) {
  Scratch dir;
  NatsServer a, b;
  Subscriber subA(a.port()), subB(b.port());
  ModbusSim sim({"--holding", "0=1"});
  // Spaces around the commas, as people write lists.
  Child poll = startPoll(dir, "{url: '" + a.url() + " , " + b.url() + "', ping_interval: 300ms}",
                         device(sim, "p"));
  ASSERT_TRUE(poll.waitErr("cycle done", 10'000ms, 2)) << poll.err();
  const std::string first = natsServerOf(poll);
  ASSERT_TRUE(first == a.url() || first == b.url()) << poll.err();
  NatsServer& hung = first == a.url() ? a : b;
  const std::string next = first == a.url() ? b.url() : a.url();
  const Subscriber& nextSub = first == a.url() ? subB : subA;

  hung.freeze();
  const int before = cycles(poll);
  // Two pings unanswered: left within about three intervals, for the other server.
  ASSERT_TRUE(poll.waitErr("korvane poll: nats: connection back to " + next + "; ", 10'000ms))
      << poll.err();
  // Meanwhile the readings went on at their interval.
  EXPECT_GE(cycles(poll), before + 3) << poll.err();
  EXPECT_TRUE(nextSub.waitFor("p", 3)) << poll.err();
  hung.proc().signal(SIGCONT);
  poll.signal(SIGTERM);
  EXPECT_EQ(poll.wait(20'000ms), 0) << poll.err();
  EXPECT_THAT(poll.err(), Not(HasSubstr("not delivered")));
}

TEST(PollNATSLinks, AnEmptyItemOfTheListIsNoServer) {
  Scratch dir;
  NatsServer a;
  ModbusSim sim({"--holding", "0=1"});
  Child poll = startPoll(dir, "{url: 'nats://127.0.0.1:1,, " + a.url() + "'}", device(sim, "p"));
  ASSERT_TRUE(poll.waitErr("cycle done")) << poll.err();
  EXPECT_EQ(natsServerOf(poll), a.url());
  poll.signal(SIGTERM);
  EXPECT_EQ(poll.wait(20'000ms), 0) << poll.err();
}

// nats-server with one user whose password is `password`.
std::string authConfig(const Scratch& dir, const std::string& name, const std::string& password) {
  return dir.write(name, "authorization { user: u, password: " + password + " }\n");
}

TEST(PollNATSLinks, ALoginRefusedForAWhileIsTriedAgainUntilTheServerTakesIt) {
  Scratch dir;
  const int port = freePort();
  const std::string good = authConfig(dir, "good.conf", "right");
  std::optional<NatsServer> nats(std::in_place, port, good);
  ModbusSim sim({"--holding", "0=1"});
  Child poll = startPoll(
      dir, "{url: 'nats://127.0.0.1:" + std::to_string(port) + "', user: u, password: right}",
      device(sim, "p"));
  ASSERT_TRUE(poll.waitErr("cycle done")) << poll.err();

  // The server comes back with another password: the client gives up on it.
  nats.reset();
  nats.emplace(port, authConfig(dir, "other.conf", "other"));
  ASSERT_TRUE(poll.waitErr("korvane poll: nats: connection closed: ")) << poll.err();
  ASSERT_TRUE(poll.waitErr("korvane poll: nats: cannot connect again to nats://127.0.0.1:" +
                           std::to_string(port) + ": "))
      << poll.err();
  const int refusedAt = cycles(poll);
  ASSERT_TRUE(poll.waitErr("cycle done", 10'000ms, refusedAt + 5)) << poll.err();

  // And again with the right one.
  nats.reset();
  nats.emplace(port, good);
  Subscriber sub(port, R"("user":"u","pass":"right")");
  ASSERT_TRUE(poll.waitErr("korvane poll: nats: connection back to ", 40'000ms)) << poll.err();
  EXPECT_TRUE(sub.waitFor("p", 5)) << poll.err();  // the held ones first
  poll.signal(SIGTERM);
  EXPECT_EQ(poll.wait(20'000ms), 0) << poll.err();
  const std::string err = poll.err();
  EXPECT_THAT(err, ContainsRegex("cannot connect again to [^\n]*: [^\n]*[Aa]uthorization"));
  // Repeated refusals are not written one by one.
  EXPECT_LE(Child::count(err, "cannot connect again to"), 2) << err;
  EXPECT_THAT(err, Not(HasSubstr("not delivered")));
}

TEST(PollNATSLinks, AServerThatClosesForAProtocolErrorIsConnectedAgain) {
  Scratch dir;
  const int port = freePort();
  // A control line of 512 bytes: a subject of 600 bytes costs the connection.
  std::optional<NatsServer> nats(std::in_place, port,
                                 dir.write("short.conf", "max_control_line: 512\n"));
  ModbusSim sim({"--holding", "0=1"});
  const std::string longSubject = "p." + std::string(600, 'x');
  Child poll = startPoll(dir, "{url: 'nats://127.0.0.1:" + std::to_string(port) + "'}",
                         device(sim, longSubject) + device(sim, "short"));
  ASSERT_TRUE(poll.waitErr("korvane poll: nats: connection closed: ")) << poll.err();
  // The readings go on while the link tries again.
  const int closedAt = cycles(poll);
  ASSERT_TRUE(poll.waitErr("cycle done", 10'000ms, closedAt + 5)) << poll.err();

  nats.reset();
  nats.emplace(port);
  Subscriber sub(port);
  ASSERT_TRUE(poll.waitErr("korvane poll: nats: connection back to ", 40'000ms)) << poll.err();
  EXPECT_TRUE(sub.waitFor(longSubject, 3)) << poll.err();
  EXPECT_TRUE(sub.waitFor("short", 3)) << poll.err();
  // A connection made only to be closed again is named once, not every time.
  EXPECT_EQ(Child::count(poll.err(), "connection closed: maximum control line exceeded"), 1)
      << poll.err();
  EXPECT_EQ(Child::count(poll.err(), "connection lost;"), 1) << poll.err();
  poll.signal(SIGTERM);
  EXPECT_EQ(poll.wait(20'000ms), 0) << poll.err();
}

TEST(PollNATSLinks, AMessageLargerThanTheServerTakesIsRefusedAndCostsNoConnection) {
  Scratch dir;
  NatsServer nats(freePort(), dir.write("small.conf", "max_payload: 256\n"));
  Subscriber sub(nats.port());
  ModbusSim sim({"--holding", "0=1"});
  // A batch of 40 registers is longer than 256 bytes; the presence is not.
  Child poll = startPoll(dir, "{url: '" + nats.url() + "'}",
                         "  - {uri: 'modbus+tcp://" + sim.address +
                             "', topic: big, presence_topic: p, addresses: [holding/0:40]}\n");
  ASSERT_TRUE(poll.waitErr("cycle done", 10'000ms, 5)) << poll.err();
  EXPECT_TRUE(sub.waitFor("p", 5)) << poll.err();
  EXPECT_TRUE(sub.on("big").empty());
  poll.signal(SIGTERM);
  EXPECT_EQ(poll.wait(20'000ms), 0) << poll.err();
  EXPECT_THAT(poll.err(), ContainsRegex("big: nats cannot carry a message of [0-9]+ bytes \\(the "
                                        "server takes at most 256\\)"));
  EXPECT_THAT(poll.err(), Not(HasSubstr("connection lost")));
}

}  // namespace
}  // namespace korvane::test
