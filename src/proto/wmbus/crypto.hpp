#pragma once

// The AES-128 operations of the wireless M-Bus security modes, over
// libcrypto's AES block cipher: CBC (mode 5, mode 7), CTR (the ELL) and
// CMAC (the key derivation and the MAC of mode 7). Key schedules and
// subkeys are wiped after use. A key is never formatted: no message, log or
// output shows one.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace korvane::wmbus {

inline constexpr size_t kBlockSize = 16;
using AESKey = std::array<uint8_t, kBlockSize>;
using Block = std::array<uint8_t, kBlockSize>;

// CBC without padding; `data` is a whole number of blocks.
Result<std::vector<uint8_t>> decryptCBC(const AESKey& key, const Block& iv,
                                        std::span<const uint8_t> data);
Result<std::vector<uint8_t>> encryptCBC(const AESKey& key, const Block& iv,
                                        std::span<const uint8_t> data);
// CTR with a 128-bit counter block, counted up as one big-endian number;
// encrypting and decrypting are the same, and any length is whole.
std::vector<uint8_t> cryptCTR(const AESKey& key, const Block& counter,
                              std::span<const uint8_t> data);
// AES-CMAC (RFC 4493), of any length of data.
Block cmac(const AESKey& key, std::span<const uint8_t> data);

}  // namespace korvane::wmbus
