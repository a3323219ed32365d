/*
 * Checks the key file reader: which lines it accepts, what it says about bad ones, and which file
 * permissions it refuses. Parse() works on text and a name used in messages, while Load() takes a
 * path and also looks at the file's mode. Meter ids lead to 16-byte keys through find(), which
 * gives a null pointer for an unknown meter.
 */
#include "proto/wmbus/keys.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace korvane::wmbus {
namespace {

TEST(KeyRing, ReadsIDsAndKeysWithComments) {
  auto ring = KeyRing::Parse(
      "# meters of house 4\n"
      "12345678 01E6C4E56CC175FDF273C3671635070E\n"
      "\n"
      "  abcdef01\t000102030405060708090a0b0c0d0e0f  # lower case works\n",
      "keys.txt");
  ASSERT_TRUE(ring) << ring.error().message();
  EXPECT_EQ(ring->size(), 2u);
  ASSERT_NE(ring->find("12345678"), nullptr);
  // Byte 15 is the last of the key, so this shows that all 32 digits were read in order.
  EXPECT_EQ((*ring->find("12345678"))[15], 0x11);
  // The file has this id in lower case; lookup uses the upper-case form.
  ASSERT_NE(ring->find("ABCDEF01"), nullptr);
  EXPECT_EQ(ring->find("99999999"), nullptr);
}

TEST(KeyRing, BadLinesAndTwoKeysForOneMeterAreErrorsThatShowNoKey) {
  const std::string secret = "01E6C4E56CC175FDF273C3671635070E";
  const struct {
    std::string text, want;
  } cases[] = {
      {"1234567 " + secret, "keys k line 1: want <8-digit meter id> <32 hex digits>"},
      {"12345678 " + secret.substr(1), "keys k line 1: want <8-digit meter id> <32 hex digits>"},
      {"12345678 " + secret + " extra", "keys k line 1: want <8-digit meter id> <32 hex digits>"},
      {"12345678\n", "keys k line 1: want <8-digit meter id> <32 hex digits>"},
      {"12345678 " + secret + "\n#\n12345678 " + secret,
       "keys k line 3: meter 12345678 has a key on line 1 already"},
  };
  for (const auto& c : cases) {
    const auto ring = KeyRing::Parse(c.text, "k");
    ASSERT_FALSE(ring) << c.text;
    EXPECT_EQ(ring.error().message(), c.want);
    // The search text skips the key's first digit, so it would also find the key that one row
    // shortens from the front.
    EXPECT_EQ(ring.error().message().find(secret.substr(1, 20)), std::string::npos);
  }
}

TEST(KeyRing, AFileOthersCanReadIsRefused) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("korvane-keys-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "keys").string();
  // The temporary stream is closed at the end of this statement, so the contents are on file
  // before Load() reads them.
  std::ofstream(path) << "12345678 01E6C4E56CC175FDF273C3671635070E\n";
  // Read permission for the group alone is enough to be refused.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const auto loose = KeyRing::Load(path);
  ASSERT_FALSE(loose);
  EXPECT_EQ(loose.error().message(), "keys: " + path +
                                         " is readable by others than its owner (mode 0640): "
                                         "chmod 600 " +
                                         path);
  // Only the mode changes between the two loads, which ties the refusal to the permissions and not
  // to the contents.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  const auto ring = KeyRing::Load(path);
  ASSERT_TRUE(ring) << ring.error().message();
  EXPECT_EQ(ring->size(), 1u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvane::wmbus
