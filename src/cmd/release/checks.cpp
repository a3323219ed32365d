#include "cmd/release/checks.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/serial.hpp"
#include "platform/serial_lock.hpp"

namespace korvane::cmd {

namespace {

using namespace std::chrono_literals;

// Long enough for sudo to ask for a password; short enough that a tool stuck
// on a dead mount cannot hold release for ever.
constexpr Duration toolLimit = 60s;

constexpr std::string_view space = " \t\r\n\v\f";

std::string_view trim(std::string_view s) {
  const size_t first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(space) + 1 - first);
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// Runs a tool found in the system's search path.
Result<platform::ProcessResult> runTool(const ReleaseSystem& sys, std::vector<std::string> argv,
                                        bool combined = false) {
  argv[0] = TRY(platform::lookPathIn(argv[0], sys.searchPath));
  return platform::runProcess(Context::background().withTimeout(toolLimit), argv,
                              {.combineOutput = combined});
}

// The output of a run that succeeded, or nothing.
std::optional<std::string> outputOf(const ReleaseSystem& sys, std::vector<std::string> argv,
                                    bool combined = false) {
  auto run = runTool(sys, std::move(argv), combined);
  if (!run || !run->success()) return std::nullopt;
  return std::move(run->out);
}

// Why a run did not succeed, in words: "exit status 1: <what it said>".
Error runFailure(const platform::ProcessResult& r) {
  std::string why = r.signal != 0 ? fmt::format("signal {}", r.signal)
                                  : fmt::format("exit status {}", r.exitCode);
  const std::string_view said = trim(r.err);
  if (!said.empty()) why += fmt::format(": {}", said.substr(0, said.find('\n')));
  return Error(why);
}

// Removes one lock file: directly, else through `sudo rm -f`.
Result<> removeLock(const ReleaseSystem& sys, const std::string& file) {
  // unlink only: a directory of that name is not ours, and a link goes, not its target.
  if (::unlink(file.c_str()) == 0) return {};
  const int err = errno;
  auto run = runTool(sys, {"sudo", "rm", "-f", file});
  if (run && run->success()) return {};
  const Error why = run ? runFailure(*run) : run.error();
  if (err == EACCES || err == EPERM) {
    return fail(wrapf(why, "permission denied, and sudo could not remove it either"));
  }
  return fail(why);
}

// Why a lock file that names no live process is stale.
std::string staleReason(std::optional<pid_t> pid) {
  if (!pid) return "it names no process";
  return fmt::format("PID {} is gone", *pid);
}

bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// True when `line` names the device `name` as a whole word: ttyUSB1 is not
// ttyUSB10, and the pty "5" is not the 5 of a time stamp or of "usb 1-5".
bool namesDevice(std::string_view line, std::string_view name) {
  // The time stamp in front ("[   12.345678] ") names nothing.
  if (line.starts_with('[')) {
    if (const size_t close = line.find(']'); close != std::string_view::npos) {
      line.remove_prefix(close + 1);
    }
  }
  for (size_t at = line.find(name); at != std::string_view::npos; at = line.find(name, at + 1)) {
    const size_t end = at + name.size();
    const bool startsWord = at == 0 || (!nameChar(line[at - 1]) && line[at - 1] != '.');
    const bool endsWord = end == line.size() ||
                          (!nameChar(line[end]) && !(line[end] == '.' && end + 1 < line.size() &&
                                                     line[end + 1] >= '0' && line[end + 1] <= '9'));
    if (startsWord && endsWord) return true;
  }
  return false;
}

// lsof's lines without its header, or else fuser's whole answer.
std::vector<std::string> holders(const ReleaseSystem& sys, std::vector<std::string> lsof,
                                 std::vector<std::string> fuser) {
  if (auto out = outputOf(sys, std::move(lsof), true); out && !out->empty()) {
    std::vector<std::string> found;
    const auto all = lines(*out);
    for (size_t i = 1; i < all.size(); ++i) {
      if (!trim(all[i]).empty()) found.emplace_back(all[i]);
    }
    if (!found.empty()) return found;
  }
  if (auto out = outputOf(sys, std::move(fuser), true); out && !out->empty()) return {*out};
  return {};
}

// Lock-file names and sysfs paths are built from the device name; these
// would leave the directory they are meant for.
bool safeName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

ReleaseSystem ReleaseSystem::host() {
  const char* path = std::getenv("PATH");
  return {.searchPath = path != nullptr
                            ? path
                            : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
}

std::string toolArg(const std::string& path) {
  return path.starts_with('-') ? "./" + path : path;
}

std::string deviceName(const std::string& path) {
  const size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return path.empty() ? "." : "/";
  const size_t slash = path.rfind('/', end);
  return path.substr(slash == std::string::npos ? 0 : slash + 1,
                     slash == std::string::npos ? end + 1 : end - slash);
}

std::vector<std::string> lockCandidates(const ReleaseSystem& sys, const std::string& path) {
  const std::string name = deviceName(path);
  if (!safeName(name)) return {};
  std::vector<std::string> files;
  std::set<std::string> seen;  // /var/lock and /var/run/lock are often /run/lock both
  for (const std::string& dir : sys.lockDirs) {
    std::error_code ec;
    const std::string real = std::filesystem::weakly_canonical(dir, ec).string();
    if (!seen.insert(ec ? dir : real).second) continue;
    for (const std::string& file : {"LCK.." + name, "LK." + name, name + ".lock"}) {
      files.push_back(dir + "/" + file);
    }
  }
  return files;
}

LockFiles clearLockFiles(const ReleaseSystem& sys, const std::string& path, std::ostream& out) {
  LockFiles seen;
  for (const std::string& file : lockCandidates(sys, path)) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) continue;
    const auto pid = platform::lockFilePid(file);
    if (pid && platform::processAlive(*pid)) {
      // Its owner lives: the file is its protection, not ours to take.
      const std::string command = platform::processCommand(*pid);
      out << fmt::format("   ⚠ Kept {}: held by PID {}{}\n", file, *pid,
                         command.empty() ? "" : " (" + command + ")");
      ++seen.held;
      continue;
    }
    if (auto gone = removeLock(sys, file); !gone) {
      out << fmt::format("   ⚠ Failed to remove {}: {}\n", file, gone.error());
      ++seen.failed;
      continue;
    }
    out << fmt::format("   Removed: {} (stale: {})\n", file, staleReason(pid));
    ++seen.removed;
  }
  return seen;
}

Result<> openAndClose(const std::string& path) {
  auto port = platform::SerialPort::open(path, {.baud = 9600,
                                                .dataBits = 8,
                                                .parity = platform::Parity::None,
                                                .stopBits = platform::StopBits::One});
  if (!port) return fail(wrapf(port.error(), "cannot open"));
  std::this_thread::sleep_for(100ms);
  if (auto closed = port->close(); !closed) return fail(wrapf(closed.error(), "cannot close"));
  std::this_thread::sleep_for(100ms);
  return {};
}

std::vector<std::string> findProcessesUsingPort(const ReleaseSystem& sys, const std::string& path) {
  return holders(sys, {"lsof", toolArg(path)}, {"fuser", toolArg(path)});
}

std::vector<std::string> findProcessesWithSudo(const ReleaseSystem& sys, const std::string& path) {
  return holders(sys, {"sudo", "lsof", toolArg(path)}, {"sudo", "fuser", "-v", toolArg(path)});
}

std::vector<std::string> checkSystemdServices(const ReleaseSystem& sys, const std::string& path) {
  const std::string name = deviceName(path);
  std::vector<std::string> active;
  for (const std::string& service :
       {"serial-getty@" + name + ".service", "getty@" + name + ".service",
        std::string("ModemManager.service")}) {
    if (auto out = outputOf(sys, {"systemctl", "is-active", service});
        out && trim(*out) == "active") {
      active.push_back(service);
    }
  }
  return active;
}

void showDriverInfo(const ReleaseSystem& sys, const std::string& path, std::ostream& out) {
  const std::string name = deviceName(path);
  if (auto log = outputOf(sys, {"dmesg"})) {
    bool any = false;
    for (std::string_view line : lines(*log)) {
      if (!namesDevice(line, name)) continue;
      if (!any) out << "   Recent kernel messages:\n";
      any = true;
      out << fmt::format("      {}\n", trim(line));
    }
    if (!any) out << "   • No recent kernel messages\n";
  }
  if (!safeName(name)) return;
  if (auto target = platform::readLink(sys.sysClassTty + "/" + name + "/device/driver")) {
    out << fmt::format("   Driver: {}\n", deviceName(*target));
  }
}

}  // namespace korvane::cmd
