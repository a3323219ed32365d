#pragma once

// CRC-16/MODBUS, the checksum of RTU frames: initial value 0xFFFF, reflected
// polynomial 0xA001, no final XOR, sent low byte first.

#include <cstdint>
#include <span>
#include <vector>

namespace korvane::modbus {

uint16_t crc16Modbus(std::span<const uint8_t> bytes);

// Appends the CRC of everything in `frame`, low byte first.
void appendCRC(std::vector<uint8_t>& frame);

// True when the last two bytes (low byte first) are the CRC of the bytes
// before them; a frame shorter than 3 bytes never is.
bool verifyCRC(std::span<const uint8_t> frame);

}  // namespace korvane::modbus
