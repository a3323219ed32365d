#pragma once

// What cat and set share: a device URI followed by one or more items, and
// one deadline that gives every item the device's time budget.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "cli/command_line.hpp"
#include "cli/streams.hpp"
#include "proto/device_uri.hpp"

namespace korvane::cmd {

struct OneShotArgs {
  bool help = false;  // help was asked for and printed
  std::string uri;
  std::vector<std::string> items;
};

// Parses the arguments of command `name`, with the options `defineFlags`
// adds. Fewer than a URI and one item print the usage and give the usage
// error `shortfall`.
Result<OneShotArgs> parseOneShot(std::string name, const cli::HelpText& help,
                                 std::span<const std::string> args, const cli::Streams& streams,
                                 std::string_view shortfall,
                                 const std::function<void(cli::FlagSet&)>& defineFlags = {});

// A context whose deadline is `items` times the per-address budget of
// `uri`, plus 3 s for connecting.
Context oneShotContext(const proto::DeviceURI& uri, size_t items);

}  // namespace korvane::cmd
