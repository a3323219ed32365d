/*
 * Splits a command line into a device URI and its items, and turns the item count into one
 * deadline.
 */
#include "cmd/oneshot.hpp"

#include <chrono>

#include "cli/args.hpp"
#include "cmd/read_output.hpp"

namespace korvane::cmd {

using namespace std::chrono_literals;

Result<OneShotArgs> parseOneShot(std::string name, std::span<const std::string> args,
                                 const cli::Streams& streams, std::string_view usage,
                                 std::string_view shortfall) {
  auto fs = cli::newSubFlagSet(std::move(name), args, streams);
  // The lambda refers to fs and to the caller's usage text, so both must be alive whenever the
  // usage is printed.
  fs.SetUsage([&fs, usage] { fs.Output() << usage; });
  cli::ParsedArgs parsed = TRY(cli::parseArgs(fs, args));
  if (parsed.help) return OneShotArgs{.help = true, .uri = {}, .items = {}};
  if (parsed.positionals.size() < 2) {
    fs.Usage();
    return fail(usageError(Error(std::string(shortfall))));
  }
  auto& pos = parsed.positionals;
  // The strings are moved out of parsed, which must not be read afterwards.
  return OneShotArgs{.help = false,
                     .uri = std::move(pos[0]),
                     .items = std::vector(std::make_move_iterator(pos.begin() + 1),
                                          std::make_move_iterator(pos.end()))};
}

Context oneShotContext(std::string_view uri, size_t items) {
  // Three items at 2 s each give 3 * 2 s + 3 s = 9 s, shared, so a slow item can use time that
  // others left.
  return Context::background().withTimeout(perSpecTimeout(uri) * static_cast<int64_t>(items) + 3s);
}

}  // namespace korvane::cmd
