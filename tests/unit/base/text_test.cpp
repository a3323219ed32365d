/*
 * Checks the functions that turn values into text: quoting for messages and for a shell, number
 * formatting, hex and base64, and bracketed lists. Each test feeds a table or a few direct calls
 * and compares whole strings, so spacing, padding and letter case count. The float tests cover the
 * same values at 32 and 64 bits, because the shortest digits depend on the precision.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace korvane {
namespace {

struct TextCase {
  std::string in;
  std::string want;
};

TEST(Text, QuoteEscapesLikePercentQ) {
  const TextCase cases[] = {
      {"", R"("")"},
      {"holding/0", R"("holding/0")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"5µs — ünit 😀", "\"5µs — ünit 😀\""},
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},                            // truncated sequence
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},              // an encoded surrogate
      {"\xc0\xaf", R"("\xc0\xaf")"},                      // overlong '/'
      {"\u00a0\u0085\u00ad", R"("\u00a0\u0085\u00ad")"},  // no-break space, NEL, soft hyphen
      {"\u2028\ufeff", R"("\u2028\ufeff")"},
      {"\U000e0001", R"("\U000e0001")"},  // a format character above the BMP
      {"\U0010ffff", R"("\U0010ffff")"},  // unassigned
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.want;
}

struct FloatCase {
  double in;
  std::string want;
};

TEST(Text, ShellQuoteKeepsTheTextOneWord) {
  EXPECT_EQ(shellQuote("mbus+rtu:///dev/ttyUSB0?baud=2400"), "'mbus+rtu:///dev/ttyUSB0?baud=2400'");
  // A single quote can't be escaped inside single quotes, so the text closes them, adds \' and
  // opens them again: a'b becomes 'a'\''b'.
  EXPECT_EQ(shellQuote("a'b; rm -rf /"), "'a'\\''b; rm -rf /'");
  // Empty text must still give a pair of quotes, or the shell would drop the argument.
  EXPECT_EQ(shellQuote(""), "''");
}

// The decimal exponent picks the form: 123456 has exponent 5 and stays plain, 1e6 switches to
// 1e+06, and 0.0001 is the smallest power of ten still plain. The exponent has at least two
// digits.
TEST(Text, FormatGIsShortestWithExponentOutsideMinus4To5) {
  const FloatCase cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {100, "100"},
      {20.5, "20.5"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {-1.5, "-1.5"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.000123, "0.000123"},
      {123456, "123456"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {12345678, "1.2345678e+07"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  // Comparing text lets NaN and negative zero be checked like the other values, which a numeric
  // comparison wouldn't allow.
  for (const auto& c : cases) EXPECT_EQ(formatG(c.in), c.want) << c.want;
}

// The smallest subnormal float is about 1.4e-45, yet "1e-45" is enough, since no other float lies
// nearer to that number.
TEST(Text, FormatG32UsesSinglePrecisionDigits) {
  const std::pair<float, std::string> cases[] = {
      {0.1f, "0.1"},
      {20.5f, "20.5"},
      {16777216.0f, "1.6777216e+07"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {-std::numeric_limits<float>::infinity(), "-Inf"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(formatG32(in), want) << want;
  EXPECT_EQ(formatG(double{0.1f}), "0.10000000149011612");  // the same value at 64 bits
}

// Digits aren't padded to a fixed precision in either form, and 'f' writes out all places, however
// large or small the value.
TEST(Text, FormatFloatForms) {
  EXPECT_EQ(formatFloat(1.5e-7, 'e'), "1.5e-07");
  EXPECT_EQ(formatFloat(1.5e-7, 'f'), "0.00000015");
  EXPECT_EQ(formatFloat(1e21, 'f'), "1000000000000000000000");
  EXPECT_EQ(formatFloat(123.25, 'e'), "1.2325e+02");
  EXPECT_EQ(formatFloat(123.25, 'f'), "123.25");
  EXPECT_EQ(formatFloat(0.1, 'f', 32), "0.1");
  // Either side of 2^53 (2^24 at 32 bits), where the plain form is written
  // in one step below and from the shortest digits above: the same forms.
  const struct {
    double v;
    int bits;
    std::string want;
  } plain[] = {
      {28504, 64, "28504"},
      {-7, 64, "-7"},
      {-0.0, 64, "-0"},
      {0, 64, "0"},
      {0x1p53 - 1, 64, "9007199254740991"},
      {0x1p53, 64, "9007199254740992"},
      {1.2345678901234567e20, 64, "123456789012345670000"},
      {0.1 + 0.2, 64, "0.30000000000000004"},
      {-123456.789, 64, "-123456.789"},
      {5e-324, 64, "0." + std::string(323, '0') + "5"},
      {0x1p24 - 1, 32, "16777215"},
      {0x1p24, 32, "16777216"},
      {3.4e38, 32, "340000000000000000000000000000000000000"},
      {20.5, 32, "20.5"},
  };
  // The smallest double needs 323 zeros after the point before its single digit 5, so the plain
  // form can be far longer than a typical number.
  for (const auto& [v, bits, want] : plain) EXPECT_EQ(formatFloat(v, 'f', bits), want) << want;
}

TEST(Text, HexAndBase64) {
  const std::vector<uint8_t> bytes = {0x01, 0xa4, 0xff};
  EXPECT_EQ(hexSpaced(bytes), "01 a4 ff");
  EXPECT_EQ(hexCompact(bytes), "01a4ff");
  EXPECT_EQ(hexUpper(bytes), "01A4FF");
  EXPECT_EQ(hexSpaced({}), "");

  // The inputs cover each padding length, and the bytes fb ff give the 6-bit groups 62, 63 and 60,
  // which reach the + and / of the standard alphabet.
  const TextCase b64[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xfb\xff", "+/8="},
  };
  for (const auto& c : b64) {
    std::vector<uint8_t> in(c.in.begin(), c.in.end());
    std::string out = "x";  // appended to what is there
    appendBase64(out, in);
    EXPECT_EQ(out, "x" + c.want) << c.in;
  }
}

TEST(Text, ListAndRecordForms) {
  const std::vector<std::string> addrs = {"holding/0", "holding/2"};
  EXPECT_EQ(formatList(addrs), "[holding/0 holding/2]");
  EXPECT_EQ(formatList({}), "[]");
  // Empty fields keep their separators, so the two at the end show up as two spaces before the
  // brace.
  const std::vector<std::string> spec = {"holding", "0", "0", "f32be", "", ""};
  EXPECT_EQ(formatRecord(spec), "{holding 0 0 f32be  }");
}

}  // namespace
}  // namespace korvane
