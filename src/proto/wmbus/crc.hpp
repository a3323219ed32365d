#pragma once

// The EN 13757-4 CRC: polynomial 0x3D65, initial value 0, the result
// complemented. It checks the link layer's blocks, an ELL payload and the
// format signature of a compact frame.

#include <cstdint>
#include <span>

namespace korvane::wmbus {

uint16_t crc16(std::span<const uint8_t> data);

}  // namespace korvane::wmbus
