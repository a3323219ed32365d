/*
 * Derives a user's public key text from a seed text, given directly or inside a file, and compares
 * failures by their exact message. The expected texts come from the helpers in nkey_text.hpp,
 * which do not use the code under test, so a mistake in the encoding cannot cancel itself out.
 */
#include "links/nkey.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "unit/links/nkey_text.hpp"
#include "unit/platform/temp_dir.hpp"

namespace korvane::links {
namespace {

// RFC 8032, test 1: an Ed25519 private key and its public key.
constexpr std::array<uint8_t, 32> rfcSeed = {
    0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a, 0xf4, 0x92, 0xec, 0x2c, 0xc4,
    0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32, 0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
constexpr std::array<uint8_t, 32> rfcPublic = {
    0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe, 0xd3, 0xc9, 0x64, 0x07, 0x3a,
    0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6, 0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};

std::string userSeed() {
  return test::userSeedText(rfcSeed);
}

std::string userPublic() {
  return test::userPublicText(rfcPublic);
}

TEST(NKey, PublicKeyFromSeed) {
  const std::string seed = userSeed();
  ASSERT_TRUE(seed.starts_with("SU"));
  auto pub = publicKeyFromSeed(seed);
  ASSERT_TRUE(pub) << pub.error().message();
  EXPECT_EQ(*pub, userPublic());
  EXPECT_TRUE(pub->starts_with("U"));
}

TEST(NKey, BadSeeds) {
  std::string flipped = userSeed();
  // The new character is also a Base32 letter, so the text still decodes and only the checksum can
  // tell.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  // Each case must get as far as the check it names. "0" is not in the Base32 alphabet. A public
  // key has 1 + 32 + 2 = 35 bytes where a seed has 36. The 34 zero bytes plus their checksum make
  // 36, so only the prefix is wrong.
  const struct {
    std::string seed, want;
  } cases[] = {
      {flipped, "invalid seed: checksum mismatch"},
      {userSeed().substr(0, 40), "invalid seed: wrong length"},
      {"SU0" + userSeed().substr(3), "invalid seed: not base32"},
      {userPublic(), "invalid seed: wrong length"},
      {test::nkeyText(std::vector<uint8_t>(34, 0)), "invalid seed: not a seed"},
  };
  for (const auto& c : cases) {
    auto pub = publicKeyFromSeed(c.seed);
    EXPECT_EQ(pub ? "(derived)" : pub.error().message(), c.want) << c.seed;
  }
}

TEST(NKey, SeedFiles) {
  platform::testing::TempDir dir;
  // The seed has to be found between the marker lines and despite its indentation.
  const std::string decorated =
      "-----BEGIN USER NKEY SEED-----\n  " + userSeed() + "\n------END USER NKEY SEED------\n";
  auto pub = publicKeyFromSeedFile(dir.write("decorated.nk", decorated));
  EXPECT_EQ(pub.value_or(pub.error().message()), userPublic());
  auto none = publicKeyFromSeedFile(dir.write("empty.nk", "hello\n"));
  EXPECT_EQ(none ? "" : none.error().message(), dir / "empty.nk" + ": no nkey seed found");
  auto missing = publicKeyFromSeedFile(dir / "missing.nk");
  EXPECT_EQ(missing ? "" : missing.error().message(),
            "open " + dir / "missing.nk" + ": no such file or directory");
}

}  // namespace
}  // namespace korvane::links
