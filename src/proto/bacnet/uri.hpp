#pragma once

// BACnet/IP device URIs:
//
//   bacnet+ip://HOST[:PORT][/PATH]?device=N[&timeout=3s][&pace=100ms][&retries=2]
//
// The device instance is required: the client checks it against the
// device's I-Am before it reads anything.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "proto/device_uri.hpp"
#include "proto/objectref.hpp"

namespace korvane::bacnet {

inline constexpr std::string_view defaultPort = "47808";
// Slow devices drop requests that come faster than this.
inline constexpr Duration minPace = std::chrono::milliseconds(10);

struct URIConfig {
  std::string hostport;  // "host:port"
  uint32_t device = 0;
  Duration timeout = std::chrono::seconds(3);      // one attempt's wait for its reply
  Duration pace = std::chrono::milliseconds(100);  // minimum interval between sends
  int retries = 2;                                 // extra attempts after the first
};

// The BACnet settings of `uri`.
Result<URIConfig> parseURI(const proto::DeviceURI& uri);

}  // namespace korvane::bacnet
