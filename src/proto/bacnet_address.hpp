#pragma once

// Where a BACnet device sits behind a router: its network number and its
// MAC address there, as URIs (dnet=, dadr=), the scan and the network
// layer write them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::bacnet {

struct NetAddress {
  uint16_t net = 0;
  std::vector<uint8_t> mac{};  // one octet on MS/TP

  bool operator==(const NetAddress&) const = default;
};

// Every network, for a Who-Is that routers pass on.
inline constexpr uint16_t globalNetwork = 0xFFFF;
// The longest MAC address a network layer carries.
inline constexpr size_t maxMACLength = 18;

// "5" for one octet, "c0:a8:01:02:ba:c0" for more.
std::string macText(std::span<const uint8_t> mac);
// The inverse of macText, also taking "0x0a"; nullopt for anything else.
std::optional<std::vector<uint8_t>> parseMAC(std::string_view text);

}  // namespace korvane::bacnet
