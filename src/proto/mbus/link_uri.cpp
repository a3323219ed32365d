/*
 * Turns the query of a device URI into serial settings and a timeout, filling each gap with a
 * default instead of reporting an error.
 */
#include "proto/mbus/link_uri.hpp"

#include "base/ascii.hpp"
#include "base/numbers.hpp"

namespace korvane::mbus {
namespace {

int intParam(const proto::DeviceURI& uri, std::string_view name, int fallback) {
  auto v = parseInt(uri.ParamOr(name), 10, 32);
  // Text that does not parse as a 32-bit decimal number also ends up here as the fallback.
  return v ? static_cast<int>(*v) : fallback;
}

// Upper-casing first makes "odd" and "O" equal; whatever matches neither none nor odd becomes
// even.
platform::Parity parityParam(const proto::DeviceURI& uri) {
  const std::string p = asciiUpper(uri.ParamOr("parity"));
  if (p == "N" || p == "NONE") return platform::Parity::None;
  if (p == "O" || p == "ODD") return platform::Parity::Odd;
  return platform::Parity::Even;  // EN 13757-2 asks for even parity
}

}  // namespace

platform::SerialSettings serialParams(const proto::DeviceURI& uri) {
  return {
      .baud = intParam(uri, "baud", 2400),
      .dataBits = intParam(uri, "data", 8),
      .parity = parityParam(uri),
      .stopBits = uri.ParamOr("stop") == "2" ? platform::StopBits::Two : platform::StopBits::One,
  };
}

Duration timeoutParam(const proto::DeviceURI& uri) {
  return uri.Timeout().value_or(defaultTimeout);
}

}  // namespace korvane::mbus
