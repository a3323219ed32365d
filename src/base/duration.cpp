#include "base/duration.hpp"

#include <cstdint>
#include <string>

#include "base/text.hpp"

namespace korvane {

namespace {

constexpr uint64_t maxMagnitude = uint64_t{1} << 63;  // |INT64_MIN|

struct Unit {
  std::string_view name;
  uint64_t nanos;
};

constexpr Unit units[] = {
    {"ns", 1},          {"us", 1'000},        {"\u00b5s", 1'000},  // micro sign
    {"\u03bcs", 1'000},                                            // Greek small mu
    {"ms", 1'000'000},  {"s", 1'000'000'000}, {"m", 60'000'000'000}, {"h", 3'600'000'000'000},
};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

Error invalid(std::string_view text) {
  return errorf("time: invalid duration {}", quote(text));
}

// Consumes leading digits; fails when the number exceeds 2^63.
Result<uint64_t> leadingInt(std::string_view& s, std::string_view whole) {
  uint64_t x = 0;
  size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); i++) {
    if (x > maxMagnitude / 10) return fail(invalid(whole));
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > maxMagnitude) return fail(invalid(whole));
  }
  s.remove_prefix(i);
  return x;
}

// Consumes leading fraction digits as value / scale; digits beyond what
// fits are dropped, as they are below a nanosecond anyway.
struct Fraction {
  uint64_t value = 0;
  double scale = 1;
};

Fraction leadingFraction(std::string_view& s) {
  Fraction f;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); i++) {
    if (overflow) continue;
    if (f.value > (maxMagnitude - 1) / 10) {
      overflow = true;
      continue;
    }
    f.value = f.value * 10 + static_cast<uint64_t>(s[i] - '0');
    f.scale *= 10;
  }
  s.remove_prefix(i);
  return f;
}

// Writes v / 10^prec's fraction (".125", trailing zeros and an empty fraction
// left out) and leaves the integer part in v.
std::string fraction(uint64_t& v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; i++) {
    char digit = static_cast<char>('0' + v % 10);
    print = print || digit != '0';
    if (print) digits.insert(digits.begin(), digit);
    v /= 10;
  }
  return print ? "." + digits : "";
}

}  // namespace

Result<Duration> parseDuration(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration::zero();
  if (s.empty()) return fail(invalid(text));
  uint64_t total = 0;
  while (!s.empty()) {
    if (s[0] != '.' && !isDigit(s[0])) return fail(invalid(text));
    size_t before = s.size();
    uint64_t v = TRY(leadingInt(s, text));
    bool whole = s.size() != before;
    Fraction f;
    bool frac = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      before = s.size();
      f = leadingFraction(s);
      frac = s.size() != before;
    }
    if (!whole && !frac) return fail(invalid(text));  // a lone "."

    size_t n = 0;
    while (n < s.size() && s[n] != '.' && !isDigit(s[n])) n++;
    if (n == 0) return fail(errorf("time: missing unit in duration {}", quote(text)));
    std::string_view name = s.substr(0, n);
    s.remove_prefix(n);
    const Unit* unit = nullptr;
    for (const Unit& u : units) {
      if (u.name == name) unit = &u;
    }
    if (unit == nullptr) {
      return fail(errorf("time: unknown unit {} in duration {}", quote(name), quote(text)));
    }

    if (v > maxMagnitude / unit->nanos) return fail(invalid(text));
    v *= unit->nanos;
    if (f.value > 0) {
      // A double is exact enough: the fraction is below one hour, 3.6e12 ns.
      v += static_cast<uint64_t>(static_cast<double>(f.value) *
                                 (static_cast<double>(unit->nanos) / f.scale));
      if (v > maxMagnitude) return fail(invalid(text));
    }
    total += v;
    if (total > maxMagnitude) return fail(invalid(text));
  }
  if (negative) return Duration(static_cast<int64_t>(~total + 1));
  if (total > maxMagnitude - 1) return fail(invalid(text));
  return Duration(static_cast<int64_t>(total));
}

std::string formatDuration(Duration d) {
  int64_t n = d.count();
  bool negative = n < 0;
  // Two's complement magnitude: safe for the most negative duration too.
  uint64_t u = negative ? ~static_cast<uint64_t>(n) + 1 : static_cast<uint64_t>(n);
  std::string out;
  if (u == 0) return "0s";
  if (u < 1'000'000'000) {
    // Below a second: the largest of ns, µs and ms that keeps an integer part.
    int prec;
    std::string unit;
    if (u < 1'000) {
      prec = 0, unit = "ns";
    } else if (u < 1'000'000) {
      prec = 3, unit = "\u00b5s";
    } else {
      prec = 6, unit = "ms";
    }
    std::string frac = fraction(u, prec);
    out = std::to_string(u) + frac + unit;
  } else {
    std::string frac = fraction(u, 9);
    out = std::to_string(u % 60) + frac + "s";
    u /= 60;
    if (u > 0) {
      out = std::to_string(u % 60) + "m" + out;
      u /= 60;
      // Hours are the largest unit: days differ in length.
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return negative ? "-" + out : out;
}

}  // namespace korvane
