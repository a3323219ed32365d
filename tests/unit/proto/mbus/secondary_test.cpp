/*
 * Checks the conversions between the written forms of an M-Bus secondary address and the eight
 * bytes of a selection. ParseSecondary reads the dotted form and parseMask the 16-character form,
 * and both yield the ID least significant byte first, then manufacturer low byte first, version
 * and medium. hitFromFrame goes the other way, from a decoded answer to the 16-character form, so
 * its result can serve as a mask again. The tests share no state.
 */
#include "proto/mbus/secondary.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "proto/mbus_app/medium.hpp"

namespace korvane::mbus {
namespace {

TEST(ParseSecondary, DottedFormToSelectionBytes) {
  // ABC is 1 * 1024 + 2 * 32 + 3 = 0x0443, stored as 43 04. An F in the ID stays an F nibble, so
  // "1234ffff" becomes ff ff 34 12.
  const std::pair<std::string, std::string> cases[] = {
      {"12345678.abc.1.7", "78 56 34 12 43 04 01 07"},
      {"12345678.FFFF.FF.FF", "78 56 34 12 ff ff ff ff"},
      {"1234ffff.ffff.ff.ff", "ff ff 34 12 ff ff ff ff"},
      {"00000001.ZZZ.0a.Ff", "01 00 00 00 5a 6b 0a ff"},
  };
  for (const auto& [text, bytes] : cases) {
    auto a = ParseSecondary(text);
    ASSERT_TRUE(a) << text << ": " << a.error().message();
    EXPECT_EQ(hexSpaced(a->Bytes()), bytes) << text;
  }
}

TEST(ParseSecondary, SaysWhatIsWrong) {
  const std::pair<std::string, std::string> cases[] = {
      {"12345678", R"(expected ID.MFR.VER.MED (got "12345678"))"},
      {"1.2.3.4.5", R"(expected ID.MFR.VER.MED (got "1.2.3.4.5"))"},
      {"1234567.ABC.01.07", R"(BCD ID must be 8 digits (got "1234567"))"},
      {"1234567A.FFFF.FF.FF", R"(invalid BCD digit in "1234567A")"},
      {"12345678.AB.01.07", R"(manufacturer must be 3 letters or FFFF (got "AB"))"},
      {"12345678.a1c.01.07", R"(manufacturer letters must be A-Z (got "A1C"))"},
      {"12345678.ABC.100.07", R"(invalid version "100": )"},
      {"12345678.ABC.01.", R"(invalid medium "": )"},
  };
  for (const auto& [text, message] : cases) {
    auto a = ParseSecondary(text);
    ASSERT_FALSE(a) << text;
    // A prefix is compared because the version and medium messages go on after the colon with a
    // cause that the test leaves open.
    EXPECT_TRUE(a.error().message().starts_with(message)) << a.error().message();
  }
}

TEST(ParseMask, SixteenCharactersToSelectionBytes) {
  const std::pair<std::string, std::string> ok[] = {
      {"12345678FFFFFFFF", "78 56 34 12 ff ff ff ff"},
      {"1234567804430107", "78 56 34 12 43 04 01 07"},
  };
  for (const auto& [mask, bytes] : ok) EXPECT_EQ(hexSpaced(parseMask(mask).value()), bytes);
  // The text has the manufacturer's high byte first and the selection its low byte first, hence
  // the separate high and low messages.
  const std::pair<std::string, std::string> bad[] = {
      {"1234567", "mask must be 16 hex chars (got 7)"},
      {"1234567AFFFFFFFF", R"(invalid BCD digit in "1234567A")"},
      {"12345678GGFFFFFF", R"(invalid mfr high byte "GG": )"},
      {"12345678FFGGFFFF", R"(invalid mfr low byte "GG": )"},
      {"12345678FFFFGGFF", R"(invalid version "GG": )"},
      {"12345678FFFFFFGG", R"(invalid medium "GG": )"},
  };
  for (const auto& [mask, message] : bad) {
    auto m = parseMask(mask);
    ASSERT_FALSE(m) << mask;
    EXPECT_TRUE(m.error().message().starts_with(message)) << m.error().message();
  }
}

TEST(SecondaryHit, FromTheMetersAnswer) {
  DecodedFrame f;
  f.ID = "12345678";
  f.Manufacturer = "ABC";
  f.Version = 1;
  // The frame carries the medium as a name, so hitFromFrame has to turn it back into its code,
  // here 07.
  f.Medium = decodeMedium(0x07);
  f.PrimaryAddr = 7;
  auto hit = hitFromFrame(f);
  EXPECT_EQ(hit.Addr, "1234567804430107");
  EXPECT_EQ(hit.PrimaryAddr, 7);

  // '@' sits just below 'A' and has no valid letter code. The manufacturer then becomes the
  // wildcard FFFF, while ID, version and medium are kept.
  f.Manufacturer = "@AB";  // letters outside A-Z
  f.Medium = decodeMedium(0x99);
  EXPECT_EQ(hitFromFrame(f).Addr, "12345678FFFF0199");
}

}  // namespace
}  // namespace korvane::mbus
