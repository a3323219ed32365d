#pragma once

// Opening the M-Bus client that scan and set-address work on directly.

#include <memory>

#include "base/error.hpp"
#include "proto/device_uri.hpp"
#include "proto/mbus/client.hpp"

namespace korvane::cmd {

// An open client for `uri`, its gateway connection bounded by 5 s; fails
// with "open: <why>".
Result<std::unique_ptr<mbus::Client>> openMBus(const proto::DeviceURI& uri);

}  // namespace korvane::cmd
