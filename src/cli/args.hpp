#pragma once

// The argument conventions every command shares: options may come before,
// between or after the positional arguments; "--" ends the options; a wrong
// call is a usage error, and a help request is success.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "cli/flagset.hpp"
#include "cli/streams.hpp"

namespace korvane::cli {

// True when any argument is exactly "-h", "-help" or "--help".
bool helpRequested(std::span<const std::string> args);

// A command's option set: it writes to `streams.out` when the user asked for
// help anywhere in `args`, else to `streams.err`.
FlagSet newSubFlagSet(std::string name, std::span<const std::string> args, const Streams& streams);

// True when `arg` names an option of `fs` that needs a value (any dashes
// and an "=value" tail ignored); false for booleans and unknown names.
bool flagTakesValue(const FlagSet& fs, std::string_view arg);

struct SplitArgs {
  std::vector<std::string> options;      // options with their values, in order
  std::vector<std::string> positionals;  // in order
};
SplitArgs splitArgs(const FlagSet& fs, std::span<const std::string> args);

struct ParsedArgs {
  bool help = false;  // help was asked for and printed: the command returns success
  std::vector<std::string> positionals;
};
// Parses the options of `args` with `fs`; every error is a usage error.
Result<ParsedArgs> parseArgs(FlagSet& fs, std::span<const std::string> args);

}  // namespace korvane::cli
