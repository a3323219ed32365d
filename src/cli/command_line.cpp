#include "cli/command_line.hpp"

#include "base/duration.hpp"
#include "cli/args.hpp"

namespace korvane::cli {

namespace {

void printHelp(const FlagSet& fs, const HelpText& help) {
  std::ostream& out = fs.Output();
  out << "Usage: korvane " << fs.Name() << ' ' << help.synopsis << "\n\n" << help.about << '\n';
  if (fs.HasOptions()) {
    out << "Flags:\n";
    fs.PrintDefaults();
    out << '\n';
  }
  out << help.section << ":\n" << help.examples;
  if (!help.notes.empty()) out << '\n' << help.notes;
}

}  // namespace

CommandLine::CommandLine(std::string name, const HelpText& help, std::span<const std::string> args,
                         const Streams& streams)
    : fs_(newSubFlagSet(std::move(name), args, streams)), args_(args) {
  fs_.SetUsage([this, help] { printHelp(fs_, help); });
}

void CommandLine::DefineOutput(OutputOptions& target, const OutputHelp& help) {
  fs_.BoolVar(target.json, "json", false, std::string(help.json));
  if (help.quiet.empty()) return;
  fs_.BoolVar(target.quiet, "quiet", false, std::string(help.quiet));
  fs_.BoolVar(target.quiet, "q", false, std::string(help.quietAlias));
}

void CommandLine::DefineTimeout(Duration& target, Duration value, std::string usage) {
  fs_.DurationVar(target, "timeout", value, std::move(usage));
}

Result<std::optional<std::vector<std::string>>> CommandLine::Parse() {
  ParsedArgs parsed = TRY(parseArgs(fs_, args_));
  if (parsed.help) return std::nullopt;
  return std::move(parsed.positionals);
}

Error CommandLine::Missing(std::string_view message) const {
  fs_.Usage();
  return usageError(Error(std::string(message)));
}

Result<> RequireTimeoutAboveZero(Duration timeout) {
  if (timeout > Duration::zero()) return {};
  return fail(usageErrorf("--timeout must be above 0 (got {})", formatDuration(timeout)));
}

}  // namespace korvane::cli
