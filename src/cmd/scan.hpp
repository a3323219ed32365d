#pragma once

// The scans behind `scan`, chosen by the scheme of the first argument that
// holds a URI. Each takes the command's unchanged arguments and follows the
// common calling order with the option set "scan".

#include <span>
#include <string>

#include "base/error.hpp"
#include "cli/streams.hpp"

namespace korvane::cmd {

// modbus+rtu: the unit-identifier presence sweep (modbus+tcp is refused).
Result<> runModbusScan(std::span<const std::string> args, const cli::Streams& streams);
// bacnet+ip: object discovery of one device.
Result<> runBACnetScan(std::span<const std::string> args, const cli::Streams& streams);
// Every other URI: the M-Bus primary sweep, or with --secondary the wildcard search.
Result<> runMBusScan(std::span<const std::string> args, const cli::Streams& streams);

}  // namespace korvane::cmd
