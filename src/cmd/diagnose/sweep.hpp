#pragma once

// The sweep behind `diagnose`: the serial configurations to try, one link
// test per configuration under a watchdog, and the port held open and
// reconfigured in place for the whole run.

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "platform/serial_settings.hpp"
#include "proto/client.hpp"

namespace korvane::cmd {

struct SerialConfig {
  int64_t baud = 0;
  std::string parity{};  // as swept, upper case
  int64_t data = 0;
  int64_t stop = 0;

  bool operator==(const SerialConfig&) const = default;
};

struct TestResult {
  SerialConfig Config{};
  bool Success = false;
  bool HandshakeOK = false;
  bool DataReceived = false;
  int64_t DataLength = 0;
  korvane::Duration Duration{};
  std::string Error{};
};

enum class Outcome { Success, Partial, Fail };
Outcome outcomeOf(const TestResult& r);

// A test's duration as reports show it: whole milliseconds, "1.235s".
std::string roundedMs(Duration d);

// 8E1, the line settings EN 13757-2 asks for.
bool isStandard(const SerialConfig& c);

// The standard values of each dimension, in sweep order.
inline constexpr int64_t standardBauds[] = {300,  600,   1200,  2400,  4800,
                                            9600, 19200, 38400, 57600, 115200};
inline constexpr std::string_view standardParities[] = {"E", "N", "O"};
inline constexpr int64_t standardDataBits[] = {8, 7};
inline constexpr int64_t standardStopBits[] = {1, 2};

// The settings M-Bus meters are found at most, in the order a sweep tries
// them before all others.
inline const SerialConfig commonConfigs[] = {
    {2400, "E", 8, 1}, {9600, "E", 8, 1},  {2400, "N", 8, 1}, {300, "E", 8, 1},
    {9600, "N", 8, 1}, {19200, "E", 8, 1}, {1200, "E", 8, 1}, {4800, "E", 8, 1},
};

// The nested product, baud outermost, then parity, data and stop bits, with
// the common settings moved to the front. A baud, data or stop of 1 or
// more, or a non-empty parity, restricts its dimension to that one value.
std::vector<SerialConfig> buildTestConfigs(int64_t baud, std::string_view parity, int64_t data,
                                           int64_t stop);

// The line settings a configuration stands for: "E"/"EVEN", "N"/"NONE",
// "O"/"ODD" (anything else even), two stop bits for 2, else one.
platform::Parity parityOf(std::string_view parity);
platform::StopBits stopBitsOf(int64_t stop);

// One link test of the meter at `address`, bounded by `timeout` and ended
// early when `parent` ends.
TestResult testConfigWithClient(proto::Diagnoser& diagnoser, const SerialConfig& config,
                                int address, Duration timeout,
                                const Context& parent = Context::background());

// What the sweep needs of an M-Bus client on a serial line (tests replace it).
class SweepPort {
 public:
  virtual ~SweepPort() = default;
  virtual Result<> Open(const Context& ctx, std::string_view uri) = 0;
  virtual Result<> StartPipeReader() = 0;
  virtual Result<> ReconfigureSerial(int baud, int dataBits, platform::Parity parity,
                                     platform::StopBits stopBits) = 0;
  virtual Result<> RestartPipeReader() = 0;
  virtual proto::Diagnoser& diagnoser() = 0;
  virtual Result<> Close() = 0;
};

// A new M-Bus client behind the sweep's interface.
std::shared_ptr<SweepPort> newMBusSweepPort();

struct SweepOptions {
  std::string path;  // the serial device
  int address = 0;
  Duration timeout = std::chrono::milliseconds(500);
  bool quiet = false;
  bool stopAtFirst = false;  // --first: done at the first configuration that works
  // How long a test may run past its timeout before it counts as hung, and
  // how long a hung test then has to end before the sweep is given up.
  Duration watchdogSlack = std::chrono::seconds(1);
  Duration hangGrace = std::chrono::seconds(5);
};

struct SweepResults {
  std::vector<TestResult> results;
  int successes = 0;
};

// Opens the port once, runs every configuration on it in turn, and closes it
// on every way out; progress goes to `err`. SIGINT or SIGTERM close the port
// and end the process with status 130.
Result<SweepResults> runTestsWithLockedPort(const std::shared_ptr<SweepPort>& port,
                                            const std::vector<SerialConfig>& configs,
                                            const SweepOptions& opt, std::ostream& err);

}  // namespace korvane::cmd
