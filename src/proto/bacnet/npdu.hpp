#pragma once

// The BACnet network layer header (NPDU) around an APDU, with the network
// addresses that reach a device behind a router: the destination (DNET,
// DADR) a request carries to the router, and the source (SNET, SADR) the
// router puts on the device's answer.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "proto/bacnet_address.hpp"

namespace korvane::bacnet {

// Version 0x01, control 0x04 (reply expected) or 0x00, with `destination`
// the DNET, DLEN, DADR and a hop count of 255, then the APDU. A global
// destination carries no DADR.
std::vector<uint8_t> encodeNPDU(bool expectingReply, std::span<const uint8_t> apdu,
                                const std::optional<NetAddress>& destination = std::nullopt);

struct NPDU {
  std::span<const uint8_t> apdu;       // views the NPDU
  std::optional<NetAddress> source{};  // SNET and SADR, when a router sent it on
};
// The APDU inside an NPDU with its source, skipping any destination and
// hop count. A source must name a network (not 0 or 65535) and a MAC of
// 1-18 octets.
Result<NPDU> decodeNPDUWithSource(std::span<const uint8_t> npdu);
// The APDU alone.
Result<std::span<const uint8_t>> decodeNPDU(std::span<const uint8_t> npdu);

}  // namespace korvane::bacnet
