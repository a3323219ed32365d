#pragma once

// Our small text-template engine for topic templates: literal text with
// {{.Field}} placeholders (spaces allowed inside the braces). Errors read
// like "template: topic:1: unclosed action" and, when executing,
// `template: topic:1:9: executing "topic" at <.Foo>: can't evaluate field
// Foo in type topicVars`, naming the template as the user knows it.

#include <concepts>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace korvane::poll {

// Appends the text of the field called `field` to `out`; false when the
// record has no such field.
template <class F>
concept Fields = std::predicate<const F&, std::string_view, std::string&>;

class Template {
 public:
  // Parses `text` as the template called `name`.
  static Result<Template> Parse(std::string name, std::string_view text);

  // The text with every placeholder replaced, into `out` (cleared first, so
  // that a caller can reuse it); `typeName` names the record in errors.
  // Written here, so that the fields are called directly: every message
  // renders its subject.
  template <Fields F>
  Result<> Execute(const F& fields, std::string_view typeName, std::string& out) const {
    out.clear();
    for (const Piece& p : pieces_) {
      if (!p.field) {
        out += p.text;
      } else if (!fields(std::string_view(p.text), out)) {
        return fail(missingField(p, typeName));
      }
    }
    return {};
  }

  const std::string& Name() const { return name_; }

 private:
  struct Piece {
    std::string text;  // literal text, or the field name of a placeholder
    bool field = false;
    int line = 0;  // where the field reference starts, for errors
    size_t column = 0;
  };

  Error missingField(const Piece& p, std::string_view typeName) const;

  std::string name_;
  std::vector<Piece> pieces_;
};

}  // namespace korvane::poll
