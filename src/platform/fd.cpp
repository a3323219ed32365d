/*
 * Closes descriptors and builds errors that keep their errno beside the text. systemError attaches
 * the code, errnoOf finds it again, and the two predicates at the end decide by code or sentinel,
 * not by wording.
 */
#include "platform/fd.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/ascii.hpp"

namespace korvane::platform {

const Error errClosed("file already closed");
const Error errEOF("EOF");
const Error errUnexpectedEOF("unexpected EOF");
const Error errIOTimeout("i/o timeout");

void Fd::reset(int fd) noexcept {
  // Resetting to the descriptor already held leaves it open.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

int Fd::close() noexcept {
  // A second close reports EBADF without a system call, so it can't hit a number reused elsewhere.
  if (fd_ < 0) return EBADF;
  // Linux releases the descriptor even when close(2) fails, so never retry it.
  const int rc = ::close(std::exchange(fd_, -1));
  return rc == 0 ? 0 : errno;
}

Error systemError(int code, std::string_view what) {
  // The untranslated description: messages stay the same whatever the locale.
  const char* desc = ::strerrordesc_np(code);
  std::string text = desc != nullptr ? desc : fmt::format("errno {}", code);
  if (!text.empty()) text[0] = asciiLower(text[0]);
  return Error::withPayload(fmt::format("{}: {}", what, text), SystemError{code});
}

std::optional<int> errnoOf(const Error& err) {
  if (const auto* sys = err.as<SystemError>()) return sys->code;
  return std::nullopt;
}

bool isNotExist(const Error& err) {
  // An error without an errno gives nullopt, which equals no code, so the answer is false.
  return errnoOf(err) == ENOENT;
}

bool isConnectionLost(const Error& err) {
  if (err.is(errEOF) || err.is(errUnexpectedEOF)) return true;
  const std::optional<int> code = errnoOf(err);
  return code == ECONNRESET || code == EPIPE || code == ECONNABORTED || code == ENOTCONN;
}

}  // namespace korvane::platform
