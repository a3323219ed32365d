// How close object discovery runs to the floor its pacing sets: open a
// simulated device of N analog values (korvane-sim bacnet over loopback)
// and discover it, with ReadPropertyMultiple and with the device refusing
// it. Every confirmed request keeps `pace` after the previous send, so the
// requests the simulator logged, times the pace, are the floor; the rest
// is the engine's own overhead. One property per request costs 4 + 4 × N
// requests (vendor, model, count, services, then element, name, present
// value and units per object); ReadPropertyMultiple a few dozen.
//
// Counters: wall_s (open + discovery), requests, floor_s, overhead_percent.
//
// ReadBatch is what poll asks of a device every cycle: 40 present values at
// the default pace, with ReadPropertyMultiple and property by property.
// FindDevices is a scan without device=: the Who-Is, the listening window
// and then one name read per device, here 50 devices behind a router.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "proto/bacnet/client.hpp"
#include "proto/bacnet/who_is.hpp"

extern char** environ;

namespace {

using namespace korvane;
using namespace std::chrono_literals;

// korvane-sim bacnet with `objects` analog values, logging every request
// to a file, until destroyed.
class Sim {
 public:
  Sim(int objects, bool readPropertyMultiple, std::vector<std::string> extra = {}) {
    char path[] = "/tmp/korvane-bench-bacnet-XXXXXX";
    const int log = ::mkstemp(path);
    if (log < 0) return;
    logPath_ = path;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, log, STDOUT_FILENO);
    std::string count = std::to_string(objects);
    std::vector<char*> argv = {const_cast<char*>(KORVANE_SIM), const_cast<char*>("bacnet"),
                               const_cast<char*>("--log"), const_cast<char*>("--objects"),
                               count.data()};
    if (!readPropertyMultiple) argv.push_back(const_cast<char*>("--no-rpm"));
    for (std::string& arg : extra) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, KORVANE_SIM, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(log);
    for (int i = 0; i < 500 && pid_ > 0 && address.empty(); i++) {
      const std::vector<std::string> logged = lines();
      if (!logged.empty() && logged[0].starts_with("listening udp "))
        address = logged[0].substr(14);
      if (address.empty()) ::usleep(10'000);
    }
  }
  ~Sim() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!logPath_.empty()) ::unlink(logPath_.c_str());
  }
  // Confirmed requests logged so far.
  int requests() const {
    int n = 0;
    for (const std::string& line : lines()) n += line.starts_with("read-property") ? 1 : 0;
    return n;
  }
  std::string address;  // "127.0.0.1:PORT", empty when it did not start

 private:
  std::vector<std::string> lines() const {
    std::ifstream in(logPath_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  pid_t pid_ = -1;
  std::string logPath_;
};

// range(0): objects; range(1): pace in ms; range(2): 1 when the device
// offers ReadPropertyMultiple.
void DiscoverPaced(benchmark::State& state) {
  const int objects = static_cast<int>(state.range(0));
  const auto pace = std::chrono::milliseconds(state.range(1));
  Sim sim(objects, state.range(2) == 1);
  if (sim.address.empty()) {
    state.SkipWithError("korvane-sim bacnet did not start");
    return;
  }
  const std::string uri =
      "bacnet+ip://" + sim.address + "?device=1&pace=" + std::to_string(state.range(1)) + "ms";
  Duration wall{};
  for (auto _ : state) {
    auto client = bacnet::NewClient();
    const Context ctx = Context::background().withTimeout(30min);
    const auto start = Clock::now();
    if (auto opened = client->Open(ctx, uri); !opened) {
      state.SkipWithError(opened.error().message().c_str());
      return;
    }
    auto [res, err] = client->Discover(ctx);
    wall += Clock::now() - start;
    discardResult(client->Close(), "the round is timed; its close is not");
    if (err || res.Partial() || res.Objects.size() != static_cast<size_t>(objects) + 1) {
      state.SkipWithError("discovery incomplete");
      return;
    }
  }
  const int requests = sim.requests() / static_cast<int>(state.iterations());
  const double wallS = std::chrono::duration<double>(wall).count() / double(state.iterations());
  const double floorS = std::chrono::duration<double>(pace).count() * requests;
  state.counters["wall_s"] = wallS;
  state.counters["requests"] = requests;
  state.counters["floor_s"] = floorS;
  state.counters["overhead_percent"] = 100 * (wallS - floorS) / floorS;
}
BENCHMARK(DiscoverPaced)
    ->ArgNames({"objects", "pace_ms", "rpm"})
    ->Args({200, 100, 1})
    ->Args({100, 100, 1})
    ->Args({200, 100, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// range(0): addresses; range(1): 1 when the device offers ReadPropertyMultiple.
void ReadBatchPaced(benchmark::State& state) {
  const int addresses = static_cast<int>(state.range(0));
  Sim sim(addresses, state.range(1) == 1);
  if (sim.address.empty()) {
    state.SkipWithError("korvane-sim bacnet did not start");
    return;
  }
  std::vector<proto::ReadSpec> specs;
  for (int i = 1; i <= addresses; i++) {
    specs.push_back({.Kind = "bacnet", .Object = "av" + std::to_string(i)});
  }
  auto client = bacnet::NewClient();
  if (auto opened = client->Open(Context::background().withTimeout(1min),
                                 "bacnet+ip://" + sim.address + "?device=1");
      !opened) {
    state.SkipWithError(opened.error().message().c_str());
    return;
  }
  const int before = sim.requests();
  Duration wall{};
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto readings = client->ReadBatch(Context::background().withTimeout(5min), specs, {});
    wall += Clock::now() - start;
    for (const proto::Reading& r : readings) {
      if (!r.Got) {
        state.SkipWithError(r.Got.error().message().c_str());
        return;
      }
    }
  }
  discardResult(client->Close(), "the rounds are timed; the close is not");
  state.counters["wall_s"] =
      std::chrono::duration<double>(wall).count() / double(state.iterations());
  state.counters["requests"] =
      static_cast<double>(sim.requests() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(ReadBatchPaced)
    ->ArgNames({"addresses", "rpm"})
    ->Args({40, 1})
    ->Args({40, 0})
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// range(0): devices; range(1): listening window in ms.
void FindDevices(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  const auto listen = std::chrono::milliseconds(state.range(1));
  Sim sim(1, true, {"--routed", std::to_string(devices - 1)});
  if (sim.address.empty()) {
    state.SkipWithError("korvane-sim bacnet did not start");
    return;
  }
  const auto uri = proto::DeviceURI::Parse("bacnet+ip://" + sim.address).value();
  Duration wall{};
  for (auto _ : state) {
    const auto start = Clock::now();
    auto list = bacnet::DiscoverDevices(Context::background().withTimeout(5min), uri, listen);
    wall += Clock::now() - start;
    if (!list || list->Devices.size() != static_cast<size_t>(devices)) {
      state.SkipWithError("not every device was found");
      return;
    }
  }
  const double wallS = std::chrono::duration<double>(wall).count() / double(state.iterations());
  state.counters["wall_s"] = wallS;
  state.counters["names_s"] = wallS - std::chrono::duration<double>(listen).count();
  state.counters["name_requests"] =
      static_cast<double>(sim.requests()) / static_cast<double>(state.iterations());
}
BENCHMARK(FindDevices)
    ->ArgNames({"devices", "listen_ms"})
    ->Args({50, 3000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
