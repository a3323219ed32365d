// How much CPU the M-Bus client spends while it waits on a silent serial
// line: a read of a meter that never answers, on a pty nobody serves. The
// byte pump and the waiting exchange both sit in poll(2), so the process's
// CPU time (all threads) must stay a tiny fraction of the wall time.
//
// Counter cpu_percent: process CPU time / wall time of the wait, in percent.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "measure.hpp"
#include "platform/pty.hpp"
#include "proto/mbus/client.hpp"

namespace {

using namespace korvane;
using bench::processCPU;
using namespace std::chrono_literals;

// range(0): the client's timeout in ms (0: the pump waits for its stop only).
void SilentLineWait(benchmark::State& state) {
  auto pty = platform::openPty();
  if (!pty) {
    state.SkipWithError(pty.error().message().c_str());
    return;
  }
  mbus::Client client;
  const std::string uri =
      "mbus+rtu://" + pty->slavePath + "?timeout=" + std::to_string(state.range(0)) + "ms";
  if (auto opened = client.Open(Context::background(), uri); !opened) {
    state.SkipWithError(opened.error().message().c_str());
    return;
  }
  const proto::ReadSpec spec{.Kind = "mbus", .Addr = 5};
  Duration cpu{}, wall{};
  for (auto _ : state) {
    const auto cpu0 = processCPU();
    const auto t0 = Clock::now();
    auto read = client.Read(Context::background().withTimeout(2s), std::span(&spec, 1));
    wall += Clock::now() - t0;
    cpu += processCPU() - cpu0;
    if (read) state.SkipWithError("a silent line answered");
  }
  state.counters["cpu_percent"] =
      100.0 * static_cast<double>(cpu.count()) / static_cast<double>(wall.count());
}
BENCHMARK(SilentLineWait)
    ->Arg(0)
    ->Arg(100)
    ->Arg(3000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
