/*
 * Turns text into integers and floating-point numbers, reporting failure as an Error value. Both
 * integer parsers check the base and bit size, then share one routine that accumulates an unsigned
 * magnitude; the signed one strips the sign beforehand and applies the signed bounds afterwards.
 * The floating-point parser first tries the words for infinity and NaN, then has the text checked
 * and rewritten before the C library converts it. Bad text wraps one of two sentinel errors, while
 * a bad base or bit size wraps neither.
 */
#include "base/numbers.hpp"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "base/ascii.hpp"
#include "base/text.hpp"

namespace korvane {

const Error errSyntax("invalid syntax");
const Error errRange("value out of range");

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// `letter` must be lower case, since the text's letter alone is folded. Nothing need follow the
// prefix: "0x" by itself matches.
bool hasPrefix(std::string_view s, char letter) {
  return s.size() >= 2 && s[0] == '0' && asciiLower(s[1]) == letter;
}

Error syntaxError(std::string_view text) {
  return wrapf(errSyntax, "parsing {}", quote(text));
}

Error rangeError(std::string_view text) {
  return wrapf(errRange, "parsing {}", quote(text));
}

// Underscores may only separate digits (a base prefix counts as a digit):
// "1_000" and "0x_1f" are fine, "_1", "1__0", "1_" and "1_.5" are not.
bool underscoresOK(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
  bool hex = false;
  size_t i = 0;
  if (hasPrefix(s, 'b') || hasPrefix(s, 'o') || hasPrefix(s, 'x')) {
    i = 2;
    saw = '0';
    // Letters a to f count as digits only after 0x; elsewhere they become '!', so "1e_5" fails at
    // its underscore.
    hex = asciiLower(s[1]) == 'x';
  }
  for (; i < s.size(); i++) {
    char c = s[i];
    if (isDigit(c) || (hex && isHexDigit(c))) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

Result<> checkArgs(std::string_view text, int base, int bits) {
  // Base 0 passes because it asks for detection from the prefix; a bit size of 0 passes too and is
  // later read as 64.
  if (base != 0 && (base < 2 || base > 36)) {
    return fail(errorf("parsing {}: invalid base {}", quote(text), base));
  }
  if (bits < 0 || bits > 64) {
    return fail(errorf("parsing {}: invalid bit size {}", quote(text), bits));
  }
  return {};
}

// The magnitude of `digits` (no sign). Errors name `whole`, the text as given.
Result<uint64_t> parseMagnitude(std::string_view digits, std::string_view whole, int base,
                                int bits) {
  if (digits.empty()) return fail(syntaxError(whole));
  bool base0 = base == 0;
  // Keeps the prefix for the underscore check, which needs it to accept "0x_1f".
  std::string_view all = digits;
  if (base0) {
    base = 10;
    if (digits[0] == '0') {
      // A prefix needs a digit after it. "0x" alone is taken as octal, where x (33) is no digit,
      // so it ends as a syntax error.
      char prefix = digits.size() >= 3 ? asciiLower(digits[1]) : '\0';
      if (prefix == 'b' || prefix == 'o' || prefix == 'x') {
        base = prefix == 'b' ? 2 : prefix == 'o' ? 8 : 16;
        digits.remove_prefix(2);
      } else {
        base = 8;  // a bare leading zero
        // For "0" this leaves no digits, the loop does not run and the result is 0; "010" gives 8.
        digits.remove_prefix(1);
      }
    }
  }
  if (bits == 0) bits = 64;
  const uint64_t maxVal =
      bits == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
  // The smallest n whose product with the base no longer fits 64 bits. In base 10 it is
  // 1844674407370955162.
  const uint64_t cutoff = std::numeric_limits<uint64_t>::max() / static_cast<uint64_t>(base) + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : digits) {
    int d;
    // In an explicit base an underscore falls through to the syntax error below.
    if (c == '_' && base0) {
      underscores = true;
      continue;
    } else if (isDigit(c)) {
      d = c - '0';
    } else if (asciiLower(c) >= 'a' && asciiLower(c) <= 'z') {
      d = asciiLower(c) - 'a' + 10;
    } else {
      return fail(syntaxError(whole));
    }
    if (d >= base) return fail(syntaxError(whole));
    if (n >= cutoff) return fail(rangeError(whole));
    n *= static_cast<uint64_t>(base);
    uint64_t next = n + static_cast<uint64_t>(d);
    // The product fits, but adding the digit may still wrap: 18446744073709551610 takes a 5 and
    // wraps on a 6. A wrapped sum is smaller than n.
    if (next < n || next > maxVal) return fail(rangeError(whole));
    n = next;
  }
  if (underscores && !underscoresOK(all)) return fail(syntaxError(whole));
  return n;
}

// Finds where a floating-point literal ends and checks its shape; yields the
// text without underscores, ready for the C library.
std::optional<std::string> cleanFloat(std::string_view s) {
  std::string out;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') out += '-';
    i++;
  }
  bool hex = hasPrefix(s.substr(i), 'x');
  if (hex) {
    out += "0x";
    i += 2;
  }
  bool sawDigits = false, sawDot = false, underscores = false;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.' && !sawDot) {
      // A second dot ends the scan, and the leftover text is then refused.
      sawDot = true;
      out += c;
    } else if (isDigit(c) || (hex && isHexDigit(c))) {
      sawDigits = true;
      out += c;
    } else {
      break;
    }
  }
  if (!sawDigits) return std::nullopt;
  // In hexadecimal, e is a mantissa digit, so p marks the exponent.
  if (i < s.size() && asciiLower(s[i]) == (hex ? 'p' : 'e')) {
    out += s[i++];
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) out += s[i++];
    bool expDigits = false;
    for (; i < s.size() && (isDigit(s[i]) || s[i] == '_'); i++) {
      if (s[i] == '_') {
        underscores = true;
      } else {
        expDigits = true;
        out += s[i];
      }
    }
    if (!expDigits) return std::nullopt;
  } else if (hex) {
    return std::nullopt;  // a hexadecimal mantissa needs its 'p' exponent
  }
  // Underscores are judged on the original text, as `out` has already lost them.
  if (i != s.size() || (underscores && !underscoresOK(s))) return std::nullopt;
  return out;
}

// "inf", "infinity" and "nan" in any case; infinities may carry a sign.
std::optional<double> special(std::string_view s) {
  auto equalsFolded = [](std::string_view a, std::string_view word) {
    if (a.size() != word.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
      if (asciiLower(a[i]) != word[i]) return false;
    }
    return true;
  };
  // Tested before the sign is stripped, so "-nan" is not matched.
  if (equalsFolded(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  double sign = 1;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    sign = s[0] == '-' ? -1 : 1;
    s.remove_prefix(1);
  }
  if (equalsFolded(s, "inf") || equalsFolded(s, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  return std::nullopt;
}

// The C library's conversion is correctly rounded; a fixed "C" locale keeps
// the decimal point a '.' whatever the process's locale says.
locale_t cLocale() {
  // Created once, on the first call, and kept for the life of the process.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
  return loc;
}

}  // namespace

Result<uint64_t> parseUint(std::string_view text, int base, int bits) {
  TRY(checkArgs(text, base, bits));
  return parseMagnitude(text, text, base, bits);
}

Result<int64_t> parseInt(std::string_view text, int base, int bits) {
  TRY(checkArgs(text, base, bits));
  // Settled here as well, because the shift below uses bits - 1.
  if (bits == 0) bits = 64;
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  uint64_t magnitude = TRY(parseMagnitude(digits, text, base, bits));
  // With 8 bits the cutoff is 128: "-128" passes and "128" is out of range.
  const uint64_t cutoff = uint64_t{1} << (bits - 1);
  if (negative ? magnitude > cutoff : magnitude >= cutoff) return fail(rangeError(text));
  // Two's complement keeps -cutoff exact where negating an int64 would overflow.
  return static_cast<int64_t>(negative ? ~magnitude + 1 : magnitude);
}

Result<double> parseFloat(std::string_view text, int bits) {
  if (bits != 32 && bits != 64) {
    return fail(errorf("parsing {}: invalid bit size {}", quote(text), bits));
  }
  // Must come before the infinity test below, which would report a spelled-out infinity as out of
  // range.
  if (std::optional<double> v = special(text)) return *v;
  std::optional<std::string> clean = cleanFloat(text);
  if (!clean) return fail(syntaxError(text));
  // The end pointer can be null because cleanFloat has accounted for every character. For 32 bits,
  // strtof_l rounds straight to float; going through double first could round twice.
  double v = bits == 32 ? double{strtof_l(clean->c_str(), nullptr, cLocale())}
                        : strtod_l(clean->c_str(), nullptr, cLocale());
  if (std::isinf(v)) return fail(rangeError(text));
  return v;
}

}  // namespace korvane
