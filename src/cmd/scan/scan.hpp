#pragma once

// The scans behind `scan`, chosen by the scheme of the first argument that
// holds a URI. Each takes the command's unchanged arguments and follows the
// common calling order with the option set "scan".

#include <span>
#include <string>

#include "base/error.hpp"
#include "cli/command_line.hpp"
#include "cli/streams.hpp"

namespace korvane::cmd {

// The output group of the Modbus and M-Bus scans.
inline constexpr cli::OutputHelp scanOutputHelp{.json = "Output results as JSON array",
                                                .quiet = "Suppress progress output",
                                                .quietAlias = "Alias for --quiet"};

// modbus+rtu: the unit-identifier presence sweep (modbus+tcp is refused).
Result<> runModbusScan(std::span<const std::string> args, const cli::Streams& streams);
// bacnet+ip: object discovery of one device.
Result<> runBACnetScan(std::span<const std::string> args, const cli::Streams& streams);
// wmbus+rtu, wmbus+file: the meters heard while listening.
Result<> runWMBusScan(std::span<const std::string> args, const cli::Streams& streams);
// Every other URI: the M-Bus primary sweep, or with --secondary the wildcard search.
Result<> runMBusScan(std::span<const std::string> args, const cli::Streams& streams);

}  // namespace korvane::cmd
