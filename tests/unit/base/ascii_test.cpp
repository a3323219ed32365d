/*
 * Checks the ASCII character helpers at the edges of their ranges and the two space trimmers
 * against one shared table.
 */
#include "base/ascii.hpp"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Ascii, CaseChangesOnlyAsciiLetters) {
  EXPECT_EQ(asciiLower("F32CDAB-\xC3\x84\xC3\xA4"), "f32cdab-\xC3\x84\xC3\xA4");
  EXPECT_EQ(asciiUpper("mbus+rtu \xC3\xA4"), "MBUS+RTU \xC3\xA4");
  EXPECT_EQ(asciiUpper('\xE4'), '\xE4');
}

TEST(Ascii, HexDigitsOfEitherCase) {
  const std::string_view digits = "0123456789abcdefABCDEF";
  const int values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                        11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(hexDigitValue(digits[i]), values[i]);
  // These are the neighbours of the valid ranges: / and : flank the digits, @ and ` precede the
  // letters, G and g follow F and f.
  for (char c : std::string_view("gG/:@`x \xC3")) {
    EXPECT_EQ(hexDigitValue(c), -1) << c;
    EXPECT_FALSE(isHexDigit(c)) << c;
  }
}

// \xC2\xA0 is a no-break space, which counts as space for trimUnicodeSpace but stays in place for
// trimSpace.
TEST(Ascii, TrimsAsciiOrUnicodeSpace) {
  const struct {
    std::string_view in, ascii, unicode;
  } cases[] = {
      {" \t holding/1 \r\n", "holding/1", "holding/1"},
      {"\xC2\xA0holding/1\xE3\x80\x80", "\xC2\xA0holding/1\xE3\x80\x80", "holding/1"},
      {" \xE2\x80\x83 a b \xE2\x80\x83 ", "\xE2\x80\x83 a b \xE2\x80\x83", "a b"},
      {" \v\f ", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimSpace(c.in), c.ascii) << c.in;
    EXPECT_EQ(trimUnicodeSpace(c.in), c.unicode) << c.in;
  }
}

}  // namespace
}  // namespace korvane
