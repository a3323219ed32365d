#pragma once

// The BACnet/IP virtual link layer (BVLC) header of every datagram, and the
// unwrapping of a whole datagram down to its APDU.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "platform/netaddr.hpp"
#include "proto/bacnet/npdu.hpp"

namespace korvane::bacnet {

// BVLC functions: the ones we send, and the ones we accept on receipt.
inline constexpr uint8_t bvlcResult = 0x00;
inline constexpr uint8_t bvlcForwardedNPDU = 0x04;
inline constexpr uint8_t bvlcRegisterForeignDevice = 0x05;
inline constexpr uint8_t bvlcDistributeBroadcastToNetwork = 0x09;
inline constexpr uint8_t bvlcOriginalUnicastNPDU = 0x0A;
inline constexpr uint8_t bvlcOriginalBroadcastNPDU = 0x0B;

// 0x81, the function, the datagram length (big-endian), then the NPDU.
std::vector<uint8_t> encodeBVLC(uint8_t function, std::span<const uint8_t> npdu);
// The NPDU carried by a datagram; views `datagram`.
Result<std::span<const uint8_t>> decodeBVLC(std::span<const uint8_t> datagram);
// decodeBVLC then decodeNPDU: the APDU of a datagram; views `datagram`.
Result<std::span<const uint8_t>> decodeFrame(std::span<const uint8_t> datagram);
// A datagram's APDU with the source a router put on it and, for a
// broadcast a BBMD forwarded, the B/IP address of the device that sent it.
struct Frame {
  std::span<const uint8_t> apdu;  // views the datagram
  std::optional<NetAddress> source{};
  std::optional<platform::Ipv4Addr> origin{};
};
Result<Frame> decodeFrameWithSource(std::span<const uint8_t> datagram);

// Register-Foreign-Device for `ttlSeconds`.
std::vector<uint8_t> encodeRegisterForeignDevice(uint16_t ttlSeconds);
// The result code of a BVLC-Result (0 for success), or nullopt for any
// other datagram.
std::optional<uint16_t> decodeBVLCResult(std::span<const uint8_t> datagram);

}  // namespace korvane::bacnet
