#include "proto/modbus/serial_open.hpp"

#include <fmt/format.h>

#include <vector>

#include "base/ascii.hpp"
#include "base/numbers.hpp"
#include "platform/serial.hpp"
#include "platform/serial_open_error.hpp"

namespace korvane::modbus {

namespace {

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

Error serialOpenError(const SerialTarget& target, const Error& cause,
                      std::span<const std::string> ports) {
  const auto& s = target.settings;
  return platform::serialOpenError(target.path, platform::formatSettings(s), cause, ports);
}

}  // namespace korvane::modbus
