#include "proto/modbus/serial_open.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/ascii.hpp"
#include "base/edit_distance.hpp"
#include "base/numbers.hpp"
#include "platform/serial.hpp"

namespace korvane::modbus {

namespace {

// The last element of a path, as file names go: "/dev/ttyUSB0" -> "ttyUSB0".
std::string_view baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() == 1) return path;
  return path.substr(slash + 1);
}

// Users confuse the digit zero and the letter O in device names.
std::string swapO0(std::string_view s) {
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

int intParam(const proto::DeviceURI& uri, std::string_view name, int fallback) {
  auto v = parseInt(uri.ParamOr(name), 10, 32);
  return v ? static_cast<int>(*v) : fallback;
}

}  // namespace

SerialTarget serialTarget(const proto::DeviceURI& uri) {
  SerialTarget t;
  t.path = uri.Path();
  t.settings.baud = intParam(uri, "baud", 9600);
  t.settings.dataBits = intParam(uri, "data", 8);
  const std::string parity = asciiUpper(uri.ParamOr("parity"));
  if (parity == "E" || parity == "EVEN") {
    t.settings.parity = platform::Parity::Even;
  } else if (parity == "O" || parity == "ODD") {
    t.settings.parity = platform::Parity::Odd;
  }
  if (uri.ParamOr("stop") == "2") t.settings.stopBits = platform::StopBits::Two;
  return t;
}

int parityNumber(platform::Parity p) {
  switch (p) {
    case platform::Parity::Odd:
      return 1;
    case platform::Parity::Even:
      return 2;
    case platform::Parity::None:
      break;
  }
  return 0;
}

int stopNumber(platform::StopBits s) {
  return s == platform::StopBits::Two ? 2 : 0;
}

std::optional<std::string> closestDevice(std::string_view path,
                                         std::span<const std::string> ports) {
  if (ports.empty() || path.empty()) return std::nullopt;
  const std::string_view name = baseName(path);
  const std::string want = asciiLower(name);
  const std::string alt = asciiLower(swapO0(name));
  const std::string* best = nullptr;
  size_t bestScore = SIZE_MAX;
  for (const std::string& port : ports) {
    const std::string candidate = asciiLower(baseName(port));
    size_t score = editDistance(candidate, want, {.limit = 4});
    if (alt != want) score = std::min(score, editDistance(candidate, alt, {.limit = 3}));
    if (score < bestScore) {
      best = &port;
      bestScore = score;
    }
  }
  if (best == nullptr || bestScore > 2) return std::nullopt;
  return *best;
}

Error serialOpenError(const SerialTarget& target, const Error& cause,
                      std::span<const std::string> ports) {
  std::string suffix = ports.empty() ? "; no serial ports detected on this system"
                                     : fmt::format("; available ports: {}", fmt::join(ports, ", "));
  if (auto guess = closestDevice(target.path, ports); guess && *guess != target.path) {
    suffix += fmt::format("; did you mean {}?", *guess);
  }
  switch (platform::classifyOpenError(cause)) {
    case platform::OpenFailure::NotFound:
      return wrapf(cause, "open serial {}: device not found{}", target.path, suffix);
    case platform::OpenFailure::PermissionDenied:
      return wrapf(cause,
                   "open serial {}: permission denied (try adding your user to 'dialout' group "
                   "and re-login, or use sudo){}",
                   target.path, suffix);
    case platform::OpenFailure::Other:
      break;
  }
  const auto& s = target.settings;
  return wrapf(cause, "open serial {} (baud={} data={} parity={} stop={}){}", target.path, s.baud,
               s.dataBits, parityNumber(s.parity), stopNumber(s.stopBits), suffix);
}

}  // namespace korvane::modbus
