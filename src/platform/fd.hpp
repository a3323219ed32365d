#pragma once

// The owner of one file descriptor, and errors that carry the errno behind
// them so callers can tell conditions apart without parsing messages.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace korvane::platform {

// Closes its descriptor when it goes out of scope.
class Fd {
 public:
  Fd() noexcept = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor it holds (errors ignored) and takes `fd`.
  void reset(int fd = -1) noexcept;
  // Closes the descriptor; yields 0 or the errno of close(2).
  int close() noexcept;

 private:
  int fd_ = -1;
};

// The payload of an error caused by a failed system call.
struct SystemError {
  int code;  // errno
};

// "<what>: <the system's text for code>", lower-cased as users are used to
// ("open /dev/ttyUSB0: no such file or directory"), carrying SystemError.
Error systemError(int code, std::string_view what);

// The errno behind an error, looked up through the whole chain.
std::optional<int> errnoOf(const Error& err);

// True when the error was caused by a missing file (ENOENT).
bool isNotExist(const Error& err);

// True when the peer ended the connection (EOF, a reset, a broken pipe):
// nothing more can go over it, only over a new one.
bool isConnectionLost(const Error& err);

// Sentinels that the descriptor owners wrap with the operation, so callers
// test them by identity: "read /dev/ttyUSB0: file already closed".
extern const Error errClosed;         // "file already closed"
extern const Error errEOF;            // "EOF": the peer closed, nothing read
extern const Error errUnexpectedEOF;  // "unexpected EOF": the peer closed mid-way
extern const Error errIOTimeout;      // "i/o timeout": a read or write deadline passed

}  // namespace korvane::platform
