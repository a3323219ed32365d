/*
 * Separates options from positional arguments so that the two may be mixed, which FlagSet::Parse
 * alone does not handle, as it stops at the first word that is no option. parseArgs runs splitArgs
 * first and hands only the options to the flag set. It then sorts the outcome into help, usage
 * error or positionals.
 */
#include "cli/args.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace korvane::cli {

bool helpRequested(std::span<const std::string> args) {
  for (const auto& a : args) {
    if (a == "-h" || a == "-help" || a == "--help") return true;
  }
  return false;
}

FlagSet newSubFlagSet(std::string name, std::span<const std::string> args, const Streams& streams) {
  return FlagSet(std::move(name), helpRequested(args) ? streams.out : streams.err);
}

bool flagTakesValue(const FlagSet& fs, std::string_view arg) {
  // An argument of dashes alone gives npos, which the minimum turns into its full length.
  arg.remove_prefix(std::min(arg.find_first_not_of('-'), arg.size()));
  arg = arg.substr(0, arg.find('='));
  const Flag* flag = fs.Lookup(arg);
  return flag != nullptr && !flag->isBool();
}

SplitArgs splitArgs(const FlagSet& fs, std::span<const std::string> args) {
  SplitArgs split;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      split.positionals.insert(split.positionals.end(), args.begin() + i + 1, args.end());
      break;
    }
    if (a.size() < 2 || a[0] != '-') {
      split.positionals.push_back(a);
      continue;
    }
    split.options.push_back(a);
    const bool nextIsValue = a.find('=') == std::string::npos && i + 1 < args.size() &&
                             !args[i + 1].starts_with('-') && flagTakesValue(fs, a);
    if (nextIsValue) split.options.push_back(args[++i]);
  }
  return split;
}

Result<ParsedArgs> parseArgs(FlagSet& fs, std::span<const std::string> args) {
  SplitArgs split = splitArgs(fs, args);
  if (auto parsed = fs.Parse(split.options); !parsed) {
    if (parsed.error().is(errHelp)) return ParsedArgs{.help = true, .positionals = {}};
    return fail(usageError(parsed.error()));
  }
  // If -n and -x both take values, "-n -x 5" passes splitArgs whole, but Parse reads "-x" as the
  // value of -n and stops at "5", which is reported here.
  if (!fs.Args().empty()) return fail(usageErrorf("unexpected argument {}", quote(fs.Args()[0])));
  return ParsedArgs{.help = false, .positionals = std::move(split.positionals)};
}

}  // namespace korvane::cli
