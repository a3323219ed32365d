/*
 * Builds the message for a serial port that did not open. serialOpenError() first collects the
 * hints, the port list and a guess from closestDevice(), then lets the class of the cause choose
 * the wording in front of them. The cause is wrapped in each case, so the system's own reason is
 * kept.
 */
#include "platform/serial_open_error.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "base/ascii.hpp"
#include "base/edit_distance.hpp"
#include "platform/serial.hpp"

namespace korvane::platform {

namespace {

// The last element of a path, as file names go: "/dev/ttyUSB0" -> "ttyUSB0".
std::string_view baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  // "/" is returned whole, as cutting after its slash would leave nothing.
  if (slash == std::string_view::npos || path.size() == 1) return path;
  return path.substr(slash + 1);
}

// Users confuse the digit zero and the letter O in device names.
std::string swapO0(std::string_view s) {
  // The case lost here does not matter, since the caller lowers the result.
  std::string out(s);
  for (char& c : out) {
    if (c == '0') {
      c = 'O';
    } else if (c == 'O' || c == 'o') {
      c = '0';
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> closestDevice(std::string_view path,
                                         std::span<const std::string> ports) {
  if (ports.empty() || path.empty()) return std::nullopt;
  const std::string_view name = baseName(path);
  const std::string want = asciiLower(name);
  // For "ttyUSBO" typed with a letter O, `want` is "ttyusbo" and `alt` is "ttyusb0", which matches
  // the port ttyUSB0 with distance 0 instead of 1.
  const std::string alt = asciiLower(swapO0(name));
  const std::string* best = nullptr;
  size_t bestScore = SIZE_MAX;
  for (const std::string& port : ports) {
    const std::string candidate = asciiLower(baseName(port));
    size_t score = editDistance(candidate, want, {.limit = 4});
    // Without a 0 or O in the name both spellings are equal and one comparison is enough.
    if (alt != want) score = std::min(score, editDistance(candidate, alt, {.limit = 3}));
    // Strictly less, so the earlier port keeps a tie.
    if (score < bestScore) {
      best = &port;
      bestScore = score;
    }
  }
  if (best == nullptr || bestScore > 2) return std::nullopt;
  return *best;
}

Error serialOpenError(std::string_view path, std::string_view settings, const Error& cause,
                      std::span<const std::string> ports) {
  std::string suffix = ports.empty() ? "; no serial ports detected on this system"
                                     : fmt::format("; available ports: {}", fmt::join(ports, ", "));
  // A path that is itself in the list, say one refused for lack of permission, gets no guess.
  if (auto guess = closestDevice(path, ports); guess && *guess != path) {
    suffix += fmt::format("; did you mean {}?", *guess);
  }
  switch (classifyOpenError(cause)) {
    case OpenFailure::NotFound:
      return wrapf(cause, "open serial {}: device not found{}", path, suffix);
    case OpenFailure::PermissionDenied:
      return wrapf(cause,
                   "open serial {}: permission denied (try adding your user to 'dialout' group "
                   "and re-login, or use sudo){}",
                   path, suffix);
    case OpenFailure::Other:
      break;
  }
  return wrapf(cause, "open serial {} ({}){}", path, settings, suffix);
}

}  // namespace korvane::platform
