#pragma once

// Opening the serial line of a modbus+rtu URI: the line settings from the
// query, and the explanation of a failed open, with the system's serial
// ports and a "did you mean" suggestion for a mistyped device name.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/serial_open_error.hpp"
#include "platform/serial_settings.hpp"
#include "proto/device_uri.hpp"

namespace korvane::modbus {

struct SerialTarget {
  std::string path;
  platform::SerialSettings settings;
};

// modbus+rtu:///dev/ttyUSB0?baud=19200&parity=E&stop=2: baud (default
// 9600), data bits (8), parity (E/EVEN, O/ODD, else none) and stop bits
// ("2", else one). Values that do not parse fall back to the defaults.
SerialTarget serialTarget(const proto::DeviceURI& uri);

using platform::closestDevice;

// platform::serialOpenError with the line settings as Modbus prints them:
// "open serial /dev/ttyUSB9: device not found; available ports: /dev/ttyUSB0;
// did you mean /dev/ttyUSB0?: <cause>".
Error serialOpenError(const SerialTarget& target, const Error& cause,
                      std::span<const std::string> ports);

}  // namespace korvane::modbus
