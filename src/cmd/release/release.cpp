// release: helps free a serial port that another program holds or that a
// stale lock file blocks. It removes stale lock files (never one whose
// process lives) and opens the port once; everything else it only reports,
// with the commands the operator can run. It succeeds only when the port
// opened.

#include "cli/command_line.hpp"
#include "cmd/commands.hpp"
#include "cmd/release/checks.hpp"

namespace korvane::cmd {

namespace {

const cli::HelpText help{
    .synopsis = "<device-path>",
    .about =
        "Unlock a stuck serial port by removing lock files, identifying holding\n"
        "processes, and checking systemd services.\n",
    .examples =
        "  korvane release /dev/ttyUSB0\n"
        "  korvane release /dev/ttyS1\n",
};

std::string rule() {
  std::string r;
  for (int i = 0; i < 60; ++i) r += "═";
  return r + "\n";
}

void listLines(std::ostream& out, const std::vector<std::string>& items, std::string_view prefix) {
  for (const std::string& item : items) out << fmt::format("      {}{}\n", prefix, item);
}

// Step 3.
void reportHolders(const ReleaseSystem& sys, const std::string& path, std::ostream& out) {
  const std::string killHint = fmt::format(
      "\n   To forcefully kill these processes, run:\n      sudo fuser -k {}\n", toolArg(path));
  if (auto found = findProcessesUsingPort(sys, path); !found.empty()) {
    out << fmt::format("   ⚠ Found {} process(es) using the port:\n", found.size());
    listLines(out, found, "");
    out << killHint << "   WARNING: This will terminate the process(es) immediately!\n";
    return;
  }
  out << "   • No processes found using the port\n\n   Trying with elevated privileges...\n";
  if (auto found = findProcessesWithSudo(sys, path); !found.empty()) {
    out << fmt::format("   ✓ Found {} process(es) with sudo:\n", found.size());
    listLines(out, found, "");
    out << killHint;
  }
}

// Step 4.
void reportServices(const ReleaseSystem& sys, const std::string& path, std::ostream& out) {
  const auto services = checkSystemdServices(sys, path);
  if (services.empty()) {
    out << "   • No systemd services found using the port\n";
    return;
  }
  out << fmt::format("   ⚠ Found {} active service(s) using the port:\n", services.size());
  listLines(out, services, "");
  out << "\n   To stop these services, run:\n";
  listLines(out, services, "sudo systemctl stop ");
  out << "\n   To prevent auto-start on boot:\n";
  listLines(out, services, "sudo systemctl disable ");
}

}  // namespace

Result<> runRelease(std::span<const std::string> args, const cli::Streams& streams,
                    const ReleaseSystem& sys) {
  cli::CommandLine line("release", help, args, streams);
  const auto operands = TRY(line.Parse());
  if (!operands) return {};
  if (operands->empty()) return fail(line.Missing("device path required"));
  const std::string& path = operands->front();
  std::ostream& out = streams.out;
  bool portOpened = false;

  out << fmt::format("Attempting to release serial port: {}\n\n", path);
  out << "1. Checking for lock files...\n";
  const LockFiles locks = clearLockFiles(sys, path, out);
  if (locks.removed > 0) out << fmt::format("   ✓ Removed {} stale lock file(s)\n", locks.removed);
  if (locks.held > 0) {
    out << "   A running process holds the port: stop it first (see below).\n";
  }
  if (locks.removed + locks.held + locks.failed == 0) out << "   • No lock files found\n";

  out << "\n2. Attempting to open and close port...\n";
  if (auto opened = openAndClose(path); !opened) {
    out << fmt::format("   ✗ Failed: {}\n", opened.error());
  } else {
    out << "   ✓ Successfully opened and closed port\n";
    portOpened = true;
  }

  out << "\n3. Checking for processes using the port...\n";
  reportHolders(sys, path, out);
  out << "\n4. Checking systemd services...\n";
  reportServices(sys, path, out);
  out << "\n5. Kernel driver information...\n";
  showDriverInfo(sys, path, out);

  out << "\n" << rule();
  if (portOpened) {
    out << fmt::format("✓ Port release successful!\n  {} should now be available for use.\n", path);
  } else {
    out << "⚠ Port release incomplete\n"
           "  The port may still be locked by another process.\n"
           "  Try the commands suggested above.\n";
  }
  out << rule() << std::flush;
  if (!portOpened) return fail(errorf("port {} may still be locked by another process", path));
  return {};
}

Result<> runRelease(std::span<const std::string> args, const cli::Streams& streams) {
  return runRelease(args, streams, ReleaseSystem::host());
}

}  // namespace korvane::cmd
