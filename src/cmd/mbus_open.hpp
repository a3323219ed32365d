#pragma once

// Opening the M-Bus client that scan and set-address work on directly.

#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "proto/mbus/client.hpp"

namespace korvane::cmd {

// An open client for `uri`, its gateway connection bounded by 5 s; a URI
// that does not parse is a usage error, a failed open "open: <why>".
Result<std::unique_ptr<mbus::Client>> openMBus(std::string_view uri);

}  // namespace korvane::cmd
