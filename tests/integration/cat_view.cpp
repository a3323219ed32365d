// cat for people, as they run it against korvane-sim: the table and CSV of
// each protocol, and --watch on a pseudo-terminal (redrawn in place, ended
// by Ctrl-C with status 0) and on a pipe (a record per round).

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "integration/bacnet_sim.hpp"
#include "integration/mbus_sim_process.hpp"
#include "integration/modbus_server.hpp"
#include "integration/support/korvane.hpp"
#include "integration/support/process.hpp"
#include "platform/pty.hpp"

// Starts the korvane binary against simulator processes and compares what it prints. One-shot
// reads go through korvane(), which hands back output and status together. A watch does not end by
// itself, so spawnKorvane starts it with its output on a descriptor, readUntil collects text from
// the other end until a condition holds, and interruptAndWait sends SIGINT and gives the exit
// status. The watch tests close their own copy of the child's descriptor right after the spawn and
// keep the reading end open until the child has ended.
extern char** environ;

namespace korvane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(CatView, TableAndCSVOfEachProtocol) {
  MBusSim mbus({"--rtu", "--meter", "primary=5,id=12345678,profile=water"});
  const ProcessResult meter =
      korvane({"cat", "mbus+rtu://" + mbus.rtu, "mbus/5", "--format", "table"});
  ASSERT_EQ(meter.status, 0) << meter.err;
  EXPECT_THAT(meter.out,
              StartsWith("address  quantity     value             unit      storage  tariff  "
                         "subunit  function\n"
                         "mbus/5   volume       123.456           m3        0        0       0  "
                         "      instantaneous\n"));

  // Registers 0 and 1 hold 41 A4 00 00, which is 20.5 as a big-endian 32-bit float: 16 x 1.28125.
  // Function code 4 is set to answer with exception 2, so input/0 fails while the holding reads
  // succeed.
  ModbusServer modbus(KORVANE_SIM,
                      {"modbus", "--holding", "0=0x41A4,1=0,2=7", "--exception", "4=2"}, 2);
  const ProcessResult registers =
      korvane({"cat", "modbus+tcp://" + modbus.tcpAddress, "holding/0:2@f32be", "holding/2",
               "input/0", "--format", "csv"});
  // An address without a format leaves the format and value columns empty and shows just the
  // bytes, so register 2 with value 7 appears as 00 07. The failed row puts its error in the value
  // column and leaves raw empty.
  EXPECT_EQ(registers.out,
            "address,format,value,raw\r\n"
            "holding/0:2@f32be,f32be,20.5,41 a4 00 00\r\n"
            "holding/2,,,00 07\r\n"
            "input/0,,error: modbus exception (FC04): code 2 (Illegal Data Address),\r\n");
  EXPECT_EQ(registers.status, 1) << "a failed address fails the command";

  BACnetSim bacnet({"--file", std::string(KORVANE_TEST_DATA) + "/sim/bacnet-plant.objects"});
  const ProcessResult points = korvane({"cat", bacnet.uri(1234, "&pace=10ms"), "bacnet/av1",
                                        "bacnet/av1.name", "--format", "table"});
  ASSERT_EQ(points.status, 0) << points.err;
  EXPECT_EQ(points.out,
            "object  property  value      units\n"
            "av1     pv        21.5       degrees-celsius\n"
            "av1     name      Room Temp\n");
}

// korvane with its standard output on `fd`, standard error on a pipe.
pid_t spawnKorvane(std::vector<std::string> args, int fd) {
  // posix_spawn passes argv as it is given, so the program's own path has to come first. The
  // pointers gathered below point into args, which must not change after that loop.
  args.insert(args.begin(), KORVANE_BIN);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on standard output does not carry close-on-exec, so it survives the exec even
  // when fd itself was opened with O_CLOEXEC.
  posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, KORVANE_BIN, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// What comes out of `fd` until `done` says so, or 10 s pass.
template <class Done>
std::string readUntil(int fd, Done done) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!done(got) && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // Waiting at most 50 ms at a time brings the loop back to the deadline even when nothing is
    // written. A timeout (0) and an error (-1) both just go round again.
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // End of file or a failed read adds nothing, so a child that ends early shows up as text that
    // is too short for the caller's checks.
    if (n > 0) got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Waits without a time limit and reaps the child. A process killed by the signal gives -1, so a
// result of 0 shows that korvane handled SIGINT and exited by itself.
int interruptAndWait(pid_t pid) {
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
  // in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(CatView, WatchOnATerminalRedrawsAndCtrlCEndsWithSuccess) {
  MBusSim sim({"--rtu", "--meter", "primary=5,id=12345678,profile=water"});
  auto pty = platform::openPty();
  ASSERT_TRUE(pty) << pty.error().message();
  // The size is set before korvane starts, so the program finds 40 rows and 120 columns from its
  // first drawing.
  const winsize size{.ws_row = 40, .ws_col = 120, .ws_xpixel = 0, .ws_ypixel = 0};
  ASSERT_EQ(::ioctl(pty->master.get(), TIOCSWINSZ, &size), 0);
  // O_NOCTTY keeps this from becoming the test's controlling terminal. The interrupt is therefore
  // sent with kill, not typed into the terminal.
  const int screen = ::open(pty->slavePath.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(screen, 0);
  const pid_t pid = spawnKorvane(
      {"cat", "mbus+rtu://" + sim.rtu, "mbus/5", "--format", "table", "--watch", "200ms"}, screen);
  ::close(screen);
  // A failed spawn gives -1, and kill with -1 addresses every process the user may signal, so the
  // test has to stop here.
  ASSERT_GT(pid, 0);
  // The sequence moves the cursor home and erases to the end of the screen. Three of them mean the
  // screen was drawn again at least twice.
  const std::string shown = readUntil(
      pty->master.get(), [](const std::string& got) { return count(got, "\x1b[H\x1b[J") >= 3; });
  EXPECT_EQ(interruptAndWait(pid), 0);
  EXPECT_GE(count(shown, "\x1b[H\x1b[J"), 3u) << shown;
  EXPECT_THAT(shown, HasSubstr("Every 200ms: korvane cat "));
  EXPECT_THAT(shown, HasSubstr("mbus/5   volume"));
}

TEST(CatView, WatchOnAPipeWritesARecordPerRound) {
  ModbusServer modbus(KORVANE_SIM, {"modbus", "--holding", "0=7"}, 2);
  int fds[2];
  // With both ends close-on-exec, the child keeps only the copy on its standard output and does
  // not hold the pipe's reading end.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t pid = spawnKorvane(
      {"cat", "modbus+tcp://" + modbus.tcpAddress, "holding/0", "--watch", "100ms"}, fds[1]);
  ::close(fds[1]);
  ASSERT_GT(pid, 0);
  const std::string lines =
      readUntil(fds[0], [](const std::string& got) { return count(got, "\n") >= 3; });
  EXPECT_EQ(interruptAndWait(pid), 0);
  ::close(fds[0]);
  // The expected text stops inside the record, right after the two bytes of register 7, so the
  // fields that follow may differ from round to round.
  EXPECT_GE(count(lines, R"({"spec":{"kind":"holding","addr":0},"read":{"bytes":"00 07")"), 3u)
      << lines;
  EXPECT_EQ(lines.find('\x1b'), std::string::npos) << "no terminal codes on a pipe";
}

// The device goes away: the watch goes on, each round's row saying why.
TEST(CatView, AWatchWhoseDeviceVanishesKeepsWatching) {
  // Held by pointer so that the server can be ended in the middle of the test.
  auto modbus = std::make_unique<ModbusServer>(
      KORVANE_SIM, std::vector<std::string>{"modbus", "--holding", "0=7"}, 2);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t pid = spawnKorvane({"cat", "modbus+tcp://" + modbus->tcpAddress + "?timeout=200ms",
                                  "holding/0", "--format", "csv", "--watch", "100ms"},
                                 fds[1]);
  ::close(fds[1]);
  ASSERT_GT(pid, 0);
  // A good round has to arrive before the server goes, since the checks below want both a value
  // and errors in the same text.
  std::string rows =
      readUntil(fds[0], [](const std::string& got) { return got.find(",00 07\r\n") != got.npos; });
  modbus.reset();
  rows += readUntil(fds[0], [](const std::string& got) { return count(got, ",error: ") >= 2; });
  EXPECT_EQ(interruptAndWait(pid), 0);
  ::close(fds[0]);
  // Each pattern starts with a comma because a watch row has a column in front of the address.
  EXPECT_THAT(rows, HasSubstr(",holding/0,,,00 07\r\n"));
  EXPECT_GE(count(rows, ",holding/0,,error: "), 2u) << rows;
  // An error that comes from opening the connection shows that the watch tries to connect again.
  EXPECT_THAT(rows, HasSubstr(",holding/0,,error: open modbus+tcp://")) << rows;
}

}  // namespace
}  // namespace korvane::test
