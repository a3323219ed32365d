// DecodeFrame, alone and with JSON encoding, over the captured meter answers: frames per
// second, and heap allocations per frame (counted by replacing the global
// operator new in this program).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "proto/mbus/decode.hpp"

namespace {

std::atomic<uint64_t> allocations{0};

std::vector<uint8_t> readHex(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<uint8_t> bytes;
  std::string token;
  while (in >> token) bytes.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
  return bytes;
}

std::vector<std::vector<uint8_t>> meterFrames() {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(KORVANE_TEST_DATA) / "mbus-frames/meters")) {
    paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::vector<uint8_t>> frames;
  for (const auto& p : paths) frames.push_back(readHex(p));
  return frames;
}

// Arg 1: also write each decoded frame as JSON, into one buffer reused as
// poll reuses its message buffer.
void BM_DecodeFrame(benchmark::State& state) {
  const bool withJSON = state.range(0) != 0;
  const auto frames = meterFrames();
  std::string text;
  uint64_t decoded = 0;
  const uint64_t before = allocations.load();
  for (auto _ : state) {
    for (const auto& frame : frames) {
      auto result = korvane::mbus::DecodeFrame(frame);
      if (withJSON && result && *result) {
        auto written = korvane::json::writeTo(text, **result);
        benchmark::DoNotOptimize(written);
        benchmark::DoNotOptimize(text.data());
      }
      benchmark::DoNotOptimize(result);
    }
    decoded += frames.size();
  }
  const double allocs = static_cast<double>(allocations.load() - before);
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(decoded), benchmark::Counter::kIsRate);
  state.counters["allocs/frame"] = allocs / static_cast<double>(decoded);
}
BENCHMARK(BM_DecodeFrame)->ArgName("json")->Arg(0)->Arg(1);

}  // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

BENCHMARK_MAIN();
