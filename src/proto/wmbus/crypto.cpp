#include "proto/wmbus/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <memory>

namespace korvane::wmbus {
namespace {

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

Result<std::vector<uint8_t>> runCipher(const EVP_CIPHER* cipher, bool encrypt, const AESKey& key,
                                       const Block& iv, std::span<const uint8_t> data) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  std::vector<uint8_t> out(data.size() + kBlockSize);
  int written = 0;
  int final = 0;
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), out.data(), &written, data.data(),
                       static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + written, &final) != 1) {
    return fail(
        errorf("aes: {} bytes could not be {}", data.size(), encrypt ? "encrypted" : "decrypted"));
  }
  out.resize(static_cast<size_t>(written) + static_cast<size_t>(final));
  return out;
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
  return runCipher(EVP_aes_128_cbc(), false, key, iv, data);
}

Result<std::vector<uint8_t>> encryptCBC(const AESKey& key, const Block& iv,
                                        std::span<const uint8_t> data) {
  TRY(wholeBlocks(data));
  return runCipher(EVP_aes_128_cbc(), true, key, iv, data);
}

Result<std::vector<uint8_t>> cryptCTR(const AESKey& key, const Block& counter,
                                      std::span<const uint8_t> data) {
  return runCipher(EVP_aes_128_ctr(), true, key, counter, data);
}

Result<Block> cmac(const AESKey& key, std::span<const uint8_t> data) {
  // Fetched once: looking the algorithm up costs more than the MAC itself.
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr);
  char cipherName[] = "AES-128-CBC";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipherName, 0),
      OSSL_PARAM_construct_end()};
  Block out{};
  size_t written = 0;
  if (!ctx || EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_MAC_final(ctx.get(), out.data(), &written, out.size()) != 1 || written != out.size()) {
    return fail(errorf("aes: the CMAC of {} bytes could not be computed", data.size()));
  }
  return out;
}

}  // namespace korvane::wmbus
