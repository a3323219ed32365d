/*
 * Takes a port by flock first and lock file second, and names whoever stands in the way. acquire()
 * touches the file only once the flock is granted. A refusal at either step looks up a PID and
 * words it with portInUse(). The PortLock keeps just the file's path; the flock belongs to the
 * caller's descriptor, which must stay open as long as the port is to be held.
 */
#include "platform/serial_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/fd.hpp"
#include "platform/files.hpp"

namespace korvane::platform {
namespace {

// Text after the digits is ignored, so "      1234\n" gives 1234. Zero, a negative number or one
// too large for pid_t gives nullopt.
std::optional<pid_t> parsePid(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return std::nullopt;
  text.remove_prefix(first);
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || pid <= 0) return std::nullopt;
  return pid;
}

// Creates `file` holding our PID; nullopt when another live process holds
// it. A file that cannot be created at all (a read-only directory, a name
// taken by something we may not remove) leaves the flock as the only lock.
Result<std::optional<std::string>> createLockFile(const std::string& path,
                                                  const std::string& file) {
  // The first try may find a stale file and remove it; the second then creates ours. O_EXCL lets
  // just one process create the name.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.valid()) {
      const std::string text = fmt::format("{:>10}\n", ::getpid());
      // A file cut short could name the wrong process, so it is removed.
      if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        const int err = errno;
        ::unlink(file.c_str());
        return fail(systemError(err, "write lock file " + file));
      }
      return std::optional<std::string>(file);
    }
    if (errno != EEXIST) return std::optional<std::string>();
    const auto holder = lockFilePid(file);
    // Our own PID in an existing file counts as stale too: numbers are reused once a process is
    // gone.
    if (holder && *holder != ::getpid() && processAlive(*holder))
      return fail(portInUse(path, *holder));
    // Stale: its process is gone, or it holds no PID at all.
    if (::unlink(file.c_str()) != 0) return std::optional<std::string>();
  }
  return std::optional<std::string>();
}

std::optional<pid_t> flockHolder(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // /proc/locks writes the device in hex and the inode in decimal: device 8:17 with inode 42 is
  // "08:11:42". st_dev is the file system holding the node, not the device the node stands for.
  const std::string want =
      fmt::format("{:02x}:{:02x}:{}", major(st.st_dev), minor(st.st_dev), st.st_ino);
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    // "1: FLOCK  ADVISORY  WRITE 1234 00:05:3 0 EOF"; waiters carry "->".
    std::istringstream fields(line);
    std::string id, kind, mode, access, pid, file;
    fields >> id >> kind >> mode >> access >> pid >> file;
    // On a waiter's line "->" lands in `kind`, so only the owner matches.
    if (kind == "FLOCK" && file == want) return parsePid(pid);
  }
  return std::nullopt;
}

}  // namespace

bool processAlive(pid_t pid) {
  // Signal 0 checks without sending anything; EPERM means the process exists but belongs to
  // someone else. Zero and negative values would address process groups.
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

std::optional<pid_t> lockFilePid(const std::string& file) {
  // O_NONBLOCK keeps the open from hanging on a FIFO; fstat then checks the very file that was
  // opened.
  Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  char buf[32];
  const ssize_t n = ::read(fd.get(), buf, sizeof buf);
  if (n <= 0) return std::nullopt;
  if (auto pid = parsePid(std::string_view(buf, static_cast<size_t>(n)))) return pid;
  // Text is tried first, so the four bytes "123\n" mean 123. The binary form is read in the host's
  // byte order.
  if (n == sizeof(int32_t)) {
    int32_t binary = 0;
    std::memcpy(&binary, buf, sizeof binary);
    if (binary > 0) return binary;
  }
  return std::nullopt;
}

std::string processCommand(pid_t pid) {
  std::string name;
  if (auto comm = readFile(fmt::format("/proc/{}/comm", pid))) {
    name = *comm;
    while (!name.empty() && name.back() == '\n') name.pop_back();
  }
  if (name.empty()) return name;
  // cmdline: the arguments, each ended by a NUL.
  if (auto cmdline = readFile(fmt::format("/proc/{}/cmdline", pid))) {
    const size_t end0 = cmdline->find('\0');
    if (end0 != std::string::npos) {
      const std::string_view rest = std::string_view(*cmdline).substr(end0 + 1);
      const std::string_view arg = rest.substr(0, rest.find('\0'));
      // Options, paths and anything with capitals are left out: "-v" or "/dev/ttyUSB0" adds
      // nothing to the name.
      const bool word = !arg.empty() &&
                        arg.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") ==
                            std::string_view::npos &&
                        arg[0] != '-';
      if (word) name += " " + std::string(arg);
    }
  }
  return name;
}

std::string lockFileName(std::string_view path) {
  // Trailing slashes go first, or "/dev/ttyUSB0/" would yield an empty name.
  const size_t end = path.find_last_not_of('/');
  if (end != std::string_view::npos) path = path.substr(0, end + 1);
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return "LCK.." + std::string(path);
}

std::optional<pid_t> portHolder(const std::string& path, const std::string& lockDir) {
  // An flock ends with its holder, so it needs no liveness check; a lock file can outlive its
  // process.
  if (auto holder = flockHolder(path)) return holder;
  auto holder = lockFilePid(lockDir + "/" + lockFileName(path));
  if (holder && processAlive(*holder)) return holder;
  return std::nullopt;
}

Error portInUse(const std::string& path, pid_t pid) {
  std::string name;
  if (auto comm = readFile(fmt::format("/proc/{}/comm", pid))) {
    name = *comm;
    while (!name.empty() && name.back() == '\n') name.pop_back();
  }
  if (name.empty()) return errorf("port {} is in use by PID {}", path, pid);
  return errorf("port {} is in use by PID {} ({})", path, pid, name);
}

Result<PortLock> PortLock::acquire(int fd, const std::string& path, const std::string& lockDir) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err != EWOULDBLOCK) return fail(systemError(err, "lock " + path));
    if (auto holder = portHolder(path, lockDir)) return fail(portInUse(path, *holder));
    return fail(errorf("port {} is in use by another process", path));
  }
  if (::access(lockDir.c_str(), W_OK) != 0) return PortLock();
  // If this fails, the flock stays on `fd` until the caller closes it.
  auto file = TRY(createLockFile(path, lockDir + "/" + lockFileName(path)));
  return PortLock(file.value_or(""));
}

PortLock& PortLock::operator=(PortLock&& other) noexcept {
  if (this != &other) {
    // Our old file must go before its path is overwritten; emptying `other` keeps its destructor
    // from removing the file we took over.
    release();
    lockFile_ = std::exchange(other.lockFile_, {});
  }
  return *this;
}

void PortLock::release() {
  if (lockFile_.empty()) return;
  // Only while it still names us: a file that someone replaced is theirs.
  if (lockFilePid(lockFile_) == ::getpid()) ::unlink(lockFile_.c_str());
  lockFile_.clear();
}

}  // namespace korvane::platform
