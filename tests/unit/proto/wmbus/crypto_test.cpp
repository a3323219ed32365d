/*
 * Runs AES-128 in CBC, CTR and CMAC form against known answers. One table names an operation with
 * its input and expected output in hex, and a single helper dispatches to the function under test
 * and turns the result, or the error, back into text. That lets one comparison serve results and
 * refusals alike.
 */
#include "proto/wmbus/crypto.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/text.hpp"
#include "unit/proto/wmbus/hex.hpp"

namespace korvane::wmbus {
namespace {

using test::block;
using test::hex;

constexpr std::string_view kKey = "2b7e151628aed2a6abf7158809cf4f3c";
// Four blocks of plaintext; the CMAC examples take 0, 16, 40 and 64 bytes of it.
constexpr std::string_view kPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
// The ciphertext of kPlain under kKey with the IV in the CBC rows. The table uses the pair in both
// directions, so the two constants must change together.
constexpr std::string_view kCBC =
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";

enum class Op { EncryptCBC, DecryptCBC, CTR, CMAC };

// Gives the output as hex, or the error message in its place, so a refusal is compared as a plain
// string. Only the CBC calls can return an error; CTR and CMAC take input of any length.
std::string run(Op op, const AESKey& key, const Block& iv, std::span<const uint8_t> in) {
  switch (op) {
    case Op::EncryptCBC: {
      auto out = encryptCBC(key, iv, in);
      return out ? hexCompact(*out) : out.error().message();
    }
    case Op::DecryptCBC: {
      auto out = decryptCBC(key, iv, in);
      return out ? hexCompact(*out) : out.error().message();
    }
    case Op::CTR:
      return hexCompact(cryptCTR(key, iv, in));
    case Op::CMAC:
      return hexCompact(cmac(key, in));
  }
  // The switch returns for each Op; this line only gives the function a value on the path after
  // it.
  return {};
}

// Published examples, and CTR counters that carry across their 64-bit
// halves and wrap around, as libcrypto's own CTR mode computes them.
TEST(AES128, PublishedExamplesAndCounterCarries) {
  // The CMAC rows leave iv empty because run() does not use it for them. The two carry rows take
  // 80 hex digits, 40 bytes, so they need three counter blocks: starting at ...fffe, the second is
  // ...ffff, and the third must carry, into the upper half in one row and round to zero in the
  // other.
  const struct {
    std::string_view name;
    Op op;
    std::string_view iv, in, want;
  } cases[] = {
      {"aes128-cbc-encrypt", Op::EncryptCBC, "000102030405060708090a0b0c0d0e0f", kPlain, kCBC},
      {"aes128-cbc-decrypt", Op::DecryptCBC, "000102030405060708090a0b0c0d0e0f", kCBC, kPlain},
      {"aes128-cbc-no-data", Op::EncryptCBC, "000102030405060708090a0b0c0d0e0f", "", ""},
      {"aes128-ctr", Op::CTR, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", kPlain,
       "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
       "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
      {"aes128-ctr-carry-into-high-half", Op::CTR, "0000000000000000fffffffffffffffe",
       kPlain.substr(0, 80),
       "393993cf1e6593644880765e7f951dda41aabde09dc756147830813822a8b13fecc227852555267e"},
      {"aes128-ctr-wraps-to-zero", Op::CTR, "fffffffffffffffffffffffffffffffe",
       kPlain.substr(0, 80),
       "ba76aa54d5b56067c1a7903b3fddfa8924df0c565cf42a68978713b67ad124fd4d3f774ab9e47da2"},
      {"aes128-ctr-no-data", Op::CTR, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "", ""},
      {"aes128-cmac-empty", Op::CMAC, "", "", "bb1d6929e95937287fa37d129b756746"},
      {"aes128-cmac-one-block", Op::CMAC, "", kPlain.substr(0, 32),
       "070a16b46b4d4144f79bdd9dd04a287c"},
      {"aes128-cmac-40-bytes", Op::CMAC, "", kPlain.substr(0, 80),
       "dfa66747de9ae63030ca32611497c827"},
      {"aes128-cmac-64-bytes", Op::CMAC, "", kPlain, "51f0bebf7e3b9d92fc49741779363cfe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.op, block(kKey), block(c.iv), hex(c.in)), c.want) << c.name;
  }
}

TEST(AES128, CBCRefusesAPartialBlock) {
  // 34 hex digits are 17 bytes, one full block and one byte over. Both directions must refuse that
  // rather than pad or cut it.
  const auto data = hex(kPlain.substr(0, 34));
  for (const Op op : {Op::EncryptCBC, Op::DecryptCBC}) {
    EXPECT_EQ(run(op, block(kKey), Block{}, data),
              "aes: 17 bytes are no whole number of 16-byte blocks");
  }
}

}  // namespace
}  // namespace korvane::wmbus
