// release as users run it: the korvane binary with the system tools out of
// its search path, so only what it does itself decides the verdict.

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "integration/support/process.hpp"
#include "platform/pty.hpp"
#include "platform/serial_lock.hpp"

extern char** environ;

namespace korvane::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the release command as a child process and checks its exit status, stdout and stderr for
// three outcomes: 2 when no device path is given, 1 when the port cannot be opened, 0 when a fresh
// pseudo-terminal can. The runs go through this helper, which puts the subcommand first, empties
// PATH and records a failure on a run error or a timeout, so the cases only compare what the
// program printed.
ProcessResult release(std::vector<std::string> args) {
  args.insert(args.begin(), "release");
  ProcessResult r = runProcess(KORVANE_BIN, {.args = std::move(args), .env = {{"PATH", ""}}});
  EXPECT_EQ(r.error, "");
  EXPECT_FALSE(r.timedOut);
  return r;
}

TEST(Release, WithoutADevicePathExits2) {
  const ProcessResult r = release({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Usage: korvane release <device-path>\n"));
  EXPECT_THAT(r.err, EndsWith("  korvane release /dev/ttyS1\n"
                              "korvane: release: device path required\n"
                              "Run 'korvane help release' for usage.\n"));
}

TEST(Release, NothingFreedExits1AfterTheFullReport) {
  const std::string port = "/dev/korvane-it-no-such-port";
  const ProcessResult r = release({port});
  // Status 1 keeps a port that did not come free apart from a wrong call, which gives 2. The
  // report still goes to stdout; stderr gets the one summary line.
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(
      r.out, HasSubstr("   ✗ Failed: cannot open: open " + port + ": no such file or directory\n"));
  EXPECT_THAT(r.out, HasSubstr("5. Kernel driver information...\n"));
  EXPECT_THAT(r.out, EndsWith("⚠ Port release incomplete\n"
                              "  The port may still be locked by another process.\n"
                              "  Try the commands suggested above.\n"
                              "════════════════════════════════════════════════════════════\n"));
  EXPECT_EQ(r.err, "korvane: release: port " + port + " may still be locked by another process\n");
}

TEST(Release, PortThatOpensExits0) {
  // pty holds the master side until the test ends, so the slave path still leads to a live
  // terminal while the child opens it.
  auto pty = platform::openPty();
  ASSERT_TRUE(pty) << pty.error().message();
  const ProcessResult r = release({pty->slavePath});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("   ✓ Successfully opened and closed port\n"));
  EXPECT_THAT(r.out, HasSubstr("✓ Port release successful!\n  " + pty->slavePath +
                               " should now be available for use.\n"));
  EXPECT_EQ(r.err, "");
}

// The issue that made release careful: with a korvane holding the port, it
// took the holder's lock file away and called that a success.
TEST(Release, APortAProcessHoldsKeepsItsLockAndIsNoSuccess) {
  auto pty = platform::openPty();
  ASSERT_TRUE(pty) << pty.error().message();
  const std::string path = pty->slavePath;
  // The holder: a read of a meter that never answers.
  std::vector<std::string> args = {KORVANE_BIN, "cat", "mbus+rtu://" + path + "?timeout=30s",
                                   "mbus/1"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t holder = -1;
  ASSERT_EQ(::posix_spawn(&holder, KORVANE_BIN, nullptr, nullptr, argv.data(), environ), 0);
  // It holds the port once its request comes out of the master.
  pollfd p{pty->master.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);

  const std::string lockFile = "/var/lock/" + platform::lockFileName(path);
  const bool hasLockFile = ::access(lockFile.c_str(), F_OK) == 0;
  const ProcessResult r = release({path});
  EXPECT_EQ(r.status, 1) << r.out;
  if (hasLockFile) {
    EXPECT_THAT(r.out, HasSubstr(fmt::format("held by PID {} (korvane cat)\n", holder)));
    EXPECT_EQ(::access(lockFile.c_str(), F_OK), 0) << "the holder's lock file stays";
  }
  EXPECT_THAT(r.out, HasSubstr(fmt::format("   ✗ Failed: cannot open: port {} is in use by PID {}",
                                           path, holder)));
  EXPECT_THAT(r.out, HasSubstr("⚠ Port release incomplete\n"));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("successful")));

  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
}

// A lock file its process left behind goes, and the port opens.
TEST(Release, AStaleLockFileIsRemoved) {
  auto pty = platform::openPty();
  ASSERT_TRUE(pty) << pty.error().message();
  const std::string lockFile = "/var/lock/" + platform::lockFileName(pty->slavePath);
  const int fd = ::open(lockFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  if (fd < 0) GTEST_SKIP() << "no writable /var/lock";
  ASSERT_EQ(::write(fd, "   4194303\n", 11), 11);
  ::close(fd);
  const ProcessResult r = release({pty->slavePath});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("   Removed: " + lockFile + " (stale: PID 4194303 is gone)\n"));
  EXPECT_NE(::access(lockFile.c_str(), F_OK), 0);
  ::unlink(lockFile.c_str());  // ours (O_EXCL), should release have left it
}

// A stale lock file its user may not remove (root's, in the sticky
// /var/lock) is reported as a permission failure, and kept.
TEST(Release, ALockFileThatMayNotBeRemovedSaysWhy) {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root to run release as another user";
  }
  const std::string lockFile = "/var/lock/LCK..korvane-it-perm";
  const int fd = ::open(lockFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  if (fd < 0) GTEST_SKIP() << "no writable /var/lock";
  ASSERT_EQ(::write(fd, "   4194303\n", 11), 11);
  ::close(fd);
  const ProcessResult r =
      runProcess("/usr/bin/setpriv", {.args = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                               KORVANE_BIN, "release", "/dev/korvane-it-perm"},
                                      .env = {{"PATH", ""}}});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("   ⚠ Failed to remove " + lockFile +
                               ": permission denied, and sudo could not remove it either: "));
  EXPECT_EQ(::access(lockFile.c_str(), F_OK), 0);
  ::unlink(lockFile.c_str());
}

}  // namespace
}  // namespace korvane::test
