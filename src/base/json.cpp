#include "base/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/text.hpp"

namespace korvane::json {

namespace {

// The bytes a string literal holds as they are: printable ASCII but for the
// quote, the backslash and the characters escaped for HTML.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; c++) plain[static_cast<size_t>(c)] = true;
  for (char c : std::string_view("\"\\<>&")) plain[static_cast<unsigned char>(c)] = false;
  return plain;
}();

// Eight bytes at a time: whether any of them is not plain (a control
// character, a byte of a multi-byte rune, or one of "\<>&), by the
// usual word tricks that find a zero or a smaller byte in a word.
constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;

constexpr bool hasByte(uint64_t w, uint8_t c) {
  const uint64_t x = w ^ (kOnes * c);
  return ((x - kOnes) & ~x & kHigh) != 0;
}

constexpr bool anyNotPlain(uint64_t w) {
  const bool control = ((w - kOnes * 0x20) & ~w & kHigh) != 0;
  return (w & kHigh) != 0 || control || hasByte(w, '"') || hasByte(w, '\\') || hasByte(w, '<') ||
         hasByte(w, '>') || hasByte(w, '&');
}

// The length of the run of plain bytes at the start of `s`.
size_t plainRun(std::string_view s) {
  size_t n = 0;
  for (uint64_t w; n + 8 <= s.size(); n += 8) {
    std::memcpy(&w, s.data() + n, 8);
    if (anyNotPlain(w)) break;
  }
  while (n < s.size() && kPlain[static_cast<unsigned char>(s[n])]) n++;
  return n;
}

// The digits and sign of any 64-bit integer.
constexpr size_t maxIntegerDigits = 20;

// Appends `n` bytes that `fill(char*)` writes, in one step: the buffer grows
// as a string grows, and nothing is written twice.
template <class Fill>
void appendRaw(std::string& out, size_t n, Fill fill) {
  const size_t old = out.size();
  // libstdc++ 12 passes the new capacity, not the size asked for, as the
  // second argument: the size is ours to return.
  out.resize_and_overwrite(old + n, [&](char* p, size_t) {
    fill(p + old);
    return old + n;
  });
}

// `text` between quotes, after a comma when `comma`, followed by `after`
// (a colon after a key, or nothing): the common case, a text that needs no
// escape, in one append.
void appendPlainQuoted(std::string& out, bool comma, std::string_view text,
                       std::string_view after) {
  appendRaw(out, size_t{comma} + text.size() + 2 + after.size(), [&](char* p) {
    if (comma) *p++ = ',';
    *p++ = '"';
    p = std::copy(text.begin(), text.end(), p);
    *p++ = '"';
    std::copy(after.begin(), after.end(), p);
  });
}

// A string literal with the writer's escaping, quotes included. Characters
// that could be read as HTML or as a line break by JavaScript are escapes.
void appendQuoted(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  if (plainRun(s) == s.size()) {
    appendPlainQuoted(out, false, s, {});
    return;
  }
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  while (!s.empty()) {
    // The common case first: a run that needs no escape.
    const size_t plain = plainRun(s);
    out.append(s.data(), plain);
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

void Writer::key(Key name) {
  if (indent_) {
    escapedKey(name.name());
    return;
  }
  appendPlainQuoted(out_, !std::exchange(first_, false), name.name(), ":");
  afterKey_ = true;
}

void Writer::escapedKey(std::string_view name) {
  separate();
  appendQuoted(out_, name);
  out_ += indent_ ? ": " : ":";
  afterKey_ = true;
}

void Writer::value(std::string_view s) {
  separate();
  appendQuoted(out_, s);
}

// Compact, a text that needs no escape goes out with its key in one append:
// ,"key":"text".
void Writer::textMember(Key name, std::string_view text) {
  if (indent_ || plainRun(text) != text.size()) {
    key(name);
    value(text);
    return;
  }
  const std::string_view k = name.name();
  const bool comma = !std::exchange(first_, false);
  appendRaw(out_, size_t{comma} + k.size() + text.size() + 5, [&](char* p) {
    if (comma) *p++ = ',';
    *p++ = '"';
    p = std::copy(k.begin(), k.end(), p);
    *p++ = '"';
    *p++ = ':';
    *p++ = '"';
    p = std::copy(text.begin(), text.end(), p);
    *p = '"';
  });
}

template <class Int>
void Writer::integerMember(Key name, Int i) {
  if (indent_) {
    key(name);
    value(i);
    return;
  }
  const std::string_view k = name.name();
  const bool comma = !std::exchange(first_, false);
  const size_t most = size_t{comma} + k.size() + 3 + maxIntegerDigits;
  const size_t old = out_.size();
  out_.resize_and_overwrite(old + most, [&](char* start, size_t) {
    char* p = start + old;
    if (comma) *p++ = ',';
    *p++ = '"';
    p = std::copy(k.begin(), k.end(), p);
    *p++ = '"';
    *p++ = ':';
    return static_cast<size_t>(std::to_chars(p, start + old + most, i).ptr - start);
  });
}
template void Writer::integerMember(Key, int64_t);
template void Writer::integerMember(Key, uint64_t);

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

void Writer::newline() {
  if (!indent_) return;
  out_ += '\n';
  out_.append(2 * static_cast<size_t>(depth_), ' ');
}

void Writer::scalar(std::string_view text) {
  separate();
  out_ += text;
}

// The digits written straight into the buffer, which is then cut to them.
template <class Int>
void appendInteger(std::string& out, Int i) {
  const size_t old = out.size();
  out.resize_and_overwrite(old + maxIntegerDigits, [&](char* p, size_t) {
    return static_cast<size_t>(std::to_chars(p + old, p + old + maxIntegerDigits, i).ptr - p);
  });
}

void Writer::integer(int64_t i) {
  separate();
  appendInteger(out_, i);
}

void Writer::integer(uint64_t u) {
  separate();
  appendInteger(out_, u);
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
