// release against a scratch system: lock directories, sysfs and the tools'
// search path live in a temporary directory. The tools there are small
// scripts with canned answers, since the real ones would inspect this machine.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "cmd/commands.hpp"
#include "cmd/release/checks.hpp"
#include "platform/pty.hpp"
#include "unit/platform/temp_dir.hpp"

namespace korvane::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace fs = std::filesystem;

// Each test gets a new fixture and so a new temporary directory, with empty lock directories and
// no tools. Only the port path is taken as given: tests that name /dev/ttyS1 check nothing about
// opening it, since that depends on the machine.
class Release : public ::testing::Test {
 protected:
  Release() {
    for (const char* dir : {"lock", "spool/lock", "run/lock", "bin"}) {
      fs::create_directories(tmp / dir);
    }
    // The sysfs directory is named here but not created, so no driver is found unless a test
    // builds the entry. The empty bin directory likewise makes each tool lookup fail until tool()
    // adds a script.
    sys = {.lockDirs = {tmp / "lock", tmp / "spool/lock", tmp / "run/lock"},
           .sysClassTty = tmp / "sys/class/tty",
           .searchPath = tmp / "bin"};
  }

  // A tool in the search path: a shell script with `body`.
  void tool(const std::string& name, const std::string& body) {
    // The file needs its execute bit, set below, before it can run as a tool. The fuser test calls
    // this twice for one name and relies on the second body replacing the first.
    const std::string path = tmp.write("bin/" + name, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
  }
  // sudo that runs the tool from the same directory and tells it so.
  void fakeSudo() { tool("sudo", "t=$1; shift; FAKE_SUDO=1 exec \"$(dirname \"$0\")/$t\" \"$@\""); }

  struct Run {
    Result<> result;
    std::string out, err;
  };
  // Calls the command directly, not through the dispatcher, so errors arrive as a Result without
  // the "korvane: release:" prefix or an exit status.
  Run release(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    auto result = runRelease(args, {out, err}, sys);
    return {std::move(result), out.str(), err.str()};
  }

  platform::testing::TempDir tmp;
  ReleaseSystem sys;
  const std::string rule = "════════════════════════════════════════════════════════════\n";
};

// The baseline with nothing to find: all five steps still run and print their heading. The failed
// open alone decides the verdict, and the sudo attempt leaves only its announcement because there
// is no sudo.
TEST_F(Release, WithNothingFoundAndNoToolsTheVerdictFails) {
  const std::string port = tmp / "dev/ttyNONE0";
  const Run r = release({port});
  ASSERT_FALSE(r.result);
  // The call itself was correct, so a port that stays locked must not be reported as a usage
  // error.
  EXPECT_FALSE(isUsageError(r.result.error()));
  EXPECT_EQ(r.result.error().message(), "port " + port + " may still be locked by another process");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Attempting to release serial port: " + port +
                       "\n"
                       "\n"
                       "1. Checking for lock files...\n"
                       "   • No lock files found\n"
                       "\n"
                       "2. Attempting to open and close port...\n"
                       "   ✗ Failed: cannot open: open " +
                       port +
                       ": no such file or directory\n"
                       "\n"
                       "3. Checking for processes using the port...\n"
                       "   • No processes found using the port\n"
                       "\n"
                       "   Trying with elevated privileges...\n"
                       "\n"
                       "4. Checking systemd services...\n"
                       "   • No systemd services found using the port\n"
                       "\n"
                       "5. Kernel driver information...\n"
                       "\n" +
                       rule +
                       "⚠ Port release incomplete\n"
                       "  The port may still be locked by another process.\n"
                       "  Try the commands suggested above.\n" +
                       rule);
}

TEST_F(Release, StaleLockFilesAreRemovedButOnlyAnOpenPortIsSuccess) {
  // Blanks before the number must be accepted. The test relies on no process having PID 4194303.
  const std::string first = tmp.write("lock/LCK..ttyUSB0", "      4194303\n");
  const std::string last = tmp.write("run/lock/ttyUSB0.lock", "\n");
  // Belongs to another port and must survive. It names a PID, yet the link to it is reported as
  // naming no process, so the link's target is not read either.
  const std::string other = tmp.write("lock/LCK..ttyUSB1", "4194303\n");
  // A link goes, never what it points to.
  fs::create_symlink(other, tmp / "spool/lock/LK.ttyUSB0");

  const Run r = release({tmp / "dev/ttyUSB0"});
  ASSERT_FALSE(r.result);
  // The removals are listed in the order of lockDirs, and the link counts as one of the three
  // files.
  EXPECT_THAT(r.out, HasSubstr("1. Checking for lock files...\n"
                               "   Removed: " +
                               first + " (stale: PID 4194303 is gone)\n" + "   Removed: " +
                               tmp / "spool/lock/LK.ttyUSB0" + " (stale: it names no process)\n" +
                               "   Removed: " + last + " (stale: it names no process)\n" +
                               "   ✓ Removed 3 stale lock file(s)\n\n2."));
  // Removing all the lock files is not enough: the device does not exist in the scratch directory,
  // so the open fails and so does the command.
  EXPECT_THAT(r.out, HasSubstr("   ✗ Failed: cannot open: "));
  EXPECT_THAT(r.out, HasSubstr(rule + "⚠ Port release incomplete\n"));
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(last));
  EXPECT_TRUE(fs::exists(other));
}

// The lock file of a live process is that process's protection: kept.
TEST_F(Release, ALiveProcesssLockFileIsKept) {
  // The test's own PID is sure to be running for the whole call.
  const std::string mine = tmp.write("lock/LCK..ttyUSB0", fmt::format("{:>10}\n", ::getpid()));
  const Run r = release({tmp / "dev/ttyUSB0"});
  ASSERT_FALSE(r.result);
  EXPECT_THAT(r.out, HasSubstr(fmt::format("1. Checking for lock files...\n"
                                           "   ⚠ Kept {}: held by PID {} (",
                                           mine, ::getpid())));
  EXPECT_THAT(r.out, HasSubstr("   A running process holds the port: stop it first (see "
                               "below).\n\n2."));
  EXPECT_TRUE(fs::exists(mine));
}

TEST_F(Release, LockThatCannotBeRemovedIsReported) {
  // Not even root can unlink a directory; without sudo there is no second try.
  fs::create_directories(tmp / "lock/LCK..ttyS1");
  // Removing the directory fails, and so does the retry through sudo, because the search path has
  // none; the message reports that last failure.
  const Run r = release({"/dev/ttyS1"});
  EXPECT_THAT(r.out, HasSubstr("   ⚠ Failed to remove " + tmp / "lock/LCK..ttyS1" +
                               ": exec: \"sudo\": executable file not found in $PATH\n"
                               "\n2."));

  // The script prints its second argument, so the expected text holds only if rm gets exactly one
  // argument before the path. The directory is still there from the first call.
  tool("rm", "echo \"rm: cannot remove '$2': Is a directory\" >&2; exit 1");
  fakeSudo();
  EXPECT_THAT(release({"/dev/ttyS1"}).out,
              HasSubstr("   ⚠ Failed to remove " + tmp / "lock/LCK..ttyS1" +
                        ": exit status 1: rm: cannot remove '" + tmp / "lock/LCK..ttyS1" +
                        "': Is a directory\n"));
}

TEST_F(Release, LockFileNamesStayInTheirDirectories) {
  EXPECT_EQ(deviceName("/dev/serial/by-id/usb-x"), "usb-x");
  EXPECT_EQ(deviceName("/dev/ttyUSB0/"), "ttyUSB0");
  EXPECT_EQ(deviceName("ttyS1"), "ttyS1");
  const auto candidates = lockCandidates(sys, "/dev/serial/by-id/usb-x");
  // Three directories times three name patterns, grouped by directory: index 2 is the last pattern
  // of the first directory, index 8 the last pattern of the third.
  ASSERT_EQ(candidates.size(), 9u);
  EXPECT_EQ(candidates[0], tmp / "lock/LCK..usb-x");
  EXPECT_EQ(candidates[1], tmp / "lock/LK.usb-x");
  EXPECT_EQ(candidates[2], tmp / "lock/usb-x.lock");
  EXPECT_EQ(candidates[8], tmp / "run/lock/usb-x.lock");
  // None of these ends in a usable file name; "." and ".." would point at the lock directory or
  // its parent, so there must be no candidates at all.
  for (const std::string path : {"/", "", "/dev/..", ".", "//"}) {
    EXPECT_THAT(lockCandidates(sys, path), testing::IsEmpty()) << path;
  }
}

// Each tool's answer mixes lines that count with lines that must be dropped. From lsof these are
// the header and a line of blanks, which leaves one process out of three lines.
TEST_F(Release, HoldersServicesAndDriverFromTheTools) {
  // lsof names its argument, so the test sees what it was given.
  tool("lsof",
       "printf 'COMMAND PID USER FD TYPE DEVICE NAME\\npoll 4242 root 3u CHR 188,0 %s\\n  \\n' "
       "\"$1\"");
  // Only "active" counts as running: ModemManager answers "activating" and must not be listed, so
  // one service remains. The second argument is the unit name.
  tool("systemctl",
       "case \"$2\" in serial-getty@usb-x.service) echo active;; "
       "ModemManager.service) echo activating;; *) echo inactive; exit 3;; esac");
  // The first message does not name the device and the last names usb-x1, so only the two in
  // between are expected, with the blanks around them trimmed.
  tool("dmesg",
       "echo '[  1.0] usb 1-1: new device'; echo '  [  2.0] ftdi_sio: usb-x attached  '; "
       "echo '[  3.0] usb-x: gone'; echo '[  4.0] usb-x1: another one'");
  fs::create_directories(tmp / "sys/class/tty/usb-x/device");
  // The target is never created, so the driver name has to come from the last part of the link's
  // own text.
  fs::create_symlink("../../../bus/usb-serial/drivers/ftdi_sio",
                     tmp / "sys/class/tty/usb-x/device/driver");

  // What the tools find is reported; the port that does not open decides.
  const Run r = release({"/dev/serial/by-id/usb-x"});
  ASSERT_FALSE(r.result);
  EXPECT_THAT(r.out, HasSubstr("3. Checking for processes using the port...\n"
                               "   ⚠ Found 1 process(es) using the port:\n"
                               "      poll 4242 root 3u CHR 188,0 /dev/serial/by-id/usb-x\n"
                               "\n"
                               "   To forcefully kill these processes, run:\n"
                               "      sudo fuser -k /dev/serial/by-id/usb-x\n"
                               "   WARNING: This will terminate the process(es) immediately!\n"
                               "\n"
                               "4. Checking systemd services...\n"
                               "   ⚠ Found 1 active service(s) using the port:\n"
                               "      serial-getty@usb-x.service\n"
                               "\n"
                               "   To stop these services, run:\n"
                               "      sudo systemctl stop serial-getty@usb-x.service\n"
                               "\n"
                               "   To prevent auto-start on boot:\n"
                               "      sudo systemctl disable serial-getty@usb-x.service\n"
                               "\n"
                               "5. Kernel driver information...\n"
                               "   Recent kernel messages:\n"
                               "      [  2.0] ftdi_sio: usb-x attached\n"
                               "      [  3.0] usb-x: gone\n"
                               "   Driver: ftdi_sio\n"
                               "\n"));
}

// A device is named by its whole name: not ttyUSB1 for ttyUSB10, nor the
// pty "5" for every time stamp and USB port with a 5 in it.
TEST_F(Release, KernelMessagesNameTheWholeDevice) {
  // For ttyUSB1 the name must match at the end of a line and before a colon, but not as the start
  // of ttyUSB10.
  tool("dmesg",
       "echo '[    5.512] usb 1-5: new full-speed USB device'; "
       "echo '[   12.0] ftdi_sio ttyUSB10: attached'; "
       "echo '[   13.0] ftdi_sio 1-5:1.0: converter now attached to ttyUSB1'; "
       "echo '[   14.0] ttyUSB1: overrun.'");
  EXPECT_THAT(release({"/dev/ttyUSB1"}).out,
              HasSubstr("   Recent kernel messages:\n"
                        "      [   13.0] ftdi_sio 1-5:1.0: converter now attached to ttyUSB1\n"
                        "      [   14.0] ttyUSB1: overrun.\n"
                        "\n"));
  // The device name is just "5" here. In "1-5:" that digit stands between punctuation marks, so a
  // plain word match would wrongly pick up the USB port.
  EXPECT_THAT(release({"/dev/pts/5"}).out, HasSubstr("   • No recent kernel messages\n"));
}

TEST_F(Release, LsofHeaderAloneFallsBackToFuserThenSudo) {
  // Without sudo this prints the header alone, which must count as no process found; under the
  // fake sudo a process line follows it.
  tool("lsof",
       "[ -n \"$FAKE_SUDO\" ] && echo 'COMMAND PID' && echo 'cat 77' || echo 'COMMAND PID'");
  // Fails under sudo, so the line expected below can only come from the call without privileges.
  tool("fuser", "[ -n \"$FAKE_SUDO\" ] && exit 1; printf '%s:  1234\\n' \"$1\"");
  std::string out = release({"/dev/ttyS1"}).out;
  EXPECT_THAT(out, HasSubstr("   ⚠ Found 1 process(es) using the port:\n"
                             "      /dev/ttyS1:  1234\n\n"
                             "\n   To forcefully kill"));

  // Nothing without privileges: the same through sudo.
  tool("fuser", "exit 1");
  // From here on the plain lsof and fuser both find nothing, so the search goes on to sudo.
  // FAKE_SUDO then makes lsof add its `cat 77` line, and only that line is shown.
  fakeSudo();
  out = release({"/dev/ttyS1"}).out;
  EXPECT_THAT(out, HasSubstr("   • No processes found using the port\n"
                             "\n"
                             "   Trying with elevated privileges...\n"
                             "   ✓ Found 1 process(es) with sudo:\n"
                             "      cat 77\n"
                             "\n"
                             "   To forcefully kill these processes, run:\n"
                             "      sudo fuser -k /dev/ttyS1\n"
                             "\n4."));
}

TEST_F(Release, PathThatLooksLikeAnOptionReachesToolsAsAPath) {
  tool("lsof", "echo HEADER; echo \"args: $*\"");
  // After "--" the word is a path, not an option. It is passed on as ./-k because fuser would take
  // a bare -k as its order to kill, both when run here and when the user pastes the suggested
  // command.
  const Run r = release({"--", "-k"});
  EXPECT_THAT(r.out, HasSubstr("      args: ./-k\n"));
  EXPECT_THAT(r.out, HasSubstr("      sudo fuser -k ./-k\n"));
}

TEST_F(Release, PortThatOpensIsFreed) {
  // A pseudo-terminal gives a port that really opens without hardware. `pty` has to stay alive
  // until release() returns, since the slave path goes away with the master.
  auto pty = platform::openPty();
  ASSERT_TRUE(pty) << pty.error().message();
  const Run r = release({pty->slavePath});
  ASSERT_TRUE(r.result) << r.result.error().message();
  EXPECT_THAT(r.out, HasSubstr("2. Attempting to open and close port...\n"
                               "   ✓ Successfully opened and closed port\n"));
}

TEST_F(Release, WrongCallAndHelp) {
  const Run none = release({});
  ASSERT_FALSE(none.result);
  EXPECT_TRUE(isUsageError(none.result.error()));
  EXPECT_EQ(none.result.error().message(), "device path required");
  const std::string usage =
      "Usage: korvane release <device-path>\n"
      "\n"
      "Unlock a stuck serial port by removing lock files, identifying holding\n"
      "processes, and checking systemd services.\n"
      "\n"
      "Examples:\n"
      "  korvane release /dev/ttyUSB0\n"
      "  korvane release /dev/ttyS1\n";
  // A missing path puts the usage text on standard error and leaves standard output empty, so no
  // step has started.
  EXPECT_EQ(none.err, usage);
  EXPECT_EQ(none.out, "");

  // Help wins even after a valid path: the output is exactly the usage text, so the port has not
  // been touched.
  const Run help = release({"/dev/ttyUSB0", "--help"});
  ASSERT_TRUE(help.result);
  EXPECT_EQ(help.out, usage);

  const Run bad = release({"--force", "/dev/ttyUSB0"});
  ASSERT_FALSE(bad.result);
  EXPECT_TRUE(isUsageError(bad.result.error()));
  EXPECT_EQ(bad.result.error().message(), "flag provided but not defined: -force");
  // Flags are parsed before the first step, so a mistyped option cannot remove a lock file on the
  // way to its error.
  EXPECT_THAT(bad.out, Not(HasSubstr("Attempting")));
}

}  // namespace
}  // namespace korvane::cmd
