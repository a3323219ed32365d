// A poll cycle over a 9600-baud RTU bus of 30 simulated meters with 10
// registers each (korvane-sim modbus over a pty, pacing its line at the
// baud rate with a 20 ms turnaround), every meter asked as poll asks it:
// its client opened, its addresses read in one batch, closed. Merged: the
// ten registers are one request; unmerged: every address its own, as the
// contract's address-by-address batch asks. Each against its wire floor:
// the bytes of requests and answers at 11 bits a character, 3.5 quiet
// characters after each frame and the turnaround before each answer.
//
// Counters: requests, floor_s, ratio (wall time over the floor).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "integration/modbus_server.hpp"
#include "measure.hpp"
#include "proto/addr.hpp"
#include "proto/modbus/client.hpp"

namespace {

using namespace korvane;
using bench::seconds;
using namespace std::chrono_literals;

constexpr int meters = 30;
constexpr int registers = 10;
constexpr int baud = 9600;
constexpr Duration turnaround = 20ms;

const Duration charTime = std::chrono::duration_cast<Duration>(std::chrono::seconds(11)) / baud;

// One request and its answer of `regs` registers on the wire.
Duration requestFloor(int regs) {
  const int64_t bytes = 8 + 5 + 2 * regs;
  return charTime * bytes + 2 * (charTime * 7 / 2) + turnaround;
}

// range(0): 1 merged, 0 address by address.
void PollCycleOf30RTUMeters(benchmark::State& state) {
  const bool merged = state.range(0) == 1;
  std::string values;
  std::vector<proto::ReadSpec> specs;
  for (int a = 100; a < 100 + registers; ++a) {
    values += (values.empty() ? "" : ",") + std::to_string(a) + "=" + std::to_string(a * 3);
    specs.push_back(addr::ParseReadSpec("holding/" + std::to_string(a) + "@u16").value());
  }
  test::ModbusServer sim(KORVANE_SIM,
                         {"modbus", "--units", "1-30", "--baud", std::to_string(baud),
                          "--turnaround", "20ms", "--holding", values},
                         2);
  const proto::BatchPlan plan{};
  int failed = 0;
  const TimePoint start = Clock::now();
  for (auto _ : state) {
    for (int unit = 1; unit <= meters; ++unit) {
      modbus::Client client;
      const Context ctx = Context::background().withTimeout(10s);
      const std::string uri =
          "modbus+rtu://" + sim.rtuPath + "?baud=9600&timeout=1s&unit=" + std::to_string(unit);
      if (!client.Open(ctx, uri)) {
        state.SkipWithError("open failed");
        return;
      }
      const std::vector<proto::Reading> readings =
          merged ? client.ReadBatch(ctx, specs, plan)
                 : client.proto::Client::ReadBatch(ctx, specs, plan);
      for (const proto::Reading& r : readings) failed += r.Got ? 0 : 1;
      discardResult(client.Close(), "the readings are taken");
    }
  }
  const double cycle = seconds(Clock::now() - start) / static_cast<double>(state.iterations());
  if (failed > 0) state.SkipWithError("reads failed");
  const int requests = merged ? meters : meters * registers;
  const Duration floor = merged ? meters * requestFloor(registers) : requests * requestFloor(1);
  state.counters["requests"] = requests;
  state.counters["floor_s"] = seconds(floor);
  state.counters["ratio"] = cycle / seconds(floor);
}
BENCHMARK(PollCycleOf30RTUMeters)
    ->ArgName("merged")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
