#pragma once

// The command line of `korvane-sim mbus`: transports, timing, logging and
// the meters on the bus, given one by one or in a meter file.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "sim/mbus_meter.hpp"

namespace korvane::sim::mbus {

struct Options {
  bool help = false;
  bool rtu = false;                 // a pseudo-terminal
  std::optional<uint16_t> tcpPort;  // a gateway on 127.0.0.1, 0 for any free port
  Duration delay = std::chrono::milliseconds(5);
  bool log = false;
  bool echo = false;  // the line sends every byte of the master back
  int cutAfter = 0;   // the gateway drops a client after this many answers
  std::vector<Meter> meters;
};

// `args` are the arguments after "mbus". Errors are the user's mistakes:
// `meter "primary=300,id=1": primary must be 0-250`.
Result<Options> parseOptions(std::span<char* const> args);

// One meter: comma-separated key=value pairs ("primary=5,id=12345678,
// profile=water"). A relative frame path is taken from `baseDir` when that
// is not empty.
Result<Meter> parseMeter(std::string_view spec, const std::string& baseDir = "");

// The meters of a file, one spec per line; empty lines and lines starting
// with # are skipped.
Result<std::vector<Meter>> loadMeterFile(const std::string& path);

// The three meters of a bus started without any: heat, water, electricity
// at primary addresses 1, 2 and 3.
std::vector<Meter> defaultMeters();

// The --help text.
std::string usageText();

}  // namespace korvane::sim::mbus
