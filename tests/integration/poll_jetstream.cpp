// korvane poll publishing through JetStream: a three-node cluster with a
// replicated stream loses none of poll's messages and stores none twice
// when poll's server is killed, when the stream's leader hangs for longer
// than the ack wait, and when two of the three nodes are down for a while;
// the stream named in the configuration is checked at start-up, and a
// subject no stream takes is sent again, less and less often, until one
// does.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "integration/jetstream_harness.hpp"
#include "integration/poll_harness.hpp"

namespace korvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* stream = "POLL";

// Two messages a cycle (the reading and the presence) every 50 ms; a server
// that misses two pings of 300 ms is left, a batch not acknowledged within a
// second is sent again.
Child startPoll(const Scratch& dir, const std::string& urls, const ModbusSim& sim,
                const std::string& streamKey = std::string(", stream: ") + stream) {
  const std::string yaml = fill(R"(interval: 50ms
nats: {url: 'URLS', jetstream: true, ping_interval: 300ms, ack_wait: 1sSTREAM}
devices:
  - {uri: 'modbus+tcp://SIM?timeout=300ms', topic: 'js.a.v', presence_topic: 'js.a', addresses: [holding/0]}
)",
                                {{"URLS", urls}, {"SIM", sim.address}, {"STREAM", streamKey}});
  return Child(KORVANE_BIN, {"poll", "--config", dir.write("poll.yaml", yaml)},
               {{"NATS_URL", std::nullopt}});
}

// The ids poll gave its messages are one nonce and the numbers from 0 up:
// every number once means every message stored, none twice.
void expectEveryMessageOnce(const std::vector<std::string>& ids) {
  ASSERT_FALSE(ids.empty());
  const std::string nonce = ids.front().substr(0, ids.front().find('-'));
  std::set<uint64_t> numbers;
  for (const std::string& id : ids) {
    ASSERT_EQ(id.substr(0, id.find('-')), nonce) << id;
    EXPECT_TRUE(numbers.insert(std::stoull(id.substr(id.find('-') + 1))).second)
        << "stored twice: " << id;
  }
  EXPECT_EQ(*numbers.rbegin() + 1, numbers.size()) << "missing messages";
}

// Waits until the stream holds `more` messages beyond what it holds now.
bool storesMore(JetStreamAdmin& admin, size_t more, Millis limit = Millis(40'000)) {
  const size_t now = admin.storedIds(stream).size();
  return eventually([&] { return admin.storedIds(stream).size() >= now + more; }, limit);
}

// Stops poll and checks that it delivered everything it read.
void stopAndCount(Child& poll, JetStreamAdmin& admin) {
  poll.signal(SIGTERM);
  ASSERT_EQ(poll.wait(30'000ms), 0) << poll.err();
  EXPECT_THAT(poll.err(), Not(HasSubstr("not delivered")));
  const std::vector<std::string> ids = admin.storedIds(stream);
  EXPECT_GE(ids.size(), 40u);
  expectEveryMessageOnce(ids);
}

class PollJetStream : public ::testing::Test {
 protected:
  PollJetStream() : cluster(dir), admin(cluster.urls()) { admin.addStream(stream, "js.>", 3); }
  Scratch dir;
  JetStreamCluster cluster;
  JetStreamAdmin admin;
  ModbusSim sim{{"--holding", "0=1"}};
};

TEST_F(PollJetStream, TheServerPollPublishesThroughIsKilled) {
  Child poll = startPoll(dir, cluster.urls(), sim);
  ASSERT_TRUE(storesMore(admin, 20)) << poll.err();
  const int node = cluster.node(natsServerOf(poll));
  ASSERT_GE(node, 0) << poll.err();
  cluster.kill(node);
  ASSERT_TRUE(poll.waitErr("korvane poll: nats: connection back to ")) << poll.err();
  cluster.start(node);
  ASSERT_TRUE(storesMore(admin, 40)) << poll.err();
  stopAndCount(poll, admin);
}

TEST_F(PollJetStream, TheStreamLeaderHangsLongerThanTheAckWait) {
  Child poll = startPoll(dir, cluster.urls(), sim);
  ASSERT_TRUE(storesMore(admin, 20)) << poll.err();
  const std::string leader = admin.leader(stream);
  const int node = leader.back() - '1';
  ASSERT_TRUE(node >= 0 && node < JetStreamCluster::size) << leader;
  cluster.freeze(node);
  std::this_thread::sleep_for(3s);
  cluster.thaw(node);
  ASSERT_TRUE(storesMore(admin, 40)) << poll.err();
  stopAndCount(poll, admin);
}

TEST_F(PollJetStream, TwoOfTheThreeNodesAreDownForAWhile) {
  Child poll = startPoll(dir, cluster.urls(), sim);
  ASSERT_TRUE(storesMore(admin, 20)) << poll.err();
  cluster.kill(0);
  cluster.kill(1);
  std::this_thread::sleep_for(3s);
  cluster.start(0);
  cluster.start(1);
  ASSERT_TRUE(storesMore(admin, 40)) << poll.err();
  stopAndCount(poll, admin);
}

// One node with JetStream and a store of its own.
class PollJetStreamNode : public ::testing::Test {
 protected:
  Scratch dir;
  NatsServer node{freePort(),
                  dir.write("js.conf", "jetstream { store_dir: \"" + dir.path() + "/store\" }\n")};
  ModbusSim sim{{"--holding", "0=1"}};
};

TEST_F(PollJetStreamNode, TheNamedStreamIsCheckedAtStartUp) {
  JetStreamAdmin admin(node.url());
  admin.addStream("SHORT", "short.>", 1, Millis(10'000));
  const struct {
    std::string streamKey, want;
  } cases[] = {
      {", stream: missing",
       "korvane: poll: nats stream \"missing\": no such stream; create it (poll creates none) or "
       "name another\n"},
      {", stream: SHORT",
       "korvane: poll: nats stream \"SHORT\": its duplicate window of 10s is shorter than the "
       "51s within which poll may send a message again; raise it (nats stream edit SHORT "
       "--dupe-window 2m)\n"},
  };
  for (const auto& c : cases) {
    Child poll = startPoll(dir, node.url(), sim, c.streamKey);
    EXPECT_EQ(poll.wait(20'000ms), 1) << c.streamKey;
    EXPECT_EQ(poll.err(), c.want);
  }
}

TEST_F(PollJetStreamNode, NoStreamForTheSubjectIsTriedAgainUntilOneTakesIt) {
  JetStreamAdmin admin(node.url());
  Child poll = startPoll(dir, node.url(), sim, "");
  ASSERT_TRUE(poll.waitErr("korvane poll: nats: not confirmed: no responders: ")) << poll.err();
  // Backed off: not once a cycle.
  const int cycles = Child::count(poll.err(), "cycle done");
  ASSERT_TRUE(poll.waitErr("cycle done", 20'000ms, cycles + 40)) << poll.err();
  EXPECT_EQ(Child::count(poll.err(), "no responders"), 1) << poll.err();
  admin.addStream(stream, "js.>", 1);
  ASSERT_TRUE(poll.waitErr("korvane poll: nats: deliver: ok again after ")) << poll.err();
  stopAndCount(poll, admin);
}

}  // namespace
}  // namespace korvane::test
