/*
 * Finds an NKey seed in a text and derives the encoded public key from it. publicKeyFromSeedFile
 * reads the file, findSeed picks the line, and publicKeyFromSeed decodes it, checks length,
 * checksum and prefix in that order, lets OpenSSL compute the Ed25519 public key, and encodes that
 * with a prefix and checksum of its own.
 */
#include "links/nkey.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/ascii.hpp"
#include "platform/files.hpp"

namespace korvane::links {

namespace {

constexpr std::string_view base32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr uint8_t seedPrefix = 18 << 3;  // "S"
constexpr size_t keySize = 32;

// CRC-16/XMODEM, stored least significant byte first after the key bytes.
uint16_t crc16(std::span<const uint8_t> data) {
  // Worked through for the single byte 0x01: crc starts as 0x0100, seven shifts make it 0x8000,
  // and the eighth drops the top bit and leaves 0x1021.
  uint16_t crc = 0;
  for (uint8_t b : data) {
    crc ^= static_cast<uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i) {
      crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>(crc << 1 ^ 0x1021)
                                : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

// Strict: lower case, padding and inner spaces yield nullopt. Up to seven bits left at the end are
// dropped. "SU" is 18 and 20, the bits 10010 10100, which give the byte 0x95 and two spare bits.
std::optional<std::vector<uint8_t>> base32Decode(std::string_view text) {
  std::vector<uint8_t> out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const size_t v = base32Alphabet.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    buffer = buffer << 5 | static_cast<uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(buffer >> bits));
    }
  }
  return out;
}

std::string base32Encode(std::span<const uint8_t> data) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (uint8_t b : data) {
    buffer = buffer << 8 | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += base32Alphabet[buffer >> bits & 31];
    }
  }
  // The last bits are padded with zeros on the right. The 35 bytes of a public key are 280 bits,
  // exactly 56 characters, so none are left over there.
  if (bits > 0) out += base32Alphabet[buffer << (5 - bits) & 31];
  return out;
}

// Wipes the decoded seed on every way out.
struct Wiped {
  std::vector<uint8_t> bytes;
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

Result<std::string> findSeed(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = trimSpace(text.substr(0, end));
    // Only the first two letters are looked at here; publicKeyFromSeed judges the rest.
    if (line.starts_with("SU") || line.starts_with("SA") || line.starts_with("SO")) {
      return std::string(line);
    }
    // Without this break, npos + 1 would wrap to 0 and the loop would never advance.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return fail(Error("no nkey seed found"));
}

Result<std::string> publicKeyFromSeed(std::string_view seed) {
  auto decoded = base32Decode(seed);
  if (!decoded) return fail(Error("invalid seed: not base32"));
  const Wiped raw{std::move(*decoded)};
  const std::vector<uint8_t>& b = raw.bytes;
  // Must come before the indexing below. 58 characters carry 290 bits: 36 bytes and two spare
  // bits.
  if (b.size() != 2 + keySize + 2) return fail(Error("invalid seed: wrong length"));
  const uint16_t stored = static_cast<uint16_t>(b[b.size() - 2] | b[b.size() - 1] << 8);
  if (crc16(std::span(b).first(b.size() - 2)) != stored) {
    return fail(Error("invalid seed: checksum mismatch"));
  }
  if ((b[0] & 0xF8) != seedPrefix) return fail(Error("invalid seed: not a seed"));
  // The key type straddles two bytes: its top three bits end b[0], its low five start b[1]. For
  // "SU", 0x95 and 0x00 give 5 << 5 = 160, whose top five bits are 20, the letter "U".
  const auto keyPrefix = static_cast<uint8_t>((b[0] & 0x07) << 5 | (b[1] & 0xF8) >> 3);

  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, b.data() + 2, keySize),
      EVP_PKEY_free);
  std::array<uint8_t, 1 + keySize + 2> pub{keyPrefix};
  // In: the room for the key. Out: the length written.
  size_t pubSize = keySize;
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), pub.data() + 1, &pubSize) != 1 ||
      pubSize != keySize) {
    return fail(Error("invalid seed: no Ed25519 key"));
  }
  const uint16_t crc = crc16(std::span(pub).first(1 + keySize));
  pub[1 + keySize] = static_cast<uint8_t>(crc);
  pub[2 + keySize] = static_cast<uint8_t>(crc >> 8);
  return base32Encode(pub);
}

Result<std::string> publicKeyFromSeedFile(const std::string& path) {
  std::string contents = TRY(platform::readFile(path));
  auto seed = findSeed(contents);
  Result<std::string> pub = seed ? publicKeyFromSeed(*seed) : fail(seed.error());
  OPENSSL_cleanse(contents.data(), contents.size());
  if (seed) OPENSSL_cleanse(seed->data(), seed->size());
  // Returns only after the wiping above, so a rejected seed is wiped too.
  if (!pub) return fail(wrapf(pub.error(), "{}", path));
  return pub;
}

}  // namespace korvane::links
