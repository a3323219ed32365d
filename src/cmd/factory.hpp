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

// A client for `uri`, not yet opened. A URI that does not parse or has a
// scheme missing from `schemes` is a usage error.
Result<std::unique_ptr<proto::Client>> newClientFromURI(
    std::string_view uri, std::span<const ClientScheme> schemes = clientSchemes());

}  // namespace korvane::cmd
