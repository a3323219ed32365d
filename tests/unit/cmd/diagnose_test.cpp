// diagnose: its wrong calls and help, the sweep order, one test's result,
// the sweep over a scripted port (reconfiguration, the watchdog and the hang
// abort, a vanished port) and both reports. The sweep over a real line runs
// against korvane-sim in the integration tests.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include "cmd/commands.hpp"
#include "cmd/diagnose/report.hpp"
#include "cmd/diagnose/sweep.hpp"

namespace korvane::cmd {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Exercises the diagnose command layer by layer, from the whole command down to its parts.
// Command-line cases go through diagnose(), which captures both streams. The step that runs one
// test is fed by FixedDiagnoser, while the sweep is driven through sweep() against a ScriptedPort
// that logs each port call, so the order of calls can be asserted. The report cases skip the sweep
// and hand made-up TestResults straight to outputHuman and outputJSON. Sweep timing comes from
// quickOptions(), and the hang cases depend on how its timeout, watchdog slack and grace add up.
struct Ran {
  Result<> result;
  std::string out, err;
};

// Runs the whole command with string streams, so a test can check the returned error, the standard
// output and the error output separately. No port is passed in, so the calls made here are ones
// that end at the argument checks, at the help text or at a failed open.
Ran diagnose(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  auto result = runDiagnose(args, {out, err});
  return {std::move(result), out.str(), err.str()};
}

// Each call must fail with the exact message, be classed as a usage error and leave standard
// output empty. The cases also pin that flags may stand before or after the URI, that an
// upper-case scheme is reported in lower case, and that a timeout without a unit is a parse error
// while a zero one parses and is then rejected.
TEST(Diagnose, WrongCallsAreUsageErrors) {
  const std::string uri = "mbus+rtu:///dev/ttyUSB0";
  const std::string address = "--address must be between 1 and 250";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, address},  // a missing address is named before a missing URI
      {{uri, "--address", "0"}, address},
      {{uri, "--address", "251"}, address},
      {{"--address", "7", "mbus+tcp://10.0.0.1:10001"},
       "diagnose currently only supports mbus+rtu (got mbus+tcp)"},
      {{"--address", "7", "MBUS+TCP://10.0.0.1:10001"},
       "diagnose currently only supports mbus+rtu (got mbus+tcp)"},
      {{"--address", "7", "mbus+rtu://"},
       "invalid URI \"mbus+rtu://\": no serial device: name it after three slashes (e.g. "
       "mbus+rtu:///dev/ttyUSB0?baud=2400&parity=E)"},
      {{"--address", "7", ":nope"},
       "invalid URI \":nope\": no scheme (e.g. modbus+tcp://192.168.1.10:502?unit=1)"},
      {{uri, "--address", "7", "--timeout", "0s"}, "--timeout must be positive"},
      {{uri, "--address", "7", "--timeout", "50"},
       "invalid value \"50\" for flag -timeout: parse error"},
      {{uri, "--address", "7", "--bogus"}, "flag provided but not defined: -bogus"},
  };
  for (const auto& [args, message] : cases) {
    const Ran r = diagnose(args);
    ASSERT_FALSE(r.result) << message;
    EXPECT_EQ(r.result.error().message(), message);
    EXPECT_TRUE(isUsageError(r.result.error())) << message;
    EXPECT_EQ(r.out, "");
  }

  // 250 is the highest address accepted, so the check moves on to the missing URI. Unlike a bad
  // address, whose error output is not checked above, this one must print the usage text, and -q
  // does not suppress it.
  const Ran noURI = diagnose({"-q", "--address", "250"});
  ASSERT_FALSE(noURI.result);
  EXPECT_EQ(noURI.result.error().message(), "URI required");
  EXPECT_TRUE(isUsageError(noURI.result.error()));
  EXPECT_THAT(noURI.err, StartsWith("Usage: korvane diagnose <mbus-rtu-uri> --address <N>"));
}

// The arguments are all valid, so the failure comes from the open itself and must not be classed
// as a usage error. The four flags narrow the sweep to a single configuration, and they may differ
// from the URI, which names 9600 baud here while the flag asks for 2400.
TEST(Diagnose, PortThatCannotOpenIsAFailureNotAWrongCall) {
  const Ran r = diagnose({"mbus+rtu:///dev/korvane-no-such-port?baud=9600", "--address", "250",
                          "--baud", "2400", "--parity", "E", "--data", "8", "--stop", "1", "-q"});
  ASSERT_FALSE(r.result);
  EXPECT_FALSE(isUsageError(r.result.error()));
  // Two prefixes are stacked: the sweep adds "failed to open serial port: ", as the sweep test for
  // a failed open also shows, and the command puts "diagnostic tests failed: " in front of it.
  EXPECT_THAT(r.result.error().message(),
              StartsWith("diagnostic tests failed: failed to open serial port: "));
  EXPECT_THAT(r.result.error().message(), HasSubstr("no such file or directory"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// Asking for help is a success even though the required address is absent, and the text goes to
// standard output rather than to the error stream. The text is compared in full, so a changed
// flag, default or description has to be changed here too.
TEST(Diagnose, HelpListsTheOptions) {
  const Ran r = diagnose({"mbus+rtu:///dev/ttyUSB0", "-h"});
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Usage: korvane diagnose <mbus-rtu-uri> --address <N> [flags]\n"
            "\n"
            "Sweep all serial configurations (baud/parity/data/stop) to find working\n"
            "M-Bus RTU settings. Locks the serial port for the full test duration.\n"
            "\n"
            "Flags:\n"
            "  -address int\n"
            "    \tM-Bus primary address (1-250, required)\n"
            "  -baud int\n"
            "    \tTest only specific baud rate (optional, tests all if not specified)\n"
            "  -data int\n"
            "    \tTest only specific data bits: 7 or 8 (optional, tests all if not specified)\n"
            "  -first\n"
            "    \tStop at the first configuration that works (common settings are tried first)\n"
            "  -json\n"
            "    \tOutput results as JSON\n"
            "  -parity string\n"
            "    \tTest only specific parity: N, E, or O (optional, tests all if not specified)\n"
            "  -q\tSuppress progress output (stderr) - alias for --quiet\n"
            "  -quiet\n"
            "    \tSuppress progress output (stderr)\n"
            "  -stop int\n"
            "    \tTest only specific stop bits: 1 or 2 (optional, tests all if not specified)\n"
            "  -timeout duration\n"
            "    \tTimeout per test attempt (e.g. 1.5s, 500ms) (default 500ms)\n"
            "\n"
            "Examples:\n"
            "  korvane diagnose mbus+rtu:///dev/ttyUSB0 --address 7\n"
            "  korvane diagnose mbus+rtu:///dev/ttyUSB0 --address 7 --first\n"
            "  korvane diagnose mbus+rtu:///dev/ttyUSB0 --address 7 --baud 2400 --json\n"
            "  korvane diagnose mbus+rtu:///dev/ttyUSB0 --address 1 --timeout 2s -q\n");
}

TEST(Diagnose, SweepOrder) {
  const auto all = buildTestConfigs(0, "", 0, 0);
  // Each baud rate has 3 parities, 2 data sizes and 2 stop settings, which makes 12 combinations,
  // so 120 means ten rates.
  ASSERT_EQ(all.size(), 120u);
  // The common settings first, then the rest, baud outermost.
  const std::vector<SerialConfig> head = {
      {2400, "E", 8, 1},  {9600, "E", 8, 1}, {2400, "N", 8, 1}, {300, "E", 8, 1}, {9600, "N", 8, 1},
      {19200, "E", 8, 1}, {1200, "E", 8, 1}, {4800, "E", 8, 1}, {300, "E", 8, 2}, {300, "E", 7, 1}};
  EXPECT_EQ(std::vector(all.begin(), all.begin() + 10), head);
  EXPECT_EQ(all.back(), (SerialConfig{115200, "O", 7, 2}));
  // A common setting moved to the front must not come up again in the full enumeration that
  // follows, or the sweep would test it twice.
  EXPECT_EQ(std::count(all.begin(), all.end(), SerialConfig{2400, "E", 8, 1}), 1);

  // The parity is given in lower case and comes out as "E". With baud and parity fixed, 2 data
  // sizes times 2 stop settings leave 4 configurations.
  const auto restricted = buildTestConfigs(2400, "e", 0, 0);
  EXPECT_EQ(restricted,
            (std::vector<SerialConfig>{
                {2400, "E", 8, 1}, {2400, "E", 8, 2}, {2400, "E", 7, 1}, {2400, "E", 7, 2}}));
  // Given values are tested as given; zero and negative ones restrict nothing.
  EXPECT_EQ(buildTestConfigs(1234, "x", 5, 3), (std::vector<SerialConfig>{{1234, "X", 5, 3}}));
  // The negative baud and data values count as not given, so 10 rates times 2 data sizes remain,
  // with one parity and one stop setting: 20.
  EXPECT_EQ(buildTestConfigs(-1, "N", -1, 2).size(), 20u);
}

// A Diagnoser that answers with what the test put in.
struct FixedDiagnoser : proto::Diagnoser {
  proto::DiagnosticResult result;
  std::optional<Error> err;
  // Stays empty until Diagnose has run, so comparing it with an address also proves that the call
  // was made.
  std::optional<uint8_t> primary;
  bool hadDeadline = false;

  std::pair<proto::DiagnosticResult, std::optional<Error>> Diagnose(
      const Context& ctx, const std::map<std::string, std::any>& params) override {
    // The exact type matters: any_cast throws if the caller stores the address as a plain int
    // instead of uint8_t, and at() throws if the key is missing. Either would fail the test.
    primary = std::any_cast<uint8_t>(params.at("primary"));
    // Only the presence of a deadline is kept, not its length, so the check does not depend on
    // timing.
    hadDeadline = ctx.deadline().has_value();
    return {result, err};
  }
};

TEST(Diagnose, OneTestTakesTheDiagnosticResult) {
  const SerialConfig c{2400, "E", 8, 1};
  FixedDiagnoser d;
  d.result = {.Success = true,
              .Duration = 42ms,
              .Error = std::nullopt,
              .HandshakeOK = true,
              .DataReceived = true,
              .Details = {{"data_length", 97}}};
  // Address 250 fits uint8_t but not a signed 8-bit type, so this also shows that the high end of
  // the range arrives unchanged.
  TestResult r = testConfigWithClient(d, c, 250, 500ms);
  EXPECT_EQ(d.primary, 250);
  EXPECT_TRUE(d.hadDeadline);
  EXPECT_EQ(r.Config, c);
  EXPECT_TRUE(r.Success && r.HandshakeOK && r.DataReceived);
  EXPECT_EQ(r.DataLength, 97);
  EXPECT_EQ(r.Duration, 42ms);
  EXPECT_EQ(r.Error, "");

  // Absent flags are false, a data length that is no integer counts as 0,
  // and the call's own error wins over the result's.
  d.result = {.Error = Error("no ack"), .Details = {{"data_length", std::string("97")}}};
  // d.err is still empty here, so the error inside the result is the one that must show up. The
  // length is the string "97", which must be read as 0 and neither parsed nor allowed to throw.
  r = testConfigWithClient(d, c, 1, 500ms);
  EXPECT_FALSE(r.Success || r.HandshakeOK || r.DataReceived);
  EXPECT_EQ(r.DataLength, 0);
  EXPECT_EQ(r.Error, "no ack");
  d.err = Error("port gone");
  // The result still carries "no ack" from the step before, so both errors are present and the
  // precedence is really tested.
  EXPECT_EQ(testConfigWithClient(d, c, 1, 500ms).Error, "port gone");
}

// A port whose tests follow a script: per baud rate, how a test ends.
class ScriptedPort : public SweepPort, public proto::Diagnoser {
 public:
  std::function<proto::DiagnosticResult(int baud)> answer = [](int) {
    return proto::DiagnosticResult{};
  };
  // Lets a test refuse a configuration by its baud rate. It is asked after the call has been
  // logged, so a refused attempt still appears in calls and modes.
  std::function<Result<>(int baud)> reconfigureResult = [](int) { return Result<>{}; };
  // A test at this baud rate blocks until release().
  int hangAt = 0;

  std::string openedURI;
  std::vector<std::string> calls;
  std::vector<platform::SerialSettings> modes;

  // Keeps the URI for inspection but does not parse it, so the baud rate in it has no effect on
  // current_.
  Result<> Open(const Context&, std::string_view uri) override {
    openedURI = uri;
    return record("open");
  }
  Result<> StartPipeReader() override { return record("start"); }
  Result<> ReconfigureSerial(int baud, int dataBits, platform::Parity parity,
                             platform::StopBits stopBits) override {
    // Stored before the outcome is known, so modes also holds settings that reconfigureResult goes
    // on to reject. The configuration set by the open never passes through here and is therefore
    // absent.
    modes.push_back({baud, dataBits, parity, stopBits});
    TRY(record("reconfigure"));
    current_ = baud;
    return reconfigureResult(baud);
  }
  Result<> RestartPipeReader() override { return record("restart"); }
  // The port is its own diagnoser, so tests and port calls land in one log and their relative
  // order can be checked.
  proto::Diagnoser& diagnoser() override { return *this; }
  Result<> Close() override { return record("close"); }

  std::pair<proto::DiagnosticResult, std::optional<Error>> Diagnose(
      const Context&, const std::map<std::string, std::any>&) override {
    discardResult(record("test"), "only the call is recorded");
    // With hangAt left at 0 no test blocks, since the configurations used here have positive
    // rates. The call is logged before the wait, so seen() shows a hanging test as soon as it has
    // begun.
    if (current_ == hangAt) {
      std::unique_lock lock(mu_);
      // The predicate covers a release() that comes before the wait starts: the flag is already
      // set and the wait returns at once.
      released_.wait(lock, [this] { return release_; });
    }
    return {answer(current_), std::nullopt};
  }

  // The flag is never reset, so after one release later tests at the hanging rate run straight
  // through.
  void release() {
    std::lock_guard lock(mu_);
    release_ = true;
    released_.notify_all();
  }
  // Returns a copy made under the lock, because a test that has outlived its watchdog runs on
  // another thread than the one reading the log.
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return calls;
  }

 private:
  // Takes mu_ itself, so it must not be called with the lock held; Diagnose calls it before
  // locking for its wait. It always succeeds, so the TRY in ReconfigureSerial never leaves early.
  Result<> record(const std::string& what) {
    std::lock_guard lock(mu_);
    calls.push_back(what);
    return {};
  }
  std::mutex mu_;
  std::condition_variable released_;
  bool release_ = false;
  int current_ = 2400;  // the first configuration's rate, set by the open
};

struct Sweep {
  Result<SweepResults> result;
  std::string err;
};

// Runs the sweep against the given port and captures its progress output. The caller keeps the
// shared pointer, so it can look at the log afterwards or release a test that is still blocked.
Sweep sweep(const std::shared_ptr<ScriptedPort>& port, const std::vector<SerialConfig>& configs,
            const SweepOptions& opt) {
  std::ostringstream err;
  auto result = runTestsWithLockedPort(port, configs, opt, err);
  return {std::move(result), err.str()};
}

// The watchdog fires after timeout plus slack, 20ms + 30ms = 50ms. A test that has still not ended
// 300ms after that makes the sweep give up. Tests that change one of these values must keep this
// sum in mind.
SweepOptions quickOptions() {
  // /dev/null stands for a port that stays; the watchdog and grace are short.
  return {.path = "/dev/null",
          .address = 5,
          .timeout = 20ms,
          .quiet = false,
          .watchdogSlack = 30ms,
          .hangGrace = 300ms};
}

TEST(DiagnoseSweep, ReconfiguresInPlaceAndRecordsEachOutcome) {
  auto port = std::make_shared<ScriptedPort>();
  port->answer = [](int baud) {
    // 1499us is shown as 1ms in the progress line. Neither the handshake nor data is set, so the
    // outcome reads "no response".
    proto::DiagnosticResult r{.Duration = 1499us};
    if (baud == 9600) {
      r = {.Success = true,
           .Duration = 12ms,
           .HandshakeOK = true,
           .DataReceived = true,
           .Details = {{"data_length", 42}}};
    }
    if (baud == 4800) r = {.Duration = 7ms, .HandshakeOK = true, .DataReceived = false};
    return r;
  };
  port->reconfigureResult = [](int baud) -> Result<> {
    // A refused configuration must be recorded as a failure without a restart or a test, and the
    // sweep must carry on. That is why two "reconfigure" entries stand next to each other in the
    // expected log.
    if (baud == 1200) return fail(Error("invalid argument"));
    return {};
  };
  const std::vector<SerialConfig> configs = {
      {2400, "E", 8, 1}, {1200, "E", 8, 1}, {4800, "NONE", 7, 2}, {9600, "odd", 8, 3}};
  const Sweep s = sweep(port, configs, quickOptions());
  ASSERT_TRUE(s.result) << s.result.error().message();

  // The URI is built from the path, the first configuration and the timeout. The M-Bus address, 5
  // in these options, is not part of it.
  EXPECT_EQ(port->openedURI, "mbus+rtu:///dev/null?baud=2400&parity=E&data=8&stop=1&timeout=20ms");
  // The first configuration is in force from the open; the others are set in
  // place, and the pump restarted after each.
  EXPECT_EQ(port->seen(), (std::vector<std::string>{"open", "start", "test", "reconfigure",
                                                    "reconfigure", "restart", "test", "reconfigure",
                                                    "restart", "test", "close"}));
  // "NONE" and "odd" are accepted as spellings of parity, and a stop value of 3 falls back to one
  // stop bit. The progress lines below still show the values as they were given.
  EXPECT_EQ(port->modes, (std::vector<platform::SerialSettings>{
                             {1200, 8, platform::Parity::Even, platform::StopBits::One},
                             {4800, 7, platform::Parity::None, platform::StopBits::Two},
                             {9600, 8, platform::Parity::Odd, platform::StopBits::One}}));

  ASSERT_EQ(s.result->results.size(), 4u);
  // Only the 9600 test counts. The 4800 one got its acknowledgement but no data, which is partial
  // and not a success.
  EXPECT_EQ(s.result->successes, 1);
  const TestResult& failed = s.result->results[1];
  EXPECT_EQ(failed.Config, configs[1]);
  EXPECT_FALSE(failed.Success);
  EXPECT_EQ(failed.Duration, Duration::zero());
  // The recorded error says "reconfigure failed" while the progress line says "reconfigure error";
  // the two texts are separate and both are pinned.
  EXPECT_EQ(failed.Error, "reconfigure failed: invalid argument");
  EXPECT_EQ(s.err,
            "✓ Serial port /dev/null locked for testing.\n\n"
            "[  1/  4] Testing baud=2400 parity=E data=8 stop=1 ... ✗ FAIL (no response, 1ms)\n"
            "[  2/  4] Testing baud=1200 parity=E data=8 stop=1 ... "
            "✗ FAIL (reconfigure error: invalid argument)\n"
            "[  3/  4] Testing baud=4800 parity=NONE data=7 stop=2 ... "
            "⚠ PARTIAL (E5 ack but no data, 7ms)\n"
            "[  4/  4] Testing baud=9600 parity=odd data=8 stop=3 ... "
            "✓ SUCCESS (E5 ack + 42 bytes in 12ms)\n"
            "\n✓ Serial port /dev/null released.\n");

  SweepOptions quiet = quickOptions();
  quiet.quiet = true;
  // Quiet also drops the lines about locking and releasing the port, not just the line for each
  // test.
  EXPECT_EQ(sweep(std::make_shared<ScriptedPort>(), configs, quiet).err, "");
}

TEST(DiagnoseSweep, OpenFailureEndsBeforeAnyTest) {
  struct NoPort : ScriptedPort {
    Result<> Open(const Context&, std::string_view) override {
      return fail(Error("open /dev/ttyUSB9: no such file or directory"));
    }
  };
  auto port = std::make_shared<NoPort>();
  const Sweep s = sweep(port, buildTestConfigs(2400, "E", 8, 0), quickOptions());
  ASSERT_FALSE(s.result);
  EXPECT_EQ(s.result.error().message(),
            "failed to open serial port: open /dev/ttyUSB9: no such file or directory");
  // This Open logs nothing, so an empty log means that no other call followed, not even a close.
  EXPECT_TRUE(port->seen().empty());
  // Progress is not quiet here, yet nothing is printed: the "locked" line may appear only once the
  // open has succeeded.
  EXPECT_EQ(s.err, "");
}

TEST(DiagnoseSweep, TestThatOutlivesItsWatchdogIsRecordedAndTheSweepGoesOn) {
  auto port = std::make_shared<ScriptedPort>();
  port->hangAt = 2400;
  // Ends well after the watchdog (50ms) and well within the grace.
  std::thread releaser([port] {
    while (port->seen().size() < 3) std::this_thread::sleep_for(5ms);
    // Three log entries are open, start and test, so the hanging test has begun by now. Another
    // 400ms takes it well beyond the 50ms watchdog.
    std::this_thread::sleep_for(400ms);
    port->release();
  });
  SweepOptions opt = quickOptions();
  // The default grace of 300ms would be too short: the test ends about 350ms after the watchdog
  // fires, and the sweep would abort instead of going on.
  opt.hangGrace = 5s;
  const Sweep s = sweep(port, {{2400, "E", 8, 1}, {4800, "E", 8, 1}}, opt);
  // Joined before the first ASSERT, because a failing ASSERT returns from the test and destroying
  // a thread that is still joinable ends the whole program.
  releaser.join();
  ASSERT_TRUE(s.result) << s.result.error().message();
  ASSERT_EQ(s.result->results.size(), 2u);
  const TestResult& hung = s.result->results[0];
  EXPECT_FALSE(hung.Success);
  // The recorded time is the watchdog's limit, 20ms + 30ms, not the roughly 400ms the test really
  // took. Its late answer does not replace the timeout entry.
  EXPECT_EQ(hung.Duration, 50ms);
  EXPECT_EQ(hung.Error, "test timeout - hung indefinitely");
  EXPECT_THAT(s.err, HasSubstr("✗ FAIL (test timeout - hung indefinitely, 50ms)\n[  2/  2]"));
}

TEST(DiagnoseSweep, TestThatNeverEndsAbortsTheSweep) {
  auto port = std::make_shared<ScriptedPort>();
  // The second configuration blocks, and nothing releases it while the sweep runs, so both the
  // watchdog and the grace run out.
  port->hangAt = 4800;
  const Sweep s =
      sweep(port, {{2400, "E", 8, 1}, {4800, "N", 7, 2}, {9600, "E", 8, 1}}, quickOptions());
  ASSERT_FALSE(s.result);
  EXPECT_EQ(s.result.error().message(),
            "test baud=4800 parity=N data=7 stop=2 hung; aborting sweep to avoid concurrent port "
            "access");
  // No further test touched the port; it was still closed.
  const auto calls = port->seen();
  // The tests at 2400 and 4800 began; the one at 9600 must not, since the blocked test may still
  // be using the port.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "test"), 2);
  EXPECT_EQ(calls.back(), "close");
  EXPECT_THAT(s.err, HasSubstr("\n✓ Serial port /dev/null released.\n"));
  // The blocked Diagnose call is still waiting on its own thread. Releasing it lets that call
  // finish.
  port->release();
}

TEST(DiagnoseSweep, PortThatDisappearsEndsTheSweep) {
  // An ordinary file plays the device node, because the sweep watches whether the path exists. The
  // process id keeps test processes running at the same time from removing each other's file.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("korvane-diagnose-" + std::to_string(getpid())))
          .string();
  std::ofstream(path) << "";
  auto port = std::make_shared<ScriptedPort>();
  port->answer = [path](int baud) {
    // The file goes away during the second test, so the sweep has to notice it before the third.
    // The log must then hold two tests and end with a close.
    if (baud == 4800) std::filesystem::remove(path);
    return proto::DiagnosticResult{};
  };
  SweepOptions opt = quickOptions();
  opt.path = path;
  const Sweep s = sweep(port, {{2400, "E", 8, 1}, {4800, "E", 8, 1}, {9600, "E", 8, 1}}, opt);
  ASSERT_FALSE(s.result);
  EXPECT_EQ(s.result.error().message(),
            "serial port " + path +
                " disappeared during the sweep; reconnect the adapter and run diagnose again");
  const auto calls = port->seen();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "test"), 2);
  EXPECT_EQ(calls.back(), "close");
}

// Results as the sweep records them.
TestResult success(SerialConfig c, int64_t length, Duration d) {
  return {.Config = std::move(c),
          .Success = true,
          .HandshakeOK = true,
          .DataReceived = true,
          .DataLength = length,
          .Duration = d};
}
// An acknowledgement without data: DataReceived stays false and no error is set, which is what
// sets this apart from a failure in the report.
TestResult partial(SerialConfig c, Duration d) {
  return {.Config = std::move(c), .HandshakeOK = true, .Duration = d};
}
// The reason may be empty, which stands for a device that simply did not answer. The matrix marks
// both kinds with the same cross.
TestResult failure(SerialConfig c, std::string why, Duration d) {
  return {.Config = std::move(c), .Duration = d, .Error = std::move(why)};
}

// The success count is passed in by the caller and not worked out from the results, so it has to
// match them. The address is fixed at 7, which the expected URIs rely on.
std::string human(const std::vector<TestResult>& results, int successes) {
  std::ostringstream out;
  EXPECT_TRUE(outputHuman(out, results, 7, "/dev/ttyUSB0", successes));
  return out.str();
}

// The matrix block of one baud rate.
std::string matrixOf(const std::string& report, int baud) {
  // The block runs from its heading to the next blank line. If the rate has no heading, find gives
  // npos and substr throws, so a missing block fails the test loudly.
  const size_t start = report.find(fmt::format("Baud {}:\n", baud));
  return report.substr(start, report.find("\n\n", start) - start);
}

TEST(DiagnoseReport, WorkingConfigurationsFastestFirstStandardFirst) {
  const std::vector<TestResult> results = {
      success({2400, "N", 8, 1}, 97, 151'400us),
      failure({2400, "O", 8, 1}, "", 500ms),
      success({2400, "E", 8, 1}, 97, 1'234'500us),
      success({9600, "N", 8, 1}, 97, 88ms),
  };
  const std::string rule = "═══════════════════════════════════════════════════════════════\n";
  // "Fastest" means the baud rate, not the test duration: 9600 leads, and within 2400 the 8E1 row
  // comes before 8N1 although it took 1.235s against 151ms. The first row also becomes the
  // recommendation, so it need not be the starred standard one.
  const std::string report = human(results, 3);
  EXPECT_THAT(
      report,
      StartsWith("\n" + rule + "                    DIAGNOSTIC RESULTS                         \n" +
                 rule +
                 "Device:          /dev/ttyUSB0\n"
                 "Primary Address: 7\n"
                 "Tests Run:       4\n"
                 "Successful:      3\n"
                 "\n"
                 "✓ WORKING CONFIGURATIONS:\n"
                 "\n"
                 "┌───────┬────────┬──────┬──────┬──────────────┬──────────┐\n"
                 "│ Baud  │ Parity │ Data │ Stop │ Data Length  │ Duration │\n"
                 "├───────┼────────┼──────┼──────┼──────────────┼──────────┤\n"
                 "│  9600 │   N    │   8  │   1  │    97 bytes  │    88ms  │\n"
                 "│  2400 │   E    │   8  │   1  │    97 bytes  │  1.235s  │ ★\n"
                 "│  2400 │   N    │   8  │   1  │    97 bytes  │   151ms  │\n"
                 "└───────┴────────┴──────┴──────┴──────────────┴──────────┘\n"
                 "★ = EN 13757-2 standard configuration (8E1)\n"
                 "\n"
                 "RECOMMENDED CONFIGURATION:\n"
                 "  baud=9600 parity=N data=8 stop=1\n"
                 "\n"
                 "READY-TO-USE URI:\n"
                 "  mbus+rtu:///dev/ttyUSB0?baud=9600&parity=N&data=8&stop=1&address=7\n"
                 "\n"
                 "NEXT STEPS:\n"
                 "  korvane cat "
                 "'mbus+rtu:///dev/ttyUSB0?baud=9600&parity=N&data=8&stop=1&address=7' "
                 "mbus/7@ud2\n"
                 "\n"
                 "DETAILED TEST MATRIX:\n"
                 "\n"
                 "Legend: ✓ = success, ⚠ = partial (E5 only), ✗ = no answer or error, · = not "
                 "tested\n"
                 "\n"
                 "Baud 9600:\n"));
  // Only what was tested: two rates, one frame.
  EXPECT_EQ(matrixOf(report, 2400),
            "Baud 2400:\n"
            "       │  N   │  E   │  O   │\n"
            "  81   │  ✓   │  ✓   │  ✗   │");
  // The columns come from all results together. Only N was tested at 9600, but E and O were tested
  // at 2400, so their columns appear here with a dot.
  EXPECT_EQ(matrixOf(report, 9600),
            "Baud 9600:\n"
            "       │  N   │  E   │  O   │\n"
            "  81   │  ✓   │  ·   │  ·   │");
  EXPECT_THAT(report, testing::Not(HasSubstr("Baud 300:\n")));
  EXPECT_THAT(report, testing::EndsWith("│  ✗   │\n\n" + rule));
}

TEST(DiagnoseReport, PartialAndEmptySections) {
  // With no success but some partial results, the partial section replaces the "no working
  // configurations" text. Durations are rounded, so 41.6ms is shown as 42ms.
  const std::string partialReport =
      human({failure({2400, "E", 8, 1}, "x", 1ms), partial({2400, "E", 8, 2}, 41'600us),
             partial({1234, "N", 8, 1}, 3ms)},
            0);
  EXPECT_THAT(partialReport,
              HasSubstr("Successful:      0\n"
                        "\n"
                        "⚠ PARTIAL SUCCESS CONFIGURATIONS (E5 ack received, but no data):\n"
                        "\n"
                        "  baud=2400 parity=E data=8 stop=2 (duration: 42ms)\n"
                        "  baud=1234 parity=N data=8 stop=1 (duration: 3ms)\n"
                        "\n"
                        "This indicates the device responded to link reset but not to data "
                        "request.\n"
                        "Possible causes:\n"
                        "  - Device may not be configured to respond to REQ_UD2\n"
                        "  - Device may require REQ_UD1 instead\n"
                        "  - Device may be in sleep mode or needs initialization\n"
                        "\n"
                        "DETAILED TEST MATRIX:\n"));
  // The N column exists only because of the 1234 baud result: that rate gets no block of its own,
  // but its parity still counts towards the columns. The row labels join data and stop bits, so 82
  // is 8 data bits and 2 stop bits.
  EXPECT_EQ(matrixOf(partialReport, 2400),
            "Baud 2400:\n"
            "       │  N   │  E   │\n"
            "  81   │  ·   │  ✗   │\n"
            "  82   │  ·   │  ⚠   │");
  // A rate outside the standard ones is tested but has no cells.
  EXPECT_THAT(partialReport, testing::Not(HasSubstr("Baud 1234")));

  EXPECT_THAT(human({failure({2400, "E", 8, 1}, "", 500ms)}, 0),
              HasSubstr("Successful:      0\n"
                        "\n"
                        "✗ NO WORKING CONFIGURATIONS FOUND\n"
                        "\n"
                        "No device responded at the specified address.\n"
                        "\n"
                        "Troubleshooting suggestions:\n"
                        "  1. Verify device is powered and connected\n"
                        "  2. Check primary address is correct (try different addresses)\n"
                        "  3. Check serial cable wiring (TX/RX, GND)\n"
                        "  4. Try increasing timeout: --timeout 3s\n"
                        "  5. Verify device supports M-Bus protocol\n"
                        "\n"
                        "DETAILED TEST MATRIX:\n"));
}

TEST(DiagnoseReport, NextStepQuotesAPathThatHoldsAQuote) {
  std::ostringstream out;
  // A single quote cannot be escaped inside a single-quoted shell word, so the command closes the
  // quotes, adds an escaped quote and opens them again. The path it's becomes it'\''s, and the
  // line can still be pasted into a shell.
  ASSERT_TRUE(outputHuman(out, {success({2400, "E", 8, 1}, 10, 1ms)}, 7, "/dev/it's", 1));
  EXPECT_THAT(out.str(),
              HasSubstr("  korvane cat "
                        "'mbus+rtu:///dev/it'\\''s?baud=2400&parity=E&data=8&stop=1&address=7' "
                        "mbus/7@ud2\n"));
}

TEST(DiagnoseReport, JSON) {
  std::ostringstream out;
  // JSON cuts durations down to whole milliseconds where the human report rounds: 151.9ms becomes
  // 151. A zero data length and an empty error are left out, so the first entry has no "error" and
  // the second no "data_length", while false flags and a zero duration are still written.
  ASSERT_TRUE(outputJSON(out,
                         {success({2400, "E", 8, 1}, 97, 151'900us),
                          failure({2400, "E", 8, 2}, "reconfigure failed: x", Duration::zero())},
                         250, "/dev/ttyUSB0", 1));
  EXPECT_EQ(out.str(),
            "{\n"
            "  \"device\": \"/dev/ttyUSB0\",\n"
            "  \"primary_address\": 250,\n"
            "  \"test_count\": 2,\n"
            "  \"success_count\": 1,\n"
            "  \"results\": [\n"
            "    {\n"
            "      \"config\": {\n"
            "        \"baud\": 2400,\n"
            "        \"parity\": \"E\",\n"
            "        \"data\": 8,\n"
            "        \"stop\": 1\n"
            "      },\n"
            "      \"success\": true,\n"
            "      \"handshake_ok\": true,\n"
            "      \"data_received\": true,\n"
            "      \"data_length\": 97,\n"
            "      \"duration_ms\": 151\n"
            "    },\n"
            "    {\n"
            "      \"config\": {\n"
            "        \"baud\": 2400,\n"
            "        \"parity\": \"E\",\n"
            "        \"data\": 8,\n"
            "        \"stop\": 2\n"
            "      },\n"
            "      \"success\": false,\n"
            "      \"handshake_ok\": false,\n"
            "      \"data_received\": false,\n"
            "      \"duration_ms\": 0,\n"
            "      \"error\": \"reconfigure failed: x\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

}  // namespace
}  // namespace korvane::cmd
