/*
 * Computes the checksum bit by bit, without a table, and uses the same routine to append it and to
 * check it.
 */
#include "proto/modbus/crc.hpp"

namespace korvane::modbus {

uint16_t crc16Modbus(std::span<const uint8_t> bytes) {
  uint16_t crc = 0xFFFF;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; i++) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

void appendCRC(std::vector<uint8_t>& frame) {
  const uint16_t crc = crc16Modbus(frame);
  frame.push_back(static_cast<uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
}

bool verifyCRC(std::span<const uint8_t> frame) {
  // Besides requiring a byte to check, this keeps the subtraction below from wrapping around.
  if (frame.size() < 3) return false;
  const size_t n = frame.size() - 2;
  const uint16_t got = static_cast<uint16_t>(frame[n] | (frame[n + 1] << 8));
  return got == crc16Modbus(frame.first(n));
}

}  // namespace korvane::modbus
