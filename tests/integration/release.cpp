// release as users run it: the korvane binary with the system tools out of
// its search path, so only what it does itself decides the verdict.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/support/process.hpp"
#include "platform/pty.hpp"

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

}  // namespace
}  // namespace korvane::test
