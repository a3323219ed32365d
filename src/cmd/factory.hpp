#pragma once

// Builds the protocol client a device URI's scheme calls for. Each protocol
// module adds its schemes as rows of the table in factory.cpp.

#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "proto/client.hpp"

namespace korvane::cmd {

struct ClientScheme {
  std::string_view scheme;                               // lower case
  std::function<std::unique_ptr<proto::Client>()> make;  // a client not yet opened
};

// The schemes this program speaks.
std::span<const ClientScheme> clientSchemes();

// The device URI a user gave, parsed once at the edge; one that does not
// parse is the usage error "invalid URI "x": ...".
Result<proto::DeviceURI> parseDeviceURI(std::string_view text);

// A client for `uri`, not yet opened; a scheme missing from `schemes` is a
// usage error.
Result<std::unique_ptr<proto::Client>> newClient(
    const proto::DeviceURI& uri, std::span<const ClientScheme> schemes = clientSchemes());

}  // namespace korvane::cmd
