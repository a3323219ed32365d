#include "proto/wmbus/crypto.hpp"

// libcrypto's AES block functions are deprecated in OpenSSL 3 in favour of
// EVP. But EVP fetches every cipher and MAC through the provider layer, and
// the program links libcrypto from its archive: EVP alone brought in some
// 340 KB of provider and method tables that every start of the program
// relocates page by page, wireless M-Bus or not. The block cipher is all the
// modes below need, so the warning is silenced here, and only here.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <type_traits>

namespace korvane::wmbus {
namespace {

constexpr int kKeyBits = 128;

// Key material (a key schedule, a CMAC subkey, a block of keystream), wiped
// from memory when it goes out of scope.
template <typename T>
struct Wiped {
  static_assert(std::is_trivially_copyable_v<T>);
  T value{};
  Wiped() = default;
  ~Wiped() { OPENSSL_cleanse(&value, sizeof value); }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
};

// AES-128 with one key, in one direction.
class Cipher {
 public:
  enum class Direction { Encrypt, Decrypt };

  Cipher(const AESKey& key, Direction direction) : direction_(direction) {
    // Both fail only for a null key or a size other than 128, 192 or 256 bits.
    if (direction == Direction::Encrypt) {
      AES_set_encrypt_key(key.data(), kKeyBits, &schedule_.value);
    } else {
      AES_set_decrypt_key(key.data(), kKeyBits, &schedule_.value);
    }
  }

  // One block through the cipher; `in` and `out` may be the same block.
  void apply(const uint8_t* in, uint8_t* out) const {
    if (direction_ == Direction::Encrypt) {
      AES_encrypt(in, out, &schedule_.value);
    } else {
      AES_decrypt(in, out, &schedule_.value);
    }
  }

 private:
  Wiped<AES_KEY> schedule_;
  Direction direction_;
};

// to ^= from, for the first `n` bytes.
void xorInto(uint8_t* to, const uint8_t* from, size_t n = kBlockSize) {
  for (size_t i = 0; i < n; ++i) to[i] ^= from[i];
}

// The next counter block: the whole block one more, as a big-endian number.
void increment(Block& counter) {
  for (size_t i = kBlockSize; i-- > 0;) {
    if (++counter[i] != 0) return;
  }
}

// A CMAC subkey from the one before it (K1 from AES(K, 0), K2 from K1): the
// block shifted left by one bit, 0x87 folded in when a bit fell off.
void nextSubkey(Block& key) {
  const bool carry = (key[0] & 0x80) != 0;
  for (size_t i = 0; i + 1 < kBlockSize; ++i) {
    key[i] = static_cast<uint8_t>(key[i] << 1 | key[i + 1] >> 7);
  }
  key[kBlockSize - 1] = static_cast<uint8_t>(key[kBlockSize - 1] << 1);
  if (carry) key[kBlockSize - 1] ^= 0x87;
}

Result<> wholeBlocks(std::span<const uint8_t> data) {
  if (data.size() % kBlockSize != 0) {
    return fail(errorf("aes: {} bytes are no whole number of 16-byte blocks", data.size()));
  }
  return {};
}

}  // namespace

Result<std::vector<uint8_t>> decryptCBC(const AESKey& key, const Block& iv,
                                        std::span<const uint8_t> data) {
  TRY(wholeBlocks(data));
  const Cipher aes(key, Cipher::Direction::Decrypt);
  std::vector<uint8_t> out(data.size());
  const uint8_t* previous = iv.data();
  for (size_t at = 0; at < data.size(); at += kBlockSize) {
    aes.apply(&data[at], &out[at]);
    xorInto(&out[at], previous);
    previous = &data[at];
  }
  return out;
}

Result<std::vector<uint8_t>> encryptCBC(const AESKey& key, const Block& iv,
                                        std::span<const uint8_t> data) {
  TRY(wholeBlocks(data));
  const Cipher aes(key, Cipher::Direction::Encrypt);
  std::vector<uint8_t> out(data.begin(), data.end());
  const uint8_t* previous = iv.data();
  for (size_t at = 0; at < out.size(); at += kBlockSize) {
    xorInto(&out[at], previous);
    aes.apply(&out[at], &out[at]);
    previous = &out[at];
  }
  return out;
}

std::vector<uint8_t> cryptCTR(const AESKey& key, const Block& counter,
                              std::span<const uint8_t> data) {
  const Cipher aes(key, Cipher::Direction::Encrypt);
  std::vector<uint8_t> out(data.begin(), data.end());
  Block next = counter;
  Wiped<Block> keystream;
  for (size_t at = 0; at < out.size(); at += kBlockSize) {
    aes.apply(next.data(), keystream.value.data());
    xorInto(&out[at], keystream.value.data(), std::min(kBlockSize, out.size() - at));
    increment(next);
  }
  return out;
}

Block cmac(const AESKey& key, std::span<const uint8_t> data) {
  const Cipher aes(key, Cipher::Direction::Encrypt);
  // Every block but the last is chained as in CBC with a zero IV; the last
  // (which may be empty) is XORed with K1 when whole, else padded with 80
  // 00.. and XORed with K2.
  const size_t chained = data.empty() ? 0 : (data.size() - 1) / kBlockSize * kBlockSize;
  const auto last = data.subspan(chained);
  Block mac{};
  for (size_t at = 0; at < chained; at += kBlockSize) {
    xorInto(mac.data(), &data[at]);
    aes.apply(mac.data(), mac.data());
  }
  xorInto(mac.data(), last.data(), last.size());
  Wiped<Block> subkey;
  aes.apply(subkey.value.data(), subkey.value.data());
  nextSubkey(subkey.value);
  if (last.size() < kBlockSize) {
    mac[last.size()] ^= 0x80;
    nextSubkey(subkey.value);
  }
  xorInto(mac.data(), subkey.value.data());
  aes.apply(mac.data(), mac.data());
  return mac;
}

}  // namespace korvane::wmbus
