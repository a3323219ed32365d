#pragma once

// Test bytes written as hexadecimal text ("2F2F0C13").

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "proto/wmbus/crypto.hpp"

namespace korvane::wmbus::test {

inline std::vector<uint8_t> hex(std::string_view text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// 16 bytes from 32 hex digits: an AES key, an IV or a counter block.
inline Block block(std::string_view text) {
  Block b{};
  const auto bytes = hex(text);
  std::copy_n(bytes.begin(), std::min(bytes.size(), b.size()), b.begin());
  return b;
}

}  // namespace korvane::wmbus::test
