#pragma once

// The program's text forms, in one place: quoting, shortest float forms,
// byte texts and the "%v" form of records and lists.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// One UTF-8 rune decoded from the front of `s`: the rune and its length in
// bytes. Invalid or truncated encodings, overlong forms and surrogates yield
// U+FFFD with length 1 (an empty text yields U+FFFD with length 0).
struct Rune {
  char32_t value;
  size_t size;
};
constexpr char32_t runeError = 0xFFFD;
Rune decodeRune(std::string_view s);

// True for the runes "%q" keeps as they are: letters, marks, numbers,
// punctuation, symbols and the ASCII space.
bool isPrintable(char32_t r);

// Double-quoted with backslash escapes ("%q"): printable UTF-8 kept; \a \b \f
// \n \r \t \v \\ \" escaped; other control characters and invalid bytes as
// \xNN, non-printable runes as \uNNNN or \UNNNNNNNN.
std::string quote(std::string_view s);

// For a command line the user copies: in single quotes, any quote in the text
// closed, escaped and reopened, so a device path cannot change the command.
std::string shellQuote(std::string_view s);

// Shortest decimal form that reads back as the same double ("%g", "%v" of a
// float), in exponent form when the decimal exponent is below -4 or at least
// 6: "1e-05", "123456", "1.2345678e+07"; "NaN", "+Inf", "-Inf".
std::string formatG(double v);

// The same at single precision (a float32 printed with "%v").
std::string formatG32(float v);

// Shortest digits that read back as the same value at `bits` (32 or 64)
// precision, in exponent form ('e': "1.5e-07"), plain decimal ('f':
// "0.00000015") or whichever "%g" picks ('g'). NaN and infinities as in formatG.
std::string formatFloat(double v, char form, int bits = 64);
// The same appended to `out`, with no text built on the way.
void appendFloat(std::string& out, double v, char form, int bits = 64);

// Lower-case hexadecimal pairs separated by single spaces: "01 a4"; empty for no bytes.
std::string hexSpaced(std::span<const uint8_t> bytes);
// Lower-case hexadecimal without separators ("%x"): "01a4".
std::string hexCompact(std::span<const uint8_t> bytes);
// Upper-case hexadecimal without separators: "01A4".
std::string hexUpper(std::span<const uint8_t> bytes);

// "%v" of a list: items inside square brackets separated by single spaces.
std::string formatList(std::span<const std::string> items);
// "%v" of a record: field texts inside braces separated by single spaces.
std::string formatRecord(std::span<const std::string> fields);

// Base64 (standard alphabet, with padding) appended to `out`, as JSON writes byte lists.
void appendBase64(std::string& out, std::span<const uint8_t> bytes);

}  // namespace korvane
