// The M-Bus primary scan of a silent bus: korvane scan, in-process, over a
// pty nobody answers, and through a gateway (a loopback listener) whose bus
// is silent. Every address then costs its full timeout, and on the serial
// line the scan pauses one inter-frame gap between addresses, so the
// theoretical time is addresses x timeout + (addresses - 1) x gap (no gap
// through a gateway). The scan should add only a few percent to that and
// use next to no CPU while it waits.
//
// Counters: theory_s (the theoretical time), overhead_percent (wall time
// above it), cpu_percent (process CPU time, all threads, over wall time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/commands.hpp"
#include "measure.hpp"
#include "platform/pty.hpp"
#include "platform/tcp.hpp"

namespace {

using namespace korvane;
using bench::processCPU;
using bench::seconds;
using namespace std::chrono_literals;

constexpr int baud = 2400;
// 99 bit times at 2400 baud.
constexpr Duration gap = std::chrono::microseconds(41'250);

// Runs the scan of `uri` as the benchmark's iterations and sets the counters.
void measureSilentScan(benchmark::State& state, const std::string& uri, Duration gapBetween) {
  const int64_t count = state.range(0);
  const Duration timeout = std::chrono::milliseconds(state.range(1));
  const std::vector<std::string> args = {uri,
                                         "--from",
                                         "1",
                                         "--to",
                                         std::to_string(count),
                                         "--timeout",
                                         std::to_string(state.range(1)) + "ms",
                                         "--json",
                                         "-q"};
  Duration cpu{}, wall{};
  for (auto _ : state) {
    std::ostringstream out, err;
    const auto cpu0 = processCPU();
    const auto t0 = Clock::now();
    auto scanned = cmd::runScan(args, {out, err});
    wall += Clock::now() - t0;
    cpu += processCPU() - cpu0;
    if (!scanned) state.SkipWithError(scanned.error().message().c_str());
    if (out.str() != "[]\n") state.SkipWithError("a silent bus answered");
  }
  const Duration theory = timeout * count + gapBetween * (count - 1);
  const double iterations = static_cast<double>(state.iterations());
  state.counters["theory_s"] = seconds(theory);
  state.counters["overhead_percent"] =
      100.0 * (seconds(wall) / iterations - seconds(theory)) / seconds(theory);
  state.counters["cpu_percent"] = 100.0 * seconds(cpu) / seconds(wall);
}

// range(0): addresses scanned; range(1): the timeout per address in ms.
void SilentBusPrimaryScan(benchmark::State& state) {
  auto pty = platform::openPty();
  if (!pty) {
    state.SkipWithError(pty.error().message().c_str());
    return;
  }
  measureSilentScan(state, "mbus+rtu://" + pty->slavePath + "?baud=" + std::to_string(baud), gap);
}
BENCHMARK(SilentBusPrimaryScan)
    ->Args({20, 100})
    ->Args({10, 500})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same through a gateway: it takes each scan's connection and never answers.
void SilentGatewayPrimaryScan(benchmark::State& state) {
  auto listener = platform::TcpListener::listen();
  if (!listener) {
    state.SkipWithError(listener.error().message().c_str());
    return;
  }
  auto [ctx, stop] = Context::background().withCancel();
  std::thread gateway([&listener, ctx = ctx] {
    std::vector<platform::TcpConn> held;
    while (auto conn = listener->accept(ctx)) held.push_back(std::move(*conn));
  });
  measureSilentScan(state, "mbus+tcp://" + listener->address(), Duration::zero());
  stop();
  gateway.join();
}
BENCHMARK(SilentGatewayPrimaryScan)
    ->Args({20, 100})
    ->Args({10, 500})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
