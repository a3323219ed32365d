#pragma once

// What a user on a ladder needs when a serial port does not open, for every
// protocol alike: the reason worded by what the system refused (the device
// is missing, or the user may not open it: the dialout group), the serial
// ports this system has, and the one a mistyped name most likely meant.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace korvane::platform {

// The port whose file name is within two edits of the requested one (or of
// its spelling with 0 and O swapped); the first of the closest wins.
std::optional<std::string> closestDevice(std::string_view path, std::span<const std::string> ports);

// "open serial /dev/ttyUSB9: device not found; available ports: /dev/ttyUSB0;
// did you mean /dev/ttyUSB0?: <cause>"; a permission denied names the
// dialout group, and any other failure shows `settings` as the protocol
// writes them ("(baud=9600 data=8 parity=0 stop=0)").
Error serialOpenError(std::string_view path, std::string_view settings, const Error& cause,
                      std::span<const std::string> ports);

}  // namespace korvane::platform
