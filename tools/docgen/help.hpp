#pragma once

// The help texts of korvane's commands, gathered in-process from the command
// table, and the options each text lists. Man pages and shell completion are
// written from these, so they always say what `korvane help` says.

#include <string>
#include <string_view>
#include <vector>

namespace korvane::docgen {

struct Option {
  std::string name;   // without dashes
  std::string type;   // "int", "string", "duration"; empty for a boolean
  std::string usage;  // the help text's first line

  bool takesValue() const { return !type.empty(); }
};

// One usage text of a command. Most commands have one; a command whose help
// depends on the URI scheme (scan) has one per distinct text.
struct HelpText {
  std::vector<std::string> schemes;  // the schemes it belongs to; empty: the default text
  std::string text;
  std::vector<Option> options;
};

// What the first positional argument is, as the command's synopsis names it.
enum class Operand { None, URI, DevicePath };

struct CommandHelp {
  std::string name;
  std::string synopsis;
  std::string summary;
  Operand operand = Operand::None;
  std::vector<HelpText> texts;  // the default text first
};

// The entries of a standard option listing ("  -name type" lines) in `help`.
std::vector<Option> ParseOptionListing(std::string_view help);

// Every command of the table with its help texts, in table order.
std::vector<CommandHelp> CollectCommandHelp();

// `korvane help` without a command.
std::string GeneralUsage();

// The URI schemes the program speaks, and whether one names a serial line.
std::vector<std::string> URISchemes();
bool IsSerialScheme(std::string_view scheme);

// The lines of `text` from the one equal to `first` up to, not including, the
// one equal to `end`; empty when `first` is missing.
std::string Excerpt(std::string_view text, std::string_view first, std::string_view end);

}  // namespace korvane::docgen
