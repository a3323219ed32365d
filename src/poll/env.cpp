#include "poll/env.hpp"

#include <cstdlib>
#include <string>

namespace korvane::poll {

namespace {

bool isSpecialName(char c) {
  return std::string_view("*#$@!?-0123456789").find(c) != std::string_view::npos;
}

bool isNameChar(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

struct Reference {
  std::string_view name;  // empty: not a reference
  size_t width;           // bytes after the "$" that the reference takes
};

// The reference that starts right after a "$". An empty name with a
// non-zero width is bad syntax, which is dropped.
Reference readReference(std::string_view s) {
  if (s[0] == '{') {
    if (s.size() > 2 && isSpecialName(s[1]) && s[2] == '}') return {s.substr(1, 1), 3};
    const size_t close = s.find('}', 1);
    if (close == std::string_view::npos) return {{}, 1};
    if (close == 1) return {{}, 2};
    return {s.substr(1, close - 1), close + 1};
  }
  if (isSpecialName(s[0])) return {s.substr(0, 1), 1};
  size_t n = 0;
  while (n < s.size() && isNameChar(s[n])) ++n;
  return {s.substr(0, n), n};
}

}  // namespace

std::string processEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value == nullptr ? std::string() : std::string(value);
}

std::string expandEnv(std::string_view text, const EnvLookup& lookup) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t j = 0; j + 1 < text.size(); ++j) {
    if (text[j] != '$') continue;
    out.append(text.substr(copied, j - copied));
    const Reference ref = readReference(text.substr(j + 1));
    if (!ref.name.empty()) {
      out += lookup(ref.name);
    } else if (ref.width == 0) {
      out += '$';
    }
    j += ref.width;
    copied = j + 1;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace korvane::poll
