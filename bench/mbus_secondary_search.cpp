// The M-Bus secondary search of a simulated bus of 12 meters (korvane-sim
// mbus over a pty), against its floor: every mask nobody answers costs the
// per-probe timeout, and every probe one inter-frame gap before it (99 bit
// times at 2400 baud). The pty carries bytes at once, so the time the
// frames need on a real wire is left out of both sides.
//
// The meters' IDs start with the digits 0 to 9, two of them twice, so the
// search probes 10 masks at the first digit and 10 below each of the two
// shared ones: 30 probes, 12 answered, 2 collisions, 16 empty.
//
// Counters: floor_s, ratio (wall time over the floor), cpu_percent
// (process CPU time, all threads, over wall time), probes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "integration/mbus_sim_process.hpp"
#include "measure.hpp"
#include "proto/mbus/client.hpp"

namespace {

using namespace korvane;
using bench::processCPU;
using bench::seconds;
using namespace std::chrono_literals;

constexpr int probes = 30;
constexpr int empty = 16;
constexpr size_t meters = 12;
// 99 bit times at 2400 baud.
constexpr Duration gap = std::chrono::microseconds(41'250);

std::vector<std::string> busArgs() {
  std::vector<std::string> args = {"--rtu"};
  const std::vector<std::string> ids = {"01234567", "11234567", "15234567", "21234567",
                                        "25234567", "31234567", "41234567", "51234567",
                                        "61234567", "71234567", "81234567", "91234567"};
  for (size_t i = 0; i < ids.size(); ++i) {
    args.push_back("--meter");
    args.push_back("primary=" + std::to_string(i + 1) + ",id=" + ids[i]);
  }
  return args;
}

// range(0): the per-probe timeout in ms.
void SecondarySearchOfTwelveMeters(benchmark::State& state) {
  test::MBusSim sim(busArgs());
  const Duration timeout = std::chrono::milliseconds(state.range(0));
  auto client = mbus::NewClient();
  if (auto opened = client->Open(Context::background().withTimeout(5s),
                                 "mbus+rtu://" + sim.rtu + "?baud=2400");
      !opened) {
    state.SkipWithError(opened.error().message().c_str());
    return;
  }
  client->SetTimeout(timeout);
  Duration cpu{}, wall{};
  for (auto _ : state) {
    size_t found = 0;
    const auto cpu0 = processCPU();
    const auto t0 = Clock::now();
    auto searched = client->ScanSecondaryRange(Context::background(), 0, "FFFFFFFFFFFFFFFF",
                                               [&](const mbus::SecondaryHit&) { ++found; });
    wall += Clock::now() - t0;
    cpu += processCPU() - cpu0;
    if (!searched) state.SkipWithError(searched.error().message().c_str());
    if (found != meters) state.SkipWithError("the search did not find every meter");
  }
  const Duration floor = timeout * empty + gap * probes;
  const double iterations = static_cast<double>(state.iterations());
  state.counters["floor_s"] = seconds(floor);
  state.counters["ratio"] = seconds(wall) / iterations / seconds(floor);
  state.counters["cpu_percent"] = 100.0 * seconds(cpu) / seconds(wall);
  state.counters["probes"] = probes;
}
BENCHMARK(SecondarySearchOfTwelveMeters)
    ->Arg(500)
    ->Arg(200)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
