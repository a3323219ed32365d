#pragma once

// The command table: one row per command, one source file per command
// (src/cmd/<command>.cpp defines its run operation). A row whose `run` is
// still empty reports that its command is not available yet.

#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "cli/streams.hpp"
#include "cmd/factory.hpp"

namespace korvane::cmd {

// A command's run operation: the arguments after the command word.
using RunFunc = Result<> (*)(std::span<const std::string> args, const cli::Streams& streams);

struct Command {
  std::string_view name;      // the word the user types, matched exactly
  std::string_view synopsis;  // argument synopsis
  std::string_view summary;   // one line in the general usage
  RunFunc run;
};

// The rows in the order of the general usage.
std::span<const Command> commands();

// The row named exactly `name`, or nullptr.
const Command* findSubcmd(std::string_view name, std::span<const Command> table = commands());

// Runs a row's operation.
Result<> runCommand(const Command& cmd, std::span<const std::string> args,
                    const cli::Streams& streams);

Result<> runCat(std::span<const std::string> args, const cli::Streams& streams);
Result<> runSet(std::span<const std::string> args, const cli::Streams& streams);
// cat and set with the clients of `schemes` in place of the real ones (tests pass fakes).
Result<> runCat(std::span<const std::string> args, const cli::Streams& streams,
                std::span<const ClientScheme> schemes);
Result<> runSet(std::span<const std::string> args, const cli::Streams& streams,
                std::span<const ClientScheme> schemes);
Result<> runScan(std::span<const std::string> args, const cli::Streams& streams);
Result<> runSetAddress(std::span<const std::string> args, const cli::Streams& streams);
Result<> runDiagnose(std::span<const std::string> args, const cli::Streams& streams);
Result<> runPoll(std::span<const std::string> args, const cli::Streams& streams);
Result<> runRelease(std::span<const std::string> args, const cli::Streams& streams);

}  // namespace korvane::cmd
