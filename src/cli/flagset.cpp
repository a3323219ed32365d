#include "cli/flagset.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/duration.hpp"
#include "base/numbers.hpp"
#include "base/suggest.hpp"
#include "base/text.hpp"

namespace korvane::cli {

const Error errHelp("flag: help requested");

namespace {

// The reasons the value messages give.
const Error errParse("parse error");
// Hides korvane::errRange in this file. Its text must equal the ending of the number parser's
// range message, since the int64_t assign tells the two errors apart by text.
const Error errRange("value out of range");

Result<bool> parseBool(std::string_view s) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == no) return false;
  }
  return fail(errParse);
}

Result<> assign(bool* b, const std::string& text) {
  *b = TRY(parseBool(text));
  return {};
}

Result<> assign(int64_t* i, const std::string& text) {
  // Base 0 accepts prefixes: "0x10" sets 16 and "010" sets 8. The target is written only after
  // success.
  auto v = parseInt(text, 0, 64);
  // The number parser's message says which of the two it was.
  if (!v) return fail(v.error().message().ends_with(errRange.message()) ? errRange : errParse);
  *i = *v;
  return {};
}

Result<> assign(std::string* s, const std::string& text) {
  *s = text;
  return {};
}

Result<> assign(Duration* d, const std::string& text) {
  auto v = parseDuration(text);
  if (!v) return fail(errParse);
  *d = *v;
  return {};
}

Result<> setValue(const Flag::Target& target, const std::string& text) {
  return std::visit([&](auto* p) { return assign(p, text); }, target);
}

std::string_view typeWord(const Flag::Target& target) {
  // Indexed by the variant's alternative number, so this table and the one in zeroText must keep
  // the order of Flag::Target.
  static constexpr std::string_view words[] = {"", "int", "string", "duration"};
  return words[target.index()];
}

std::string_view zeroText(const Flag::Target& target) {
  static constexpr std::string_view zeros[] = {"false", "0", "", "0s"};
  return zeros[target.index()];
}

}  // namespace

FlagSet::FlagSet(std::string name, std::ostream& output)
    : name_(std::move(name)), output_(&output) {}

void FlagSet::define(std::string name, std::string usage, std::string defValue,
                     Flag::Target target) {
  if (flags_.contains(name)) {
    // Defining an option twice is a bug in the command, not a user error.
    std::fprintf(stderr, "%s flag redefined: %s\n", name_.c_str(), name.c_str());
    std::abort();
  }
  Flag flag{name, std::move(usage), std::move(defValue), target};
  flags_.emplace(std::move(name), std::move(flag));
}

void FlagSet::BoolVar(bool& target, std::string name, bool value, std::string usage) {
  target = value;
  define(std::move(name), std::move(usage), value ? "true" : "false", &target);
}

void FlagSet::IntVar(int64_t& target, std::string name, int64_t value, std::string usage) {
  target = value;
  define(std::move(name), std::move(usage), std::to_string(value), &target);
}

void FlagSet::StringVar(std::string& target, std::string name, std::string value,
                        std::string usage) {
  // Copied before value is moved into define; the other way round the target would receive a
  // moved-from string.
  target = value;
  define(std::move(name), std::move(usage), std::move(value), &target);
}

void FlagSet::DurationVar(Duration& target, std::string name, Duration value, std::string usage) {
  target = value;
  define(std::move(name), std::move(usage), formatDuration(value), &target);
}

const Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = flags_.find(name);
  return it == flags_.end() ? nullptr : &it->second;
}

void FlagSet::Usage() const {
  if (usage_) {
    usage_();
    return;
  }
  if (name_.empty()) {
    Output() << "Usage:\n";
  } else {
    Output() << "Usage of " << name_ << ":\n";
  }
  PrintDefaults();
}

void FlagSet::PrintDefaults() const {
  for (const auto& [name, flag] : flags_) {
    std::string entry = "  -" + name;
    if (auto word = typeWord(flag.target); !word.empty()) {
      entry += ' ';
      entry += word;
    }
    // A one-letter boolean keeps its help on the same line.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    for (char c : flag.usage) {
      entry += c;
      if (c == '\n') entry += "    \t";
    }
    // A default equal to the type's zero text is left out: an int option shows "(default 5)" for 5
    // and nothing for 0.
    if (flag.defValue != zeroText(flag.target)) {
      const bool isText = std::holds_alternative<std::string*>(flag.target);
      entry += " (default " + (isText ? quote(flag.defValue) : flag.defValue) + ")";
    }
    Output() << entry << '\n';
  }
}

std::string FlagSet::unknownFlag(std::string_view name) const {
  std::string message = fmt::format("flag provided but not defined: -{}", name);
  std::vector<std::string_view> names;
  names.reserve(flags_.size());
  for (const auto& [known, flag] : flags_) names.push_back(known);
  if (auto guess = closestWord(name, names)) {
    message += fmt::format(" (did you mean -{}?)", *guess);
  }
  return message;
}

// One option from the front of `rest`: true when one was consumed, false at
// the end of the options.
Result<bool> FlagSet::parseOne(std::span<const std::string>& rest) {
  if (rest.empty()) return false;
  const std::string& s = rest.front();
  if (s.size() < 2 || s[0] != '-') return false;
  size_t dashes = 1;
  if (s[1] == '-') {
    dashes = 2;
    if (s.size() == 2) {  // "--" ends the options
      rest = rest.subspan(1);
      return false;
    }
  }
  std::string name = s.substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return fail(Error("bad flag syntax: " + s));
  }
  rest = rest.subspan(1);

  bool hasValue = false;
  std::string value;
  if (auto eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name.resize(eq);
    hasValue = true;
  }

  const Flag* flag = Lookup(name);
  if (flag == nullptr) {
    if (name == "help" || name == "h") {
      Usage();
      return fail(errHelp);
    }
    return fail(Error(unknownFlag(name)));
  }

  if (flag->isBool()) {
    if (auto set = setValue(flag->target, hasValue ? value : "true"); !set) {
      return fail(Error(
          fmt::format("invalid boolean value {} for -{}: {}", quote(value), name, set.error())));
    }
    return true;
  }
  if (!hasValue && !rest.empty()) {
    value = rest.front();
    rest = rest.subspan(1);
    hasValue = true;
  }
  if (!hasValue) return fail(Error("flag needs an argument: -" + name));
  if (auto set = setValue(flag->target, value); !set) {
    return fail(
        Error(fmt::format("invalid value {} for flag -{}: {}", quote(value), name, set.error())));
  }
  return true;
}

// Options are applied as they are read: "-n 1 -n 2" leaves 2, and values set before an error stay
// set. args_ receives the unread words on success and on failure.
Result<> FlagSet::Parse(std::span<const std::string> args) {
  std::span<const std::string> rest = args;
  for (;;) {
    auto seen = parseOne(rest);
    if (!seen) {
      args_.assign(rest.begin(), rest.end());
      return fail(seen.error());
    }
    if (!*seen) break;
  }
  args_.assign(rest.begin(), rest.end());
  return {};
}

}  // namespace korvane::cli
