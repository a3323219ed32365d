// One process per serial port: a second korvane on a port that a first one
// holds fails at once and names the holder, whichever protocol it speaks;
// when the holder dies the port is free again.

#include "platform/serial_lock.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "integration/support/process.hpp"
#include "platform/pty.hpp"

extern char** environ;

namespace korvane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Waits until `n` bytes came out of the pty master (the holder has the port
// open and sent its request), or 10 s passed.
std::string readMaster(int master, size_t n) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (got.size() < n && std::chrono::steady_clock::now() < until) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[64];
    const ssize_t r = ::read(master, buf, sizeof buf);
    if (r > 0) got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

TEST(SerialLock, ASecondProcessIsRefusedUntilTheHolderDies) {
  auto pty = platform::openPty();
  ASSERT_TRUE(pty) << pty.error().message();
  const std::string path = pty->slavePath;

  // The holder: a read of a meter that never answers.
  const std::string holderURI = "mbus+rtu://" + path + "?timeout=30s";
  std::vector<std::string> args = {KORVANE_BIN, "cat", holderURI, "mbus/1"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t holder = -1;
  ASSERT_EQ(::posix_spawn(&holder, KORVANE_BIN, nullptr, nullptr, argv.data(), environ), 0);
  ASSERT_EQ(readMaster(pty->master.get(), 5), "\x10\x7B\x01\x7C\x16");

  const std::string inUse = fmt::format("port {} is in use by PID {} (korvane)", path, holder);
  for (const std::string& uri :
       {"mbus+rtu://" + path + "?timeout=100ms", "modbus+rtu://" + path + "?timeout=100ms"}) {
    const ProcessResult second = runProcess(
        KORVANE_BIN,
        {.args = {"cat", uri, uri.starts_with("mbus") ? "mbus/1" : "holding/0"}, .timeout = 10s});
    EXPECT_EQ(second.status, 1) << second.err;
    EXPECT_THAT(second.err, HasSubstr(inUse));
  }
  const ProcessResult scan = runProcess(
      KORVANE_BIN, {.args = {"scan", "mbus+rtu://" + path, "--to", "1", "-q"}, .timeout = 10s});
  EXPECT_EQ(scan.status, 1);
  EXPECT_THAT(scan.err, HasSubstr(inUse));

  // Killed, it leaves no lock behind: not the flock, nor its lock file.
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
  const ProcessResult after = runProcess(
      KORVANE_BIN,
      {.args = {"cat", "mbus+rtu://" + path + "?timeout=100ms", "mbus/1"}, .timeout = 10s});
  EXPECT_EQ(after.status, 1);
  EXPECT_THAT(after.err, HasSubstr("korvane: cat: read mbus/1: no answer from M-Bus address 1 "
                                   "within 100ms at 2400 8E1"));
  EXPECT_NE(::access(("/var/lock/" + platform::lockFileName(path)).c_str(), F_OK), 0)
      << "a closed port leaves no lock file";
}

}  // namespace
}  // namespace korvane::test
