/*
 * Runs a Schedule against an in-process device and checks its interval summaries, then checks the
 * text made from such a summary. The helper jobs turns URIs into device jobs, clients opens a
 * Device for them, and messages go to a Recorder. Port 1 hangs while other ports answer at once.
 * The timing tests call Take in a loop until the awaited state shows up or 20 s pass, so a slow
 * machine only makes them longer.
 */
#include "poll/schedule.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "poll/config.hpp"
#include "poll/jobs.hpp"
#include "unit/poll/recorder.hpp"

namespace korvane::poll {
namespace {

using namespace std::chrono_literals;

// Answers at once, except on the hung port, where a read lasts until its
// context ends.
class Device : public proto::Client {
 public:
  Result<> Open(const Context&, const proto::DeviceURI& uri) override {
    // The port is compared as text. Read relies on Open having set this flag first.
    hung_ = uri.Port() == "1";
    return {};
  }
  Result<> Close() override { return {}; }
  Result<std::vector<proto::Value>> Read(const Context& ctx,
                                         std::span<const proto::ReadSpec> specs) override {
    if (hung_) TRY(ctx.sleep(1h));
    // Answers the first spec alone, which is enough because jobs gives a device one address.
    return std::vector<proto::Value>{{specs[0], {1}, uint64_t{1}, WallTime{}}};
  }
  Result<> Write(const Context&, const proto::ReadSpec&, std::string_view) override {
    return fail(Error("not used"));
  }

 private:
  bool hung_ = false;
};

std::vector<DeviceJob> jobs(const std::vector<std::string>& uris) {
  std::vector<PollDeviceConf> devices;
  for (const std::string& uri : uris) {
    devices.push_back({.uri = uri,
                       .topic = "",
                       .presenceTopic = "p",
                       .addresses = {"holding/0"},
                       .extract = {},
                       .profile = {}});
  }
  return prepareJobs(devices, {}).value();
}

// The second callback gives one hour for any URI, far beyond the 20 s wait, which leaves the hung
// read to be ended by Stop.
const ClientSource clients{[](const proto::DeviceURI&) -> Result<std::unique_ptr<proto::Client>> {
                             return std::make_unique<Device>();
                           },
                           [](const proto::DeviceURI&) { return Duration(1h); }};

// A hung bus holds only its own group: the other goes on passing, and
// stopping ends the hung read through its context.
TEST(Schedule, AHungGroupHoldsOnlyItselfAndStopEndsIt) {
  test::Recorder rec;
  const std::vector<DeviceJob> all = jobs({"modbus+tcp://127.0.0.1:1", "modbus+tcp://127.0.0.1:2"});
  // Two slots for two groups: the hung one keeps its slot and the other still gets one.
  const CycleEnv env{rec.sink(), clients, Duration::zero(), 2};
  Schedule schedule(Context::background(), env, all, 10ms);
  IntervalSummary seen;
  const auto until = Clock::now() + 20s;
  while (seen.passes < 5 && Clock::now() < until) {
    std::this_thread::sleep_for(20ms);
    const IntervalSummary s = schedule.Take();
    seen.passes += s.passes;
    seen.counts += s.counts;
    // The busy list is the state at the moment of Take, so the latest one replaces the last, while
    // passes and counts are added up.
    seen.busy = s.busy;
  }
  EXPECT_GE(seen.passes, 5);
  // The hung group completes no pass and a pass of the other reads one address, so 5 passes give 5
  // ok.
  EXPECT_EQ(seen.counts.ok, seen.passes);
  EXPECT_EQ(seen.busy, std::vector<std::string>{"tcp:127.0.0.1:1"});
  EXPECT_FALSE(schedule.Wedged(Clock::now()));  // its bound is hours
  // The time is an argument, so a moment 24 h ahead tests the bound without waiting for it.
  EXPECT_EQ(schedule.Wedged(Clock::now() + 24h), "tcp:127.0.0.1:1");
  schedule.Stop(Duration::zero());
}

// With one read slot, a group that cannot have it by its next tick misses
// the tick, and the summary says so.
TEST(Schedule, AGroupWithoutASlotMissesItsTick) {
  test::Recorder rec;
  const std::vector<DeviceJob> all = jobs({"modbus+tcp://127.0.0.1:1", "modbus+tcp://127.0.0.1:2"});
  const CycleEnv env{rec.sink(), clients, Duration::zero(), 1};
  Schedule schedule(Context::background(), env, all, 10ms);
  int64_t missed = 0;
  const auto until = Clock::now() + 20s;
  while (missed == 0 && Clock::now() < until) {
    std::this_thread::sleep_for(20ms);
    missed += schedule.Take().missed;
  }
  EXPECT_GT(missed, 0);
}

TEST(SummaryLine, CountsThenWhatWasMissedOrIsUnderWay) {
  // The time is rounded to milliseconds, 1.234567 s to 1.235s, and the missed and busy parts are
  // left out when zero or empty.
  EXPECT_EQ(summaryLine({.counts = {5, 1}, .passes = 3, .slowest = 1234567us}),
            "korvane poll: cycle done: 5 ok, 1 failed, 1.235s elapsed\n");
  EXPECT_EQ(summaryLine({.counts = {2, 0},
                         .passes = 2,
                         .slowest = 40ms,
                         .missed = 4,
                         .busy = {"tcp:10.0.0.1:502", "serial:/dev/ttyUSB0"}}),
            "korvane poll: cycle done: 2 ok, 0 failed, 40ms elapsed, 4 tick(s) missed, still "
            "reading tcp:10.0.0.1:502, serial:/dev/ttyUSB0\n");
}

}  // namespace
}  // namespace korvane::poll
