#pragma once

// Our small text-template engine for topic templates: literal text with
// {{.Field}} placeholders (spaces allowed inside the braces). Errors read
// like "template: topic:1: unclosed action" and, when executing,
// `template: topic:1:9: executing "topic" at <.Foo>: can't evaluate field
// Foo in type topicVars`, naming the template as the user knows it.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace korvane::poll {

class Template {
 public:
  // Appends the text of the field called `field` to `out`; false when the
  // record has no such field.
  using Fields = std::function<bool(std::string_view field, std::string& out)>;

  // Parses `text` as the template called `name`.
  static Result<Template> Parse(std::string name, std::string_view text);

  // The text with every placeholder replaced, into `out` (cleared first, so
  // that a caller can reuse it); `typeName` names the record in errors.
  Result<> Execute(const Fields& fields, std::string_view typeName, std::string& out) const;

  const std::string& Name() const { return name_; }

 private:
  struct Piece {
    std::string text;  // literal text, or the field name of a placeholder
    bool field = false;
    int line = 0;  // where the field reference starts, for errors
    size_t column = 0;
  };

  std::string name_;
  std::vector<Piece> pieces_;
};

}  // namespace korvane::poll
