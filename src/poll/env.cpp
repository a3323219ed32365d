/*
 * Replaces "$" references in a text, line by line and byte by byte. For each "$" outside a comment
 * line, expandEnv hands the rest of the line to reference, which passes the "{" form on to braced.
 * Both return the replacement and how many bytes they used up, and the loop skips those.
 * Replacements are not scanned again, so a variable's value that holds a "$" comes out unchanged.
 * The first failure ends the expansion and carries the line number.
 */
#include "poll/env.hpp"

#include <cstdlib>
#include <string>

#include "base/text.hpp"

namespace korvane::poll {

namespace {

bool isSpecialName(char c) {
  return std::string_view("*#@!?-0123456789").find(c) != std::string_view::npos;
}

bool isNameChar(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isComment(std::string_view line) {
  const size_t first = line.find_first_not_of(" \t");
  // Only a "#" that comes first on its line counts: references in a comment after other text are
  // still expanded and can fail.
  return first != std::string_view::npos && line[first] == '#';
}

// What the environment gives for the reference after a "$" at the start of
// `s` (the rest of its line), and how many bytes of `s` the reference takes.
struct Expansion {
  std::string value;
  size_t width = 0;
};

Result<Expansion> braced(std::string_view s, const EnvLookup& lookup) {
  // The first "}" closes, so a default cannot hold one: "${A:-x}y}" has the default "x", and "y}"
  // stays as text.
  const size_t close = s.find('}');
  if (close == std::string_view::npos) {
    return fail(
        errorf("{} is not closed: write \"}}\" after the name", quote("$" + std::string(s))));
  }
  const std::string_view inside = s.substr(1, close - 1);
  if (inside.empty()) return fail(Error("\"${}\" names no variable"));
  // ${NAME}, ${NAME-default}, ${NAME:-default}
  size_t nameEnd = 0;
  if (isSpecialName(inside[0])) {
    // A special name is one character long, so "${12}" is refused: the "2" left over is no
    // default.
    nameEnd = 1;
  } else {
    while (nameEnd < inside.size() && isNameChar(inside[nameEnd])) ++nameEnd;
  }
  const std::string_view name = inside.substr(0, nameEnd);
  std::string_view rest = inside.substr(nameEnd);
  const bool emptyTakesDefault = rest.starts_with(":-");
  if (name.empty() || !(rest.empty() || rest.starts_with('-') || emptyTakesDefault)) {
    return fail(errorf("{} is not a variable reference: write ${{NAME}} or ${{NAME:-default}}",
                       quote("$" + std::string(s.substr(0, close + 1)))));
  }
  std::optional<std::string> value = lookup(name);
  if (!rest.empty()) {
    rest.remove_prefix(emptyTakesDefault ? 2 : 1);
    // With "-" a variable that is set but empty stays empty; with ":-" it takes the default. The
    // default is used as written, without expanding references in it.
    if (!value || (emptyTakesDefault && value->empty())) value = std::string(rest);
  }
  if (!value) {
    return fail(
        errorf("variable {} is not set: set it in the service's environment, or write "
               "a default: ${{{}:-value}}",
               name, name));
  }
  return Expansion{std::move(*value), close + 1};
}

Result<Expansion> reference(std::string_view s, const EnvLookup& lookup) {
  if (s.empty()) return Expansion{"$", 0};
  // The width of 1 takes the second "$" along, so "$$A" gives the text "$A" and looks nothing up.
  if (s[0] == '$') return Expansion{"$", 1};
  if (s[0] == '{') return braced(s, lookup);
  // "$12" is the variable "1" followed by the text "2".
  size_t n = isSpecialName(s[0]) ? 1 : 0;
  if (n == 0) {
    while (n < s.size() && isNameChar(s[n])) ++n;
  }
  if (n == 0) return Expansion{"$", 0};  // "$" before other text stays
  const std::string_view name = s.substr(0, n);
  std::optional<std::string> value = lookup(name);
  if (!value) {
    return fail(
        errorf("variable {} is not set: set it in the service's environment, write "
               "a default (${{{}:-value}}), or \"$$\" for a literal \"$\"",
               name, name));
  }
  return Expansion{std::move(*value), n};
}

}  // namespace

std::string processEnv(std::string_view name) {
  return processEnvValue(name).value_or("");
}

std::optional<std::string> processEnvValue(std::string_view name) {
  // The copy is needed because getenv reads up to a zero byte, which a string_view does not
  // promise.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<std::string> expandEnv(std::string_view text, const EnvLookup& lookup) {
  std::string out;
  out.reserve(text.size());
  int lineNumber = 0;
  for (size_t start = 0; start < text.size();) {
    ++lineNumber;
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (isComment(line)) {
      out.append(line);
    } else {
      for (size_t j = 0; j < line.size(); ++j) {
        if (line[j] != '$') {
          out += line[j];
          continue;
        }
        auto got = reference(line.substr(j + 1), lookup);
        if (!got) return fail(wrapf(got.error(), "line {}", lineNumber));
        out += got->value;
        // The loop's own step passes the "$", so the width counts only what follows it: 3 for
        // "${A}".
        j += got->width;
      }
    }
    // A last line without a newline gets none added.
    if (end < text.size()) out += '\n';
  }
  return out;
}

}  // namespace korvane::poll
