#pragma once

// Our JSON writer. It streams: each call appends its text to one string the
// caller owns (and may reuse from document to document), so no tree of
// values is built. Written compactly or indented by two spaces, with "<",
// ">" and "&" escaped as \u003c, \u003e, \u0026, byte lists as Base64, and
// numbers in the shortest form at their own precision (a float at single
// precision: 20.5 prints as 20.5), plain decimal except below 1e-6 or from
// 1e21 on (exponent form, "1e-7", "1e+21"). NaN and infinities are refused:
// the writer keeps the first such error, and the document is not to be used.
//
// Keys come out in the order they are written; a caller with a map writes
// its keys in ascending byte order.

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace korvane::json {

enum class Layout { Compact, Indented };

class Writer;

// A key written in the program (a literal), checked when the program is
// built to need no escape, so that the writer copies it as it is.
class Key {
 public:
  template <size_t N>
  consteval Key(const char (&text)[N]) : name_(text, N - 1) {  // NOLINT: implicit on purpose
    for (char c : name_) {
      if (c < 0x20 || c > 0x7E || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
        throw "a JSON key in the program must need no escape";
      }
    }
  }
  std::string_view name() const { return name_; }

 private:
  std::string_view name_;
};

// A record that knows its JSON form.
template <class T>
concept WritesJSON = requires(const T& v, Writer& w) {
  v.writeJSON(w);
};

class Writer {
 public:
  explicit Writer(std::string& out, Layout layout = Layout::Compact)
      : out_(out), indent_(layout == Layout::Indented) {}

  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }
  // The key of the object member whose value comes next.
  void key(Key name);
  // The same for a key the program does not know (a name from a device, a
  // map's key), escaped as any text.
  void escapedKey(std::string_view name);

  void value(std::nullptr_t) { scalar("null"); }
  void value(bool b) { scalar(b ? "true" : "false"); }
  template <std::integral T>
  void value(T i) {
    if constexpr (std::is_signed_v<T>) {
      integer(static_cast<int64_t>(i));
    } else {
      integer(static_cast<uint64_t>(i));
    }
  }
  void value(double d) { number(d, 64); }
  void value(float f) { number(f, 32); }
  void value(std::string_view s);
  void value(const char* s) { value(std::string_view(s)); }
  void value(const std::string& s) { value(std::string_view(s)); }
  template <WritesJSON T>
  void value(const T& v) {
    v.writeJSON(*this);
  }
  // A byte list: Base64 text.
  void bytes(std::span<const uint8_t> data);

  // A member in one step: a text or an integer written with its key at once.
  template <class T>
  void member(Key name, const T& v) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      textMember(name, v);
    } else if constexpr (std::integral<T> && !std::same_as<T, bool>) {
      if constexpr (std::is_signed_v<T>) {
        integerMember(name, static_cast<int64_t>(v));
      } else {
        integerMember(name, static_cast<uint64_t>(v));
      }
    } else {
      key(name);
      value(v);
    }
  }

  // The first value JSON has no form for, or success.
  Result<> status() const;

 private:
  void open(char bracket);
  void close(char bracket);
  // Before each value: the comma and line break that separate it from the last.
  void separate() {
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    if (depth_ == 0) return;
    if (!first_) out_ += ',';
    first_ = false;
    newline();
  }
  void newline();
  void scalar(std::string_view text);
  void integer(int64_t i);
  void integer(uint64_t u);
  void textMember(Key name, std::string_view text);
  template <class Int>
  void integerMember(Key name, Int i);
  void number(double d, int bits);

  std::string& out_;
  bool indent_;
  int depth_ = 0;
  bool first_ = true;      // nothing written yet in the innermost container
  bool afterKey_ = false;  // a key was written, its value comes next
  std::optional<Error> error_;
};

// `v` written by `write`, where `write(w)` writes one value.
template <class Body>
concept WritesDocument = std::invocable<Body, Writer&>;

// One document into `out`, which is cleared first, so a caller can reuse its
// buffer; `doc` is anything Writer::value takes, or a function of a Writer.
template <class T>
Result<> writeTo(std::string& out, const T& doc, Layout layout = Layout::Compact) {
  out.clear();
  Writer w(out, layout);
  if constexpr (WritesDocument<const T&>) {
    doc(w);
  } else {
    w.value(doc);
  }
  return w.status();
}

// The same in a new string: compact as {"a":1,"b":[1,2]}, or indented as
// {\n  "a": 1\n}, with empty arrays and objects as [] and {}.
template <class T>
Result<std::string> write(const T& doc, Layout layout = Layout::Compact) {
  std::string out;
  TRY(writeTo(out, doc, layout));
  return out;
}

template <class T>
Result<std::string> writeIndented(const T& doc) {
  return write(doc, Layout::Indented);
}

}  // namespace korvane::json
