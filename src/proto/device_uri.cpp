/*
 * Turns the text of a device URI into a checked DeviceURI, or into an error that says how to write
 * it. Parse runs the stages in a fixed order and stops at the first failure: slips in the raw
 * text, the URL parser, the scheme's row in the table, parts a device URI does not take, the
 * device or host, and last the query. The row found for the scheme supplies the later checks with
 * their locator, default port, keys and example. The private constructor runs only after all of
 * them and relies on what they established.
 */
#include "proto/device_uri.hpp"

#include <fmt/format.h>

#include <vector>

#include "base/ascii.hpp"
#include "base/duration.hpp"
#include "base/numbers.hpp"
#include "base/suggest.hpp"
#include "base/text.hpp"
#include "platform/netaddr.hpp"
#include "proto/uri_schemes.hpp"

namespace korvane::proto {

namespace {

bool isSchemeName(std::string_view s) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (s.empty() || !letter(s[0])) return false;
  for (char c : s) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

std::string noScheme(std::string_view text) {
  if (text.starts_with('/')) {
    return fmt::format("no scheme: a serial device is written mbus+rtu://{} or modbus+rtu://{}",
                       text, text);
  }
  const char first = text.front();
  const bool hostLike = (first >= '0' && first <= '9') || (first >= 'a' && first <= 'z') ||
                        (first >= 'A' && first <= 'Z') || first == '[';
  if (!hostLike) return fmt::format("no scheme (e.g. {})", uriSchemes()[0].example);
  return fmt::format("no scheme: did you mean modbus+tcp://{}?", text);
}

// The schemes of the protocol `scheme` names ("modbus", "mbus+serial"),
// else the scheme closest to it.
std::vector<std::string_view> schemeGuesses(std::string_view scheme) {
  // Without a '+', find gives npos and substr keeps the whole text, so "modbus" matches every row
  // whose part before the '+' is "modbus".
  const std::string_view protocol = scheme.substr(0, scheme.find('+'));
  std::vector<std::string_view> names, guesses;
  for (const URIScheme& s : uriSchemes()) {
    names.push_back(s.name);
    if (s.name.substr(0, s.name.find('+')) == protocol) guesses.push_back(s.name);
  }
  // Spelling is compared only when no row shares the protocol; the result stays empty when nothing
  // is close enough.
  if (guesses.empty()) {
    if (auto guess = closestWord(scheme, names)) guesses.push_back(*guess);
  }
  return guesses;
}

std::string unknownScheme(std::string_view scheme) {
  std::string msg = fmt::format("unknown scheme {}", quote(scheme));
  if (auto guesses = schemeGuesses(scheme); !guesses.empty()) {
    // "a", "a or b", "a, b or c"
    const std::string_view last = guesses.back();
    guesses.pop_back();
    msg += guesses.empty()
               ? fmt::format(" (did you mean {}?)", last)
               : fmt::format(" (did you mean {} or {}?)", fmt::join(guesses, ", "), last);
  }
  return msg + "; the schemes are " + schemeNames();
}

// The slips that leave a text without a scheme the URL parser would see:
// "127.0.0.1:1502", "/dev/ttyUSB0", "localhost:502", "mbus+rtu:/dev/ttyUSB0".
std::optional<Error> schemeSlip(std::string_view text) {
  if (text.empty()) return errorf("empty URI (e.g. {})", uriSchemes()[0].example);
  const size_t colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  if (colon == std::string_view::npos || !isSchemeName(name)) return Error(noScheme(text));
  const std::string_view rest = text.substr(colon + 1);
  // An unknown scheme followed by "//" passes too; Parse reports it once the URL is split.
  if (rest.starts_with("//")) return std::nullopt;
  const URIScheme* scheme = findURIScheme(asciiLower(name));
  if (scheme == nullptr) {
    // "localhost:502" is a host and port; "modbus:x" a scheme we do not know.
    if (name.find('+') == std::string_view::npos) return Error(noScheme(text));
    return Error(unknownScheme(asciiLower(name)));
  }
  std::string_view device = rest;
  while (device.starts_with('/')) device.remove_prefix(1);
  const std::string_view slashes = scheme->locator == Locator::Serial ? ":///" : "://";
  return errorf("no \"//\" after the scheme: did you mean {}{}{}?", name, slashes, device);
}

Result<> checkSerial(const Url& url, const URIScheme& scheme) {
  if (!url.host.empty()) {
    return fail(errorf(
        "host {} in a serial URI: the device path follows three slashes (did you mean {}:///{}{}?)",
        quote(url.host), scheme.name, url.host, url.path));
  }
  if (url.path.empty() || url.path == "/") {
    return fail(errorf("no serial device: name it after three slashes (e.g. {})", scheme.example));
  }
  return {};
}

// The port as written, else the scheme's default.
Result<std::string> checkNetwork(const Url& url, const URIScheme& scheme) {
  if (url.hostname().empty()) return fail(errorf("no host (e.g. {})", scheme.example));
  if (!url.path.empty() && url.path != "/") {
    return fail(errorf("path {} in a network URI: it names a host and port only (e.g. {})",
                       quote(url.path), scheme.example));
  }
  std::string port = url.port();
  if (port.empty()) {
    // "host:" and "host" both give an empty port; only the second may take the default, so the
    // trailing colon is looked for first.
    if (url.host.ends_with(':')) return fail(errorf("empty port (e.g. {})", scheme.example));
    if (scheme.defaultPort.empty()) {
      return fail(errorf("no port: {} needs one (e.g. {})", scheme.name, scheme.example));
    }
    return std::string(scheme.defaultPort);
  }
  // The 16-bit limit refuses 65536 and above, while 0 parses and needs its own test.
  const auto n = parseUint(port, 10, 16);
  if (!n || *n == 0) return fail(errorf("invalid port {} (must be 1-65535)", quote(port)));
  return port;
}

std::string keyNames(const URIScheme& scheme) {
  std::string out;
  for (const URIKey& k : scheme.keys) {
    if (!out.empty()) out += ", ";
    out += k.name;
  }
  return out;
}

const URIKey* findKey(const URIScheme& scheme, std::string_view name) {
  for (const URIKey& k : scheme.keys) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

// Every key declared and every value one its key takes; an empty value
// counts as absent.
Result<> checkQuery(const Url& url, const URIScheme& scheme) {
  const auto pairs = url.queryPairs();
  // Counts the non-empty stretches between ampersands, to compare with the pairs the parser made.
  // "unit=1&&timeout=3s" counts 2, as the empty stretch in the middle has its '&' at position 0. A
  // different number of pairs means some item was not read as one, and the query is refused
  // instead of losing it silently.
  size_t items = 0;
  for (std::string_view rest = url.rawQuery; !rest.empty();) {
    const size_t amp = rest.find('&');
    if (amp != 0) ++items;
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
  }
  if (pairs.size() != items) {
    return fail(errorf("invalid query {}: write key=value pairs joined by &", quote(url.rawQuery)));
  }
  // Goes through the pairs, not the declared keys, so a repeated key has each of its values
  // checked, although Param later returns just the first.
  for (const auto& [name, value] : pairs) {
    const URIKey* key = findKey(scheme, name);
    if (key == nullptr) {
      std::vector<std::string_view> names;
      for (const URIKey& k : scheme.keys) names.push_back(k.name);
      std::string msg = fmt::format("unknown parameter {}", quote(name));
      if (auto guess = closestWord(name, names)) msg += fmt::format(" (did you mean {}?)", *guess);
      return fail(errorf("{}; {} takes {}", msg, scheme.name, keyNames(scheme)));
    }
    if (!value.empty()) TRY(key->check(name, value));
  }
  return {};
}

// What the reason of a failed parse may show of `text`: never its password.
Error parseFailure(std::string_view text, const Error& err) {
  // An error may quote the text it failed on, so when redaction changes something the redacted
  // form is parsed again for its error. If that form parses, the fault lay in what was hidden, and
  // only a general message is left.
  const std::string shown = redactURLText(text);
  if (shown == text) return err;
  auto again = parseUrl(shown);
  return again ? Error("invalid URI") : again.error();
}

}  // namespace

// Reads the members, since the parameters have been moved from by now. An empty port marks a
// serial device and leaves hostPort_ empty. value() has no error path here: checkQuery must have
// accepted timeout= beforehand.
DeviceURI::DeviceURI(std::string text, Url url, std::string port)
    : text_(std::move(text)), url_(std::move(url)), port_(std::move(port)) {
  if (!port_.empty()) hostPort_ = platform::joinHostPort(url_.hostname(), port_);
  if (const std::string t = url_.query("timeout"); !t.empty()) timeout_ = parseDuration(t).value();
}

Result<DeviceURI> DeviceURI::Parse(std::string_view text) {
  if (auto slip = schemeSlip(text)) return fail(*slip);
  auto parsed = parseUrl(text);
  if (!parsed) return fail(parseFailure(text, parsed.error()));
  Url url = std::move(*parsed);
  const URIScheme* scheme = findURIScheme(url.scheme);
  if (scheme == nullptr) return fail(errorf("{}", unknownScheme(url.scheme)));
  if (!url.user.empty() || url.password) {
    return fail(errorf("a device URI takes no user name or password"));
  }
  if (!url.fragment.empty()) return fail(errorf("a device URI takes no fragment (#...)"));
  std::string port;
  if (scheme->locator == Locator::Serial) {
    TRY(checkSerial(url, *scheme));
  } else {
    port = TRY(checkNetwork(url, *scheme));
  }
  TRY(checkQuery(url, *scheme));
  // The URL is moved out here, so any further check belongs above this line.
  return DeviceURI(std::string(text), std::move(url), std::move(port));
}

Result<DeviceURI> DeviceURI::ParseGiven(std::string_view text) {
  auto uri = Parse(text);
  // The text is quoted back to the user, hence redacted here as well.
  if (!uri) return fail(wrapf(uri.error(), "invalid URI {}", quote(redactURLText(text))));
  return uri;
}

}  // namespace korvane::proto
