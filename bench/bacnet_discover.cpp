// How close object discovery runs to the floor its pacing sets: open a
// simulated device of N analog values (korvane-sim bacnet over loopback)
// and discover it. Every confirmed request keeps `pace` after the previous
// send, so 3 + 4 × N requests (vendor, model, count, then element, name,
// present value and units per object) cannot take less than
// (3 + 4 × N) × pace; the rest is the engine's own overhead.
//
// Counters: wall_s (open + discovery), floor_s, overhead_percent.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "proto/bacnet/client.hpp"

extern char** environ;

namespace {

using namespace korvane;
using namespace std::chrono_literals;

// korvane-sim bacnet with `objects` analog values, until destroyed.
class Sim {
 public:
  explicit Sim(int objects) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string count = std::to_string(objects);
    char* argv[] = {const_cast<char*>(KORVANE_SIM), const_cast<char*>("bacnet"),
                    const_cast<char*>("--objects"), count.data(), nullptr};
    if (::posix_spawn(&pid_, KORVANE_SIM, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char line[128] = {};
    FILE* f = ::fdopen(out[0], "r");
    if (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
      address = std::string(line).substr(14);
      if (!address.empty() && address.back() == '\n') address.pop_back();
    }
    if (f != nullptr) std::fclose(f);
  }
  ~Sim() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string address;  // "127.0.0.1:PORT", empty when it did not start

 private:
  pid_t pid_ = -1;
};

// range(0): objects; range(1): pace in ms.
void DiscoverPaced(benchmark::State& state) {
  const int objects = static_cast<int>(state.range(0));
  const auto pace = std::chrono::milliseconds(state.range(1));
  Sim sim(objects);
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
    (void)client->Close();
    if (err || res.Partial() || res.Objects.size() != static_cast<size_t>(objects) + 1) {
      state.SkipWithError("discovery incomplete");
      return;
    }
  }
  const double wallS = std::chrono::duration<double>(wall).count() / double(state.iterations());
  const double floorS = std::chrono::duration<double>(pace).count() * (3 + 4 * objects);
  state.counters["wall_s"] = wallS;
  state.counters["floor_s"] = floorS;
  state.counters["overhead_percent"] = 100 * (wallS - floorS) / floorS;
}
BENCHMARK(DiscoverPaced)->Args({200, 10})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
