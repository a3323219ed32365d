#pragma once

// The BACnet/IP virtual link layer (BVLC) header of every datagram, and the
// unwrapping of a whole datagram down to its APDU.

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "proto/bacnet/npdu.hpp"

namespace korvane::bacnet {

// BVLC functions: the one we send, and the ones we accept on receipt.
inline constexpr uint8_t bvlcForwardedNPDU = 0x04;
inline constexpr uint8_t bvlcOriginalUnicastNPDU = 0x0A;
inline constexpr uint8_t bvlcOriginalBroadcastNPDU = 0x0B;

// 0x81, the function, the datagram length (big-endian), then the NPDU.
std::vector<uint8_t> encodeBVLC(uint8_t function, std::span<const uint8_t> npdu);
// The NPDU carried by a datagram; views `datagram`.
Result<std::span<const uint8_t>> decodeBVLC(std::span<const uint8_t> datagram);
// decodeBVLC then decodeNPDU: the APDU of a datagram; views `datagram`.
Result<std::span<const uint8_t>> decodeFrame(std::span<const uint8_t> datagram);
// The same with the source a router put on it.
Result<NPDU> decodeFrameWithSource(std::span<const uint8_t> datagram);

}  // namespace korvane::bacnet
