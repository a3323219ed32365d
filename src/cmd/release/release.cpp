// release: helps free a serial port that another program holds or that a
// stale lock file blocks. It removes lock files and opens the port once;
// everything else it only reports, with the commands the operator can run.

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

// Step 3; true when holders were found, with or without sudo.
bool reportHolders(const ReleaseSystem& sys, const std::string& path, std::ostream& out) {
  const std::string killHint = fmt::format(
      "\n   To forcefully kill these processes, run:\n      sudo fuser -k {}\n", toolArg(path));
  if (auto found = findProcessesUsingPort(sys, path); !found.empty()) {
    out << fmt::format("   ⚠ Found {} process(es) using the port:\n", found.size());
    listLines(out, found, "");
    out << killHint << "   WARNING: This will terminate the process(es) immediately!\n";
    return true;
  }
  out << "   • No processes found using the port\n\n   Trying with elevated privileges...\n";
  if (auto found = findProcessesWithSudo(sys, path); !found.empty()) {
    out << fmt::format("   ✓ Found {} process(es) with sudo:\n", found.size());
    listLines(out, found, "");
    out << killHint;
    return true;
  }
  return false;
}

// Step 4; true when active services were found.
bool reportServices(const ReleaseSystem& sys, const std::string& path, std::ostream& out) {
  const auto services = checkSystemdServices(sys, path);
  if (services.empty()) {
    out << "   • No systemd services found using the port\n";
    return false;
  }
  out << fmt::format("   ⚠ Found {} active service(s) using the port:\n", services.size());
  listLines(out, services, "");
  out << "\n   To stop these services, run:\n";
  listLines(out, services, "sudo systemctl stop ");
  out << "\n   To prevent auto-start on boot:\n";
  listLines(out, services, "sudo systemctl disable ");
  return true;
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
  bool freed = false;

  out << fmt::format("Attempting to release serial port: {}\n\n", path);
  out << "1. Checking for lock files...\n";
  if (const int removed = removeLockFiles(sys, path, out); removed > 0) {
    out << fmt::format("   ✓ Removed {} lock file(s)\n", removed);
    freed = true;
  } else {
    out << "   • No lock files found\n";
  }

  out << "\n2. Attempting to open and close port...\n";
  if (auto opened = openAndClose(path); !opened) {
    out << fmt::format("   ✗ Failed: {}\n", opened.error());
  } else {
    out << "   ✓ Successfully opened and closed port\n";
    freed = true;
  }

  out << "\n3. Checking for processes using the port...\n";
  freed = reportHolders(sys, path, out) || freed;
  out << "\n4. Checking systemd services...\n";
  freed = reportServices(sys, path, out) || freed;
  out << "\n5. Kernel driver information...\n";
  showDriverInfo(sys, path, out);

  out << "\n" << rule();
  if (freed) {
    out << fmt::format("✓ Port release successful!\n  {} should now be available for use.\n", path);
  } else {
    out << "⚠ Port release incomplete\n"
           "  The port may still be locked by another process.\n"
           "  Try the commands suggested above.\n";
  }
  out << rule() << std::flush;
  if (!freed) return fail(errorf("port {} may still be locked by another process", path));
  return {};
}

Result<> runRelease(std::span<const std::string> args, const cli::Streams& streams) {
  return runRelease(args, streams, ReleaseSystem::host());
}

}  // namespace korvane::cmd
