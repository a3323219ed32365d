#pragma once

// What every command's arguments share: an option set named after the
// command, which writes to standard output when help was asked for and to
// standard error otherwise; a help text in one standard shape; options
// anywhere among the operands; and the shared option groups (--json with
// --quiet/-q, --timeout) a command takes by defining them.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "cli/flagset.hpp"
#include "cli/streams.hpp"

namespace korvane::cli {

// A command's help text. It is printed as
//
//   Usage: korvane <command> <synopsis>
//
//   <about>
//
//   Flags:                      (only when the command has options)
//   <the option listing>
//
//   <section>:
//   <examples>
//
//   <notes>                     (only when there are any)
//
// The texts must outlive the option set; each line ends in '\n'.
struct HelpText {
  std::string_view synopsis;
  std::string_view about;
  std::string_view examples;
  std::string_view section = "Examples";
  std::string_view notes = {};
};

// The texts of the output group's options. A command without progress
// output leaves `quiet` empty and has no --quiet or -q.
struct OutputHelp {
  std::string_view json;
  std::string_view quiet = {};
  std::string_view quietAlias = {};  // -q
};

struct OutputOptions {
  bool json = false;
  bool quiet = false;
};

class CommandLine {
 public:
  // `args` are the command's arguments; they are kept for Parse.
  CommandLine(std::string name, const HelpText& help, std::span<const std::string> args,
              const Streams& streams);
  // The usage printer refers to the object.
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // For the command's own options.
  FlagSet& Flags() { return fs_; }

  // The output group: --json, and --quiet with its alias -q.
  void DefineOutput(OutputOptions& target, const OutputHelp& help);
  // The timeout group: --timeout, one attempt's wait.
  void DefineTimeout(Duration& target, Duration value, std::string usage);

  // The operands; nullopt when help was asked for and printed, which the
  // command answers with success. Every error is a usage error.
  Result<std::optional<std::vector<std::string>>> Parse();

  // For an operand that is missing: prints the usage and gives the usage
  // error `message`.
  Error Missing(std::string_view message) const;

 private:
  FlagSet fs_;
  std::span<const std::string> args_;
};

// "--timeout must be above 0 (got 0s)" unless `timeout` is above zero.
Result<> RequireTimeoutAboveZero(Duration timeout);

}  // namespace korvane::cli
