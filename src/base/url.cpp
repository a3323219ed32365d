#include "base/url.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "base/text.hpp"

namespace korvane {

namespace {

// Which part of a URL a text belongs to: each allows its own characters unescaped.
enum class Part { path, host, zone, userPassword, queryComponent, fragment };

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// What is not listed for its part is escaped, '%' included, which keeps a literal percent from
// being read back as an escape. In a host or zone, '/', '?' and '@' match no case that returns and
// reach the last line.
bool shouldEscape(unsigned char c, Part part) {
  if (isAlnum(c)) return false;
  if (part == Part::host || part == Part::zone) {
    // Sub-delimiters, the port colon and IPv6 brackets stay in host names.
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (part) {
        case Part::path:
          return c == '?';
        case Part::userPassword:
          // Each of these would end or split the user info when the text is parsed again.
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Part::queryComponent:
          return true;
        case Part::fragment:
          return false;
        default:
          break;
      }
  }
  if (part == Part::fragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
    }
  }
  return true;
}

std::string escape(std::string_view s, Part part) {
  static constexpr char upperHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    // Must be unsigned: with a signed char, c >> 4 of a byte from 0x80 up would be negative and
    // index outside the table.
    auto c = static_cast<unsigned char>(ch);
    if (c == ' ' && part == Part::queryComponent) {
      out += '+';
    } else if (shouldEscape(c, part)) {
      out += '%';
      out += upperHex[c >> 4];
      out += upperHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

Error escapeError(std::string_view s) {
  return errorf("invalid URL escape {}", quote(s));
}

Result<std::string> unescape(std::string_view s, Part part) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || !isHexDigit(s[i + 1]) || !isHexDigit(s[i + 2])) {
        return fail(escapeError(s.substr(i, 3)));
      }
      std::string_view escaped = s.substr(i, 3);
      auto byte =
          static_cast<unsigned char>(hexDigitValue(s[i + 1]) << 4 | hexDigitValue(s[i + 2]));
      // In a host only non-ASCII bytes may be escaped, and "%25" for the
      // percent that introduces an IPv6 zone.
      if (part == Part::host && hexDigitValue(s[i + 1]) < 8 && escaped != "%25") {
        return fail(escapeError(escaped));
      }
      // A zone may escape only what it could also hold as it is.
      if (part == Part::zone && escaped != "%25" && byte != ' ' && shouldEscape(byte, Part::host)) {
        return fail(escapeError(escaped));
      }
      out += static_cast<char>(byte);
      i += 3;
      continue;
    }
    if ((part == Part::host || part == Part::zone) && c < 0x80 && shouldEscape(c, part)) {
      return fail(errorf("invalid character {} in host name", quote(s.substr(i, 1))));
    }
    out += c == '+' && part == Part::queryComponent ? ' ' : static_cast<char>(c);
    i++;
  }
  return out;
}

// Empty, or a colon followed by digits only.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Runs on the text before decoding, which is why '%' is in the list. '@' is there because
// parseAuthority splits at the last one, so earlier ones belong to the user info.
bool validUserinfo(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return isAlnum(c) || std::string_view("-._:~!$&'()*+,;=%@").find(ch) != std::string_view::npos;
  });
}

Error invalidPort(std::string_view colonPort) {
  return errorf("invalid port {} after host", quote(colonPort));
}

Result<std::string> parseHost(std::string_view host) {
  if (host.starts_with('[')) {
    // An IPv6 literal, perhaps with a zone ("[fe80::1%25en0]:502").
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return fail(errorf("missing ']' in host"));
    std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) return fail(invalidPort(colonPort));
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      // "[fe80::1%25en0]:502" is decoded in three pieces: "[fe80::1" by host rules, "%25en0" by
      // zone rules and "]:502" by host rules again, giving "[fe80::1%en0]:502".
      std::string out = TRY(unescape(host.substr(0, zone), Part::host));
      out += TRY(unescape(host.substr(zone, close - zone), Part::zone));
      out += TRY(unescape(host.substr(close), Part::host));
      return out;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) return fail(invalidPort(colonPort));
  }
  return unescape(host, Part::host);
}

Result<> parseAuthority(std::string_view authority, Url& url) {
  // The last "@" ends the user info, so "u:p@q@host" has the password "p@q". The host is parsed
  // before the user info is checked, so its error is the one reported when both are wrong.
  size_t at = authority.rfind('@');
  url.host = TRY(parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1)));
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return fail(errorf("net/url: invalid userinfo"));
  // The first colon splits, and it is looked for before decoding, so a "%3A" stays part of the
  // name. "u:a:b" gives the password "a:b"; "u:" gives an empty but present password, "u" gives
  // none.
  size_t colon = userinfo.find(':');
  url.user = TRY(unescape(userinfo.substr(0, colon), Part::userPassword));
  if (colon != std::string_view::npos) {
    url.password = TRY(unescape(userinfo.substr(colon + 1), Part::userPassword));
  }
  return {};
}

struct SchemeSplit {
  std::string_view scheme;
  std::string_view rest;
};

// A scheme is letters, then letters, digits, "+", "-" or ".", ended by ":".
// Anything else makes the whole text a path.
Result<SchemeSplit> splitScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); i++) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail(errorf("missing protocol scheme"));
      return SchemeSplit{raw.substr(0, i), raw.substr(i + 1)};
    }
    break;
  }
  return SchemeSplit{{}, raw};
}

bool firstSegmentHasColon(std::string_view path) {
  return path.substr(0, path.find('/')).find(':') != std::string_view::npos;
}

// Everything but the fragment.
Result<Url> parseReference(std::string_view raw) {
  if (std::any_of(raw.begin(), raw.end(), [](char c) { return c < ' ' || c == 0x7F; })) {
    return fail(errorf("net/url: invalid control character in URL"));
  }
  Url url;
  if (raw == "*") {
    url.path = "*";
    return url;
  }
  SchemeSplit split = TRY(splitScheme(raw));
  url.scheme = split.scheme;
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  std::string_view rest = split.rest;
  // The query is cut off before slashes are looked at, so a "/" or ":" inside it cannot affect the
  // tests below. forceQuery remembers a bare "?", which an empty rawQuery alone could not tell
  // from no query.
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.rawQuery = rest.substr(q + 1);
    url.forceQuery = url.rawQuery.empty();
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with('/')) {
    if (!url.scheme.empty()) {
      url.opaque = rest;  // "mailto:x": a rootless path after a scheme
      return url;
    }
    // "10.0.0.1:502" would otherwise read as a path that looks like a scheme.
    if (firstSegmentHasColon(rest)) {
      return fail(errorf("first path segment in URL cannot contain colon"));
    }
  }
  if ((!url.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    TRY(parseAuthority(authority.substr(0, slash), url));
  } else if (!url.scheme.empty() && rest.starts_with('/')) {
    url.omitHost = true;  // "scheme:/path" has no authority at all
  }
  url.path = TRY(unescape(rest, Part::path));
  return url;
}

}  // namespace

Result<Url> parseUrl(std::string_view text) {
  // The cut at the first "#" comes before everything else, so a "?" after it belongs to the
  // fragment. A failure in the reference quotes the text without the fragment, a failure in the
  // fragment quotes all of it.
  size_t hash = text.find('#');
  std::string_view reference = text.substr(0, hash);
  auto url = parseReference(reference);
  if (!url) return fail(wrapf(url.error(), "parse {}", quote(reference)));
  if (hash != std::string_view::npos) {
    auto fragment = unescape(text.substr(hash + 1), Part::fragment);
    if (!fragment) return fail(wrapf(fragment.error(), "parse {}", quote(text)));
    url->fragment = std::move(*fragment);
  }
  return url;
}

std::string queryEscape(std::string_view s) {
  return escape(s, Part::queryComponent);
}

std::string encodeQuery(std::vector<std::pair<std::string, std::string>> params) {
  // queryParam takes the first value of a name, so the order of equal names must survive the sort.
  std::stable_sort(params.begin(), params.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : params) {
    if (!out.empty()) out += '&';
    out += queryEscape(key) + '=' + queryEscape(value);
  }
  return out;
}

// In "[::1]" the text from the last colon is ":1]", which is no port, so nothing is cut and
// removing the brackets gives "::1". "[::1]:502" must lose ":502" first, or it would not end in a
// bracket.
std::string Url::hostname() const {
  std::string_view h = host;
  size_t colon = h.rfind(':');
  if (colon != std::string_view::npos && validOptionalPort(h.substr(colon))) {
    h = h.substr(0, colon);
  }
  if (h.starts_with('[') && h.ends_with(']')) h = h.substr(1, h.size() - 2);
  return std::string(h);
}

std::string Url::port() const {
  size_t colon = host.rfind(':');
  if (colon == std::string::npos || !validOptionalPort(std::string_view(host).substr(colon))) {
    return "";
  }
  return host.substr(colon + 1);
}

std::vector<std::pair<std::string, std::string>> Url::queryPairs() const {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string_view rest = rawQuery;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view item = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // A ";" is no separator, and a pair holding one is ambiguous: skipped.
    if (item.empty() || item.find(';') != std::string_view::npos) continue;
    // The first "=" splits, so "k=a=b" has the value "a=b", and an item without "=" gets an empty
    // value. Splitting comes before decoding so that "%3D" and "%26" stay data.
    size_t eq = item.find('=');
    auto key = unescape(item.substr(0, eq), Part::queryComponent);
    auto value = unescape(eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1),
                          Part::queryComponent);
    if (key && value) pairs.emplace_back(std::move(*key), std::move(*value));
  }
  return pairs;
}

std::optional<std::string> Url::queryParam(std::string_view name) const {
  for (auto& [key, value] : queryPairs()) {
    if (key == name) return std::move(value);
  }
  return std::nullopt;
}

// Pairs that queryPairs skips are absent here, so the result can hold fewer parameters than
// rawQuery; a bare "a" becomes "a=".
std::string Url::encodedQuery() const {
  return encodeQuery(queryPairs());
}

std::string Url::toString() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ':';
  if (!opaque.empty()) {
    out += opaque;
  } else {
    bool hasUser = !user.empty() || password.has_value();
    bool authority = false;
    if ((!scheme.empty() || !host.empty() || hasUser) && !(omitHost && host.empty() && !hasUser)) {
      authority = !host.empty() || !path.empty() || hasUser;
      if (authority) out += "//";
      if (hasUser) {
        out += escape(user, Part::userPassword);
        if (password) out += ':' + escape(*password, Part::userPassword);
        out += '@';
      }
      out += escape(host, Part::host);
    }
    std::string escapedPath = path == "*" ? path : escape(path, Part::path);
    // Without an authority in front, a leading "//" would read back as one.
    if (!authority && escapedPath.starts_with("//")) escapedPath.replace(1, 1, "%2F");
    if (!escapedPath.empty() && escapedPath[0] != '/' && !host.empty()) out += '/';
    // A relative path whose first segment holds a colon would read back as a scheme.
    if (out.empty() && firstSegmentHasColon(escapedPath)) out += "./";
    out += escapedPath;
  }
  if (forceQuery || !rawQuery.empty()) out += '?' + rawQuery;
  if (!fragment.empty()) out += '#' + escape(fragment, Part::fragment);
  return out;
}

std::string Url::redacted() const {
  // A password that is empty but present is masked as well. The mask goes into a copy, so this URL
  // keeps its own.
  if (!password) return toString();
  Url masked = *this;
  masked.password = "xxxxx";
  return masked.toString();
}

std::string redactURLText(std::string_view text) {
  const size_t authority = text.find("//");
  if (authority == std::string_view::npos) return std::string(text);
  const size_t start = authority + 2;
  const size_t end = std::min(text.find_first_of("/?#", start), text.size());
  const size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string_view::npos || at < start) return std::string(text);
  const size_t colon = text.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(text);
  return std::string(text.substr(0, colon + 1)) + "xxxxx" + std::string(text.substr(at));
}

}  // namespace korvane
