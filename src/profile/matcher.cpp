/*
 * Parses the M-Bus address of a profile point into an MBusMatcher. ParseMBusMatcher cuts the text
 * after the prefix at slashes, splits each token at its first colon and stores the bytes that
 * parseHexList returns in the field the token names. The first malformed token ends the parse with
 * an error.
 */
#include "profile/matcher.hpp"

#include "base/ascii.hpp"
#include "base/text.hpp"

namespace korvane::profile {
namespace {

constexpr std::string_view kPrefix = "mbus/";

// The octet list of a token: "HH" pairs joined by single commas. Matched by
// hand rather than with a regular expression engine, whose backtracking
// recursion could overflow the stack on a long hostile token.
bool isOctetList(std::string_view s) {
  // n pairs and n - 1 commas take 3n - 1 characters, so the length must leave a remainder of 2:
  // "04" has 2, "04,13" has 5. An empty list fails here too.
  if (s.size() % 3 != 2) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool ok = i % 3 == 2 ? s[i] == ',' : isHexDigit(s[i]);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<uint8_t>> parseHexList(std::string_view text) {
  std::vector<uint8_t> out;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string_view piece = text.substr(start, comma == text.npos ? text.npos : comma - start);
    // Empty text and a leading, doubled or trailing comma all produce an empty piece, which this
    // test rejects.
    if (piece.size() != 2) return fail(errorf("expected 2-digit hex, got {}", quote(piece)));
    if (!isHexDigit(piece[0]) || !isHexDigit(piece[1])) {
      return fail(errorf("not hex: {}", quote(piece)));
    }
    // The first digit is the high half: "13" gives 1 << 4 | 3, which is 19.
    out.push_back(static_cast<uint8_t>(hexDigitValue(piece[0]) << 4 | hexDigitValue(piece[1])));
    if (comma == text.npos) return out;
    start = comma + 1;
  }
}

Result<MBusMatcher> ParseMBusMatcher(std::string_view addr) {
  if (!addr.starts_with(kPrefix)) {
    return fail(errorf("mbus matcher: must start with {}", quote(kPrefix)));
  }
  MBusMatcher m;
  // Zero is a possible byte value, so whether dif and vif were given needs flags of its own.
  bool haveDIF = false;
  bool haveVIF = false;
  std::string_view rest = addr.substr(kPrefix.size());
  while (true) {
    size_t slash = rest.find('/');
    // For the last token slash is npos, and substr then takes all of rest.
    std::string_view token = rest.substr(0, slash);
    size_t colon = token.find(':');
    std::string_view kind = token.substr(0, colon);
    std::string_view list = colon == token.npos ? std::string_view() : token.substr(colon + 1);
    bool knownKind = kind == "dif" || kind == "dife" || kind == "vif" || kind == "vife";
    // A trailing slash leaves an empty token, which has no colon and is refused here.
    if (colon == token.npos || !knownKind || !isOctetList(list)) {
      return fail(errorf("mbus matcher: bad token {}", quote(token)));
    }
    auto bytes = parseHexList(list);
    if (!bytes) return fail(wrapf(bytes.error(), "mbus matcher: {}", kind));
    if (kind == "dif" || kind == "vif") {
      if (bytes->size() != 1) {
        return fail(errorf("mbus matcher: {} requires exactly one byte", kind));
      }
      (kind == "dif" ? m.DIF : m.VIF) = bytes->front();
      (kind == "dif" ? haveDIF : haveVIF) = true;
    } else {
      (kind == "dife" ? m.DIFE : m.VIFE) = std::move(*bytes);
    }
    if (slash == rest.npos) break;
    rest = rest.substr(slash + 1);
  }
  if (!haveDIF || !haveVIF) return fail(errorf("mbus matcher: both dif and vif are required"));
  return m;
}

}  // namespace korvane::profile
