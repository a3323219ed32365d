#pragma once

// The NKey text form written out independently of the program's own code,
// for tests: prefix bytes, the key, CRC-16/XMODEM (least significant byte
// first), Base32 without padding.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvane::links::test {

inline std::string nkeyText(std::vector<uint8_t> bytes) {
  uint16_t crc = 0;
  for (uint8_t b : bytes) {
    crc ^= static_cast<uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i) {
      crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
    }
  }
  bytes.push_back(static_cast<uint8_t>(crc & 0xff));
  bytes.push_back(static_cast<uint8_t>(crc >> 8));
  std::string out;
  for (size_t bit = 0; bit < bytes.size() * 8; bit += 5) {
    int v = 0;
    for (size_t k = bit; k < bit + 5; ++k) {
      v = v << 1 | (k < bytes.size() * 8 ? bytes[k / 8] >> (7 - k % 8) & 1 : 0);
    }
    out += "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"[v];
  }
  return out;
}

constexpr uint8_t userPrefix = 20 << 3;  // "U"

// "SU...": the seed of a user key from its 32 private key bytes.
inline std::string userSeedText(std::span<const uint8_t> key) {
  std::vector<uint8_t> b = {static_cast<uint8_t>(18 << 3 | userPrefix >> 5),
                            static_cast<uint8_t>((userPrefix & 31) << 3)};
  b.insert(b.end(), key.begin(), key.end());
  return nkeyText(b);
}

// "U...": a user's public key from its 32 Ed25519 public key bytes.
inline std::string userPublicText(std::span<const uint8_t> pub) {
  std::vector<uint8_t> b = {userPrefix};
  b.insert(b.end(), pub.begin(), pub.end());
  return nkeyText(b);
}

}  // namespace korvane::links::test
