#pragma once

// The entry point: general usage, help, version, and running a command with
// the exit status convention (0 success or help, 1 failure, 2 wrong call).

#include <ostream>
#include <span>
#include <string>

#include "cli/streams.hpp"
#include "cmd/commands.hpp"

namespace korvane::cmd {

// `args` are the user's arguments (without the program name); returns the exit status.
int Main(std::span<const std::string> args, const cli::Streams& streams,
         std::span<const Command> table = commands());

void printUsage(std::ostream& out, std::span<const Command> table = commands());
void printVersion(std::ostream& out);

}  // namespace korvane::cmd
