/*
 * Turns an argument list into one command run and an exit status. Main answers an empty list and
 * the help and version words itself, looks any other first word up in the table with findSubcmd
 * and hands the remaining arguments to runCommand. The result of that run decides the status:
 * success or a help request gives 0, a usage error 2, another failure 1. Requested text goes to
 * streams.out and complaints to streams.err, so piped output stays free of them.
 */
#include "cmd/dispatch.hpp"

#include <algorithm>
#include <vector>

#include "base/suggest.hpp"
#include "base/text.hpp"
#include "cli/flagset.hpp"
#include "cmd/buildinfo.hpp"

namespace korvane::cmd {

namespace {

constexpr std::string_view usageHead =
    "korvane is a CLI for industrial fieldbus protocols.\n"
    "\n"
    "Usage:\n"
    "\n"
    "    korvane <command> [arguments]\n"
    "\n"
    "The commands are:\n"
    "\n";

constexpr std::string_view usageTail =
    "\n"
    "Use \"korvane help <command>\" for more information about a command.\n"
    "\n"
    "Serial URI parameters (mbus+rtu, modbus+rtu):\n"
    "\n"
    "    baud=300|600|1200|2400|4800|9600|19200|38400|57600|115200\n"
    "    parity=E|O|N   data=7|8   stop=1|2\n"
    "    M-Bus standard: baud=2400&parity=E&data=8&stop=1\n"
    "\n"
    "BACnet/IP URI parameters (bacnet+ip):\n"
    "\n"
    "    device=N (required)   pace=100ms   timeout=3s   retries=2\n"
    "\n"
    "Wireless M-Bus URI parameters (wmbus+rtu, wmbus+file):\n"
    "\n"
    "    receiver=im871a|amb8465   mode=t1|c1|c1,t1   keys=/path (owner-only)\n"
    "    timeout=60s   silent_after=15m\n"
    "\n"
    "Environment:\n"
    "\n"
    "    KORVANE_DEBUG=1   Verbose protocol-level logging to stderr\n";

// Help can come back as the error cli::errHelp instead of a success; without this test such a
// request would end with an error line and status 1.
bool succeeded(const Result<>& result) {
  return result || result.error().is(cli::errHelp);
}

// `unknown command "kat" (did you mean cat?)`.
std::string unknownCommand(std::string_view name, std::span<const Command> table) {
  std::string message = fmt::format("unknown command {}", quote(name));
  std::vector<std::string_view> names;
  // The two extra places are for help and version, which Main handles without the table but which
  // a mistyped word may have meant.
  names.reserve(table.size() + 2);
  for (const Command& c : table) names.push_back(c.name);
  for (std::string_view word : {"help", "version"}) names.push_back(word);
  if (auto guess = closestWord(name, names)) message += fmt::format(" (did you mean {}?)", *guess);
  return message;
}

}  // namespace

void printUsage(std::ostream& out, std::span<const Command> table) {
  size_t width = 0;
  // The longest name sets the column: with names of 3 and 11 characters the width is 11 and the
  // shorter one gets 8 spaces more, so the summaries line up.
  for (const Command& c : table) width = std::max(width, c.name.size());
  out << usageHead;
  for (const Command& c : table) out << fmt::format("    {:<{}}    {}\n", c.name, width, c.summary);
  out << usageTail;
}

void printVersion(std::ostream& out) {
  out << fmt::format("korvane {}\ncommit: {}\ndate:   {}\n", buildinfo::version, buildinfo::commit,
                     buildinfo::date);
}

int Main(std::span<const std::string> args, const cli::Streams& streams,
         std::span<const Command> table) {
  // This test comes first because the code below reads args[0]. The text is the one help prints,
  // but on the error stream and with status 2.
  if (args.empty()) {
    printUsage(streams.err, table);
    return 2;
  }
  const std::string& first = args[0];
  if (first == "-h" || first == "--help") {
    printUsage(streams.out, table);
    return 0;
  }
  if (first == "help") {
    if (args.size() == 1) {
      printUsage(streams.out, table);
      return 0;
    }
    const Command* cmd = findSubcmd(args[1], table);
    if (cmd == nullptr) {
      streams.err << fmt::format("korvane help: {}\nRun 'korvane help' for usage.\n",
                                 unknownCommand(args[1], table));
      return 2;
    }
    // Help for one command is that command run with the single argument -h, so `korvane help cat`
    // and `korvane cat -h` take the same path through runCommand. The array is named because the
    // span passed on does not own it.
    const std::string help[] = {"-h"};
    auto result = runCommand(*cmd, help, streams);
    if (succeeded(result)) return 0;
    streams.err << fmt::format("korvane: {}: {}\n", cmd->name, result.error());
    return 1;
  }
  if (first == "version" || first == "-v" || first == "--version") {
    printVersion(streams.out);
    return 0;
  }

  const Command* cmd = findSubcmd(first, table);
  if (cmd == nullptr) {
    streams.err << fmt::format("korvane: {}\nRun 'korvane help' for usage.\n",
                               unknownCommand(first, table));
    return 2;
  }
  // The command's own name is cut off: `korvane cat URI 5` runs cat with {URI, 5}, and a lone
  // `korvane cat` with an empty span.
  auto result = runCommand(*cmd, args.subspan(1), streams);
  if (succeeded(result)) return 0;
  if (isUsageError(result.error())) {
    streams.err << fmt::format("korvane: {}: {}\nRun 'korvane help {}' for usage.\n", cmd->name,
                               result.error(), cmd->name);
    return 2;
  }
  streams.err << fmt::format("korvane: {}: {}\n", cmd->name, result.error());
  return 1;
}

}  // namespace korvane::cmd
