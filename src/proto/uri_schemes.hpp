#pragma once

// The device URI schemes this program speaks, each with the query keys it
// takes and what their values may be. DeviceURI::Parse checks every URI
// against this table where the URI comes in, so a protocol reads settings
// that were declared and checked once; a key a scheme does not declare is
// refused with a "did you mean".
//
// A protocol that takes a new key declares it in its scheme's row in
// uri_schemes.cpp; the protocol modules never see each other's keys.

#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace korvane::proto {

// How a URI names its device.
enum class Locator {
  Network,  // scheme://HOST[:PORT]
  Serial,   // scheme:///dev/ttyUSB0 (the path after three slashes)
};

// A query key and the values it takes.
struct URIKey {
  std::string_view name;
  // nothing when `value` (never empty) is one this key takes, else the
  // reason: `invalid baud "abc" (e.g. 2400, 9600)`.
  Result<> (*check)(std::string_view name, std::string_view value);
};

struct URIScheme {
  std::string_view name;  // lower case
  Locator locator;
  std::string_view defaultPort;  // of a network scheme; empty when the port must be written
  std::span<const URIKey> keys;
  std::string_view example;  // a URI of this scheme, for messages
};

// Every scheme, in the order messages list them.
std::span<const URIScheme> uriSchemes();
// The scheme called `name` (lower case), or nullptr.
const URIScheme* findURIScheme(std::string_view name);
// "modbus+tcp, modbus+rtu, ...".
std::string schemeNames();

}  // namespace korvane::proto
