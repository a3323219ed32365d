#include "base/json.hpp"

#include <charconv>
#include <cmath>

#include "base/text.hpp"

namespace korvane::json {

namespace {

// A string literal with the writer's escaping, quotes included. Characters
// that could be read as HTML or as a line break by JavaScript are escapes.
void appendQuoted(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  while (!s.empty()) {
    // The common case first: a run of ASCII that needs no escape.
    size_t plain = 0;
    while (plain < s.size()) {
      const unsigned char c = static_cast<unsigned char>(s[plain]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
        break;
      }
      plain++;
    }
    out += s.substr(0, plain);
    s.remove_prefix(plain);
    if (s.empty()) break;

    const Rune r = decodeRune(s);
    const std::string_view bytes = s.substr(0, r.size);
    s.remove_prefix(r.size);
    switch (r.value) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
      case 0x2028:
      case 0x2029:
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += hex[(r.value >> shift) & 0xF];
        break;
      default:
        if (r.value < 0x20) {
          out += "\\u00";
          out += hex[r.value >> 4];
          out += hex[r.value & 0xF];
        } else if (r.value == runeError && r.size == 1) {
          out += "\\ufffd";  // an invalid byte
        } else {
          out += bytes;
        }
    }
  }
  out += '"';
}

}  // namespace

void Writer::key(std::string_view name) {
  separate();
  appendQuoted(out_, name);
  out_ += indent_ ? ": " : ":";
  afterKey_ = true;
}

void Writer::value(std::string_view s) {
  separate();
  appendQuoted(out_, s);
}

void Writer::bytes(std::span<const uint8_t> data) {
  separate();
  out_ += '"';
  appendBase64(out_, data);
  out_ += '"';
}

Result<> Writer::status() const {
  if (error_) return fail(*error_);
  return {};
}

void Writer::open(char bracket) {
  separate();
  out_ += bracket;
  depth_++;
  first_ = true;
}

void Writer::close(char bracket) {
  depth_--;
  if (!first_) newline();
  out_ += bracket;
  first_ = false;
}

void Writer::separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (depth_ == 0) return;
  if (!first_) out_ += ',';
  first_ = false;
  newline();
}

void Writer::newline() {
  if (!indent_) return;
  out_ += '\n';
  out_.append(2 * static_cast<size_t>(depth_), ' ');
}

void Writer::scalar(std::string_view text) {
  separate();
  out_ += text;
}

void Writer::integer(int64_t i) {
  separate();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, i).ptr);
}

void Writer::integer(uint64_t u) {
  separate();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, u).ptr);
}

// Exponent form only for very small or very large magnitudes, with a
// one-digit negative exponent written without its leading zero ("1e-7").
void Writer::number(double d, int bits) {
  separate();
  if (!std::isfinite(d)) {
    if (!error_) error_ = errorf("json: unsupported value: {}", formatG(d));
    out_ += "null";
    return;
  }
  const double abs = std::fabs(d);
  const bool exponent = bits == 32 ? abs != 0 && (abs < double{1e-6f} || abs >= double{1e21f})
                                   : abs != 0 && (abs < 1e-6 || abs >= 1e21);
  appendFloat(out_, d, exponent ? 'e' : 'f', bits);
  const size_t n = out_.size();
  if (exponent && out_[n - 4] == 'e' && out_[n - 3] == '-' && out_[n - 2] == '0') {
    out_.erase(n - 2, 1);
  }
}

}  // namespace korvane::json
