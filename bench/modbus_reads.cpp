// Reads per second over one Modbus TCP connection to a libmodbus server on
// 127.0.0.1: korvane's client and libmodbus's own client doing the same
// reads (10 holding registers), side by side.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "proto/modbus/client.hpp"

namespace {

constexpr int registers = 10;

// A libmodbus server in a background thread, one connection at a time;
// yields its port.
int startServer() {
  // Initialised once, so both benchmarks and every repeated run of them share one server and its
  // port.
  static const int port = [] {
    // Port 0 lets the system pick a free port, which getsockname reads back below.
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", 0);
    const int listener = modbus_tcp_listen(ctx, 1);
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &len);
    std::thread([ctx, listener] {
      modbus_mapping_t* map = modbus_mapping_new(0, 0, 100, 0);
      uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
      for (;;) {
        // modbus_tcp_accept takes the listening socket through a pointer and keeps the accepted
        // one in ctx, so each round passes a fresh copy of the listener.
        int s = listener;
        if (modbus_tcp_accept(ctx, &s) < 0) return;
        // A negative result ends this connection and leads back to accept; zero means a query to
        // ignore, so it gets no reply.
        for (int rc; (rc = modbus_receive(ctx, query)) >= 0;) {
          if (rc > 0) modbus_reply(ctx, query, rc, map);
        }
        ::close(modbus_get_socket(ctx));
      }
    }).detach();
    return static_cast<int>(ntohs(bound.sin_port));
  }();
  return port;
}

void reportRate(benchmark::State& state) {
  // kIsRate divides the count by the measured time: 20000 reads in 2 s show as 10000.
  state.counters["reads/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void KorvaneClient(benchmark::State& state) {
  using namespace korvane;
  const Context ctx = Context::background();
  modbus::Client client;
  if (!client.Open(ctx, "modbus+tcp://127.0.0.1:" + std::to_string(startServer()))) {
    state.SkipWithError("open failed");
    return;
  }
  const proto::ReadSpec spec{"holding", 0, registers, "", "", ""};
  for (auto _ : state) {
    auto values = client.Read(ctx, std::span(&spec, 1));
    if (!values) {
      state.SkipWithError(values.error().message().c_str());
      // Leaves the loop, not the function, so the client is still closed below; until then the
      // server stays in its receive loop and accepts nobody else.
      break;
    }
    benchmark::DoNotOptimize(values);
  }
  discardResult(client.Close(), "the reads are measured; the close is not");
  reportRate(state);
}

void LibmodbusClient(benchmark::State& state) {
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", startServer());
  if (modbus_connect(ctx) != 0) {
    state.SkipWithError("connect failed");
    modbus_free(ctx);
    return;
  }
  uint16_t regs[registers];
  for (auto _ : state) {
    if (modbus_read_registers(ctx, 0, registers, regs) != registers) {
      state.SkipWithError(modbus_strerror(errno));
      break;
    }
    benchmark::DoNotOptimize(regs);
  }
  modbus_close(ctx);
  modbus_free(ctx);
  reportRate(state);
}

}  // namespace

// Wall time includes the wait for the server's answers, which the benchmark thread's CPU time
// would leave out.
BENCHMARK(KorvaneClient)->UseRealTime()->MinTime(2);
BENCHMARK(LibmodbusClient)->UseRealTime()->MinTime(2);
BENCHMARK_MAIN();
