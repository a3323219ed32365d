#pragma once

// BACnet/IP device URIs:
//
//   bacnet+ip://HOST[:PORT][/PATH]?device=N[&timeout=3s][&pace=100ms][&retries=2]
//                                 [&dnet=NET&dadr=MAC][&bbmd=HOST[:PORT]][&ttl=60s]
//
// The device instance is required: the client checks it against the
// device's I-Am before it reads anything. A device behind a router is
// reached through the router at HOST, by the route its I-Am gave or by the
// one dnet= and dadr= give. Discovery takes no device, or a range of them
// (device=LOW-HIGH).

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "proto/bacnet/npdu.hpp"
#include "proto/device_uri.hpp"
#include "proto/objectref.hpp"

namespace korvane::bacnet {

inline constexpr std::string_view defaultPort = "47808";
// Slow devices drop requests that come faster than this.
inline constexpr Duration minPace = std::chrono::milliseconds(10);

// The device instances a Who-Is asks for.
struct DeviceRange {
  uint32_t low = 0, high = 0;
  bool operator==(const DeviceRange&) const = default;
};

struct URIConfig {
  std::string hostport;  // "host:port"
  uint32_t device = 0;
  // Discovery only: the instances to look for; nullopt for every device.
  std::optional<DeviceRange> range{};
  // dnet= and dadr=: the device's network and MAC behind the router.
  std::optional<NetAddress> route{};
  // bbmd=: "host:port" of the BBMD to register with as a foreign device,
  // for ttl= (60s).
  std::optional<std::string> bbmd{};
  Duration ttl = std::chrono::seconds(60);
  Duration timeout = std::chrono::seconds(3);      // one attempt's wait for its reply
  Duration pace = std::chrono::milliseconds(100);  // minimum interval between sends
  int retries = 2;                                 // extra attempts after the first
};

// What the URI must say of the device: one instance (to read it), or any
// number of them (to discover them).
enum class Devices { One, Any };

// The BACnet settings of `uri`.
Result<URIConfig> parseURI(const proto::DeviceURI& uri, Devices devices = Devices::One);

}  // namespace korvane::bacnet
