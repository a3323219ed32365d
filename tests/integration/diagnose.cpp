// diagnose as users run it: the korvane binary sweeping korvane-sim's M-Bus
// over its pseudo-terminal, where a meter hears only at its own baud rate and
// stop bits; interrupted by a signal; and losing its port half-way.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "integration/mbus_sim_process.hpp"
#include "integration/support/korvane.hpp"
#include "integration/support/process.hpp"

// Runs the diagnose command against a simulated meter and checks its progress on standard error,
// its report or JSON on standard output, and its exit status. Sweeps that may finish undisturbed
// go through korvane(). Those that must be disturbed use Background: waitForErr watches the error
// file until the sweep is under way, the test then sends a signal or removes the simulator, and
// wait() collects the status before the final text is compared. Several tests finish with an
// ordinary read, to show that the reported settings work or that the port is free.
extern char** environ;

namespace korvane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string uriOf(const MBusSim& sim) {
  return "mbus+rtu://" + sim.rtu;
}

// The matrix line of one data/stop pair at 2400 baud.
std::string cells2400(const std::string& report, const std::string& dataStop) {
  // Finding the baud block first keeps the same data/stop row of another baud rate from being
  // taken. If the block or row is missing, the position is npos and substr throws
  // std::out_of_range, which fails the test.
  const size_t block = report.find("Baud 2400:\n");
  const size_t line = report.find("  " + dataStop + "   ", block);
  return report.substr(line, report.find('\n', line) - line);
}

TEST(Diagnose, FindsTheOneLineSettingTheMeterHears) {
  MBusSim sim({"--meter", "primary=5,id=12345678,baud=2400,stop=2"});
  // Without --stop both stop bit counts are tried, so one baud rate, one parity and one data size
  // make 2 configurations. The parity is given in lower case and reported as E.
  const ProcessResult r = korvane({"diagnose", uriOf(sim), "--address", "5", "--baud", "2400",
                                   "--parity", "e", "--data", "8", "--timeout", "1s"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, StartsWith("Testing M-Bus device at primary address 5 on " + sim.rtu +
                                "...\nTimeout: 1s per attempt\nTesting 2 configuration(s)\n"));
  EXPECT_THAT(r.err, HasSubstr("[  1/  2] Testing baud=2400 parity=E data=8 stop=1 ... "
                               "✗ FAIL (no response, "));
  EXPECT_THAT(r.err, HasSubstr("[  2/  2] Testing baud=2400 parity=E data=8 stop=2 ... "
                               "✓ SUCCESS (E5 ack + "));
  // EndsWith makes the release of the port the last thing said on standard error.
  EXPECT_THAT(r.err, EndsWith("\n✓ Serial port " + sim.rtu + " released.\n"));

  EXPECT_THAT(r.out, HasSubstr("Tests Run:       2\nSuccessful:      1\n"));
  EXPECT_THAT(r.out, HasSubstr("│  2400 │   E    │   8  │   2  │ "));
  EXPECT_THAT(r.out, HasSubstr("RECOMMENDED CONFIGURATION:\n  baud=2400 parity=E data=8 stop=2\n"
                               "\nREADY-TO-USE URI:\n  mbus+rtu://" +
                               sim.rtu + "?baud=2400&parity=E&data=8&stop=2&address=5\n"));
  // The row has a single cell because the sweep covers one parity. 81 stands for 8 data bits and 1
  // stop bit, which this meter does not hear.
  EXPECT_EQ(cells2400(r.out, "81"), "  81   │  ✗   │");
  EXPECT_EQ(cells2400(r.out, "82"), "  82   │  ✓   │");

  // The recommended URI reads the meter.
  const ProcessResult read =
      korvane({"cat", "mbus+rtu://" + sim.rtu + "?baud=2400&parity=E&data=8&stop=2", "mbus/5@ud2"});
  EXPECT_EQ(read.status, 0) << read.err;
}

TEST(Diagnose, JSONAloneOnStandardOutput) {
  MBusSim sim({"--meter", "primary=5,id=12345678,baud=2400,stop=2"});
  // The URI says 9600 baud and the option 2400. Both results below are at 2400, so the option
  // wins.
  const ProcessResult r = korvane({"diagnose", "--json", uriOf(sim) + "?baud=9600", "--address",
                                   "5", "--baud", "2400", "--parity", "E", "--data", "8", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Durations differ from run to run, so each is replaced by a fixed D before the whole text is
  // compared.
  const std::string out = std::regex_replace(r.out, std::regex(R"("duration_ms": \d+)"), "D");
  // The length of the reply is not fixed here either: it is taken from the output and put into the
  // expected text below.
  const std::regex success(R"("data_length": (\d+),)");
  std::smatch length;
  ASSERT_TRUE(std::regex_search(out, length, success)) << r.out;
  // More than 20 bytes cannot be the single E5 byte of the acknowledgment, so the meter's data was
  // really received.
  EXPECT_GT(std::stoi(length[1]), 20);
  // Comparing the whole text pins key order and indentation as well, and that data_length is
  // absent from the failed result.
  EXPECT_EQ(out,
            "{\n"
            "  \"device\": \"" +
                sim.rtu +
                "\",\n"
                "  \"primary_address\": 5,\n"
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
                "      \"success\": false,\n"
                "      \"handshake_ok\": false,\n"
                "      \"data_received\": false,\n"
                "      D\n"
                "    },\n"
                "    {\n"
                "      \"config\": {\n"
                "        \"baud\": 2400,\n"
                "        \"parity\": \"E\",\n"
                "        \"data\": 8,\n"
                "        \"stop\": 2\n"
                "      },\n"
                "      \"success\": true,\n"
                "      \"handshake_ok\": true,\n"
                "      \"data_received\": true,\n"
                "      \"data_length\": " +
                std::string(length[1]) +
                ",\n"
                "      D\n"
                "    }\n"
                "  ]\n"
                "}\n");
}

// 99 bit times at 300 baud are 330 ms: the pauses between frames alone
// outlast the default timeout, which is the meter's time to answer.
TEST(Diagnose, ASlowLineWorksWithTheDefaultTimeout) {
  MBusSim sim({"--meter", "primary=5,id=12345678,baud=300"});
  // No --timeout is passed, since the default is what this test is about. With all four line
  // settings given, one configuration is left.
  const ProcessResult r = korvane({"diagnose", uriOf(sim), "--address", "5", "--baud", "300",
                                   "--parity", "E", "--data", "8", "--stop", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("[  1/  1] Testing baud=300 parity=E data=8 stop=1 ... "
                               "✓ SUCCESS (E5 ack + "));
}

// The common settings come first, and --first stops at the one that works:
// a meter at 9600 baud is found with the second test of 120.
TEST(Diagnose, FirstStopsAtTheFirstWorkingOfTheCommonSettings) {
  MBusSim sim({"--meter", "primary=5,id=12345678,baud=9600"});
  // The short timeout keeps the one failing attempt before the match brief.
  const ProcessResult r =
      korvane({"diagnose", uriOf(sim), "--address", "5", "--first", "--timeout", "300ms"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The full number is announced although the sweep ends early; the report below counts only the 2
  // tests that ran.
  EXPECT_THAT(r.err, HasSubstr("Testing 120 configuration(s)\n"));
  EXPECT_THAT(r.err, HasSubstr("[  1/120] Testing baud=2400 parity=E data=8 stop=1 ... ✗ FAIL"));
  EXPECT_THAT(r.err, HasSubstr("[  2/120] Testing baud=9600 parity=E data=8 stop=1 ... ✓ SUCCESS"));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("[  3/120]")));
  EXPECT_THAT(r.out, HasSubstr("Tests Run:       2\nSuccessful:      1\n"));
  // The matrix has no block for a baud rate that was not reached.
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Baud 300:")));
}

TEST(Diagnose, MeterThatOnlyAcknowledgesIsPartial) {
  MBusSim sim({"--meter", "primary=9,id=12345678,nodata"});
  const ProcessResult r = korvane({"diagnose", uriOf(sim), "--address", "9", "--baud", "2400",
                                   "--parity", "E", "--data", "8", "--stop", "1"});
  // A meter that acknowledges but sends no data still gives status 0; the partial result shows
  // only in the text.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("⚠ PARTIAL (E5 ack but no data, "));
  EXPECT_THAT(r.out, HasSubstr("⚠ PARTIAL SUCCESS CONFIGURATIONS (E5 ack received, but no data):\n"
                               "\n  baud=2400 parity=E data=8 stop=1 (duration: "));
  EXPECT_THAT(r.out, HasSubstr("  - Device may require REQ_UD1 instead\n"));
  EXPECT_EQ(cells2400(r.out, "81"), "  81   │  ⚠   │");
}

TEST(Diagnose, WrongCallsExitWithStatus2) {
  // No simulator is started for these calls: each has to be refused from its arguments, before any
  // device matters.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"diagnose", "mbus+rtu:///dev/ttyUSB0", "--address", "0"},
       "korvane: diagnose: --address must be between 1 and 250\n"},
      {{"diagnose", "mbus+tcp://127.0.0.1:1", "--address", "7"},
       "korvane: diagnose: diagnose currently only supports mbus+rtu (got mbus+tcp)\n"},
      {{"diagnose", "--address", "7"}, "korvane: diagnose: URI required\n"},
  };
  for (const auto& [args, message] : cases) {
    const ProcessResult r = korvane(args);
    EXPECT_EQ(r.status, 2) << message;
    // EndsWith leaves room for other text, such as the usage, in front of the message.
    EXPECT_THAT(r.err, EndsWith(message + "Run 'korvane help diagnose' for usage.\n"));
    EXPECT_EQ(r.out, "");
  }
}

// korvane running in the background, its output in files, so a test can act
// while it runs.
class Background {
 public:
  // The file names and pid_ have initializers of their own, which run before this body, so the
  // paths are ready when the redirections are set up.
  explicit Background(std::vector<std::string> args) {
    args.insert(args.begin(), KORVANE_BIN);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // An empty standard input keeps the child from reading the terminal the tests run in.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The value of pid_ is not defined after a failed spawn. Setting it to -1 makes the destructor
    // skip the kill and the wait.
    if (::posix_spawn(&pid_, KORVANE_BIN, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // Ends a child that wait() has not collected, so a test that stops at a failed ASSERT leaves no
  // process behind. SIGKILL cannot be caught, which keeps the blocking wait short. The files go
  // last, when nothing writes to them any more.
  ~Background() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove(outFile);
    std::filesystem::remove(errFile);
  }

  // True once standard error holds `text`.
  bool waitForErr(const std::string& text, std::chrono::seconds limit = 20s) const {
    // Looks again every 20 ms and reads the whole file each time, so text that was written in
    // several pieces is still found.
    for (auto until = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
      if (err().find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Call it only while the child is uncollected: after a successful wait() pid_ is -1, which kill
  // takes as every process it may signal.
  void signal(int sig) const { ::kill(pid_, sig); }
  // The exit status, or -1 when it did not exit normally within `limit`.
  int wait(std::chrono::seconds limit = 20s) {
    for (auto until = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
      int status = 0;
      // With WNOHANG waitpid returns 0 while the child still runs, so the loop can keep to its
      // limit.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // Once the child is reaped the system may give its number to another process. Clearing it
        // keeps the destructor from killing that one.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
    // pid_ stays set here, so the destructor still ends a child that outlasted the limit.
    return -1;
  }
  std::string out() const { return read(outFile); }
  std::string err() const { return read(errFile); }

 private:
  // Opens the file anew on each call and so returns all that was written up to now. A file that
  // cannot be opened gives an empty string.
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The process id keeps test programs that run side by side apart, and the counter keeps calls
  // within one program apart: the first Background gets numbers 1 for out and 2 for err.
  static std::string scratch(const char* what) {
    static int n = 0;
    return (std::filesystem::temp_directory_path() /
            ("korvane-it-diagnose-" + std::to_string(::getpid()) + "-" + std::to_string(++n) + "-" +
             what))
        .string();
  }

  std::string outFile = scratch("out");
  std::string errFile = scratch("err");
  pid_t pid_ = -1;
};

// The parameter is the number of the signal to send.
class DiagnoseInterrupted : public ::testing::TestWithParam<int> {};

TEST_P(DiagnoseInterrupted, ReleasesThePortAndExits130) {
  MBusSim sim({"--meter", "primary=5,id=12345678"});
  // Nobody at address 7: the full sweep would take minutes.
  Background run({"diagnose", uriOf(sim), "--address", "7"});
  // When the second test is announced the first is over, so the signal meets a sweep that is using
  // the port.
  ASSERT_TRUE(run.waitForErr("[  2/120] Testing")) << run.err();
  run.signal(GetParam());
  // 130 is 128 + 2, the shell's status for SIGINT. SIGTERM is expected to give the same 130, not
  // 143.
  ASSERT_EQ(run.wait(), 130) << run.err();
  EXPECT_THAT(run.err(),
              EndsWith("\n\n⚠ Interrupted! Releasing port " + sim.rtu + "...\n✓ Port released.\n"));
  // An interrupted sweep prints no report, not even for the tests it finished.
  EXPECT_EQ(run.out(), "");

  // The port is free again: a read at the meter's settings works at once.
  const ProcessResult read = korvane({"cat", uriOf(sim) + "?baud=2400", "mbus/5@ud2"});
  EXPECT_EQ(read.status, 0) << read.err;
}

INSTANTIATE_TEST_SUITE_P(Signals, DiagnoseInterrupted, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                           // Puts the signal's name into the test's name, where gtest would
                           // otherwise use an index.
                           return info.param == SIGINT ? "SIGINT" : "SIGTERM";
                         });

TEST(Diagnose, PortThatVanishesEndsTheSweepWithAnError) {
  auto sim =
      std::make_unique<MBusSim>(std::vector<std::string>{"--meter", "primary=5,id=12345678"});
  // Copied because the simulator object is gone by the time the expected messages are built.
  const std::string port = sim->rtu;
  Background run({"diagnose", "mbus+rtu://" + port, "--address", "7"});
  ASSERT_TRUE(run.waitForErr("[  2/120] Testing")) << run.err();
  sim.reset();  // the pseudo-terminal goes with the simulator, as an unplugged adapter does

  // Status 1 sets a failure during the run apart from a wrong call (2) and an interruption (130).
  ASSERT_EQ(run.wait(), 1) << run.err();
  EXPECT_THAT(run.err(),
              EndsWith("korvane: diagnose: diagnostic tests failed: serial port " + port +
                       " disappeared during the sweep; reconnect the adapter and run "
                       "diagnose again\n"));
  // The port is reported as released even though its device no longer exists.
  EXPECT_THAT(run.err(), HasSubstr("\n✓ Serial port " + port + " released.\n"));
  EXPECT_EQ(run.out(), "");
}

}  // namespace
}  // namespace korvane::test
