#pragma once

// Our JSON writer. A json::Value is a small tree; objects keep their keys in
// the order they were added. Written compactly or indented by two spaces,
// with "<", ">" and "&" escaped as \u003c, \u003e, \u0026, byte lists as
// Base64, and numbers in the shortest form at their own precision (a float
// at single precision: 20.5 prints as 20.5), plain decimal except below 1e-6
// or from 1e21 on (exponent form, "1e-7", "1e+21"). NaN and infinities are
// refused with an error.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace korvane::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;
using Bytes = std::vector<uint8_t>;
// Already-encoded JSON text, written as it is.
struct Raw {
  std::string text;
};

class Value {
 public:
  using Variant = std::variant<std::nullptr_t, bool, int64_t, uint64_t, double, float, std::string,
                               Bytes, Array, Object, Raw>;

  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(int64_t{i}) {}
  Value(long i) : v_(int64_t{i}) {}
  Value(long long i) : v_(int64_t{i}) {}
  Value(unsigned i) : v_(uint64_t{i}) {}
  Value(unsigned long i) : v_(uint64_t{i}) {}
  Value(unsigned long long i) : v_(uint64_t{i}) {}
  Value(double d) : v_(d) {}
  Value(float f) : v_(f) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Bytes b) : v_(std::move(b)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}
  Value(Raw r) : v_(std::move(r)) {}

  const Variant& variant() const { return v_; }
  Variant& variant() { return v_; }

 private:
  Variant v_;
};

// Adds `key: value` to an object (keys keep insertion order).
inline void add(Object& obj, std::string key, Value value) {
  obj.emplace_back(std::move(key), std::move(value));
}

// Compact: {"a":1,"b":[1,2]}
Result<std::string> write(const Value& v);
// Two-space indent as in {\n  "a": 1\n}; empty arrays and objects as [] and {}.
Result<std::string> writeIndented(const Value& v);

// A JSON string literal with the writer's escaping (quotes included).
std::string quoteString(std::string_view s);
// Number forms, exposed for callers that print numbers outside a tree.
Result<std::string> formatNumber(double v);
Result<std::string> formatNumber32(float v);

}  // namespace korvane::json
