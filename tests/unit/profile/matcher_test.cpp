/*
 * Checks how an "mbus/" address is turned into the byte patterns of an MBusMatcher, and how bad
 * addresses are refused. ParseMBusMatcher handles the prefix, the slash-separated tokens and the
 * required pair of dif and vif, while parseHexList is tested alone for the comma-separated bytes.
 * Rejections are compared as exact text because profile validation quotes these messages.
 */
#include "profile/matcher.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::profile {
namespace {

// Expected values list dif, dife, vif, vife in that order, whatever the order in the address. A
// repeated token replaces the whole earlier list and does not extend it: vife:01 followed by
// vife:02,03 leaves 02 and 03.
TEST(MBusMatcher, ParsesTokensInAnyOrder) {
  struct Case {
    std::string addr;
    MBusMatcher want;
  };
  const std::vector<Case> cases = {
      {"mbus/dif:04/vif:13", {0x04, {}, 0x13, {}}},
      {"mbus/dif:84/dife:10/vif:fd/vife:3c,01", {0x84, {0x10}, 0xFD, {0x3C, 0x01}}},
      {"mbus/vife:3C/vif:FD/dife:10,0a/dif:84", {0x84, {0x10, 0x0A}, 0xFD, {0x3C}}},
      {"mbus/dif:01/vif:13/dif:0c", {0x0C, {}, 0x13, {}}},  // a later token replaces
      {"mbus/dif:04/vife:01/vif:13/vife:02,03", {0x04, {}, 0x13, {0x02, 0x03}}},
  };
  for (const Case& c : cases) {
    Result<MBusMatcher> got = ParseMBusMatcher(c.addr);
    ASSERT_TRUE(got) << c.addr << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.addr;
  }
}

TEST(MBusMatcher, Rejections) {
  struct Case {
    std::string addr;
    std::string want;
  };
  // Tokens are checked left to right, shape before count: "dif:04," is malformed, while
  // "dif:04,05" is well formed but one byte too long. Missing tokens are reported after all
  // present ones have passed. Control characters are escaped in the message, so a newline shows as
  // \n.
  const std::vector<Case> cases = {
      {"", "mbus matcher: must start with \"mbus/\""},
      {"MBUS/dif:04/vif:13", "mbus matcher: must start with \"mbus/\""},
      {"mbus/5", "mbus matcher: bad token \"5\""},
      {"mbus/", "mbus matcher: bad token \"\""},
      {"mbus/dif:04/vif:13/", "mbus matcher: bad token \"\""},
      {"mbus/dif:04//vif:13", "mbus matcher: bad token \"\""},
      {"mbus/DIF:04/vif:13", "mbus matcher: bad token \"DIF:04\""},
      {"mbus/dif:0x/vif:13", "mbus matcher: bad token \"dif:0x\""},
      {"mbus/dif:4/vif:13", "mbus matcher: bad token \"dif:4\""},
      {"mbus/dif:004/vif:13", "mbus matcher: bad token \"dif:004\""},
      {"mbus/dif:04,/vif:13", "mbus matcher: bad token \"dif:04,\""},
      {"mbus/dif:04/vif:13 ", "mbus matcher: bad token \"vif:13 \""},
      {"mbus/dif:04/vif:13\n", "mbus matcher: bad token \"vif:13\\n\""},
      {"mbus/dif:04/difx:13", "mbus matcher: bad token \"difx:13\""},
      {"mbus/dif/vif:13", "mbus matcher: bad token \"dif\""},
      {"mbus/dif:04,05/vif:13", "mbus matcher: dif requires exactly one byte"},
      {"mbus/dif:04/vif:13,fd", "mbus matcher: vif requires exactly one byte"},
      {"mbus/dif:04,05/x", "mbus matcher: dif requires exactly one byte"},  // first failure
      {"mbus/dif:04", "mbus matcher: both dif and vif are required"},
      {"mbus/vif:13/dife:00", "mbus matcher: both dif and vif are required"},
  };
  for (const Case& c : cases) {
    Result<MBusMatcher> got = ParseMBusMatcher(c.addr);
    ASSERT_FALSE(got) << c.addr;
    EXPECT_EQ(got.error().message(), c.want) << c.addr;
  }
}

TEST(MBusMatcher, ParseHexList) {
  EXPECT_EQ(*parseHexList("00"), (std::vector<uint8_t>{0x00}));
  EXPECT_EQ(*parseHexList("fF,0a,A0"), (std::vector<uint8_t>{0xFF, 0x0A, 0xA0}));
  struct Case {
    std::string text;
    std::string want;
  };
  // Length is tested before the digits, so "0" has the wrong length while " 2", two characters
  // long, is reported as not hex.
  const std::vector<Case> cases = {
      {"", "expected 2-digit hex, got \"\""},
      {"0", "expected 2-digit hex, got \"0\""},
      {"01,", "expected 2-digit hex, got \"\""},
      {"01,123", "expected 2-digit hex, got \"123\""},
      {"0g", "not hex: \"0g\""},
      {"01, 2", "not hex: \" 2\""},
  };
  for (const Case& c : cases) {
    auto got = parseHexList(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message(), c.want) << c.text;
  }
}

}  // namespace
}  // namespace korvane::profile
