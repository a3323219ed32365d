#include "proto/mbus/link_uri.hpp"

#include "base/ascii.hpp"
#include "base/duration.hpp"
#include "base/numbers.hpp"

namespace korvane::mbus {
namespace {

int intParam(const Url& url, std::string_view name, int fallback) {
  auto v = parseInt(url.query(name), 10, 32);
  return v ? static_cast<int>(*v) : fallback;
}

platform::Parity parityParam(const Url& url) {
  const std::string p = asciiUpper(url.query("parity"));
  if (p == "N" || p == "NONE") return platform::Parity::None;
  if (p == "O" || p == "ODD") return platform::Parity::Odd;
  return platform::Parity::Even;  // EN 13757-2 asks for even parity
}

}  // namespace

platform::SerialSettings serialParams(const Url& url) {
  return {
      .baud = intParam(url, "baud", 2400),
      .dataBits = intParam(url, "data", 8),
      .parity = parityParam(url),
      .stopBits = url.query("stop") == "2" ? platform::StopBits::Two : platform::StopBits::One,
  };
}

Duration timeoutParam(const Url& url) {
  auto d = parseDuration(url.query("timeout"));
  return d ? *d : defaultTimeout;
}

}  // namespace korvane::mbus
