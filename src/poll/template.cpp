/*
 * Parses a template once into a list of pieces, literal text and field names, which Execute walks
 * at each rendering. The pieces own copies of their text, so the source may go away after Parse.
 * Syntax errors surface in Parse with a line; an unknown field surfaces only in Execute, which
 * reports the position stored in the piece.
 */
#include "poll/template.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "base/text.hpp"
#include "poll/split.hpp"

namespace korvane::poll {

namespace {

constexpr std::string_view openDelim = "{{";
constexpr std::string_view closeDelim = "}}";

bool isIdentChar(char c, bool first) {
  const bool letter = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return letter || (!first && c >= '0' && c <= '9');
}

bool isIdentifier(std::string_view s) {
  if (s.empty() || !isIdentChar(s[0], true)) return false;
  return std::all_of(s.begin() + 1, s.end(), [](char c) { return isIdentChar(c, false); });
}

int lineAt(std::string_view text, size_t pos) {
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + pos, '\n'));
}

// Bytes from the start of the line, counted from 0.
size_t columnAt(std::string_view text, size_t pos) {
  // In "ab\ncd", position 4 has its newline at 2, which gives column 1.
  const size_t newline = text.substr(0, pos).rfind('\n');
  return newline == std::string_view::npos ? pos : pos - newline - 1;
}

}  // namespace

// "a/{{.Host}}/b" becomes the literal "a/", the field "Host" and the literal "/b". Closing braces
// outside an action stay literal text, and empty text gives no pieces.
Result<Template> Template::Parse(std::string name, std::string_view text) {
  Template t;
  t.name_ = std::move(name);
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find(openDelim, pos);
    if (open == std::string_view::npos) {
      t.pieces_.push_back({std::string(text.substr(pos)), false, 0, 0});
      break;
    }
    if (open > pos) t.pieces_.push_back({std::string(text.substr(pos, open - pos)), false, 0, 0});
    const size_t inner = open + openDelim.size();
    const size_t close = text.find(closeDelim, inner);
    if (close == std::string_view::npos) {
      return fail(errorf("template: {}:{}: unclosed action", t.name_, lineAt(text, open)));
    }
    const std::string_view action = trimSpace(text.substr(inner, close - inner));
    if (action.empty()) {
      return fail(
          errorf("template: {}:{}: missing value for command", t.name_, lineAt(text, open)));
    }
    // Only one identifier may follow the dot, so ".A.B" and ". A" are refused.
    if (action.size() < 2 || action[0] != '.' || !isIdentifier(action.substr(1))) {
      return fail(
          errorf("template: {}:{}: unsupported action {}: only {{{{.Field}}}} placeholders "
                 "are supported",
                 t.name_, lineAt(text, open), quote(action)));
    }
    // Works only because `action` is a view into `text`; a copy would make the subtraction
    // meaningless. The position is that of the dot: column 5 in "a/{{ .Host }}".
    const size_t at = static_cast<size_t>(action.data() - text.data());
    t.pieces_.push_back(
        {std::string(action.substr(1)), true, lineAt(text, at), columnAt(text, at)});
    pos = close + closeDelim.size();
  }
  return t;
}

Error Template::missingField(const Piece& p, std::string_view typeName) const {
  return errorf("template: {}:{}:{}: executing {} at <.{}>: can't evaluate field {} in type {}",
                name_, p.line, p.column, quote(name_), p.text, p.text, typeName);
}

}  // namespace korvane::poll
