/*
 * Picks a client by URI scheme: the URI is parsed, the rows are searched in order and the first
 * match makes the client. Nothing is opened here, so connection errors surface at the caller's
 * Open.
 */
#include "cmd/factory.hpp"

#include <vector>

#include "base/text.hpp"
#include "base/url.hpp"
#include "proto/bacnet/client.hpp"
#include "proto/mbus/client.hpp"
#include "proto/modbus/client.hpp"

namespace korvane::cmd {

std::span<const ClientScheme> clientSchemes() {
  // One row per scheme, for example {"modbus+tcp", modbus::NewClient}.
  static const std::vector<ClientScheme> schemes = {
      {"modbus+tcp", modbus::NewClient}, {"modbus+rtu", modbus::NewClient},
      {"mbus+rtu", mbus::NewClient},     {"mbus+tcp", mbus::NewClient},
      {"bacnet+ip", bacnet::NewClient},
  };
  // The table is a static built on the first call, so the returned span stays valid after this
  // function ends.
  return schemes;
}

Result<std::unique_ptr<proto::Client>> newClientFromURI(std::string_view uri,
                                                        std::span<const ClientScheme> schemes) {
  auto url = parseUrl(uri);
  if (!url) return fail(usageError(wrapf(url.error(), "invalid URI {}", quote(uri))));
  for (const ClientScheme& s : schemes) {
    if (s.scheme == url->scheme) return s.make();
  }
  return fail(usageErrorf("unsupported scheme: {}", url->scheme));
}

}  // namespace korvane::cmd
