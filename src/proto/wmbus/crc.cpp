/*
 * Computes the CRC a byte at a time from a table built at compile time.
 */
#include "proto/wmbus/crc.hpp"

#include <array>

namespace korvane::wmbus {
namespace {

constexpr uint16_t kPolynomial = 0x3D65;

constexpr std::array<uint16_t, 256> makeTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    auto c = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      // For entry 1, seven shifts bring the bit to 0x8000 and the eighth pushes it out, leaving
      // the polynomial 0x3D65.
      c = (c & 0x8000) != 0 ? static_cast<uint16_t>(c << 1 ^ kPolynomial)
                            : static_cast<uint16_t>(c << 1);
    }
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kTable = makeTable();

}  // namespace

uint16_t crc16(std::span<const uint8_t> data) {
  uint16_t c = 0;
  for (uint8_t b : data) c = static_cast<uint16_t>(c << 8 ^ kTable[(c >> 8 ^ b) & 0xFF]);
  return static_cast<uint16_t>(~c);
}

}  // namespace korvane::wmbus
