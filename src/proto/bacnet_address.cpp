#include "proto/bacnet_address.hpp"

#include <fmt/format.h>

#include "base/numbers.hpp"

namespace korvane::bacnet {

std::string macText(std::span<const uint8_t> mac) {
  if (mac.size() == 1) return std::to_string(mac[0]);
  std::string out;
  for (uint8_t b : mac) out += fmt::format("{}{:02x}", out.empty() ? "" : ":", b);
  return out;
}

std::optional<std::vector<uint8_t>> parseMAC(std::string_view text) {
  std::vector<uint8_t> mac;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    if (text.empty() || text.size() % 2 != 0) return std::nullopt;
    for (size_t i = 0; i < text.size(); i += 2) {
      auto b = parseUint(text.substr(i, 2), 16, 8);
      if (!b) return std::nullopt;
      mac.push_back(static_cast<uint8_t>(*b));
    }
  } else if (text.find(':') != std::string_view::npos) {
    for (size_t start = 0;;) {
      const size_t colon = text.find(':', start);
      const std::string_view octet = text.substr(start, colon - start);
      auto b = parseUint(octet, 16, 8);
      if (octet.size() != 2 || !b) return std::nullopt;
      mac.push_back(static_cast<uint8_t>(*b));
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
  } else {
    auto b = parseUint(text, 10, 8);
    if (!b) return std::nullopt;
    mac.push_back(static_cast<uint8_t>(*b));
  }
  if (mac.size() > maxMACLength) return std::nullopt;
  return mac;
}

}  // namespace korvane::bacnet
