#include "base/ascii.hpp"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Ascii, CaseChangesOnlyAsciiLetters) {
  EXPECT_EQ(asciiLower("F32CDAB-\xC3\x84\xC3\xA4"), "f32cdab-\xC3\x84\xC3\xA4");
  EXPECT_EQ(asciiUpper("mbus+rtu \xC3\xA4"), "MBUS+RTU \xC3\xA4");
  EXPECT_EQ(asciiUpper('\xE4'), '\xE4');
}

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
