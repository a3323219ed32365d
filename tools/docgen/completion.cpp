/*
 * Generates the data part of the bash and zsh completion scripts from the command help and puts it
 * into a template. Both writers emit lists of commands, schemes and serial port globs, then a
 * function that looks up options by command and scheme, then a shared function that classifies the
 * first operand. optionCases builds the lookup branches for both, with each writer supplying the
 * body in its shell's form. Everything is assembled as text first and written to the stream at the
 * end by writeFilled.
 */
#include "docgen/completion.hpp"

#include <fmt/format.h>

#include <string>

namespace korvane::docgen {

namespace {

// Device paths of serial adapters, as shell glob patterns.
const std::vector<std::string> serialPortGlobs = {"/dev/ttyUSB*", "/dev/ttyACM*", "/dev/ttyS*",
                                                  "/dev/serial/by-id/*"};

template <typename Item, typename Format>
std::string joinedBy(const std::vector<Item>& items, std::string_view separator, Format format) {
  std::string out;
  for (const Item& item : items) {
    // Testing the output rather than the position means that leading items which format to nothing
    // leave no stray separator.
    if (!out.empty()) out += separator;
    out += format(item);
  }
  return out;
}

// Lets joinedBy take strings that need no formatting.
std::string plain(const std::string& s) {
  return s;
}

// Single-quoted for the shell.
std::string shellQuoted(std::string_view s) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
  // quote added and the string reopened: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<std::string> serialSchemes() {
  std::vector<std::string> serial;
  for (const std::string& s : URISchemes()) {
    if (IsSerialScheme(s)) serial.push_back(s);
  }
  return serial;
}

std::string_view operandWord(Operand operand) {
  switch (operand) {
    case Operand::URI:
      return "uri";
    case Operand::DevicePath:
      return "device";
    case Operand::None:
      break;
  }
  return "none";
}

// A case pattern matching "COMMAND SCHEME" for the help text's schemes.
std::string casePattern(const CommandHelp& c, const HelpText& text) {
  // The star stays outside the quotes to act as a wildcard. For a command named read this gives
  // 'read '*, which also matches an empty scheme, because the case word keeps the space between
  // its two parts.
  if (text.schemes.empty()) return fmt::format("'{} '*", c.name);
  return joinedBy(text.schemes, "|",
                  [&](const std::string& s) { return fmt::format("'{} {}'", c.name, s); });
}

// Case branches over "COMMAND SCHEME", scheme-specific texts before the
// default, which matches any scheme; `body` writes one branch's commands.
template <typename Body>
std::string optionCases(const std::vector<CommandHelp>& commands, Body body) {
  std::string out;
  for (const CommandHelp& c : commands) {
    // A shell case runs the first branch that matches. Walking backwards puts the first text last,
    // so a command's default text has to be first in its list; anywhere else its wildcard would
    // hide the branches written after it.
    for (auto text = c.texts.rbegin(); text != c.texts.rend(); ++text) {
      out += fmt::format("  {}) {} ;;\n", casePattern(c, *text), body(*text));
    }
  }
  return out;
}

// The shell function both shells share: what the first positional argument
// of a command is.
std::string operandFunction(const std::vector<CommandHelp>& commands) {
  std::string out =
      "# What the first positional argument of a command is: uri, device or none.\n"
      "_korvane_operand() {\n  case $1 in\n";
  for (const CommandHelp& c : commands) {
    // The name is written unquoted as a case pattern, so it has to be a plain word without spaces
    // or glob characters.
    out += fmt::format("  {}) echo {} ;;\n", c.name, operandWord(c.operand));
  }
  return out + "  *) echo none ;;\n  esac\n}\n";
}

// An _arguments spec: "--name[help]" or "--name=[help]:type:action".
std::string zshOptionSpec(const Option& o) {
  std::string help;
  // A bare bracket in the usage text could end the [help] part of the spec early, so both kinds
  // get a backslash.
  for (char ch : o.usage)
    help += (ch == '[' || ch == ']') ? std::string("\\") + ch : std::string(1, ch);
  if (!o.takesValue()) return fmt::format("--{}[{}]", o.name, help);
  // String options complete file names. For other types the action is a single space, which tells
  // _arguments that a value is required but that there are no matches to offer.
  return fmt::format("--{}=[{}]:{}:{}", o.name, help, o.type, o.type == "string" ? "_files" : " ");
}

void writeFilled(std::ostream& out, std::string_view tmpl, std::string_view data) {
  // The newline belongs to the marker, so the whole marker line is replaced and the data must end
  // with its own newline, as the text from operandFunction does. Only the first marker is filled.
  constexpr std::string_view marker = "@DATA@\n";
  const size_t at = tmpl.find(marker);
  // Without a marker, at is npos and this writes the entire template; the data is then left out.
  out << tmpl.substr(0, at);
  if (at == std::string_view::npos) return;
  out << data << tmpl.substr(at + marker.size());
}

}  // namespace

void WriteBashCompletion(std::ostream& out, std::string_view tmpl,
                         const std::vector<CommandHelp>& commands) {
  // Each list becomes one quoted, space-separated string, which keeps the globs from expanding on
  // assignment but requires entries without spaces.
  std::string data = fmt::format(
      "_korvane_commands={}\n_korvane_schemes={}\n_korvane_serial_schemes={}\n"
      "_korvane_serial_port_globs={}\n\n",
      shellQuoted(joinedBy(commands, " ", [](const CommandHelp& c) { return c.name; })),
      shellQuoted(joinedBy(URISchemes(), " ", plain)),
      shellQuoted(joinedBy(serialSchemes(), " ", plain)),
      shellQuoted(joinedBy(serialPortGlobs, " ", plain)));
  data +=
      "# The options of a command, for the scheme of its URI: NAME or NAME:TYPE.\n"
      "_korvane_options() {\n  case \"$1 $2\" in\n" +
      optionCases(commands,
                  [](const HelpText& text) {
                    return "echo " + shellQuoted(joinedBy(text.options, " ", [](const Option& o) {
                             return o.takesValue() ? o.name + ":" + o.type : o.name;
                           }));
                  }) +
      "  esac\n}\n\n" + operandFunction(commands);
  writeFilled(out, tmpl, data);
}

void WriteZshCompletion(std::ostream& out, std::string_view tmpl,
                        const std::vector<CommandHelp>& commands) {
  // Here the lists are arrays, so each glob is quoted separately to stay unexpanded. Command
  // entries have the form name:summary and bring their own indent and newline, hence the empty
  // separator.
  std::string data = fmt::format(
      "_korvane_commands=(\n{})\n_korvane_schemes=({})\n_korvane_serial_schemes=({})\n"
      "_korvane_serial_port_globs=({})\n\n",
      joinedBy(
          commands, "",
          [](const CommandHelp& c) { return "  " + shellQuoted(c.name + ":" + c.summary) + "\n"; }),
      joinedBy(URISchemes(), " ", plain), joinedBy(serialSchemes(), " ", plain),
      joinedBy(serialPortGlobs, " ", shellQuoted));
  data +=
      "# Sets the caller's `specs` to the _arguments specs of command $1 for scheme $2.\n"
      "_korvane_option_specs() {\n  case \"$1 $2\" in\n" +
      optionCases(commands,
                  [](const HelpText& text) {
                    // Each spec is quoted by itself, so help text containing spaces remains one
                    // element of the specs array.
                    return "specs=(" +
                           joinedBy(text.options, " ",
                                    [](const Option& o) { return shellQuoted(zshOptionSpec(o)); }) +
                           ")";
                  }) +
      "  esac\n}\n\n" + operandFunction(commands);
  writeFilled(out, tmpl, data);
}

}  // namespace korvane::docgen
