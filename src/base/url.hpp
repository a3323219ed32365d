#pragma once

// URL parsing for device URIs ("modbus+tcp://10.0.0.1:502?unit=1",
// "mbus+rtu:///dev/ttyUSB0?baud=2400", "nats://user:pw@host:4222").
// Error texts read like `parse "x": first path segment in URL cannot contain colon`.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace korvane {

struct Url {
  std::string scheme;                   // lower case; empty when the text has none
  std::string opaque;                   // "mailto:x" style remainder (no "//")
  std::string user;                     // decoded
  std::optional<std::string> password;  // decoded
  std::string host;                     // "host:port", decoded ("[::1]:502" keeps brackets)
  std::string path;                     // decoded
  std::string rawQuery;
  std::string fragment;     // decoded
  bool forceQuery = false;  // a "?" with nothing after it
  bool omitHost = false;    // "scheme:/path": no "//" authority was written

  // Host without port (brackets removed), and the port text (empty when none).
  std::string hostname() const;
  std::string port() const;

  // First value of query parameter `name` (decoded); nullopt when absent.
  std::optional<std::string> queryParam(std::string_view name) const;
  // First value, or "" when absent.
  std::string query(std::string_view name) const { return queryParam(name).value_or(""); }
  // All parameters in order of appearance (decoded). Pairs split at "&" only;
  // pairs holding a ";" or a bad escape are skipped.
  std::vector<std::pair<std::string, std::string>> queryPairs() const;
  // The query re-encoded with parameters sorted by name (stable for equal names).
  std::string encodedQuery() const;

  // The URL written back as text. The decoded path is escaped anew, so an
  // escaped "/" ("%2F") comes back as "/".
  std::string toString() const;
  // The same with the password, if any, replaced by "xxxxx".
  std::string redacted() const;
};

Result<Url> parseUrl(std::string_view text);

// `text` with the password of "scheme://user:password@host" replaced by
// "xxxxx", for messages about a text that may not parse.
std::string redactURLText(std::string_view text);

// Percent-encoding as used in queries ("a b" -> "a+b").
std::string queryEscape(std::string_view s);

// "k=v&..." with the parameters sorted by name (stable for equal names) and
// escaped, as Url::encodedQuery writes them; for rewriting a URI's query.
std::string encodeQuery(std::vector<std::pair<std::string, std::string>> params);

}  // namespace korvane
