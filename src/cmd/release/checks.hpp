#pragma once

// The steps of `release`: stale lock files, a trial open, the processes and
// services that hold a serial port, and the kernel's view of it. Tools run
// directly with an argument vector (no shell), looked up in a search path
// that tests can replace, as they can the lock directories and sysfs.

#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "cli/streams.hpp"

namespace korvane::cmd {

struct ReleaseSystem {
  std::vector<std::string> lockDirs = {"/var/lock", "/var/spool/lock", "/var/run/lock"};
  std::string sysClassTty = "/sys/class/tty";
  std::string searchPath;  // where lsof, fuser, systemctl, dmesg and sudo are looked up

  // The machine itself: the directories above and the process's PATH.
  static ReleaseSystem host();
};

// The last element of the device path: ttyUSB0 for /dev/ttyUSB0.
std::string deviceName(const std::string& path);

// The path as an argument of a tool or a suggested command: one that
// begins with "-" would read as an option.
std::string toolArg(const std::string& path);

// The lock files that may exist for `path`, directory by directory; none
// when its name could make a lock-file path point elsewhere ("..", "/").
std::vector<std::string> lockCandidates(const ReleaseSystem& sys, const std::string& path);

// What became of the lock files of a port.
struct LockFiles {
  int removed = 0;  // stale: their process is gone, or they name none
  int held = 0;     // kept: their process lives
  int failed = 0;   // stale, but they could not be removed
};

// Removes each stale candidate that exists (through `sudo rm -f` when that
// fails) and keeps those a live process holds, reporting each on `out`.
LockFiles clearLockFiles(const ReleaseSystem& sys, const std::string& path, std::ostream& out);

// Opens the port at 9600 8N1 and closes it again.
Result<> openAndClose(const std::string& path);

// What lsof (or else fuser) says holds the port; empty when nothing or when
// the tools fail or are missing.
std::vector<std::string> findProcessesUsingPort(const ReleaseSystem& sys, const std::string& path);
// The same through sudo, with `fuser -v`.
std::vector<std::string> findProcessesWithSudo(const ReleaseSystem& sys, const std::string& path);

// The services known to grab serial ports that systemd reports as active.
std::vector<std::string> checkSystemdServices(const ReleaseSystem& sys, const std::string& path);

// Kernel messages that name the device as a whole word, and the driver bound to it.
void showDriverInfo(const ReleaseSystem& sys, const std::string& path, std::ostream& out);

// release against `sys` in place of the host.
Result<> runRelease(std::span<const std::string> args, const cli::Streams& streams,
                    const ReleaseSystem& sys);

}  // namespace korvane::cmd
