/*
 * Picks a protocol client by the scheme of a device URI: parseDeviceURI checks the text, then
 * newClient walks a table of schemes and calls the maker in the matching row. Both report bad
 * input as a usage error, the kind Main turns into status 2.
 */
#include "cmd/factory.hpp"

#include <vector>

#include "base/text.hpp"
#include "proto/bacnet/client.hpp"
#include "proto/mbus/client.hpp"
#include "proto/modbus/client.hpp"
#include "proto/wmbus/client.hpp"

namespace korvane::cmd {

// The table is built on the first call and lives until the program ends, so the returned span
// stays valid.
std::span<const ClientScheme> clientSchemes() {
  // One row per scheme, for example {"modbus+tcp", modbus::NewClient}.
  static const std::vector<ClientScheme> schemes = {
      {"modbus+tcp", modbus::NewClient},     {"modbus+rtu", modbus::NewClient},
      {"modbus+rtu+tcp", modbus::NewClient}, {"mbus+rtu", mbus::NewClient},
      {"mbus+tcp", mbus::NewClient},         {"bacnet+ip", bacnet::NewClient},
      {"wmbus+rtu", wmbus::NewClient},       {"wmbus+file", wmbus::NewClient},
  };
  return schemes;
}

Result<proto::DeviceURI> parseDeviceURI(std::string_view text) {
  auto uri = proto::DeviceURI::ParseGiven(text);
  if (!uri) return fail(usageError(uri.error()));
  return uri;
}

Result<std::unique_ptr<proto::Client>> newClient(const proto::DeviceURI& uri,
                                                 std::span<const ClientScheme> schemes) {
  // The comparison is exact, so "modbus+rtu" does not catch "modbus+rtu+tcp"; with duplicate rows
  // the first would win.
  for (const ClientScheme& s : schemes) {
    if (s.scheme == uri.Scheme()) return s.make();
  }
  return fail(usageErrorf("unsupported scheme: {}", uri.Scheme()));
}

}  // namespace korvane::cmd
