/*
 * Declares the URI schemes as a constant table: each row ties a scheme name to the way it locates
 * a device, its default port and the query keys it accepts. A key pairs a name with a check
 * function, which returns nothing for a good value, or an error with the key's name, the quoted
 * value and what would do. The checks only judge; no parsed value comes back from them. Lookups
 * hand out a view of the table or a pointer into it, so nothing they return has to be freed.
 */
#include "proto/uri_schemes.hpp"

#include <fmt/format.h>

#include <array>

#include "base/ascii.hpp"
#include "base/duration.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "proto/bacnet_address.hpp"

namespace korvane::proto {

namespace {

// A decimal number from lo to hi, or "invalid <name> "x" (must be lo-hi)".
template <uint64_t lo, uint64_t hi>
Result<> number(std::string_view name, std::string_view value) {
  // Parsed as 64 bits, the width of the template bounds, so 70000 for a key that ends at 65534
  // fails the range test instead of being cut down to a number that fits.
  const auto n = parseUint(value, 10, 64);
  if (n && *n >= lo && *n <= hi) return {};
  return fail(errorf("invalid {} {} (must be {}-{})", name, quote(value), lo, hi));
}

// A duration above zero: a zero or negative wait would not wait, or wait for ever.
Result<> positiveDuration(std::string_view name, std::string_view value,
                          std::string_view examples) {
  const auto d = parseDuration(value);
  if (!d) return fail(wrapf(d.error(), "invalid {} {} (e.g. {})", name, quote(value), examples));
  // Text that is no duration has already failed with the parser's own reason wrapped in. What
  // remains is a real duration of zero or less, which needs a message of its own.
  if (*d <= Duration::zero()) {
    return fail(errorf("invalid {} {}: must be above 0 (e.g. {})", name, quote(value), examples));
  }
  return {};
}

Result<> timeout(std::string_view name, std::string_view value) {
  return positiveDuration(name, value, "3s, 500ms");
}

Result<> pace(std::string_view name, std::string_view value) {
  return positiveDuration(name, value, "100ms");
}

Result<> baud(std::string_view name, std::string_view value) {
  const auto n = parseUint(value, 10, 32);
  // The range is the whole test, with no list of usual rates: 12345 passes, 49 does not.
  if (n && *n >= 50 && *n <= 4'000'000) return {};
  return fail(
      errorf("invalid {} {} (bits per second, e.g. 2400, 9600, 19200)", name, quote(value)));
}

Result<> parity(std::string_view name, std::string_view value) {
  // Folded for the comparison only, so "e" and "Even" pass as well. The URI keeps its own
  // spelling, and code that acts on the value has to allow for either case.
  const std::string p = asciiUpper(value);
  for (std::string_view known : {"E", "O", "N", "EVEN", "ODD", "NONE"}) {
    if (p == known) return {};
  }
  return fail(errorf("invalid {} {} (must be E, O or N)", name, quote(value)));
}

Result<> stopBits(std::string_view name, std::string_view value) {
  // Compared as text, not as a number, so "01" is refused.
  if (value == "1" || value == "2") return {};
  return fail(errorf("invalid {} {} (must be 1 or 2)", name, quote(value)));
}

// A label the service's topics may use ({{.Address}}), taken as written.
Result<> label(std::string_view, std::string_view) {
  return {};
}

// Keys that several schemes take are declared once and copied into their arrays, so a changed
// check reaches each scheme that lists the key.
constexpr URIKey timeoutKey{"timeout", timeout};
constexpr URIKey addressKey{"address", label};
constexpr URIKey unitKey{"unit", number<0, 255>};
constexpr URIKey baudKey{"baud", baud};
constexpr URIKey dataKey{"data", number<5, 8>};
constexpr URIKey parityKey{"parity", parity};
constexpr URIKey stopKey{"stop", stopBits};
// Unused registers or bits one Modbus request may bridge.
constexpr URIKey mergeGapKey{"merge_gap", number<0, 1999>};

// Serves modbus+rtu+tcp as well: that scheme is reached over the network, so it declares no baud,
// data, parity or stop.
constexpr std::array modbusTCPKeys{unitKey, timeoutKey, mergeGapKey, addressKey};
constexpr std::array modbusRTUKeys{baudKey, dataKey,    parityKey,   stopKey,
                                   unitKey, timeoutKey, mergeGapKey, addressKey};
constexpr std::array mbusRTUKeys{baudKey, dataKey, parityKey, stopKey, timeoutKey, addressKey};
constexpr std::array mbusTCPKeys{timeoutKey, addressKey};
// One device instance, or a range of them to look for ("1-100").
Result<> deviceInstances(std::string_view name, std::string_view value) {
  // The search starts at the second character, so a leading "-" is left in the number and not
  // taken for the range sign. "1-100" splits at 1 into "1" and "100"; "7" has no dash, and substr
  // then yields the whole text.
  const size_t dash = value.find('-', 1);
  const auto low = parseUint(value.substr(0, dash), 10, 32);
  const auto high =
      dash == std::string_view::npos ? low : parseUint(value.substr(dash + 1), 10, 32);
  // A single instance has low equal to high and passes the order test; "100-1" fails it. Testing
  // the upper end against the limit covers the lower one too.
  if (low && high && *low <= *high && *high <= 4194302) return {};
  return fail(errorf("invalid {} {} (must be 0-4194302, or a range LOW-HIGH)", name, quote(value)));
}

// A MAC address behind a router: 0-255 (MS/TP) or octets in hex.
Result<> macAddress(std::string_view name, std::string_view value) {
  // Only whether the text parses counts here; the parsed address is dropped.
  if (bacnet::parseMAC(value)) return {};
  return fail(
      errorf("invalid {} {} (a MAC address: 0-255 for MS/TP, or octets in hex such as "
             "c0:a8:01:02:ba:c0)",
             name, quote(value)));
}

// A BBMD's time to live for our registration, in whole seconds as BVLC carries it.
Result<> timeToLive(std::string_view name, std::string_view value) {
  const auto d = parseDuration(value);
  // Compared as durations, so the unit written does not matter: 2m is 120 seconds and passes,
  // while 500ms is less than one whole second and is refused.
  if (d && *d >= std::chrono::seconds(1) && *d <= std::chrono::seconds(65535)) return {};
  return fail(
      errorf("invalid {} {} (a time to live of 1s to 65535s, e.g. 60s)", name, quote(value)));
}

// The bbmd value goes through label and so is not looked at here. A check sees one name and one
// value, so a rule that ties two keys together, such as ttl to bbmd, cannot be expressed in this
// table.
constexpr std::array bacnetKeys{
    URIKey{"device", deviceInstances},
    timeoutKey,
    URIKey{"pace", pace},
    URIKey{"retries", number<0, 10>},
    URIKey{"dnet", number<1, 65534>},
    URIKey{"dadr", macAddress},
    URIKey{"bbmd", label},
    URIKey{"ttl", timeToLive},
    addressKey,
};

Result<> receiver(std::string_view name, std::string_view value) {
  const std::string r = asciiLower(value);
  if (r == "im871a" || r == "amb8465") return {};
  return fail(errorf("invalid {} {} (must be im871a or amb8465)", name, quote(value)));
}

Result<> linkMode(std::string_view name, std::string_view value) {
  const std::string m = asciiLower(value);
  // Both orders of the pair are spelled out because the text is compared whole; a space after the
  // comma makes it invalid.
  if (m == "t1" || m == "c1" || m == "c1,t1" || m == "t1,c1") return {};
  return fail(errorf("invalid {} {} (must be t1, c1 or c1,t1)", name, quote(value)));
}

Result<> silentAfter(std::string_view name, std::string_view value) {
  return positiveDuration(name, value, "15m, 1h");
}

constexpr URIKey keysKey{"keys", label};  // a path, opened and checked by the wmbus module
constexpr URIKey silentAfterKey{"silent_after", silentAfter};
constexpr std::array wmbusRTUKeys{URIKey{"receiver", receiver},
                                  URIKey{"mode", linkMode},
                                  keysKey,
                                  timeoutKey,
                                  silentAfterKey,
                                  addressKey};
constexpr std::array wmbusFileKeys{keysKey, timeoutKey, silentAfterKey, addressKey};

// The key arrays have static storage, so the spans in these rows stay valid for the whole run. An
// empty port on a network row means the URI has to write one.
constexpr std::array schemes{
    URIScheme{"modbus+tcp", Locator::Network, "502", modbusTCPKeys,
              "modbus+tcp://192.168.1.10:502?unit=1"},
    URIScheme{"modbus+rtu", Locator::Serial, "", modbusRTUKeys,
              "modbus+rtu:///dev/ttyUSB0?baud=9600&unit=1"},
    URIScheme{"modbus+rtu+tcp", Locator::Network, "", modbusTCPKeys,
              "modbus+rtu+tcp://192.168.1.20:4001?unit=1"},
    URIScheme{"mbus+rtu", Locator::Serial, "", mbusRTUKeys,
              "mbus+rtu:///dev/ttyUSB0?baud=2400&parity=E"},
    URIScheme{"mbus+tcp", Locator::Network, "", mbusTCPKeys, "mbus+tcp://10.0.0.5:10001"},
    URIScheme{"bacnet+ip", Locator::Network, "47808", bacnetKeys,
              "bacnet+ip://192.168.20.171?device=1"},
    URIScheme{"wmbus+rtu", Locator::Serial, "", wmbusRTUKeys,
              "wmbus+rtu:///dev/ttyUSB0?receiver=im871a&mode=t1"},
    URIScheme{"wmbus+file", Locator::Serial, "", wmbusFileKeys, "wmbus+file:///dev/stdin"},
};

}  // namespace

std::span<const URIScheme> uriSchemes() {
  return schemes;
}

const URIScheme* findURIScheme(std::string_view name) {
  for (const URIScheme& s : schemes) {
    // Whole names are compared, so "modbus+rtu" does not match the row of "modbus+rtu+tcp". The
    // case has to match too.
    if (s.name == name) return &s;
  }
  return nullptr;
}

std::string schemeNames() {
  std::string out;
  for (const URIScheme& s : schemes) {
    // An empty result marks the first name, which takes no separator before it.
    if (!out.empty()) out += ", ";
    out += s.name;
  }
  return out;
}

}  // namespace korvane::proto
