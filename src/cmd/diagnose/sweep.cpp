#include "cmd/diagnose/sweep.hpp"

#include <algorithm>
#include <any>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "base/ascii.hpp"
#include "base/duration.hpp"
#include "cmd/diagnose/interrupt.hpp"
#include "proto/mbus/client.hpp"

namespace korvane::cmd {

namespace {

using namespace std::chrono_literals;

// How long closing may wait for a test that still holds the client.
constexpr Duration closeLimit = 2s;

// The given value, or the standard ones when none was given.
template <class T, size_t N>
std::vector<T> dimension(bool given, T value, const T (&standard)[N]) {
  if (given) return {value};
  return std::vector<T>(std::begin(standard), std::end(standard));
}

class MBusSweepPort final : public SweepPort {
 public:
  Result<> Open(const Context& ctx, std::string_view uri) override {
    return client_.Open(ctx, uri);
  }
  Result<> StartPipeReader() override { return client_.StartPipeReader(); }
  Result<> ReconfigureSerial(int baud, int dataBits, platform::Parity parity,
                             platform::StopBits stopBits) override {
    return client_.ReconfigureSerial(baud, dataBits, parity, stopBits);
  }
  Result<> RestartPipeReader() override { return client_.RestartPipeReader(); }
  proto::Diagnoser& diagnoser() override { return client_; }
  Result<> Close() override { return client_.Close(); }

 private:
  mbus::Client client_;
};

std::string outcomeText(const TestResult& r) {
  switch (outcomeOf(r)) {
    case Outcome::Success:
      return fmt::format("✓ SUCCESS (E5 ack + {} bytes in {})\n", r.DataLength,
                         roundedMs(r.Duration));
    case Outcome::Partial:
      return fmt::format("⚠ PARTIAL (E5 ack but no data, {})\n", roundedMs(r.Duration));
    case Outcome::Fail:
      break;
  }
  return fmt::format("✗ FAIL ({}, {})\n", r.Error.empty() ? "no response" : r.Error,
                     roundedMs(r.Duration));
}

Result<> reconfigure(SweepPort& port, const SerialConfig& c) {
  TRY(port.ReconfigureSerial(static_cast<int>(c.baud), static_cast<int>(c.data), parityOf(c.parity),
                             stopBitsOf(c.stop)));
  return port.RestartPipeReader();
}

// Runs one test in a background task under the watchdog. Fails only when
// the test outlived the watchdog and the grace after it.
Result<TestResult> watchedTest(const std::shared_ptr<SweepPort>& port, const SerialConfig& config,
                               const SweepOptions& opt, const Context& runCtx) {
  std::promise<TestResult> promise;
  std::future<TestResult> result = promise.get_future();
  // The task owns what it uses: a hung one may outlive this sweep.
  std::thread([port, config, opt, runCtx, promise = std::move(promise)]() mutable {
    promise.set_value(
        testConfigWithClient(port->diagnoser(), config, opt.address, opt.timeout, runCtx));
  }).detach();

  const Duration watchdog = opt.timeout + opt.watchdogSlack;
  if (result.wait_for(watchdog) == std::future_status::ready) return result.get();
  if (result.wait_for(opt.hangGrace) != std::future_status::ready) {
    return fail(
        errorf("test baud={} parity={} data={} stop={} hung; aborting sweep to avoid concurrent "
               "port access",
               config.baud, config.parity, config.data, config.stop));
  }
  return TestResult{
      .Config = config, .Duration = watchdog, .Error = "test timeout - hung indefinitely"};
}

Result<SweepResults> sweep(const std::shared_ptr<SweepPort>& port,
                           const std::vector<SerialConfig>& configs, const SweepOptions& opt,
                           ProgressStream& progress) {
  auto say = [&](const std::string& text) {
    if (!opt.quiet) progress.write(text);
  };
  auto [runCtx, cancelRun] = Context::background().withCancel();
  auto watcher = InterruptWatcher::start([&, cancelRun = cancelRun] {
    cancelRun();
    progress.writeFinal(fmt::format("\n\n⚠ Interrupted! Releasing port {}...\n", opt.path));
    (void)closeWithin(
        [port] { discardResult(port->Close(), "interrupted: the process exits next"); },
        closeLimit);
    progress.writeFinal("✓ Port released.\n");
    std::_Exit(130);
  });
  if (!watcher) return fail(wrapf(watcher.error(), "catch interrupts"));

  say(fmt::format("✓ Serial port {} locked for testing.\n\n", opt.path));
  if (auto started = port->StartPipeReader(); !started) {
    return fail(wrapf(started.error(), "start reading {}", opt.path));
  }

  SweepResults out;
  const size_t n = configs.size();
  for (size_t i = 0; i < n; ++i) {
    const SerialConfig& c = configs[i];
    if (runCtx.done()) awaitExit();
    say(fmt::format("[{:3}/{:3}] Testing baud={} parity={} data={} stop={} ... ", i + 1, n, c.baud,
                    c.parity, c.data, c.stop));
    TestResult r;
    if (auto reconfigured = i == 0 ? Result<>{} : reconfigure(*port, c); !reconfigured) {
      say(fmt::format("✗ FAIL (reconfigure error: {})\n", reconfigured.error()));
      r = {.Config = c, .Error = wrapf(reconfigured.error(), "reconfigure failed").message()};
    } else {
      r = TRY(watchedTest(port, c, opt, runCtx));
      // Once interrupted, the watcher owns the port and ends the process.
      if (runCtx.done()) awaitExit();
      say(outcomeText(r));
    }
    const bool ok = r.Success;
    out.results.push_back(std::move(r));
    if (ok) {
      ++out.successes;
      if (opt.stopAtFirst) break;
    } else if (std::error_code ec; !std::filesystem::exists(opt.path, ec)) {
      // An unplugged adapter fails every further test the same way; the
      // report would blame the meter.
      return fail(
          errorf("serial port {} disappeared during the sweep; reconnect the adapter and "
                 "run diagnose again",
                 opt.path));
    }
  }
  return out;
}

}  // namespace

Outcome outcomeOf(const TestResult& r) {
  if (r.Success) return Outcome::Success;
  if (r.HandshakeOK && !r.DataReceived) return Outcome::Partial;
  return Outcome::Fail;
}

std::string roundedMs(Duration d) {
  // Halves away from zero, as people round: 1.2345s shows as 1.235s.
  using std::chrono::milliseconds;
  const auto half = std::chrono::microseconds(500);
  const milliseconds ms = d < Duration::zero() ? -std::chrono::floor<milliseconds>(-d + half)
                                               : std::chrono::floor<milliseconds>(d + half);
  return formatDuration(ms);
}

bool isStandard(const SerialConfig& c) {
  return c.data == 8 && c.parity == "E" && c.stop == 1;
}

std::vector<SerialConfig> buildTestConfigs(int64_t baud, std::string_view parity, int64_t data,
                                           int64_t stop) {
  const std::string p = asciiUpper(parity);
  std::vector<SerialConfig> configs;
  for (int64_t b : dimension(baud >= 1, baud, standardBauds)) {
    for (std::string_view par : dimension<std::string_view>(!p.empty(), p, standardParities)) {
      for (int64_t d : dimension(data >= 1, data, standardDataBits)) {
        for (int64_t s : dimension(stop >= 1, stop, standardStopBits)) {
          configs.push_back({b, std::string(par), d, s});
        }
      }
    }
  }
  // The settings meters use most come first, so a sweep finds them in
  // seconds and --first can stop there; the rest keep their order.
  std::vector<SerialConfig> ordered;
  ordered.reserve(configs.size());
  for (const SerialConfig& common : commonConfigs) {
    if (const auto it = std::find(configs.begin(), configs.end(), common); it != configs.end()) {
      ordered.push_back(*it);
      configs.erase(it);
    }
  }
  ordered.insert(ordered.end(), configs.begin(), configs.end());
  return ordered;
}

platform::Parity parityOf(std::string_view parity) {
  const std::string p = asciiUpper(parity);
  if (p == "N" || p == "NONE") return platform::Parity::None;
  if (p == "O" || p == "ODD") return platform::Parity::Odd;
  return platform::Parity::Even;
}

platform::StopBits stopBitsOf(int64_t stop) {
  return stop == 2 ? platform::StopBits::Two : platform::StopBits::One;
}

TestResult testConfigWithClient(proto::Diagnoser& diagnoser, const SerialConfig& config,
                                int address, Duration timeout, const Context& parent) {
  const auto [diag, err] =
      diagnoser.Diagnose(parent.withTimeout(timeout), {{"primary", static_cast<uint8_t>(address)}});
  TestResult r{.Config = config,
               .Success = diag.Success,
               .HandshakeOK = diag.HandshakeOK.value_or(false),
               .DataReceived = diag.DataReceived.value_or(false),
               .Duration = diag.Duration};
  if (const auto it = diag.Details.find("data_length"); it != diag.Details.end()) {
    if (const int* n = std::any_cast<int>(&it->second)) r.DataLength = *n;
    if (const int64_t* n = std::any_cast<int64_t>(&it->second)) r.DataLength = *n;
  }
  if (err) {
    r.Error = err->message();
  } else if (diag.Error) {
    r.Error = diag.Error->message();
  }
  return r;
}

std::shared_ptr<SweepPort> newMBusSweepPort() {
  return std::make_shared<MBusSweepPort>();
}

Result<SweepResults> runTestsWithLockedPort(const std::shared_ptr<SweepPort>& port,
                                            const std::vector<SerialConfig>& configs,
                                            const SweepOptions& opt, std::ostream& err) {
  if (configs.empty()) return SweepResults{};
  const SerialConfig& first = configs.front();
  const std::string uri =
      fmt::format("mbus+rtu://{}?baud={}&parity={}&data={}&stop={}&timeout={}", opt.path,
                  first.baud, first.parity, first.data, first.stop, formatDuration(opt.timeout));
  if (auto opened = port->Open(Context::background().withTimeout(opt.timeout + 500ms), uri);
      !opened) {
    return fail(wrapf(opened.error(), "failed to open serial port"));
  }

  ProgressStream progress(err);
  // The watcher lives inside sweep(), so signals are back to normal before
  // the port is closed here.
  auto swept = sweep(port, configs, opt, progress);
  const bool closed = closeWithin(
      [port] {
        discardResult(port->Close(), "the sweep's findings stand; the release is reported");
      },
      closeLimit);
  if (!opt.quiet) {
    progress.write(closed ? fmt::format("\n✓ Serial port {} released.\n", opt.path)
                          : fmt::format("\n⚠ Serial port {} is still held by a hung test; it is "
                                        "released when korvane exits.\n",
                                        opt.path));
  }
  return swept;
}

}  // namespace korvane::cmd
