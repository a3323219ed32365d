#pragma once

// cat of wireless meters: waits for the telegrams of the meters named
// (wmbus/<id>) and prints one JSON line for each, shaped like a wired M-Bus
// read plus a "wmbus" object.

#include <span>

#include "base/error.hpp"
#include "cli/streams.hpp"
#include "proto/client.hpp"

namespace korvane::cmd {

bool isWMBusURI(const proto::DeviceURI& uri);

// From a receiver or a pipe, each meter's next telegram within the URI's
// timeout (60 s); from a file, every telegram of those meters in it. A meter not
// heard, or a telegram that could not be decoded, fails the command after
// every line was printed.
Result<> catWMBus(const proto::DeviceURI& uri, std::span<const proto::ReadSpec> specs,
                  const cli::Streams& streams);

}  // namespace korvane::cmd
