#include "docgen/help.hpp"

#include <algorithm>
#include <regex>
#include <sstream>

#include "cli/streams.hpp"
#include "cmd/commands.hpp"
#include "cmd/dispatch.hpp"
#include "cmd/factory.hpp"

namespace korvane::docgen {

namespace {

// What `korvane <command> <args...>` writes to standard output.
std::string helpOutput(const cmd::Command& command, std::vector<std::string> args) {
  std::ostringstream out;
  std::ostringstream err;
  discardResult(cmd::runCommand(command, args, {out, err}),
                "the help is what it wrote; tests/docs compares that with the program");
  return out.str();
}

// A URI of `scheme` that a command's help can tell apart by its scheme.
std::string sampleURI(std::string_view scheme) {
  return std::string(scheme) + (IsSerialScheme(scheme) ? ":///dev/ttyUSB0" : "://localhost");
}

Operand operandOf(std::string_view synopsis) {
  const std::string_view first = synopsis.substr(0, synopsis.find(' '));
  if (first == "<device-path>") return Operand::DevicePath;
  // The test looks at the ending, so <uri> and a longer <device-uri> both count.
  if (first.starts_with('<') && first.ends_with("uri>")) return Operand::URI;
  return Operand::None;
}

}  // namespace

std::vector<Option> ParseOptionListing(std::string_view help) {
  // "  -name type" alone on its line with the help text on the next, or a
  // short boolean "  -q<TAB>help" on one line.
  static const std::regex entry(R"(^  -([A-Za-z0-9][-A-Za-z0-9_]*)(?: ([a-z]+))?(?:\t(.*))?$)");
  std::vector<Option> options;
  std::istringstream lines{std::string(help)};
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, m, entry)) {
      options.push_back({m[1], m[2], m[3]});
    } else if (!options.empty() && options.back().usage.empty() && line.starts_with("    \t")) {
      // Drops the four blanks and the tab, five characters. Further lines of the same help text
      // are skipped because usage is no longer empty.
      options.back().usage = line.substr(5);
    }
  }
  return options;
}

std::vector<CommandHelp> CollectCommandHelp() {
  std::vector<CommandHelp> all;
  for (const cmd::Command& c : cmd::commands()) {
    CommandHelp help{std::string(c.name),
                     std::string(c.synopsis),
                     std::string(c.summary),
                     operandOf(c.synopsis),
                     {}};
    const std::string text = helpOutput(c, {"-h"});
    help.texts.push_back({{}, text, ParseOptionListing(text)});
    if (help.operand == Operand::URI) {
      for (const std::string& scheme : URISchemes()) {
        const std::string variant = helpOutput(c, {sampleURI(scheme), "-h"});
        if (variant == text) continue;
        // Schemes with identical help share one entry. The default text never matches here, since
        // the check above has already skipped it.
        auto same = std::find_if(help.texts.begin(), help.texts.end(),
                                 [&](const HelpText& t) { return t.text == variant; });
        if (same == help.texts.end()) {
          help.texts.push_back({{scheme}, variant, ParseOptionListing(variant)});
        } else {
          same->schemes.push_back(scheme);
        }
      }
    }
    all.push_back(std::move(help));
  }
  return all;
}

std::string GeneralUsage() {
  std::ostringstream out;
  cmd::printUsage(out);
  return out.str();
}

std::vector<std::string> URISchemes() {
  std::vector<std::string> schemes;
  for (const cmd::ClientScheme& s : cmd::clientSchemes()) schemes.emplace_back(s.scheme);
  return schemes;
}

bool IsSerialScheme(std::string_view scheme) {
  return scheme.ends_with("+rtu");
}

std::string Excerpt(std::string_view text, std::string_view first, std::string_view end) {
  std::istringstream lines{std::string(text)};
  std::string line;
  std::string out;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (line == first) inside = true;
    // Tested while inside, so an end line before the section has no effect. With no end line the
    // excerpt runs to the end of the text.
    if (inside && line == end) break;
    if (inside) out += line + "\n";
  }
  return out;
}

}  // namespace korvane::docgen
