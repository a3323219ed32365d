/*
 * Runs whole poll cycles against scripted devices and checks the order of reads, retries,
 * published messages, log lines and deadlines. Harness turns device settings into jobs and gives
 * pollCycle a source of FakeClients, which all answer from one shared World. What is published or
 * logged ends up in the Recorder. A test fills World with replies, errors or an onRead hook before
 * run() and looks at the events, pauses and messages after it. Pauses between reads are recorded
 * instead of slept, so long delays cost no time.
 */
#include "poll/cycle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/url.hpp"
#include "poll/config.hpp"
#include "poll/jobs.hpp"
#include "unit/poll/recorder.hpp"

namespace korvane::poll {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// 2023-11-14T22:13:20Z, the "ts" expected in the presence message of a successful read.
const WallTime kTS = WallTime(std::chrono::seconds(1'700'000'000));

// One read's answer: an error, no value, or (by default) a value.
struct Reply {
  // Read looks at the error first, so `empty` counts only when there is none.
  std::optional<Error> err;
  bool empty = false;
};

// The devices behind every URI, and what poll did with them. Bus groups
// call in from several threads: `mu` guards everything below it.
struct World {
  std::mutex mu;
  std::map<std::string, Error> openErrors;                           // by URI
  // Each read takes one reply from the front, and a queue that has run out means success. One
  // queued error therefore fails the first attempt and lets the retry succeed; two fail both.
  std::map<std::pair<std::string, int>, std::deque<Reply>> replies;  // by URI and address
  // Runs inside Read, without the lock.
  std::function<void(const std::string& uri, const proto::ReadSpec&)> onRead;
  std::set<std::pair<std::string, int>> hung;  // answer nothing until the context ends
  std::vector<std::string> events;
  // Clients open now, and the most that were open at one moment.
  int open = 0, maxOpen = 0;
  std::optional<TimePoint> openDeadline;
  std::vector<Duration> pauses;
};

// Answers for one URI. Open stores the URI's text, which is then the key to the replies and part
// of each event. The World is only referred to, so it must outlive the client.
class FakeClient : public proto::Client {
 public:
  explicit FakeClient(World& w) : w_(w) {}
  Result<> Open(const Context& ctx, const proto::DeviceURI& uri) override {
    const std::lock_guard lock(w_.mu);
    uri_ = uri.Text();
    w_.openDeadline = ctx.deadline();
    w_.events.push_back("open " + uri_);
    // The attempt is already among the events by now, but a refused one returns before the count
    // of open clients goes up.
    if (auto it = w_.openErrors.find(uri_); it != w_.openErrors.end()) return fail(it->second);
    w_.maxOpen = std::max(w_.maxOpen, ++w_.open);
    return {};
  }
  Result<> Close() override {
    const std::lock_guard lock(w_.mu);
    --w_.open;
    w_.events.push_back("close " + uri_);
    return {};
  }
  Result<std::vector<proto::Value>> Read(const Context& ctx,
                                         std::span<const proto::ReadSpec> specs) override {
    // Only the first spec is answered, which fits the cycle reading one address at a time.
    const proto::ReadSpec& spec = specs[0];
    bool hung = false;
    {
      const std::lock_guard lock(w_.mu);
      w_.events.push_back(fmt::format("read {} {}", uri_, spec.Addr));
      // Copied while the lock is held, because the lock is released before the hook and the sleep.
      hung = w_.hung.contains({uri_, spec.Addr});
    }
    // The hook may block until other reads have started, and those need the World's lock to record
    // their events. Holding it here would keep them out.
    if (w_.onRead) w_.onRead(uri_, spec);
    // The hour is never meant to pass: the sleep ends with the context, and its error becomes the
    // read's error.
    if (hung) TRY(ctx.sleep(std::chrono::hours(1)));
    // If the hook cancelled the context, the read fails here and uses up no queued reply.
    TRY(ctx.err());
    const std::lock_guard lock(w_.mu);
    auto& queue = w_.replies[{uri_, spec.Addr}];
    Reply r;
    if (!queue.empty()) {
      r = queue.front();
      queue.pop_front();
    }
    if (r.err) return fail(*r.err);
    if (r.empty) return std::vector<proto::Value>{};
    // The value is the address itself, so a message can be traced back to its read.
    return std::vector<proto::Value>{
        {spec, {0, static_cast<uint8_t>(spec.Addr)}, uint64_t{spec.Addr}, kTS}};
  }
  Result<> Write(const Context&, const proto::ReadSpec&, std::string_view) override {
    return fail(Error("not used"));
  }

 private:
  World& w_;
  std::string uri_;
};

// The client source captures `this`, so a Harness must stay where it was created. Its second
// function gives each device a timeout of 2 s, which the test of the group deadline counts with.
struct Harness {
  World world;
  test::Recorder rec;
  int concurrency = 1;
  ClientSource clients{
      [this](const proto::DeviceURI& uri) -> Result<std::unique_ptr<proto::Client>> {
        // Bus groups make their clients from several threads, so recording the event needs the
        // lock.
        const std::lock_guard lock(world.mu);
        world.events.push_back("make " + uri.Text());
        if (uri.Scheme() != "modbus+tcp") return fail(usageErrorf("unsupported scheme: x"));
        return std::make_unique<FakeClient>(world);
      },
      [](const proto::DeviceURI&) { return Duration(2s); }};

  void run(const std::vector<PollDeviceConf>& devices, Duration delay = 0s,
           const Context& ctx = Context::background()) {
    auto jobs = prepareJobs(devices, {});
    ASSERT_TRUE(jobs) << jobs.error().message();
    CycleEnv env{rec.sink(), clients, delay, concurrency};
    // Replaces the real pause, both between reads and before a retry.
    env.pause = [this](Duration d) { world.pauses.push_back(d); };
    pollCycle(ctx, env, *jobs);
  }
  std::vector<std::string> subjects() const {
    std::vector<std::string> out;
    for (const auto& m : rec.messages) out.push_back(m.subject);
    return out;
  }
  // The log without the summary's elapsed time.
  std::string log() const {
    std::string s = rec.log.str();
    // The summary ends in "4 ok, 0 failed, " and the time taken, so cutting from the last ", " to
    // the end of that line leaves "4 ok, 0 failed". A log without a summary is left whole, as its
    // commas belong to messages.
    const size_t at = s.rfind(", ");
    if (s.find("cycle done") != std::string::npos && at != std::string::npos) {
      s.erase(at, s.find('\n', at) - at);
    }
    return s;
  }
};

// An empty topic means that no values are published, only presence; an empty presence topic does
// the reverse.
PollDeviceConf device(std::string uri, std::vector<std::string> addrs, std::string topic = "",
                      std::string presence = "p/{{.Address}}") {
  PollDeviceConf d;
  d.uri = std::move(uri);
  d.addresses = std::move(addrs);
  d.topic = std::move(topic);
  d.presenceTopic = std::move(presence);
  return d;
}

std::string bus(std::string_view uri) {
  return busOf(proto::DeviceURI::Parse(uri).value());
}

const std::string A = "modbus+tcp://127.0.0.1:1?unit=1&timeout=1s";
const std::string A2 = "modbus+tcp://127.0.0.1:1?timeout=1s&unit=1";  // same port, other text
const std::string B = "modbus+tcp://127.0.0.1:2";

TEST(PollCycle, OneClientPerURITextWithPausesBetweenReadsOnTheBus) {
  Harness h;
  h.run({device(A, {"holding/1", "holding/2"}), device(A2, {"coil/7"}), device(A, {"input/3"})},
        2s);
  // The third device entry has the same URI text as the first, so its read joins that client
  // before A2 is opened. The spelling of A2 differs, which makes it a second client, opened only
  // after the first one has closed.
  EXPECT_THAT(h.world.events,
              ElementsAre("make " + A, "open " + A, "read " + A + " 1", "read " + A + " 2",
                          "read " + A + " 3", "close " + A, "make " + A2, "open " + A2,
                          "read " + A2 + " 7", "close " + A2));
  EXPECT_EQ(h.world.maxOpen, 1);
  // A and A2 reach one device: the pause separates their reads too, none before the first.
  EXPECT_EQ(h.world.pauses, (std::vector<Duration>{2s, 2s, 2s}));
  EXPECT_EQ(h.rec.flushes, 1);
  EXPECT_EQ(h.log(), "korvane poll: cycle done: 4 ok, 0 failed\n");
}

TEST(PollCycle, BusOfAURIIsWhatItReaches) {
  // Neither the query nor the case of the host name matters for these serial and TCP buses. A path
  // is normalised, and a Modbus URI without a port gets 502. A host name and a numeric address
  // stay different buses, and so do two BACnet devices on one host.
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"mbus+rtu:///dev/ttyS1?baud=2400", "modbus+rtu:///dev/ttyS1?baud=9600&unit=2", true},
      {"mbus+rtu:///dev/ttyS1", "mbus+rtu:///dev/ttyS2", false},
      {"mbus+rtu:///dev/../dev/ttyS1", "mbus+rtu:///dev/ttyS1", true},
      {"mbus+tcp://GW:10001?timeout=1s", "mbus+tcp://gw:10001", true},
      {"mbus+tcp://gw:10001", "mbus+tcp://gw:10002", false},
      {"modbus+tcp://h?unit=1", "modbus+tcp://h:502?unit=2", true},
      {"modbus+tcp://h:502", "modbus+tcp://10.0.0.1:502", false},
      // Units behind one converter share its serial line.
      {"modbus+rtu+tcp://conv:4001?unit=1", "modbus+rtu+tcp://CONV:4001?unit=2", true},
      {"bacnet+ip://h?device=1", "bacnet+ip://h?device=2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(bus(c.a) == bus(c.b), c.same) << c.a << " " << c.b;
  EXPECT_EQ(bus("modbus+tcp://h?unit=1"), "tcp:h:502");
}

TEST(PollCycle, BusGroupsRunAtOnceReadsOnOneBusNeverOverlap) {
  for (int concurrency : {1, 4}) {
    Harness h;
    h.concurrency = concurrency;
    std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, int> busy;  // reads under way by bus
    int underWay = 0, most = 0;
    bool overlap = false;
    // Each read waits until as many reads as may run at once are under way.
    h.world.onRead = [&](const std::string& uri, const proto::ReadSpec&) {
      std::unique_lock lock(mu);
      // Counts the reads on this bus; a second one before the first has left is an overlap.
      overlap |= ++busy[bus(uri)] > 1;
      most = std::max(most, ++underWay);
      cv.notify_all();
      // A barrier: at a concurrency of 4, reads wait until four have been under way together, and
      // later ones pass straight through. At 1 the condition holds at once. The 5 s limit turns
      // missing parallelism into a failed check instead of a hang.
      cv.wait_for(lock, 5s, [&] { return most >= concurrency; });
      --busy[bus(uri)];
      --underWay;
    };
    const std::string C = "modbus+tcp://127.0.0.1:3", D = "modbus+tcp://127.0.0.1:4";
    // Five URIs on four buses, since A and A2 share one; that is just enough for four groups at
    // once.
    h.run({device(A, {"holding/1", "holding/2"}), device(B, {"holding/3"}), device(A2, {"coil/4"}),
           device(C, {"holding/5"}), device(D, {"holding/6"})});
    EXPECT_EQ(most, concurrency);
    EXPECT_FALSE(overlap);
    EXPECT_EQ(h.world.maxOpen, concurrency);
    EXPECT_EQ(h.rec.flushes, 1);
    EXPECT_EQ(h.log(), "korvane poll: cycle done: 6 ok, 0 failed\n");
    // A device's messages keep their order.
    std::vector<std::string> ofA;
    // Messages of different buses may mix in any order, so only those of A are compared.
    for (const std::string& s : h.subjects()) {
      if (s == "p/1" || s == "p/2") ofA.push_back(s);
    }
    EXPECT_EQ(ofA, (std::vector<std::string>{"p/1", "p/2"}));
    if (concurrency == 1) {
      // p/4 comes before p/3 because A2 is polled with the bus of A, ahead of B.
      EXPECT_EQ(h.subjects(), (std::vector<std::string>{"p/1", "p/2", "p/4", "p/3", "p/5", "p/6"}));
    }
  }
}

TEST(PollCycle, NegativeDelayMeansNoPause) {
  Harness h;
  h.run({device(A, {"holding/1", "holding/2", "holding/3"})}, -1s);
  EXPECT_THAT(h.world.pauses, IsEmpty());
}

TEST(PollCycle, RetryOnceThenSucceed) {
  Harness h;
  // One error only, so the second attempt finds the queue empty and succeeds.
  h.world.replies[{A, 1}] = {Reply{Error("timeout"), false}};
  h.run({device(A, {"holding/1"})});
  EXPECT_EQ(h.log(), "korvane poll: read " + A +
                         " holding/1: timeout (retry 1/2)\n"
                         "korvane poll: cycle done: 1 ok, 0 failed\n");
  // The 500 ms come before the retry and do not depend on the delay, which is zero here.
  EXPECT_EQ(h.world.pauses, (std::vector<Duration>{500ms}));
  ASSERT_EQ(h.rec.messages.size(), 1u);
  EXPECT_EQ(h.rec.messages[0].payload,
            R"({"online":true,"addr":1,"kind":"holding","ts":"2023-11-14T22:13:20Z"})");
}

TEST(PollCycle, FailuresAndEmptyAnswersGoOfflineAndCount) {
  Harness h;
  // Address 1 uses up both attempts, and the last error is the one published. Address 2 answers
  // without a value, which counts as a failure at once and is not retried.
  h.world.replies[{A, 1}] = {Reply{Error("crc mismatch"), false}, Reply{Error("timeout"), false}};
  h.world.replies[{A, 2}] = {Reply{std::nullopt, true}};
  h.run({device(A, {"holding/1", "holding/2", "holding/3"}, "site/{{.Host}}")});
  EXPECT_EQ(h.log(), "korvane poll: read " + A +
                         " holding/1: crc mismatch (retry 1/2)\n"
                         "korvane poll: read " +
                         A +
                         " holding/1: timeout\n"
                         "korvane poll: read " +
                         A +
                         " holding/2: empty response\n"
                         "korvane poll: cycle done: 1 ok, 2 failed\n");
  EXPECT_EQ(h.subjects(), (std::vector<std::string>{"p/1", "p/2", "p/3", "site/127.0.0.1"}));
  EXPECT_THAT(h.rec.messages[0].payload, HasSubstr(R"("online":false,"addr":1,)"));
  EXPECT_THAT(h.rec.messages[0].payload, HasSubstr(R"("error":"timeout"})"));
  EXPECT_THAT(h.rec.messages[1].payload, HasSubstr(R"("error":"empty response"})"));
  // The batch holds the one success.
  EXPECT_THAT(h.rec.messages[3].payload, HasSubstr(R"([{"spec":{"kind":"holding","addr":3})"));
  // One brace opens the entry and one its spec, so there is exactly one entry in the batch.
  EXPECT_EQ(std::count(h.rec.messages[3].payload.begin(), h.rec.messages[3].payload.end(), '{'), 2);
}

TEST(PollCycle, BatchOnlyWithSuccessesPerAddressEach) {
  Harness h;
  // B fails on both attempts, so it has no success to publish and "batch/2" never appears. The
  // topic for A names the address, which gives each of its reads a message of its own.
  h.world.replies[{B, 1}] = {Reply{Error("x"), false}, Reply{Error("x"), false}};
  h.run({device(B, {"holding/1"}, "batch/{{.Port}}", ""),
         device(A, {"holding/10", "coil/2"}, "site/{{.Kind}}/{{.Addr}}", "")});
  EXPECT_EQ(h.subjects(), (std::vector<std::string>{"site/holding/10", "site/coil/2"}));
}

TEST(PollCycle, ExtractOnADeviceWithoutFramesLogsAndKeepsPresence) {
  Harness h;
  // The fake client returns a plain number, not a decoded frame, so the rule has nothing to work
  // on. The read still succeeds and its presence is published.
  PollDeviceConf d = device(A, {"holding/4"}, "x.{{.Key}}");
  ExtractConf rule;
  rule.key = "e";
  rule.vif = "13";
  d.extract = {rule};
  h.run({d});
  EXPECT_EQ(h.subjects(), (std::vector<std::string>{"p/4"}));
  EXPECT_THAT(h.log(), HasSubstr("korvane poll: extract: no decoded frame for addr 4\n"));
}

TEST(PollCycle, UnbuildableOrUnopenableGroupsAreSkippedOthersRead) {
  Harness h;
  h.world.openErrors.emplace(B, Error("dial tcp 127.0.0.1:2: connection refused"));
  h.run({device("mbus+tcp://x:1", {"mbus/1", "mbus/2"}), device(B, {"holding/1"}),
         device(A, {"holding/5"})});
  // The three failures are addresses, not groups: two behind the unsupported scheme and one behind
  // the refused connection.
  EXPECT_EQ(h.log(),
            "korvane poll: skip mbus+tcp://x:1: unsupported scheme: x\n"
            "korvane poll: skip " +
                B +
                ": dial tcp 127.0.0.1:2: connection refused\n"
                "korvane poll: cycle done: 1 ok, 3 failed\n");
  // Every address of a group that could not be opened is offline, with why.
  EXPECT_EQ(h.subjects(), (std::vector<std::string>{"p/1", "p/2", "p/1", "p/5"}));
  EXPECT_THAT(h.rec.messages[2].payload, HasSubstr(R"("online":false,"addr":1,"kind":"holding",)"));
  EXPECT_THAT(h.rec.messages[2].payload,
              HasSubstr(R"("error":"dial tcp 127.0.0.1:2: connection refused"})"));
}

TEST(PollCycle, GroupDeadlineCoversEveryAddressAtWorst) {
  Harness h;
  const TimePoint before = Clock::now();
  // 4 addresses of 2 s, 2 s pauses: each address may take two attempts of
  // 3 x 2 s, the retry pause and its pause: 4 x 14.5 s + 3 s.
  h.run({device(A, {"holding/1", "holding/2"}), device(A, {"holding/3", "holding/4"})}, 2s);
  ASSERT_TRUE(h.world.openDeadline);
  // Two attempts of 6 s, 0.5 s before the retry and a 2 s pause make the 14.5 s, so the sum is 58
  // + 3 = 61 s. The extra second allowed above it covers the time between taking `before` and
  // starting the group.
  EXPECT_GE(*h.world.openDeadline - before, 61s);
  EXPECT_LE(*h.world.openDeadline - before, 62s);
}

TEST(PollCycle, AddressesLeftWhenTheTimeRanOutAreSkippedAloudAndGoOffline) {
  Harness h;
  // Address 1 blocks until the 100 ms are over. Its read is not retried, and the two addresses
  // after it are given up without being read.
  h.world.hung.insert({A, 1});
  h.run({device(A, {"holding/1", "holding/2"}), device(A, {"coil/3"})}, 0s,
        Context::background().withTimeout(100ms));
  EXPECT_EQ(h.log(), "korvane poll: read " + A +
                         " holding/1: context deadline exceeded\n"
                         "korvane poll: skip " +
                         A +
                         " holding/2: group time budget used up\n"
                         "korvane poll: skip " +
                         A +
                         " coil/3: group time budget used up\n"
                         "korvane poll: cycle done: 0 ok, 3 failed\n");
  EXPECT_EQ(h.subjects(), (std::vector<std::string>{"p/1", "p/2", "p/3"}));
  EXPECT_THAT(h.rec.messages[2].payload, HasSubstr(R"("online":false,"addr":3,)"));
  EXPECT_THAT(h.rec.messages[2].payload, HasSubstr(R"("error":"group time budget used up"})"));
}

TEST(PollCycle, CancelDuringAReadEndsTheCycleBeforeTheNextGroup) {
  Harness h;
  auto [ctx, cancel] = Context::background().withCancel();
  // Cancels from inside the second read, so that read fails while the first has already succeeded.
  h.world.onRead = [&cancel](const std::string&, const proto::ReadSpec& spec) {
    if (spec.Addr == 2) cancel();
  };
  h.run({device(A, {"holding/1", "holding/2", "holding/3"}), device(B, {"holding/9"})}, 0s, ctx);
  // The client is closed despite the cancellation, address 3 is not read, and no client is made
  // for B.
  EXPECT_THAT(h.world.events, ElementsAre("make " + A, "open " + A, "read " + A + " 1",
                                          "read " + A + " 2", "close " + A));
  // No retry, no flush, no summary.
  EXPECT_EQ(h.log(), "korvane poll: read " + A + " holding/2: context canceled\n");
  EXPECT_EQ(h.rec.flushes, 0);
  // The read that was cut short still gets its offline message; address 3 gets none.
  EXPECT_EQ(h.subjects(), (std::vector<std::string>{"p/1", "p/2"}));
}

TEST(PollCycle, CancelInTheLastGroupStillFlushesAndSummarises) {
  Harness h;
  auto [ctx, cancel] = Context::background().withCancel();
  h.world.onRead = [&cancel](const std::string&, const proto::ReadSpec&) { cancel(); };
  h.run({device(A, {"holding/1", "holding/2"})}, 0s, ctx);
  // There is no further group to leave out, so the cycle ends in the normal way. Address 2 counts
  // as failed, though no line is logged for it.
  EXPECT_EQ(h.log(), "korvane poll: read " + A +
                         " holding/1: context canceled\n"
                         "korvane poll: cycle done: 0 ok, 2 failed\n");
  EXPECT_EQ(h.rec.flushes, 1);
}

TEST(PollCycle, AlreadyCancelledCycleDoesNothing) {
  Harness h;
  auto [ctx, cancel] = Context::background().withCancel();
  cancel();
  h.run({device(A, {"holding/1"})}, 0s, ctx);
  // Not even a client is made when the context has ended beforehand.
  EXPECT_THAT(h.world.events, IsEmpty());
  EXPECT_EQ(h.rec.log.str(), "");
  EXPECT_EQ(h.rec.flushes, 0);
}

}  // namespace
}  // namespace korvane::poll
