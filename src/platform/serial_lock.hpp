#pragma once

// One process per serial port: an flock(2) on the open device, which the
// kernel drops when the process dies, and a UUCP lock file (/var/lock/
// LCK..ttyUSB0 holding our PID) for the programs that only look for those.
// A port held either way fails the open with a message that names the
// holder: "port /dev/ttyUSB0 is in use by PID 1234 (korvane)".

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace korvane::platform {

class PortLock {
 public:
  // Locks the device open on `fd` at `path`. A lock file is created in
  // `lockDir` when that directory is writable; one whose PID is gone is
  // stale and taken over.
  static Result<PortLock> acquire(int fd, const std::string& path,
                                  const std::string& lockDir = "/var/lock");

  PortLock() = default;
  PortLock(PortLock&& other) noexcept : lockFile_(std::move(other.lockFile_)) {
    other.lockFile_.clear();
  }
  PortLock& operator=(PortLock&& other) noexcept;
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;
  ~PortLock() { release(); }

  // Removes our lock file (the flock goes with the descriptor).
  void release();
  // The lock file we hold; empty when the directory was not writable.
  const std::string& lockFile() const { return lockFile_; }

 private:
  explicit PortLock(std::string lockFile) : lockFile_(std::move(lockFile)) {}
  std::string lockFile_;
};

// The process holding the device at `path`: the owner of an flock on it
// (from /proc/locks), else the live process a lock file in `lockDir` names.
std::optional<pid_t> portHolder(const std::string& path, const std::string& lockDir = "/var/lock");

// "port /dev/ttyUSB0 is in use by PID 1234 (korvane)"; the name in
// parentheses is left out when the process cannot be looked at.
Error portInUse(const std::string& path, pid_t pid);

// The PID a lock file holds: ASCII as UUCP writes it ("      1234\n"), or
// the 4-byte binary form of old programs; nullopt when it holds none, is no
// regular file, or cannot be read. Never follows a link.
std::optional<pid_t> lockFilePid(const std::string& file);

// True while process `pid` exists (ours to signal or not).
bool processAlive(pid_t pid);

// What process `pid` runs, as people name it: its command and, when the
// first argument is a word, that too ("korvane diagnose", "minicom"); empty
// when the process cannot be looked at.
std::string processCommand(pid_t pid);

// "LCK..ttyUSB0": the UUCP lock file name of a device path.
std::string lockFileName(std::string_view path);

}  // namespace korvane::platform
