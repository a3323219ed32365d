/*
 * Splits a command's arguments into a device URI and its items, and makes the one deadline they
 * share. Callers must look at `help` first, because the URI and items are empty when it is set.
 */
#include "cmd/oneshot.hpp"

#include <chrono>

#include "cli/command_line.hpp"
#include "cmd/read_output.hpp"

namespace korvane::cmd {

using namespace std::chrono_literals;

Result<OneShotArgs> parseOneShot(std::string name, const cli::HelpText& help,
                                 std::span<const std::string> args, const cli::Streams& streams,
                                 std::string_view shortfall,
                                 const std::function<void(cli::FlagSet&)>& defineFlags) {
  cli::CommandLine line(std::move(name), help, args, streams);
  // The command's own options must be known before Parse meets them in the arguments.
  if (defineFlags) defineFlags(line.Flags());
  auto operands = TRY(line.Parse());
  if (!operands) return OneShotArgs{.help = true, .uri = {}, .items = {}};
  if (operands->size() < 2) return fail(line.Missing(shortfall));
  auto& pos = *operands;
  return OneShotArgs{.help = false,
                     .uri = std::move(pos[0]),
                     .items = std::vector(std::make_move_iterator(pos.begin() + 1),
                                          std::make_move_iterator(pos.end()))};
}

Context oneShotContext(const proto::DeviceURI& uri, size_t items) {
  // Two items at 800 ms each give 2 * 0.8 s + 3 s = 4.6 s. The clock starts here, and time one
  // item leaves unused is there for the others.
  return Context::background().withTimeout(perSpecTimeout(uri) * static_cast<int64_t>(items) + 3s);
}

}  // namespace korvane::cmd
