#pragma once

// The BACnet network layer header (NPDU) around an APDU.

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace korvane::bacnet {

// Version 0x01, control 0x04 (reply expected) or 0x00, then the APDU; no
// network addresses are written.
std::vector<uint8_t> encodeNPDU(bool expectingReply, std::span<const uint8_t> apdu);
// The APDU inside an NPDU, skipping any destination, source and hop count.
// The result views `npdu`.
Result<std::span<const uint8_t>> decodeNPDU(std::span<const uint8_t> npdu);

}  // namespace korvane::bacnet
