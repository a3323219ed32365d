/*
 * Turns hexadecimal text into octets two digits at a time; other characters are skipped, even
 * between the halves of a pair, and a last digit without a partner is dropped.
 */
#pragma once

// Test datagrams written as hexadecimal text ("81 0a 00 0e").

#include <cstdint>
#include <string_view>
#include <vector>

namespace korvane::bacnet::test {

inline std::vector<uint8_t> hex(std::string_view text) {
  std::vector<uint8_t> out;
  // -1 while no first digit is waiting.
  int high = -1;
  for (char c : text) {
    int nibble = c >= '0' && c <= '9'   ? c - '0'
                 : c >= 'a' && c <= 'f' ? c - 'a' + 10
                 : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                        : -1;
    if (nibble < 0) continue;
    if (high < 0) {
      high = nibble;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | nibble));
      high = -1;
    }
  }
  return out;
}

}  // namespace korvane::bacnet::test
